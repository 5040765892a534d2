#include "platform/files/SafeSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files/TempFiles.h"

namespace {
std::string folderOf(const std::string& path) {
  std::size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? "." : sep == 0 ? "/" : path.substr(0, sep);
}

// The rename itself reaches the disk only with the folder's own entry; a
// failure here leaves a complete file, old or new, so it is not reported.
void syncFolderOf(const std::string& path) {
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
bool IsTemporaryOf(const std::string& entry, const std::string& prefix) {
  if (entry.size() <= prefix.size() + 4 || entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(entry.size() - 4, 4, ".tmp") != 0)
    return false;
  const std::string number = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
  return number.size() <= 8 && number.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// A save that died mid-write (a kill, a file-size limit) leaves its
// temporary file behind. A writer holds a lock on its temporary file until
// it is renamed, so one that can be locked has no writer any more.
void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    if (!IsTemporaryOf(e->d_name, prefix)) continue;
    const std::string stale = folder + "/" + e->d_name;
    int fd = ::open(stale.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(stale.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

// Makes and opens a locked temporary file beside the target. A clean-up by
// another saver may remove a fresh name before it is locked: then try anew.
int openTemporary(const std::string& folder, const std::string& prefix, std::string* tmpl) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateTempFile(folder, prefix, tmpl) != ERROR_SUCCESS) return -1;
    int fd = ::open(tmpl->c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  return -1;
}
}  // namespace

bool SaveFileSafely(const std::string& path, const void* data, std::size_t size) {
  if (path.empty() || path.back() == '/') return false;
  // The temporary file is made with open's mode, so the umask applies as to
  // any new file (changing the umask to read it would race other threads).
  std::size_t sep = path.find_last_of('/');
  const std::string folder = folderOf(path);
  const std::string prefix = path.substr(sep == std::string::npos ? 0 : sep + 1) + ".";
  removeStaleTemporaries(folder, prefix);
  std::string tmpl;
  int fd = openTemporary(folder, prefix, &tmpl);
  if (fd < 0) return false;
  const auto* p = static_cast<const char*>(data);
  std::size_t left = size;
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A file that is replaced keeps its permissions.
  struct stat old {};
  if (ok && ::stat(path.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
  ok = ok && ::fsync(fd) == 0;
  // The lock is held until the rename, so that no clean-up takes the file
  // for a stale one.
  if (ok && std::rename(tmpl.c_str(), path.c_str()) == 0) {
    ::close(fd);
    syncFolderOf(path);
    return true;
  }
  ::unlink(tmpl.c_str());
  ::close(fd);
  return false;
}
