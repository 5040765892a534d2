#pragma once
// Deletion of old files in the level 0 folder: level 0 files past the
// archive period (also in the rolling archive below it) and stale temporary
// files. Files that an ingest still needs are named in keep and never go.
#include <cstdint>
#include <set>
#include <string>

struct SweepResult {
  int deleted = 0;
  int failed = 0;
  int kept = 0;
};

// Deletes the files of folder matching pattern (Windows wildcards) whose
// last-write time is earlier than limit (seconds since 1970 UTC), searching
// subfolders when asked; subfolders left empty are removed. Paths in keep are
// compared after normalisation.
SweepResult SweepFiles(const std::string& folder, const std::string& pattern, std::int64_t limit, bool subfolders,
                       const std::set<std::string>& keep);

// The path with "." and ".." resolved and doubled separators removed.
std::string NormalSweepPath(const std::string& path);
