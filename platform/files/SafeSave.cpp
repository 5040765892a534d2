#include "platform/files/SafeSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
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
// A name beside the target for its old file while a set is put in place;
// not one the clean-up of stale temporary files takes.
bool linkBackup(const std::string& path, std::string* backup) {
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08X.old.tmp", static_cast<unsigned>(random()));
    *backup = path + suffix;
    if (::link(path.c_str(), backup->c_str()) == 0) return true;
    if (errno != EEXIST) break;
  }
  backup->clear();
  return false;
}
}  // namespace

CSafeFile::~CSafeFile() { Discard(); }

bool CSafeFile::Fail(int error) {
  if (m_error == 0) m_error = error ? error : EIO;
  errno = m_error;
  return false;
}

bool CSafeFile::Open(const std::string& path) {
  Discard();
  m_path = path;
  m_error = 0;
  m_finished = false;
  m_direct = false;
  if (path.empty() || path.back() == '/') return Fail(EINVAL);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fd < 0) return Fail(errno);
    m_direct = true;
    return true;
  }
  // The temporary file is made with open's mode, so the umask applies as to
  // any new file (changing the umask to read it would race other threads).
  std::size_t sep = path.find_last_of('/');
  const std::string folder = folderOf(path);
  const std::string prefix = path.substr(sep == std::string::npos ? 0 : sep + 1) + ".";
  removeStaleTemporaries(folder, prefix);
  errno = 0;
  m_fd = openTemporary(folder, prefix, &m_temporary);
  if (m_fd < 0) {
    m_temporary.clear();
    return Fail(errno);
  }
  return true;
}

bool CSafeFile::Write(const void* data, std::size_t size) {
  if (m_fd < 0 || m_finished) return Fail(EBADF);
  if (m_error) return false;
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(m_fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CSafeFile::Finish() {
  if (m_error) return false;
  if (m_finished) return true;
  if (m_fd < 0) return Fail(EBADF);
  if (!m_direct) {
    // A file that is replaced keeps its permissions.
    struct stat old {};
    if (::stat(m_path.c_str(), &old) == 0) fchmod(m_fd, old.st_mode & 07777);
    if (::fsync(m_fd) != 0) return Fail(errno);
  }
  m_finished = true;
  return true;
}

bool CSafeFile::Commit() {
  if (!Finish()) return false;
  // The lock is held until the rename, so that no clean-up takes the file
  // for a stale one.
  if (!m_direct) {
    if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0) return Fail(errno);
    m_temporary.clear();
  }
  ::close(m_fd);
  m_fd = -1;
  if (!m_direct) syncFolderOf(m_path);
  return true;
}

void CSafeFile::Discard() {
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool CSafeFileSet::Commit() {
  struct Replaced {
    std::string path, backup;
    bool hadOld = false;
  };
  std::vector<Replaced> done;
  bool ok = true;
  for (auto& file : m_files) {
    Replaced r{file->Path(), std::string(), false};
    struct stat st {};
    r.hadOld = ::lstat(r.path.c_str(), &st) == 0;
    if (r.hadOld && S_ISREG(st.st_mode)) linkBackup(r.path, &r.backup);
    if (!file->Commit()) {
      m_failedPath = r.path;
      m_error = file->Error();
      if (!r.backup.empty()) ::unlink(r.backup.c_str());
      ok = false;
      break;
    }
    done.push_back(std::move(r));
  }
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (ok) {
      if (!it->backup.empty()) ::unlink(it->backup.c_str());
    } else if (!it->backup.empty()) {
      std::rename(it->backup.c_str(), it->path.c_str());
    } else if (!it->hadOld) {
      ::unlink(it->path.c_str());
    }
  }
  m_files.clear();
  if (!ok) errno = m_error;
  return ok;
}

std::unique_ptr<CSafeFile> StageFileSafely(const std::string& path, const void* data, std::size_t size) {
  auto file = std::make_unique<CSafeFile>();
  if (!file->Open(path) || !file->Write(data, size) || !file->Finish()) {
    const int error = file->Error();
    file.reset();
    errno = error;
    return nullptr;
  }
  return file;
}

bool SaveFileSafely(const std::string& path, const void* data, std::size_t size) {
  std::unique_ptr<CSafeFile> file = StageFileSafely(path, data, size);
  return file && file->Commit();
}
