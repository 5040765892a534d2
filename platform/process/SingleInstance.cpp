#include "platform/process/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/files/Folders.h"

bool CSingleInstanceLock::Acquire(const std::string& name) {
  if (m_fd >= 0) return true;
  if (name.empty() || name.find('/') != std::string::npos) return false;
  std::string folder = RuntimeFolder();
  if (folder.empty()) {
    folder = ApplicationDataFolder();
    if (!MakeDirectories(folder)) return false;
  }
  std::string path = folder + "/" + name + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_path = path;
  return true;
}

void CSingleInstanceLock::Release() {
  // The file stays: removing it could let a second copy lock a new file
  // while a third still waits on the old one.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}
