#!/usr/bin/env python3
"""Compiles every source of a build on its own, for its syntax only.

The test command compiles the sources in batches (HALVANE_FAST_BUILD), where a
source that lacks an include can borrow it from another source of its batch or
from the precompiled header; the plain build then fails. This takes the
compile commands of a build configured without batching
(CMAKE_EXPORT_COMPILE_COMMANDS=ON) and runs each with -fsyntax-only, in
parallel; it names every source that does not compile and exits 1 then.

usage: compile-alone.py BUILD_DIR [JOBS]
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# Options that write an output or a dependency file, with the value they take.
WRITES_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
WRITES_ALONE = {"-c", "-MD", "-MMD"}


def syntax_only(arguments):
    out, skip = [], False
    for arg in arguments:
        if skip:
            skip = False
        elif arg in WRITES_WITH_VALUE:
            skip = True
        elif arg not in WRITES_ALONE:
            out.append(arg)
    return out + ["-fsyntax-only"]


def check(entry):
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    run = subprocess.run(syntax_only(arguments), cwd=entry["directory"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    return entry["file"], run.returncode, run.stdout


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[-1])
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else os.cpu_count() or 1
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    # The sources the build generates (moc, resources) are not anyone's to fix.
    entries = [e for e in entries if not os.path.abspath(e["file"]).startswith(build + os.sep)]
    failed = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, code, output in pool.map(check, entries):
            if code != 0:
                failed.append(source)
                print(f"-- {source} does not compile on its own:\n{output}", end="", flush=True)
    print(f"-- {len(entries) - len(failed)} of {len(entries)} sources compile on their own")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
