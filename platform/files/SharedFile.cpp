#include "platform/files/SharedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

LONG ErrnoToWinError(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_ACCESS_DENIED;
  }
}

LONG CSharedFile::Open(const std::string& path, Access access, ShareMode share, Disposition disposition) {
  Close();
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  // Non-blocking only while opening: a FIFO must not hang the caller.
  int flags = O_CLOEXEC | O_NONBLOCK | (access == read ? O_RDONLY : access == write ? O_WRONLY : O_RDWR);
  if (disposition != openExisting) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    // A missing folder on the way is told apart from a missing file.
    if (errno == ENOENT && disposition != openExisting) return ERROR_PATH_NOT_FOUND;
    return ErrnoToWinError(errno);
  }
  // Only regular files: a folder, a FIFO or a device (/dev/zero never ends)
  // is no file of ours.
  struct stat st {};
  int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (share != ShareMode::shareAll) {
    int op = (share == ShareMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrnoToWinError(err);
    }
  }
  // Truncate only once the lock is ours, so a refused open changes nothing.
  if (disposition == createAlways && access != read && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return ErrnoToWinError(err);
  }
  m_fd = fd;
  return ERROR_SUCCESS;
}

bool CSharedFile::Close() {
  const bool ok = m_fd < 0 || ::close(m_fd) == 0;
  m_fd = -1;
  return ok;
}

bool CSharedFile::ReadAll(std::vector<std::uint8_t>* out) {
  if (m_fd < 0 || !out) return false;
  out->clear();
  if (::lseek(m_fd, 0, SEEK_SET) < 0) return false;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->insert(out->end(), buf, buf + n);
  }
}
