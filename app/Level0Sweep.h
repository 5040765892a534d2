#pragma once
// Deletion of old files in the level 0 folder: level 0 files past the
// archive period (also in the rolling archive below it) and stale temporary
// files. Files that an ingest still needs are named in keep and never go.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "station/DeletedFiles.h"

// What went and what could not go, for the event log, with the counts.
struct SweepResult : DeletedFiles {
  int deleted = 0;
  int failed = 0;
  int kept = 0;
};

// A folder below the swept one whose files are dated in a time base of
// their own (the rolling archive's copies): timeOf gives the time that a
// file's last-write time stands for, which is held to the limit.
struct SweepSubtree {
  std::string folder;
  std::function<std::int64_t(std::int64_t modified)> timeOf;
};

// Deletes the files of folder matching pattern (Windows wildcards) whose
// last-write time is earlier than limit (seconds since 1970 UTC), searching
// subfolders when asked; subfolders left empty are removed. Files below one
// of subtrees are judged by the time their last-write time stands for. A file named in keep is never
// deleted, whatever path leads to it (the same file through a link or
// another spelling of its folder counts). With owned, only the files it
// accepts and that no process holds (see OpenUnheldFile) may go; the others
// are left alone.
SweepResult SweepFiles(const std::string& folder, const std::string& pattern, std::int64_t limit, bool subfolders,
                       const std::set<std::string>& keep, const std::vector<SweepSubtree>& subtrees = {},
                       const std::function<bool(const std::string& path)>& owned = nullptr);

// The path with "." and ".." resolved and doubled separators removed.
std::string NormalSweepPath(const std::string& path);
