#include "platform/files/SafeSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/FileHolds.h"
#include "platform/files/SafeSaveInternal.h"
#include "platform/files/SetJournal.h"
#include "platform/files/TempFiles.h"
#include "platform/log/PlatformLog.h"
#include "platform/threads/Thread.h"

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
// Letting go of a file's last name frees its blocks and cached pages, which
// for a full-disc picture takes about as long as writing it did. Old files of
// this size and more are held open while their last name goes, and a
// background thread closes them.
constexpr off_t kFreedInBackground = 1 << 20;

// A large file's writing reaches the disk while the rest is still being
// made, in steps of this size.
constexpr std::size_t kStartWritingEvery = std::size_t(4) << 20;

class BackgroundCloser {
 public:
  static BackgroundCloser& Instance() {
    // Never destroyed: its thread may still wait when statics are torn down.
    static BackgroundCloser* closer = [] {
      auto* made = new BackgroundCloser;
      // A child forked while the thread held the lock would never get it,
      // and has no such thread: it closes its files itself.
      ::pthread_atfork([] { Instance().m_mutex.lock(); }, [] { Instance().m_mutex.unlock(); },
                       [] {
                         Instance().m_mutex.unlock();
                         Instance().m_running = false;
                       });
      return made;
    }();
    return *closer;
  }
  static void Close(int fd) { Instance().Push(fd); }

  // Freeing a large file holds up every sync of the file system until it is
  // done, so nothing is freed while a set is being put in place; a commit
  // that lasts longer than this does not hold the freeing up further.
  void BeginCommit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_commits;
  }
  void EndCommit() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_commits;
    }
    m_wake.notify_one();
  }

 private:
  BackgroundCloser() {
    m_running = StartDetachedThread([this] { Run(); });
  }
  void Push(int fd) {
    if (!m_running) {
      ::close(fd);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_descriptors.push_back(fd);
    }
    m_wake.notify_one();
  }
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return !m_descriptors.empty(); });
      m_wake.wait_for(lock, kLongestHold, [this] { return m_commits == 0; });
      const int fd = m_descriptors.front();
      m_descriptors.pop_front();
      lock.unlock();
      ::close(fd);
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<int> m_descriptors;
  int m_commits = 0;
  bool m_running = false;
  static constexpr std::chrono::seconds kLongestHold{2};
};

// Marks a commit in progress for as long as it lives.
class CommitInProgress {
 public:
  CommitInProgress() { BackgroundCloser::Instance().BeginCommit(); }
  ~CommitInProgress() { BackgroundCloser::Instance().EndCommit(); }
  CommitInProgress(const CommitInProgress&) = delete;
  CommitInProgress& operator=(const CommitInProgress&) = delete;
};

std::string randomHex8() {
  static thread_local std::mt19937 random{std::random_device{}()};
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(random()));
  return hex;
}

std::string nameOf(const std::string& path) {
  const std::size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// A name beside the target for its old file while a set is put in place;
// not one the clean-up of stale temporary files takes.
std::string unusedBackupName(const std::string& path) {
  std::string backup;
  struct stat st {};
  for (int attempt = 0; attempt < 16; ++attempt) {
    backup = folderOf(path) + "/" + NewTempFileName(nameOf(path) + ".", ".old.tmp");
    if (::lstat(backup.c_str(), &st) != 0 && errno == ENOENT) break;
  }
  return backup;
}

}  // namespace

namespace safe_save {

int HoldLargeLastName(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size >= kFreedInBackground)
    return fd;
  ::close(fd);
  return -1;
}

void ReleaseHeld(int fd) {
  if (fd >= 0) BackgroundCloser::Close(fd);
}

bool UnlinkReleasing(const std::string& path) {
  const int held = HoldLargeLastName(path);
  const bool removed = ::unlink(path.c_str()) == 0;
  const int error = errno;
  ReleaseHeld(held);
  errno = error;
  return removed;
}

namespace {
std::atomic<void (*)()> g_commitStepHook{nullptr};
}  // namespace

void CommitStep() {
  if (void (*hook)() = g_commitStepHook.load()) hook();
}

std::mutex& FolderScanMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

namespace {
std::mutex g_underWayMutex;
std::multiset<std::pair<dev_t, std::uint64_t>> g_underWay;
}  // namespace

void MarkJournalUnderWay(dev_t device, std::uint64_t inode, bool underWay) {
  std::lock_guard<std::mutex> lock(g_underWayMutex);
  if (underWay) {
    g_underWay.emplace(device, inode);
  } else if (const auto it = g_underWay.find({device, inode}); it != g_underWay.end()) {
    g_underWay.erase(it);
  }
}

