#pragma once
// Another process's checkpoints caught half-way, as a slow disk or a busy
// machine catches them: an SQLite file layer (registered as
// "halvane-held-checkpoint") that, once a checkpoint has written a
// database's first page (with the new page count) and before it writes the
// pages that extend the file, writes one byte to a pipe and pauses (for a
// while, or until told to go on). Meant for a forked child with connections
// of its own; CheckpointingPeer below is such a child.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace held_checkpoint {

inline constexpr char kVfsName[] = "halvane-held-checkpoint";
// The byte written to the pipe when the first page is written.
inline constexpr char kFirstPageWritten = 'P';

struct Settings {
  int notify = -1;  // the pipe's write end; -1: neither told nor paused
  std::chrono::milliseconds pause{20};
  int resume = -1;  // when given, the pause lasts until a byte is read from it
};

inline Settings& Current() {
  static Settings settings;
  return settings;
}

// The file as SQLite sees it; the real one follows it in the same memory.
struct File {
  sqlite3_file base;
  const sqlite3_io_methods* io;
  bool mainDb;
};

inline sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1); }
inline const sqlite3_io_methods* Io(sqlite3_file* f) { return reinterpret_cast<File*>(f)->io; }

inline int Write(sqlite3_file* f, const void* data, int bytes, sqlite3_int64 offset) {
  const int rc = Io(f)->xWrite(Real(f), data, bytes, offset);
  // In WAL mode only a checkpoint writes the database file.
  const Settings& s = Current();
  if (rc == SQLITE_OK && offset == 0 && reinterpret_cast<File*>(f)->mainDb && s.notify >= 0) {
    if (::write(s.notify, &kFirstPageWritten, 1) != 1) return SQLITE_IOERR_WRITE;
    char resumed = 0;
    if (s.resume < 0)
      std::this_thread::sleep_for(s.pause);
    else if (::read(s.resume, &resumed, 1) != 1)
      return SQLITE_IOERR_WRITE;
  }
  return rc;
}

