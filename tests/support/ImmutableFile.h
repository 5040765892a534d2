#pragma once
// A file or folder that nobody may change, not even root, for a scope, where
// the file system and the process's rights allow it (the immutable flag of
// chattr +i): the way to make a step of a clean-up or a recovery fail.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path) : m_path(path) { m_active = SetFlag(true); }
  ~ImmutableFile() { Release(); }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool Active() const { return m_active; }
  void Release() {
    if (m_active) SetFlag(false);
    m_active = false;
  }

 private:
  bool SetFlag(bool on) {
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string m_path;
  bool m_active = false;
};
