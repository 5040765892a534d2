/*
 * Creates uniquely named temporary files and recognises them again, by name or by identity. A name
 * is built from a prefix, a running number and a check value over the whole text;
 * StemOfTempFileName takes it apart from the end and recomputes that value. CreateTempFile draws
 * such names until an exclusive open succeeds, then enters the file's device and inode in a
 * mutex-guarded table shared by the process, where IsTempFileOfThisRun looks it up.
 * OpenLockedTempFile builds on it and returns a descriptor under flock, after making sure the file
 * still had a name once the lock was held.
 */
#include "platform/files/TempFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "platform/files/SharedFile.h"

namespace {

unsigned nextNumber() {
  // Seeded once, on the first call. If the random source would block or fails, the process id,
  // spread over the range by the multiplication, takes its place, so the call does not wait.
  static std::atomic<unsigned> counter = [] {
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) seed = static_cast<unsigned>(getpid()) * 2654435761u;
    return seed;
  }();
  return counter.fetch_add(0x9E3779B1u);  // odd step: runs through every 32-bit value
}

// The files this process made, by device and inode, with the path each was
// made at. Those renamed or deleted since are forgotten now and then, so the
// list stays as short as what is still there.
class MadeFiles {
 public:
  void Add(const struct stat& st, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[{st.st_dev, st.st_ino}] = path;
    if (++m_added % kPruneEvery == 0) Prune();
  }
  // Device and inode alone are not enough: once a file is deleted, its inode number can go to a
  // new one, so the last part of the path must match too. The folder part is not compared, which
  // lets the file be found through another spelling of its folder. With lstat a symbolic link is
  // not taken for its target.
  bool Holds(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_files.find({st.st_dev, st.st_ino});
    return it != m_files.end() && BaseName(it->second) == BaseName(path);
  }

 private:
  static constexpr unsigned kPruneEvery = 256;
  static std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  // The caller must hold m_mutex, as Add does.
  void Prune() {
    for (auto it = m_files.begin(); it != m_files.end();) {
      struct stat st {};
      const bool there = ::lstat(it->second.c_str(), &st) == 0 && st.st_dev == it->first.first &&
                         st.st_ino == it->first.second;
      it = there ? std::next(it) : m_files.erase(it);
    }
  }

  std::mutex m_mutex;
  std::map<std::pair<dev_t, ino_t>, std::string> m_files;
  unsigned m_added = 0;
};

MadeFiles& Made() {
  static MadeFiles* made = new MadeFiles;  // outlives every static that sweeps at exit
  return *made;
}

}  // namespace

