#include "station/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Windows-made names may hold '\'; the file system is given '/'.
std::string toNative(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

// The text after the last separator ('/' or '\'); the whole path when there
// is none. A colon is an ordinary character on Linux.
bool GetFileNameFromPath(const std::string& path, std::string* name) {
  if (!name || path.empty()) return false;
  std::size_t sep = lastSeparator(path);
  *name = sep == std::string::npos ? path : path.substr(sep + 1);
  return true;
}

// The text before the last separator; "/" for a file in the root; empty for
// a bare file name.
bool GetFolderFromPath(const std::string& path, std::string* folder) {
  if (!folder || path.empty()) return false;
  std::size_t sep = lastSeparator(path);
  if (sep == std::string::npos)
    folder->clear();
  else if (sep == 0)
    *folder = path.substr(0, 1);
  else
    *folder = path.substr(0, sep);
  return true;
}

// Only the last component is searched, so "~/.local/file" has no extension.
bool GetExtension(const std::string& path, std::string* extension, int n, bool withDot) {
  if (!extension || path.empty()) return false;
  if (n < 2) n = 1;
  std::size_t sep = lastSeparator(path);
  std::size_t start = sep == std::string::npos ? 0 : sep + 1;
  std::size_t pos = path.size();
  for (int i = 0; i < n; ++i) {
    if (pos == 0) return false;
    pos = path.find_last_of('.', pos - 1);
    if (pos == std::string::npos || pos < start) return false;
  }
  *extension = path.substr(withDot ? pos : pos + 1);
  return true;
}

bool RemoveExtension(const std::string& path, std::string* out) {
  if (!out || path.empty()) return false;
  std::size_t sep = lastSeparator(path);
  std::size_t start = sep == std::string::npos ? 0 : sep + 1;
  std::size_t dot = path.find_last_of('.');
  *out = (dot == std::string::npos || dot < start) ? path : path.substr(0, dot);
  return true;
}

// A network path written the Windows way ("\\server\share") or with two
// slashes.
bool IsUNCPath(const std::string& path) { return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]); }

// Linux has a single root: "/" (empty without the separator) for any existing
// folder, and "//server/share/" for a UNC path, which is only a text here.
bool GetPathRoot(const std::string& path, std::string* root, bool withSeparator) {
  if (!root || path.empty()) return false;
  if (!CheckFolder(path, "", nullptr, false)) return false;
  std::string r = "/";
  if (IsUNCPath(path)) {
    std::size_t count = 0, i = 0;
    for (; i < path.size() && count < 4; ++i)
      if (isSeparator(path[i])) ++count;
    r = path.substr(0, i);
    if (count < 4) r += path[0];
  }
  if (!withSeparator && !r.empty() && isSeparator(r.back())) r.pop_back();
  *root = r;
  return true;
}

// An empty folder names no place: the result is empty rather than a path in
// the root or the current directory.
std::string MakePath(const std::string& folder, const std::string& fileName, bool folderOnlyForUNC) {
  if (folder.empty()) return {};
  bool endsInSeparator = !folder.empty() && isSeparator(folder.back());
  if (folderOnlyForUNC) return IsUNCPath(folder) && !endsInSeparator ? folder + "/" : folder;
  return endsInSeparator ? folder + fileName : folder + "/" + fileName;
}

// Linux keeps no settable creation time: a given time becomes the new
// folder's modification time.
bool CreateFolderTree(const std::string& folderIn, const CUtcTime* time) {
  std::string folder = toNative(folderIn);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  bool created = ::mkdir(folder.c_str(), 0777) == 0;
  if (!created) {
    if (errno != ENOENT) return false;  // exists already, or cannot be made
    std::size_t sep = folder.find_last_of('/');
    if (sep == std::string::npos) return false;
    std::string parent = sep == 0 ? "/" : folder.substr(0, sep);
    if (!isDirectory(parent) && !CreateFolderTree(parent, time)) {
      // The parent's own failure is the reason, unless another made it meanwhile.
      const int error = errno;
      if (!isDirectory(parent)) {
        errno = error;
        return false;
      }
    }
    created = ::mkdir(folder.c_str(), 0777) == 0;
  }
  if (created && time) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time->GetTime());
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
  }
  return created;
}

// An empty folder is the current directory. The root "/" always exists (the
// drive-type check of Windows has nothing to test); another folder is valid
// when it exists as a directory. With create, a missing folder is made with
// its parents, and the result tells whether it exists afterwards. A false
// result leaves the reason in errno (ENOTDIR where something else stands in
// the folder's place).
bool CheckFolder(const std::string& folderIn, const std::string& fileName, std::string* fullPath, bool create,
                 const CUtcTime* time) {
  std::string folder = folderIn.empty() ? currentDirectory() : toNative(folderIn);
  if (folder.empty()) return false;
  if (folder.back() != '/') folder += '/';
  if (fullPath) *fullPath = folder + fileName;
  if (folder == "/") return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (!create) return false;
  errno = 0;
  CreateFolderTree(folder, time);
  const int error = errno;
  if (isDirectory(folder)) return true;
  errno = error != 0 && error != EEXIST ? error : ENOTDIR;
  return false;
}

// Only the program's own executable carries a version: the one compiled in.
bool GetFileVersion(const std::string& filePath, FileVersion* version) {
  if (!version) return false;
  *version = FileVersion{};
  if (filePath.empty()) return false;
  char* self = ::realpath("/proc/self/exe", nullptr);
  char* given = ::realpath(toNative(filePath).c_str(), nullptr);
  bool same = self && given && std::string(self) == given;
  std::free(self);
  std::free(given);
  if (!same) return false;
#if defined(HALVANE_VERSION_MAJOR) && defined(HALVANE_VERSION_MINOR) && defined(HALVANE_VERSION_PATCH)
  version->major = HALVANE_VERSION_MAJOR;
  version->minor = HALVANE_VERSION_MINOR;
  version->third = HALVANE_VERSION_PATCH;
  return true;
#else
  return false;
#endif
}

std::string FormatVersion(const FileVersion& v) {
  if (v.major < 0 || v.minor < 0 || v.third < 0) return {};
  if (v.major >= 15 || v.minor >= 15 || v.third >= 31) return {};
  if (v.major == 0 && v.minor == 0 && v.third == 0) return {};
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor);
  if (v.third > 0) text += static_cast<char>(96 + v.third);
  return text;
}
