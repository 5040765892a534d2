/*
 * Deletes files older than a limit from a folder and, on request, from its real subfolders,
 * removing subfolders that end up empty. SweepFiles first turns its arguments into a SweepKeep of
 * normalised paths and file identities; Sweep then walks the tree with it and adds each outcome to
 * one shared SweepResult. A file must pass the pattern, age, ownership, keep and hold tests, in
 * that order, before it is unlinked.
 */
#include "app/Level0Sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/files/FileHolds.h"
#include "platform/files/FileSearch.h"
#include "station/Paths.h"

namespace {

struct SweepKeep {
  std::set<std::string> paths;
  std::set<std::pair<dev_t, ino_t>> files;
  std::vector<SweepSubtree> subtrees;  // folders as NormalSweepPath gives them
  std::function<bool(const std::string& path)> owned;

  bool Holds(const std::string& path) const {
    // The name alone protects a kept path, even one that did not exist when the sweep began;
    // device and inode then catch the same file under another path.
    if (paths.count(NormalSweepPath(path)) != 0) return true;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && files.count({st.st_dev, st.st_ino}) != 0;
  }
};

void Sweep(const std::string& folder, const std::string& pattern, std::int64_t limit, bool subfolders,
           const SweepKeep& keep, const SweepSubtree* tree, bool isTop, SweepResult* result) {
  std::vector<FoundFile> entries;
  // Everything is listed, as subfolders must be entered even when their names do not match
  // pattern.
  if (!FindFiles(folder, "*", &entries)) return;
  for (const FoundFile& entry : entries) {
    const std::string path = MakePath(folder, entry.name);
    if (entry.isFolder) {
      // The archive below the level 0 folder is searched, links out of it are not.
      struct stat st;
      if (!subfolders || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // A subfolder inherits its parent's time base unless it is listed in subtrees itself.
      const SweepSubtree* subtree = tree;
      const std::string normal = NormalSweepPath(path);
      for (const SweepSubtree& candidate : keep.subtrees)
        if (candidate.folder == normal) subtree = &candidate;
      Sweep(path, pattern, limit, true, keep, subtree, false, result);
      continue;
    }
    if (!MatchWildcard(pattern, entry.name)) continue;
    if ((tree && tree->timeOf ? tree->timeOf(entry.modified) : entry.modified) >= limit) continue;
    if (keep.owned && !keep.owned(path)) continue;
    if (keep.Holds(path)) {
      ++result->kept;
      continue;
    }
    // A temporary file is left to whoever holds it (a frame being recorded
    // or waiting for its final name).
    const int held = keep.owned ? OpenUnheldFile(path) : -1;
    if (keep.owned && held < 0) continue;
    // Unlinked while the descriptor is still open; errno is saved before close can change it.
    const int removed = unlink(path.c_str()) == 0 ? 0 : errno;
    if (held >= 0) close(held);
    if (removed == 0) {
      ++result->deleted;
      result->Deleted(path);
    } else {
      ++result->failed;
      result->Failed(path, removed);
    }
  }
  if (!isTop) rmdir(folder.c_str());  // only when empty
}

}  // namespace

std::string NormalSweepPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

SweepResult SweepFiles(const std::string& folder, const std::string& pattern, std::int64_t limit, bool subfolders,
                       const std::set<std::string>& keep, const std::vector<SweepSubtree>& subtrees,
                       const std::function<bool(const std::string& path)>& owned) {
  SweepResult result;
  SweepKeep normal;
  for (const SweepSubtree& tree : subtrees) {
    std::string path = NormalSweepPath(tree.folder);
    // lexically_normal keeps a trailing slash, which would never equal the folder paths compared
    // in Sweep.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    normal.subtrees.push_back({path, tree.timeOf});
  }
  normal.owned = owned;
  for (const std::string& path : keep) {
    normal.paths.insert(NormalSweepPath(path));
    struct stat st;
    // stat follows links, so keeping a link protects its target too.
    if (stat(path.c_str(), &st) == 0) normal.files.insert({st.st_dev, st.st_ino});
  }
  if (!folder.empty()) Sweep(folder, pattern, limit, subfolders, normal, nullptr, true, &result);
  return result;
}
