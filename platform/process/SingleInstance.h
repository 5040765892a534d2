#pragma once
// One running copy of the program per user: an exclusive flock on
// "<name>.lock" in $XDG_RUNTIME_DIR, else in the application-data folder.
// The system drops the lock when the process ends, however it ends.
#include <string>

class CSingleInstanceLock {
 public:
  CSingleInstanceLock() = default;
  ~CSingleInstanceLock() { Release(); }
  CSingleInstanceLock(const CSingleInstanceLock&) = delete;
  CSingleInstanceLock& operator=(const CSingleInstanceLock&) = delete;

  // True when this object now holds the lock; false when another copy holds
  // it or the lock file cannot be made.
  bool Acquire(const std::string& name);
  void Release();
  bool Held() const { return m_fd >= 0; }
  const std::string& LockPath() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};
