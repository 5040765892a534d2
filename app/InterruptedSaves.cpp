#include "app/InterruptedSaves.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/Level0Sweep.h"
#include "platform/files/SafeSave.h"

namespace {

// The folders the rolling archive makes below its root.
constexpr const char* kArchiveTrees[] = {"Weekly", "Monthly", "Yearly"};
// Yearly: month, then day.
constexpr int kArchiveDepth = 2;

bool IsRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void AddFolder(const std::string& folder, std::vector<std::string>* folders) {
  std::string normal = NormalSweepPath(folder);
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  if (std::find(folders->begin(), folders->end(), normal) == folders->end()) folders->push_back(normal);
}

void AddTree(const std::string& folder, int depth, std::vector<std::string>* folders) {
  if (!IsRealFolder(folder)) return;
  AddFolder(folder, folders);
  if (depth == 0) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> below;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") below.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  std::sort(below.begin(), below.end());
  for (const std::string& path : below) AddTree(path, depth - 1, folders);
}

}  // namespace

std::vector<std::string> SetFolders(const std::vector<std::string>& outputFolders) {
  std::vector<std::string> folders;
  for (const std::string& root : outputFolders) {
    // The operator may have made an output folder a link to another disk.
    struct stat st {};
    if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    AddFolder(root, &folders);
    for (const char* tree : kArchiveTrees) AddTree(root + "/" + tree, kArchiveDepth, &folders);
  }
  return folders;
}

int RecoverInterruptedSaves(const std::vector<std::string>& outputFolders) {
  // The overlay recordings' temporary files; a level 0 frame's ("GVS") is
  // a frame that start-up names, never a stale file.
  const std::vector<std::string> prefixes = {"GVM"};
  int sets = 0;
  for (const std::string& folder : SetFolders(outputFolders))
    sets += RecoverInterruptedSetsAndTemporaries(folder, prefixes);
  return sets;
}
