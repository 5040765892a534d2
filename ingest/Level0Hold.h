#pragma once
// The lock by which a live frame's level 0 file stays its recording's from
// its creation until it has its final name. While it is written the file is
// held exclusively; once written it is held shared, so that the program's
// own re-scans may read it, while no start of another copy of the program
// (which takes only files that nobody holds) names or removes it meanwhile.
#include <atomic>

class CLevel0Hold {
 public:
  // Takes over fd, which holds a flock on the file.
  explicit CLevel0Hold(int fd) : m_fd(fd) {}
  ~CLevel0Hold() { Release(); }
  CLevel0Hold(const CLevel0Hold&) = delete;
  CLevel0Hold& operator=(const CLevel0Hold&) = delete;

  // The file has its final name, or is gone: no one needs the lock any more.
  void Release();

 private:
  std::atomic<int> m_fd;
};