bool IsJournalUnderWay(dev_t device, std::uint64_t inode) {
  std::lock_guard<std::mutex> lock(g_underWayMutex);
  return g_underWay.count({device, inode}) != 0;
}

// A save that died mid-write (a kill, a full disk) leaves its temporary
// file behind. A writer holds a lock on its temporary file until it is
// renamed, so one that nothing holds has no writer any more. Another user's
// file of the same name in a shared folder is not ours to remove.
void RemoveStaleTemporary(const std::string& folder, const std::string& name, std::vector<std::string>* report) {
  const std::string path = folder + "/" + name;
  const int fd = OpenUnheldFile(path);
  if (fd < 0) return;
  if (UnlinkReleasing(path))
    report->push_back("Removed the stale temporary file " + path);
  else
    report->push_back("Could not remove the stale temporary file " + path + " (" + std::strerror(errno) + ")");
  ::close(fd);
}

bool MayRemoveAsStaleTemporary(const std::string& name, const std::string& target,
                               const std::vector<std::string>& prefixes, const FolderRecovery& recovery) {
  if (std::any_of(prefixes.begin(), prefixes.end(),
                  [&](const std::string& prefix) { return IsTempFileName(name, prefix); }))
    return true;
  // A backup is only ever a set's, and a set's files are the recovery's:
  // while a kept journal cannot be read, any save's temporary may be one.
  const std::string of = TargetOfTemporaryName(name);
  return !of.empty() && (target.empty() || of == target) && IsTemporaryNameOf(name, of) &&
         !recovery.unnamedSetKept &&
         std::find(recovery.needed.begin(), recovery.needed.end(), name) == recovery.needed.end();
}

void RemoveStaleTemporaries(const std::string& folder, const std::vector<std::string>& entries,
                            const std::string& target, const std::vector<std::string>& prefixes,
                            const FolderRecovery& recovery, std::vector<std::string>* report) {
  for (const std::string& name : entries)
    if (MayRemoveAsStaleTemporary(name, target, prefixes, recovery)) RemoveStaleTemporary(folder, name, report);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

}  // namespace safe_save

namespace {

using safe_save::CommitStep;
using safe_save::HoldLargeLastName;
using safe_save::ReleaseHeld;
using safe_save::UnlinkReleasing;

// The journal of one commit, locked from its first byte until it is removed.
class CommitJournal {
 public:
  CommitJournal() = default;
  ~CommitJournal() { Remove(); }
  CommitJournal(const CommitJournal&) = delete;
  CommitJournal& operator=(const CommitJournal&) = delete;

  // Written under a temporary name of the last target, synced, and given its
  // own name, which reaches the disk with the folder's entry before any file
  // of the set is renamed. Only its owner may read it: another user who
  // could open it could lock it.
  bool Write(const std::string& folder, const std::vector<SetJournalEntry>& entries) {
    const std::string last = entries.back().target;
    std::string temporary;
    errno = 0;
    m_fd = OpenLockedTempFile(folder, last + ".", &temporary, 0600);
    if (m_fd < 0) return false;
    struct statx own {};
    if (!StatForJournal(m_fd, "", &own)) return Abandon(temporary, errno);
    m_underWay = {makedev(own.stx_dev_major, own.stx_dev_minor), own.stx_ino};
    safe_save::MarkJournalUnderWay(m_underWay.first, m_underWay.second, true);
    SetJournalHeader header;
    header.inode = own.stx_ino;
    header.born = TimesOf(own).born;
    const std::vector<std::uint8_t> bytes = EncodeSetJournal(entries, header);
    const auto* p = bytes.data();
    for (std::size_t left = bytes.size(); left > 0;) {
      const ssize_t n = ::write(m_fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Abandon(temporary, n < 0 ? errno : ENOSPC);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::fsync(m_fd) != 0) return Abandon(temporary, errno);
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string path = folder + "/" + last + "." + randomHex8() + ".journal";
      if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        m_path = path;
        break;
      }
      if (errno == EEXIST) continue;
      // A file system that cannot refuse to replace: a fresh random name is
      // as good as unique.
      if ((errno == EINVAL || errno == ENOSYS) && ::rename(temporary.c_str(), path.c_str()) == 0) {
        m_path = path;
        break;
      }
      return Abandon(temporary, errno);
    }
    if (m_path.empty()) return Abandon(temporary, EEXIST);
    syncFolderOf(m_path);
    return true;
  }
  // A recovery that finds the journal locked and no longer under way finds
  // it removed as well.
  void Remove() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
    m_path.clear();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_underWay.second != 0) safe_save::MarkJournalUnderWay(m_underWay.first, m_underWay.second, false);
    m_underWay = {};
  }
  const std::string& Path() const { return m_path; }

 private:
  bool Abandon(const std::string& temporary, int error) {
    ::unlink(temporary.c_str());
    Remove();
    errno = error ? error : EIO;
    return false;
  }
  std::string m_path;
  int m_fd = -1;
  std::pair<dev_t, std::uint64_t> m_underWay{};
};
// The prefix of the target's temporary names ("name."). Sets in its folder
// that a crash cut short are made whole first, then the target's stale
// temporary files go: one of them may be a new file such a set still needs.
std::string temporaryPrefix(const std::string& path, std::string* folder) {
  const std::size_t sep = path.find_last_of('/');
  *folder = folderOf(path);
  const std::string target = path.substr(sep == std::string::npos ? 0 : sep + 1);
  std::vector<std::string> report;
  {
    std::lock_guard<std::mutex> scanning(safe_save::FolderScanMutex());
    const std::vector<std::string> entries = safe_save::FolderEntries(*folder);
    const safe_save::FolderRecovery recovery = safe_save::RecoverSets(*folder, entries, &report);
    safe_save::RemoveStaleTemporaries(*folder, entries, target, {}, recovery, &report);
  }
  for (const std::string& line : report) PlatformLog(line);
  return target + ".";
}

}  // namespace

