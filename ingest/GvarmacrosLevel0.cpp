#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "ingest/Gvarmacros.h"
#include "platform/files/FileHolds.h"
#include "platform/files/TempFiles.h"
#include "station/Paths.h"

// The level 0 files that an earlier run left under their temporary names, put
// right at start-up: first those whose final names were stored, then those
// that a crash or power cut left in the middle of a frame. Only regular files
// of the program's own temporary name in the level 0 folder that no process
// holds are renamed, and never over an existing file: another copy of the
// program sharing the folder holds the frame it records until it has named it.

namespace {

constexpr int kLastNumberedLevel0Name = 99;

// The folder as one spelling, without a trailing separator.
std::string Level0FolderKey(const std::string& folder) {
  std::string normal = std::filesystem::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// "GV_x.gl0" as "GV_x (n).gl0", as the program numbers the quicklooks of one file.
std::string NumberedLevel0Name(const std::string& name, int n) {
  const std::size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  return stem + " (" + std::to_string(n) + ")" + extension;
}

// Renames from to to in the folder open at folder, never over an entry that
// is there: 0, or the errno.
int RenameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second link fails on any existing
  // entry, and the temporary name goes once the final one stands.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  if (::unlinkat(folder, from.c_str(), 0) != 0) {
    const int error = errno;
    ::unlinkat(folder, to.c_str(), 0);
    return error;
  }
  return 0;
}

// Renames to finalName, or to the first free numbered name when it is taken:
// 0 with *given set, EEXIST when every name is taken, or the errno.
int RenameToFreeLevel0Name(int folder, const std::string& temporaryName, const std::string& finalName,
                           std::string* given) {
  for (int n = 1; n <= kLastNumberedLevel0Name; ++n) {
    const std::string candidate = n == 1 ? finalName : NumberedLevel0Name(finalName, n);
    const int error = RenameNoReplace(folder, temporaryName, candidate);
    if (error == 0) *given = candidate;
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// A regular file of this program: not a link (of either kind), not a folder
// or device, not another user's.
bool IsOwnRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// A file taken as left over only while no one else holds it; it is held
// against the program's writers meanwhile.
class UnheldFile {
 public:
  explicit UnheldFile(std::string path) : m_path(std::move(path)), m_fd(OpenUnheldFile(m_path)) {}
  ~UnheldFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UnheldFile(const UnheldFile&) = delete;
  UnheldFile& operator=(const UnheldFile&) = delete;
  int fd() const { return m_fd; }
  // True while the path still leads to the file taken.
  bool StillNamed() const { return m_fd >= 0 && PathStillNames(m_path, m_fd); }

 private:
  std::string m_path;
  int m_fd;
};

class FolderHandle {
 public:
  explicit FolderHandle(const std::string& folder)
      : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), m_error(m_fd < 0 ? errno : 0) {}
  ~FolderHandle() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd() const { return m_fd; }
  int error() const { return m_error; }

 private:
  int m_fd;
  int m_error;
};

}  // namespace

void CGvarmacros::RenamePendingLevel0Files(const std::string& level0Folder) {
  if (!m_pendingNames) return;
  const std::vector<PendingLevel0Name> names = m_pendingNames->List();
  if (names.empty()) return;
  const FolderHandle folder(level0Folder);
  if (folder.fd() < 0) {
    Log("[MACR] Stored level 0 names not renamed: the level 0 folder " + level0Folder + " cannot be opened (" +
        std::strerror(folder.error()) + ")");
    return;
  }
  const std::string folderKey = Level0FolderKey(level0Folder);
  std::vector<std::string> settled;
  for (const PendingLevel0Name& name : names) {
    std::string entryFolder, temporaryName, finalName;
    GetFolderFromPath(name.temporaryPath, &entryFolder);
    GetFileNameFromPath(name.temporaryPath, &temporaryName);
    GetFileNameFromPath(name.finalPath, &finalName);
    if (Level0FolderKey(entryFolder) != folderKey) {
      Log("[MACR] Stored level 0 name refused: " + name.temporaryPath + " is not in the level 0 folder " +
          level0Folder);
      settled.push_back(name.temporaryPath);
      continue;
    }
    struct stat st {};
    if (::fstatat(folder.fd(), temporaryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        Log("[MACR] L0 temp file " + name.temporaryPath + " is no longer there to be renamed to " + name.finalPath);
        settled.push_back(name.temporaryPath);
      } else {
        Log("[MACR] L0 temp file " + name.temporaryPath + " keeps its name until it can be renamed to " +
            name.finalPath + " (" + std::strerror(errno) + ")");
      }
      continue;
    }
    if (!IsOwnRegularFile(st)) {
      Log("[MACR] Stored level 0 name refused: " + name.temporaryPath + " is not a regular file of this program");
      settled.push_back(name.temporaryPath);
      continue;
    }
    const UnheldFile file(MakePath(level0Folder, temporaryName));
    if (!file.StillNamed()) {
      Log("[MACR] L0 temp file " + name.temporaryPath + " keeps its name until it can be renamed to " +
          name.finalPath + " (another process holds it)");
      continue;
    }
    std::string given;
    const int error = RenameToFreeLevel0Name(folder.fd(), temporaryName, finalName, &given);
    const std::string givenPath = MakePath(level0Folder, given);
    if (error == 0 && given == finalName) {
      Log("[MACR] L0 temp file " + name.temporaryPath + " finally renamed to " + givenPath);
    } else if (error == 0) {
      Log("[MACR] L0 temp file " + name.temporaryPath + " finally renamed to " + givenPath + ", as " +
          name.finalPath + " is taken");
    } else if (error == EEXIST) {
      Log("[MACR] L0 temp file " + name.temporaryPath + " keeps its name: " + name.finalPath +
          " and its numbered names are taken");
    } else {
      Log("[MACR] L0 temp file " + name.temporaryPath + " keeps its name until it can be renamed to " +
          name.finalPath + " (" + std::strerror(error) + ")");
    }
    if (error == 0) settled.push_back(name.temporaryPath);
  }
  if (!settled.empty() && !m_pendingNames->Forget(settled))
    Log("[MACR] Error: Could not forget the stored final names of " + std::to_string(settled.size()) +
        " level 0 files");
}

