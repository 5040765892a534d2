#include "platform/files/SafeSave.h"

#include <fcntl.h>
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
}  // namespace

bool SaveFileSafely(const std::string& path, const void* data, std::size_t size) {
  if (path.empty() || path.back() == '/') return false;
  // The temporary file is made with open's mode, so the umask applies as to
  // any new file (changing the umask to read it would race other threads).
  std::size_t sep = path.find_last_of('/');
  std::string tmpl;
  if (CreateTempFile(folderOf(path), path.substr(sep == std::string::npos ? 0 : sep + 1) + ".", &tmpl) !=
      ERROR_SUCCESS)
    return false;
  int fd = ::open(tmpl.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(tmpl.c_str());
    return false;
  }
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
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(tmpl.c_str(), path.c_str()) == 0) {
    syncFolderOf(path);
    return true;
  }
  ::unlink(tmpl.c_str());
  return false;
}
