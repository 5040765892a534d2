#include "app/Level0Sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/files/FileSearch.h"
#include "station/Paths.h"

namespace {

void Sweep(const std::string& folder, const std::string& pattern, std::int64_t limit, bool subfolders,
           const std::set<std::string>& keep, bool isTop, SweepResult* result) {
  std::vector<FoundFile> entries;
  if (!FindFiles(folder, "*", &entries)) return;
  for (const FoundFile& entry : entries) {
    const std::string path = MakePath(folder, entry.name);
    if (entry.isFolder) {
      // The archive below the level 0 folder is searched, links out of it are not.
      struct stat st;
      if (!subfolders || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      Sweep(path, pattern, limit, true, keep, false, result);
      continue;
    }
    if (!MatchWildcard(pattern, entry.name) || entry.modified >= limit) continue;
    if (keep.count(NormalSweepPath(path)) != 0) {
      ++result->kept;
      continue;
    }
    if (unlink(path.c_str()) == 0)
      ++result->deleted;
    else
      ++result->failed;
  }
  if (!isTop) rmdir(folder.c_str());  // only when empty
}

}  // namespace

std::string NormalSweepPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

SweepResult SweepFiles(const std::string& folder, const std::string& pattern, std::int64_t limit, bool subfolders,
                       const std::set<std::string>& keep) {
  SweepResult result;
  std::set<std::string> normal;
  for (const std::string& path : keep) normal.insert(NormalSweepPath(path));
  if (!folder.empty()) Sweep(folder, pattern, limit, subfolders, normal, true, &result);
  return result;
}