CSafeFile::~CSafeFile() { Discard(); }

bool CSafeFile::Fail(int error) {
  if (m_error == 0) m_error = error ? error : EIO;
  errno = m_error;
  return false;
}

bool CSafeFile::Begin(const std::string& path) {
  Discard();
  m_path = path;
  m_error = 0;
  m_finished = m_synced = m_direct = m_linked = false;
  m_notStarted = 0;
  return !(path.empty() || path.back() == '/') || Fail(EINVAL);
}

bool CSafeFile::Open(const std::string& path) {
  if (!Begin(path)) return false;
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
  std::string folder;
  const std::string prefix = temporaryPrefix(path, &folder);
  errno = 0;
  m_fd = OpenLockedTempFile(folder, prefix, &m_temporary);
  if (m_fd < 0) {
    m_temporary.clear();
    return Fail(errno);
  }
  return true;
}

bool CSafeFile::OpenAsLinkTo(const std::string& path, const std::string& existing) {
  if (!Begin(path)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
  std::string folder;
  const std::string prefix = temporaryPrefix(path, &folder);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = folder + "/" + NewTempFileName(prefix);
    if (::link(existing.c_str(), name.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return Fail(errno);
    }
    m_fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) continue;
    // The lock keeps clean-ups away from the new name. A reader of the
    // original may hold it shared, and let go before this file is put in
    // place: a shared lock of its own keeps them away as well.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) ::flock(m_fd, LOCK_SH | LOCK_NB);
    struct stat held {}, named {};
    if (::fstat(m_fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      // The content is on the disk as the original's; the new name gets
      // there with its folder's entry.
      m_temporary = name;
      m_linked = m_finished = m_synced = true;
      return true;
    }
    ::close(m_fd);
    m_fd = -1;
  }
  return Fail(EEXIST);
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
    m_notStarted += static_cast<std::size_t>(n);
  }
  if (m_notStarted >= kStartWritingEvery) StartWriting();
  return true;
}

void CSafeFile::StartWriting() {
  m_notStarted = 0;
  // Not every file system can be asked to start early; Sync waits for all.
  if (m_fd >= 0 && !m_direct && !m_linked) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool CSafeFile::Finish() {
  if (m_error) return false;
  if (m_finished) return true;
  if (m_fd < 0) return Fail(EBADF);
  if (!m_direct) {
    // A file that is replaced keeps its permissions.
    struct stat old {};
    if (::stat(m_path.c_str(), &old) == 0) fchmod(m_fd, old.st_mode & 07777);
    StartWriting();
  }
  m_finished = true;
  return true;
}

bool CSafeFile::Sync() {
  if (!Finish()) return false;
  if (m_synced) return true;
  if (!m_direct && ::fsync(m_fd) != 0) return Fail(errno);
  m_synced = true;
  return true;
}

bool CSafeFile::Replace() {
  if (!Sync()) return false;
  // The lock is held until the rename, so that no clean-up takes the file
  // for a stale one.
  if (!m_direct) {
    const int old = HoldLargeLastName(m_path);
    if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
      const int error = errno;
      if (old >= 0) ::close(old);
      return Fail(error);
    }
    m_temporary.clear();
    ReleaseHeld(old);
  }
  ::close(m_fd);
  m_fd = -1;
  return true;
}