inline const sqlite3_io_methods kMethods = {
    3,
    [](sqlite3_file* f) { return Io(f)->xClose(Real(f)); },
    [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Io(f)->xRead(Real(f), b, n, o); },
    Write,
    [](sqlite3_file* f, sqlite3_int64 size) { return Io(f)->xTruncate(Real(f), size); },
    [](sqlite3_file* f, int flags) { return Io(f)->xSync(Real(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) { return Io(f)->xFileSize(Real(f), size); },
    [](sqlite3_file* f, int level) { return Io(f)->xLock(Real(f), level); },
    [](sqlite3_file* f, int level) { return Io(f)->xUnlock(Real(f), level); },
    [](sqlite3_file* f, int* held) { return Io(f)->xCheckReservedLock(Real(f), held); },
    [](sqlite3_file* f, int op, void* arg) { return Io(f)->xFileControl(Real(f), op, arg); },
    [](sqlite3_file* f) { return Io(f)->xSectorSize(Real(f)); },
    [](sqlite3_file* f) { return Io(f)->xDeviceCharacteristics(Real(f)); },
    [](sqlite3_file* f, int region, int size, int extend, void volatile** p) {
      return Io(f)->xShmMap(Real(f), region, size, extend, p);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return Io(f)->xShmLock(Real(f), offset, n, flags); },
    [](sqlite3_file* f) { Io(f)->xShmBarrier(Real(f)); },
    [](sqlite3_file* f, int remove) { return Io(f)->xShmUnmap(Real(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Io(f)->xFetch(Real(f), o, n, p); },
    [](sqlite3_file* f, sqlite3_int64 o, void* p) { return Io(f)->xUnfetch(Real(f), o, p); },
};

inline sqlite3_vfs*& RealVfs() {
  static sqlite3_vfs* real = nullptr;
  return real;
}

// Registers the layer over the default one (once); connections opened with
// kVfsName use it.
inline void Register(const Settings& settings) {
  Current() = settings;
  static sqlite3_vfs vfs{};
  if (vfs.zName) return;
  RealVfs() = sqlite3_vfs_find(nullptr);
  vfs = *RealVfs();
  vfs.pNext = nullptr;
  vfs.zName = kVfsName;
  vfs.szOsFile = static_cast<int>(sizeof(File)) + RealVfs()->szOsFile;
  vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    sqlite3_vfs* real = RealVfs();
    auto* file = reinterpret_cast<File*>(f);
    Real(f)->pMethods = nullptr;
    const int rc = real->xOpen(real, name, Real(f), flags, out);
    file->io = Real(f)->pMethods;
    file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    // A real file that must still be closed is closed through this one.
    file->base.pMethods = file->io ? &kMethods : nullptr;
    return rc;
  };
  sqlite3_vfs_register(&vfs, 0);
}

// Another process with a table of its own in the store: each time it is
// told, it commits a transaction that grows the file and checkpoints, the
// checkpoint held after the first page for a while or, without a while,
// until Resume().
class CheckpointingPeer {
 public:
  CheckpointingPeer(const std::string& store, std::chrono::milliseconds held) {
    if (pipe(m_to) != 0 || pipe(m_from) != 0 || (held.count() == 0 && pipe(m_resume) != 0)) return;
    m_pid = fork();
    if (m_pid == 0) run(store, held);
    closeEnd(m_to[0]);
    closeEnd(m_from[1]);
    closeEnd(m_resume[0]);
  }
  ~CheckpointingPeer() { Finish(); }
  CheckpointingPeer(const CheckpointingPeer&) = delete;
  CheckpointingPeer& operator=(const CheckpointingPeer&) = delete;

  bool Started() const { return m_pid > 0; }
  // Lets it commit and checkpoint once; true when its checkpoint has written
  // the first page and is held there.
  bool Commit() {
    const char go = 'G';
    char answer = 0;
    m_done = ::write(m_to[1], &go, 1) != 1 || ::read(m_from[0], &answer, 1) != 1 || answer != kFirstPageWritten;
    return !m_done;
  }
  // Lets a checkpoint held until told go on.
  void Resume() {
    const char go = 'G';
    if (::write(m_resume[1], &go, 1) != 1) m_done = true;
  }
  // Waits until the checkpoint has ended.
  void UntilDone() {
    char answer = 0;
    while (!m_done && ::read(m_from[0], &answer, 1) == 1 && answer != 'D') {
    }
    m_done = true;
  }
  // Kills it where it is, as kill -9 or the OOM killer would: a checkpoint
  // held after the first page is left cut off there.
  void Kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
    m_done = true;
  }
  // Ends it: 0 when every commit of it went through.
  int Finish() {
    closeEnd(m_to[1]);
    closeEnd(m_resume[1]);
    closeEnd(m_from[0]);
    if (m_pid <= 0) return -1;
    int status = 0;
    const pid_t ended = waitpid(m_pid, &status, 0);
    m_pid = 0;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static void closeEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  [[noreturn]] void run(const std::string& store, std::chrono::milliseconds held) {
    closeEnd(m_to[1]);
    closeEnd(m_from[0]);
    closeEnd(m_resume[1]);
    Register({m_from[1], held, m_resume[0]});
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, kVfsName) != SQLITE_OK) _exit(2);
    sqlite3_busy_timeout(db, 10000);
    // Straight to the first page, no sync before it.
    if (sqlite3_exec(db, "PRAGMA synchronous=OFF; CREATE TABLE IF NOT EXISTS peer(data BLOB)", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      _exit(3);
    int failures = 0;
    char go = 0;
    for (int round = 0; ::read(m_to[0], &go, 1) == 1; ++round) {
      const std::string grow = "BEGIN IMMEDIATE; INSERT INTO peer VALUES(zeroblob(" +
                               std::to_string(16384 * (round % 8 + 1)) + ")); COMMIT";
      if (sqlite3_exec(db, grow.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ++failures;
      // Busy while the test folds the log in itself: no failure.
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      const char done = 'D';
      if (::write(m_from[1], &done, 1) != 1) ++failures;
    }
    Register({});
    sqlite3_close(db);
    _exit(failures == 0 ? 0 : 1);
  }

  pid_t m_pid = -1;
  int m_to[2] = {-1, -1}, m_from[2] = {-1, -1}, m_resume[2] = {-1, -1};
  bool m_done = true;
};


}  // namespace held_checkpoint
