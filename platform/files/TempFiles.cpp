#include "platform/files/TempFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/files/SharedFile.h"

namespace {

unsigned nextNumber() {
  static std::atomic<unsigned> counter = [] {
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) seed = static_cast<unsigned>(getpid()) * 2654435761u;
    return seed;
  }();
  return counter.fetch_add(0x9E3779B1u);  // odd step: runs through every 32-bit value
}

}  // namespace

LONG CreateTempFile(const std::string& folder, const std::string& prefix, std::string* path) {
  if (!path) return ERROR_INVALID_PARAMETER;
  std::string base = folder.empty() ? "." : folder;
  if (base.back() != '/') base += '/';
  // Another process may take a name first; O_EXCL makes the winner unique.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", nextNumber());
    std::string candidate = base + prefix + hex + ".tmp";
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      *path = candidate;
      return ERROR_SUCCESS;
    }
    if (errno != EEXIST) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno);
  }
  return ERROR_FILE_EXISTS;
}