void CGvarmacros::NameLeftLevel0Files(const std::string& level0Folder) {
  const FolderHandle folder(level0Folder);
  if (folder.fd() < 0) return;  // a new station, or one whose folder is gone: nothing was left
  std::set<std::string> pending;
  if (m_pendingNames)
    for (const PendingLevel0Name& name : m_pendingNames->List()) pending.insert(name.temporaryPath);

  std::vector<std::string> left;
  {
    DIR* listing = ::fdopendir(::dup(folder.fd()));
    if (!listing) {
      Log("[MACR] Temporary level 0 files of an earlier run not looked for: the level 0 folder " + level0Folder +
          " cannot be read (" + std::strerror(errno) + ")");
      return;
    }
    while (const dirent* entry = ::readdir(listing))
      if (IsTempFileName(entry->d_name, "GVS")) left.emplace_back(entry->d_name);
    ::closedir(listing);
  }
  std::sort(left.begin(), left.end());

  const std::string folderKey = Level0FolderKey(level0Folder);
  for (const std::string& temporaryName : left) {
    const std::string path = MakePath(level0Folder, temporaryName);
    if (pending.count(path) || pending.count(folderKey + "/" + temporaryName)) continue;
    // A frame that another copy of the program records, or has yet to name,
    // is held by it: only a file that nobody holds was left by an earlier run.
    const UnheldFile file(path);
    struct stat st {};
    if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0) continue;
    if (!IsOwnRegularFile(st)) continue;  // not the program's to touch
    if (!CGvarscan::IsKeptLevel0Size(st.st_size)) {
      // What a stop would not keep either.
      if (!file.StillNamed()) continue;
      if (::unlinkat(folder.fd(), temporaryName.c_str(), 0) == 0)
        Log("[MACR] Deleted L0 temp file " + path + " left by an earlier run - less than 5MB in size");
      else
        Log("[MACR] Could not delete L0 temp file " + path + " left by an earlier run (" + std::strerror(errno) +
            ")");
      continue;
    }
    // The scan that names the frame reads it beside this hold, which stays
    // on the file as a shared lock (no one else took it meanwhile).
    if (::flock(file.fd(), LOCK_SH | LOCK_NB) != 0) continue;
    std::string finalName;
    const bool named = CGvarscan::NameRecordedLevel0File(path, &finalName);
    // Blocks that give no name still make a frame worth keeping: it gets a
    // level 0 name of its own, which every later sweep and scan knows.
    if (!named) finalName = "GV_unnamed_" + temporaryName.substr(0, temporaryName.size() - 4) + ".gl0";
    const std::string finalPath = MakePath(level0Folder, finalName);
    if (!file.StillNamed()) continue;
    std::string given;
    const int error = RenameToFreeLevel0Name(folder.fd(), temporaryName, finalName, &given);
    const std::string note = named ? "" : " (its blocks give no name)";
    if (error == 0 && given == finalName) {
      Log("[MACR] L0 temp file " + path + " left by an earlier run renamed to " + finalPath + note);
    } else if (error == 0) {
      Log("[MACR] L0 temp file " + path + " left by an earlier run renamed to " + MakePath(level0Folder, given) +
          ", as " + finalPath + " is taken" + note);
    } else if (error == EEXIST) {
      Log("[MACR] L0 temp file " + path + " left by an earlier run keeps its name: " + finalPath +
          " and its numbered names are taken");
    } else {
      Log("[MACR] L0 temp file " + path + " left by an earlier run keeps its name: it cannot be renamed to " +
          finalPath + " (" + std::strerror(error) + ")");
    }
  }
}