namespace {

constexpr char kMarkTag[] = "hv";
constexpr std::size_t kTagLength = sizeof kMarkTag - 1, kNumberDigits = 8, kCheckDigits = 8;
// 2 + 8 + 8 = 18 characters; the 1 taken off the tag's size is its closing NUL.
constexpr std::size_t kMarkLength = kTagLength + kNumberDigits + kCheckDigits;

bool isUpperHex(const std::string& text, std::size_t from, std::size_t length) {
  for (std::size_t i = from; i < from + length; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return false;
  return true;
}

// The check value of a marked name, from everything in it but the check
// itself. The constant is the program's own, so no other program's scheme
// yields these values.
std::uint32_t markCheck(const std::string& name, std::size_t checkAt) {
  // Names already on disk are recognised by recomputing this value, so a change to any step here
  // makes them unknown to StemOfTempFileName.
  std::uint64_t h = 0x48616C76616E6521ull;  // "Halvane!"
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001B3ull;
  };
  // Skipping the check digits gives the same result for the zeros that TempFileName puts there
  // first and for the final digits.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i < checkAt || i >= checkAt + kCheckDigits) mix(static_cast<unsigned char>(name[i]));
  mix(static_cast<unsigned char>(name.size()));
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

}  // namespace

// With prefix GVS and number 0x2A the text is first GVShv0000002A00000000.tmp; checkAt is 3 + 2 +
// 8 = 13, where eight zeros give way to the check value. They hold its place because the name's
// length goes into that value.
std::string TempFileName(const std::string& prefix, unsigned number, const std::string& suffix) {
  char digits[kNumberDigits + kCheckDigits + 1];
  std::snprintf(digits, sizeof digits, "%08X%08X", number, 0u);
  std::string name = prefix + kMarkTag + digits + suffix;
  const std::size_t checkAt = prefix.size() + kTagLength + kNumberDigits;
  std::snprintf(digits, sizeof digits, "%08X", markCheck(name, checkAt));
  name.replace(checkAt, kCheckDigits, digits);
  return name;
}

std::string NewTempFileName(const std::string& prefix, const std::string& suffix) {
  return TempFileName(prefix, nextNumber(), suffix);
}

// Works back from the end, since the stem may have any length, even none. For a 25-character name
// ending in .tmp, at is 25 - 4 - 18 = 3 and checkAt is 13. The length test comes first because the
// unsigned subtractions would otherwise wrap. stem is written only on success.
bool StemOfTempFileName(const std::string& name, const std::string& suffix, std::string* stem) {
  if (name.size() < kMarkLength + suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::size_t at = name.size() - suffix.size() - kMarkLength;
  const std::size_t checkAt = at + kTagLength + kNumberDigits;
  if (name.compare(at, kTagLength, kMarkTag) != 0 || !isUpperHex(name, at + kTagLength, kNumberDigits + kCheckDigits))
    return false;
  char check[kCheckDigits + 1];
  std::snprintf(check, sizeof check, "%08X", markCheck(name, checkAt));
  if (name.compare(checkAt, kCheckDigits, check) != 0) return false;
  *stem = name.substr(0, at);
  return true;
}

bool IsTempFileName(const std::string& name, const std::string& prefix, const std::string& suffix) {
  std::string stem;
  return StemOfTempFileName(name, suffix, &stem) && stem == prefix;
}

// GVS1A.tmp has 9 - 3 - 4 = 2 digits and passes; GVS.tmp has none and fails. A marked name with
// the same prefix fails too, as its mark is longer than 8 characters.
bool IsEarlierTempFileName(const std::string& name, const std::string& prefix) {
  constexpr std::size_t kMaxDigits = 8;  // "%X" of an unsigned
  const std::string extension = ".tmp";
  if (name.size() <= prefix.size() + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return false;
  const std::size_t digits = name.size() - prefix.size() - extension.size();
  return digits <= kMaxDigits && isUpperHex(name, prefix.size(), digits);
}

bool IsTempFileOfThisRun(const std::string& path) { return Made().Holds(path); }

LONG CreateTempFile(const std::string& folder, const std::string& prefix, std::string* path, mode_t mode) {
  if (!path) return ERROR_INVALID_PARAMETER;
  std::string base = folder.empty() ? "." : folder;
  if (base.back() != '/') base += '/';
  // Another process may take a name first; O_EXCL makes the winner unique.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = base + NewTempFileName(prefix);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      struct stat st {};
      // If fstat fails the caller still gets the file, but IsTempFileOfThisRun will not know it.
      if (::fstat(fd, &st) == 0) Made().Add(st, candidate);
      ::close(fd);
      *path = candidate;
      return ERROR_SUCCESS;
    }
    // O_CREAT makes a missing file itself, so ENOENT points to the folder. Only a taken name is
    // worth another attempt.
    if (errno != EEXIST) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno);
  }
  return ERROR_FILE_EXISTS;
}

// A clean-up by another saver may remove a fresh name before it is locked:
// then try anew.
int OpenLockedTempFile(const std::string& folder, const std::string& prefix, std::string* path, mode_t mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateTempFile(folder, prefix, path, mode) != ERROR_SUCCESS) return -1;
    int fd = ::open(path->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The name can be unlinked between the open and the lock. A link count of zero shows this:
    // whatever was written would vanish with the descriptor, so the next attempt makes a new file.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  return -1;
}
