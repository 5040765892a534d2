#pragma once
// A full disk, as the file-size limit makes one: every write that would take
// a file past the limit fails (with the limit's signal ignored, as EFBIG).
// The limit is the process's: keep other threads from writing meanwhile.
#include <signal.h>
#include <sys/resource.h>

class FullDisk {
 public:
  explicit FullDisk(rlim_t roomPerFile = 0) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit full = m_old;
    full.rlim_cur = roomPerFile;
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldHandler);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit m_old{};
  sighandler_t m_oldHandler;
};