bool CSafeFile::Commit() {
  CommitInProgress committing;
  const bool direct = m_direct;
  if (!Replace()) return false;
  if (!direct) syncFolderOf(m_path);
  return true;
}

void CSafeFile::Discard() {
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool CSafeFileSet::Commit() {
  CommitInProgress committing;
  // Nothing of a set that fails before its first rename is left.
  auto fail = [&](const std::string& path, int error) {
    m_failedPath = path;
    m_error = error ? error : EIO;
    m_files.clear();
    errno = m_error;
    return false;
  };
  // Every file is on the disk, with its time, before any is put in place;
  // the journal records the time a file has then.
  for (auto& file : m_files) {
    if (m_dated && !file->m_direct && !file->m_linked && file->m_fd >= 0) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(m_modified), 0}};
      if (::futimens(file->m_fd, times) != 0) return fail(file->Path(), errno);
    }
    if (!file->Sync()) return fail(file->Path(), file->Error());
  }
  struct Part {
    CSafeFile* file = nullptr;
    std::string backup;
    bool hadOld = false;
  };
  std::vector<Part> parts;
  std::vector<std::string> folders;
  for (auto& file : m_files) {
    Part part;
    part.file = file.get();
    if (!file->m_direct) {
      struct stat st {};
      part.hadOld = ::lstat(file->m_path.c_str(), &st) == 0;
      if (std::find(folders.begin(), folders.end(), folderOf(file->m_path)) == folders.end())
        folders.push_back(folderOf(file->m_path));
    }
    parts.push_back(std::move(part));
  }

  // One file is replaced in one step. More keep their old files under backup
  // names until all are in place, and a journal beside them lets whoever
  // finds it after a crash finish the set or roll it back.
  CommitJournal journal;
  const auto replaced = std::count_if(parts.begin(), parts.end(), [](const Part& p) { return !p.file->m_direct; });
  if (replaced >= 2) {
    std::vector<SetJournalEntry> entries;
    for (Part& part : parts) {
      CSafeFile& file = *part.file;
      if (file.m_direct) continue;
      SetJournalEntry entry;
      entry.target = nameOf(file.m_path);
      entry.temporary = nameOf(file.m_temporary);
      struct statx mine {}, old {};
      if (!StatForJournal(file.m_fd, "", &mine)) return fail(file.m_path, errno);
      entry.newInode = mine.stx_ino;
      entry.newTimes = TimesOf(mine);
      if (part.hadOld && StatForJournal(-1, file.m_path, &old) && S_ISREG(old.stx_mode)) {
        part.backup = unusedBackupName(file.m_path);
        entry.backup = nameOf(part.backup);
        entry.oldInode = old.stx_ino;
        entry.oldTimes = TimesOf(old);
      }
      entries.push_back(std::move(entry));
    }
    // Files of several folders have no one place for a journal.
    if (folders.size() == 1 && !journal.Write(folders.front(), entries)) return fail(folders.front(), errno);
    CommitStep();
    for (Part& part : parts) {
      if (part.backup.empty()) continue;
      if (::link(part.file->m_path.c_str(), part.backup.c_str()) != 0) {
        part.backup.clear();
        continue;
      }
      CommitStep();
    }
  }

  std::size_t done = 0;
  bool ok = true;
  for (; done < parts.size(); ++done) {
    Part& part = parts[done];
    if (!part.file->Replace()) {
      m_failedPath = part.file->Path();
      m_error = part.file->Error();
      ok = false;
      break;
    }
    CommitStep();
  }
  // The backups of the targets never replaced are second names of them.
  for (std::size_t i = done; !ok && i < parts.size(); ++i)
    if (!parts[i].backup.empty()) ::unlink(parts[i].backup.c_str());
  for (std::size_t i = done; i-- > 0;) {
    const Part& part = parts[i];
    const std::string& path = part.file->m_path;
    if (ok) {
      if (!part.backup.empty()) {
        UnlinkReleasing(part.backup);
        CommitStep();
      }
    } else if (!part.backup.empty()) {
      std::rename(part.backup.c_str(), path.c_str());
    } else if (!part.hadOld && !part.file->m_direct) {
      ::unlink(path.c_str());
    }
  }
  journal.Remove();
  m_files.clear();
  if (!ok) {
    errno = m_error;
    return false;
  }
  for (const std::string& folder : folders) syncFolderOf(folder + "/");
  return true;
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

void SetCommitStepHookForTests(void (*hook)()) { safe_save::g_commitStepHook = hook; }
