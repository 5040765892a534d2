// The store's file as other processes and crashes leave it: its newest
// changes still in the log of a read-only folder, or the file removed,
// replaced, linked elsewhere or cut short while the program has it open; and
// the file while another process folds its log into it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <fstream>
#include <iterator>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/log/PlatformLog.h"
#include "platform/registry/Registry.h"
#include "platform/registry/StoreFile.h"
#include "platform/registry/StoreLog.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/HeldCheckpoint.h"
#include "tests/support/HeldStore.h"
#include "tests/support/ImmutableFile.h"

namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "Software\\Station";

LONG WriteText(const char* name, const std::string& text) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, kKey, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueEx(key, name, REG_SZ, text.data(), text.size());
  RegCloseKey(key);
  return rc;
}

std::string ReadText(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, &key) != ERROR_SUCCESS) return "(no key)";
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  const LONG rc = RegQueryValueEx(key, name, &type, &data);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(data.begin(), data.end()) : "(error " + std::to_string(rc) + ")";
}

// A value as SQLite itself finds it in a store file, through a connection of
// its own: the text of the first value of that name, "(none)" when there is
// none, or SQLite's complaint.
std::string StoredText(const std::string& file, const char* name) {
  sqlite3* db = nullptr;
  std::string found = "(none)";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE name = ?", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW)
        found.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
      else if (rc != SQLITE_DONE)
        found = sqlite3_errmsg(db);
    } else {
      found = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return found;
}

// What SQLite's own check of a store file says ("ok" for a sound one).
std::string IntegrityCheck(const std::string& file) {
  sqlite3* db = nullptr;
  std::string said;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "";
          return 0;
        },
        &said, nullptr);
  else
    said = sqlite3_errmsg(db);
  sqlite3_close(db);
  return said;
}

std::string FileBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RegistryStoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryReopenStore();
    SetPlatformLogSink([this](const std::string& line) { m_lines.push_back(line); });
  }
  void TearDown() override {
    SetPlatformLogSink(nullptr);
    RegistryReopenStore();
  }
  std::string folder() const { return m_config / "Brenlow"; }
  std::string store() const { return folder() + "/registry.db"; }
  // A save as the program makes it: one transaction.
  LONG Save(const char* name, const std::string& text) {
    RegistryTransaction transaction;
    if (transaction.Status() != ERROR_SUCCESS) return transaction.Status();
    const LONG rc = WriteText(name, text);
    return rc != ERROR_SUCCESS ? rc : transaction.Commit();
  }

  TempFolder m_config, m_tmp;
  ScopedEnv m_envConfig{"XDG_CONFIG_HOME", m_config.path()};
  ScopedEnv m_envTmp{"TMPDIR", m_tmp.path()};
  std::vector<std::string> m_lines;
};

// A crash (or a backup restored without it) leaves the newest commit in the
// log and no index beside it; in a folder where the index cannot be made
// the store is read with that commit all the same, from a private copy that
// is gone once read.
TEST_F(RegistryStoreFile, AReadOnlyFolderWithTheNewestChangesInTheLogIsReadWithThem) {
  ASSERT_EQ(WriteText("L0Path", "/stored/L0"), ERROR_SUCCESS);
  ASSERT_EQ(RegistryCloseStore(), ERROR_SUCCESS);
  const pid_t child = fork();
  if (child == 0) {
    // The child's own connection commits and the process dies before it
    // could fold the log in.
    _exit(WriteText("L0Path", "/newer/L0") == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(fs::file_size(store() + "-wal"), 0u);
  fs::remove(store() + "-shm");
  ImmutableFile locked(folder());
  if (!locked.Active()) GTEST_SKIP() << "the file system here does not take the immutable attribute";

  RegistryReopenStore();
  EXPECT_EQ(ReadText("L0Path"), "/newer/L0");
  const RegistryStoreStatus found = RegistryGetStoreStatus();
  EXPECT_EQ(found.state, RegistryStoreStatus::readOnly);
  EXPECT_EQ(found.path, store());
  EXPECT_EQ(WriteText("L0Path", "/changed"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Save("L0Path", "/changed"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_empty(m_tmp.path()));
  EXPECT_EQ(RegistryCloseStore(), ERROR_SUCCESS);

  // Without room for the private copy the store is not read at all, rather
  // than read without its newest changes.
  {
    ScopedEnv nowhere("TMPDIR", m_tmp / "missing");
    RegistryReopenStore();
    EXPECT_EQ(ReadText("L0Path"), "(no key)");
    const RegistryStoreStatus unread = RegistryGetStoreStatus();
    EXPECT_EQ(unread.state, RegistryStoreStatus::unreadable);
    EXPECT_NE(unread.reason.find("write-ahead log"), std::string::npos) << unread.reason;
  }
  RegistryReopenStore();
  locked.Release();
  // What the crash left is still the store's, once the folder can be written.
  EXPECT_EQ(ReadText("L0Path"), "/newer/L0");
}

// Another process removes, replaces, links or cuts short registry.db between
// the program's load and its save: the save goes to a sound store at the
// path, or fails with a line that says so; it never lands in a file no one
// reads, nor in a damaged one.
TEST_F(RegistryStoreFile, ASaveFollowsTheStoreAtItsPathOrSaysItCannot) {
  enum Change { removed, replaced, linked, cutInAPage, cutToItsFirstPage, cutBesideItsLog, emptied };
  struct Case {
    const char* what;
    Change change;
    bool saved;
    const char* line;  // the log line's end
  } cases[] = {
      {"removed", removed, true, " was removed or replaced while the program ran; the settings are saved to the store now there"},
      {"replaced by another store", replaced, true,
       " was removed or replaced while the program ran; the settings are saved to the store now there"},
      {"replaced by a link to another store", linked, true,
       " was removed or replaced while the program ran; the settings are saved to the store now there"},
      {"cut inside a page", cutInAPage, false,
       " was damaged while the program ran (it is cut short); the settings are not saved to it"},
      {"cut to its first page", cutToItsFirstPage, false,
       " was damaged while the program ran (it is cut short); the settings are not saved to it"},
      // The log holds a newer change, but not the pages the cut took.
      {"cut to its first page beside a log", cutBesideItsLog, false,
       " was damaged while the program ran (it is cut short); the settings are not saved to it"},
      {"emptied", emptied, false,
       " was damaged while the program ran (it no longer holds a database); the settings are not saved to it"},
  };
  const std::string other = m_tmp / "other.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryReopenStore();
    fs::remove_all(folder());
    fs::remove(other);
    // Another sound store, as a restored backup would be.
    ASSERT_EQ(WriteText("Marker", "other store"), ERROR_SUCCESS);
    ASSERT_EQ(RegistryCloseStore(), ERROR_SUCCESS);
    fs::rename(store(), other);
    RegistryReopenStore();
    // The store the program loads from.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(WriteText(("Value " + std::to_string(i)).c_str(), std::string(300, 'x')), ERROR_SUCCESS);
    ASSERT_EQ(RegistryFlushStore(), ERROR_SUCCESS);
    ASSERT_EQ(ReadText("Value 0"), std::string(300, 'x'));
    const std::uintmax_t size = fs::file_size(store());
    ASSERT_GT(size, 2 * 4096u);
    if (c.change == cutBesideItsLog) {
      ASSERT_EQ(WriteText("Value 3", "newer"), ERROR_SUCCESS);
    }

    switch (c.change) {
      case removed: fs::remove(store()); break;
      case replaced: fs::rename(other, store()); break;
      case linked:
        fs::remove(store());
        fs::create_symlink(other, store());
        break;
      case cutInAPage: fs::resize_file(store(), size / 2 + 100); break;
      case cutToItsFirstPage:
      case cutBesideItsLog: fs::resize_file(store(), 4096); break;
      case emptied: fs::resize_file(store(), 0); break;
    }
    const std::uintmax_t left = fs::exists(store()) ? fs::file_size(store()) : 0;
    const std::string log = FileBytes(store() + "-wal");
    if (c.change == cutBesideItsLog) {
      ASSERT_FALSE(log.empty());
    }
    const std::size_t logged = m_lines.size();

    EXPECT_EQ(Save("Saved", "operator's"), c.saved ? ERROR_SUCCESS : ERROR_CANTWRITE);
    EXPECT_EQ(std::vector<std::string>(m_lines.begin() + static_cast<long>(logged), m_lines.end()),
              std::vector<std::string>{"The settings store " + store() + c.line});
    RegistryCloseStore();
    if (c.saved) {
      // Where the path leads now, as SQLite finds it.
      EXPECT_EQ(StoredText(store(), "Saved"), "operator's");
      EXPECT_EQ(StoredText(store(), "Marker"), c.change == removed ? "(none)" : "other store");
      if (c.change == linked) {
        EXPECT_EQ(StoredText(other, "Saved"), "operator's");
      }
    } else {
      // Nothing of this process went into the damaged file, not even at its close.
      EXPECT_EQ(fs::file_size(store()), left);
      EXPECT_EQ(FileBytes(store() + "-wal"), log);
    }
  }
}

// Another process keeps a table of its own in the store, commits growing
// transactions into it and checkpoints after each; its checkpoints are held
// up after the first page (with the new page count) and before the pages that
// extend the file. Saves made in that moment, and folds of the log, wait for
// the checkpoint instead of calling the store damaged or failing.
TEST_F(RegistryStoreFile, SavesBesideAnotherProcessFoldingItsLogAreNeitherRefusedNorLeftInTheLog) {
  constexpr int kRounds = 40;
  ASSERT_EQ(WriteText("Round", "none"), ERROR_SUCCESS);
  ASSERT_EQ(RegistryCloseStore(), ERROR_SUCCESS);
  held_checkpoint::CheckpointingPeer peer(store(), std::chrono::milliseconds(20));
  ASSERT_TRUE(peer.Started());
  int refused = 0, unfolded = 0, caught = 0;
  // A save as the program makes it: the transaction, then the log folded in.
  const auto save = [&](int round) {
    if (Save("Round", std::to_string(round)) != ERROR_SUCCESS) ++refused;
  };
  const auto fold = [&] {
    if (RegistryFlushStore() != ERROR_SUCCESS) ++unfolded;
  };
  for (int round = 0; round < kRounds; ++round) {
    // Odd rounds save before the peer commits and fold the log in while it
    // checkpoints; even ones save while it checkpoints.
    const bool saveFirst = round % 2 == 1;
    if (saveFirst) save(round);
    if (peer.Commit()) ++caught;
    if (saveFirst)
      fold();
    else
      save(round);
    peer.UntilDone();
    if (!saveFirst) fold();
  }
  EXPECT_EQ(peer.Finish(), 0);
  EXPECT_EQ(caught, kRounds);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(unfolded, 0);
  EXPECT_EQ(m_lines, std::vector<std::string>{});
  RegistryCloseStore();
  EXPECT_EQ(StoredText(store(), "Round"), std::to_string(kRounds - 1));
  EXPECT_EQ(IntegrityCheck(store()), "ok");
}

// The page count the file's header gives and the pages the file holds.
std::pair<std::uint64_t, std::uint64_t> HeaderAndFilePages(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[100] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const std::uint64_t pageSize = header[16] << 8 | header[17];
  const std::uint64_t counted =
      std::uint64_t{header[28]} << 24 | std::uint64_t{header[29]} << 16 | std::uint64_t{header[30]} << 8 | header[31];
  return {counted, pageSize ? fs::file_size(file) / pageSize : 0};
}

// A process killed while it folds the log in (after the first page, with
// the new page count, and before the pages that extend the file) leaves a
// file shorter than its header says while the log holds every page: SQLite
// reads the store whole, so the next save finishes the fold and goes on, in
// the run that had the store open then and in a later one.
TEST_F(RegistryStoreFile, AStoreLeftInTheMiddleOfFoldingItsLogIsFoldedAndSavedTo) {
  for (const bool laterRun : {false, true}) {
    SCOPED_TRACE(laterRun ? "a later run" : "the run that had the store open");
    RegistryReopenStore();
    fs::remove_all(folder());
    m_lines.clear();
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(WriteText(("Value " + std::to_string(i)).c_str(), std::string(300, 'x')), ERROR_SUCCESS);
    ASSERT_EQ(WriteText("Archperiod", "1"), ERROR_SUCCESS);
    if (laterRun) {
      ASSERT_EQ(RegistryCloseStore(), ERROR_SUCCESS);
    }
    {
      held_checkpoint::CheckpointingPeer peer(store(), std::chrono::milliseconds(0));
      ASSERT_TRUE(peer.Started());
      ASSERT_TRUE(peer.Commit());
      peer.Kill();
    }
    const auto [counted, held] = HeaderAndFilePages(store());
    ASSERT_LT(held, counted) << "the kill did not leave the file short";
    ASSERT_EQ(IntegrityCheck(store()), "ok");
    if (laterRun) RegistryReopenStore();

    for (const char* period : {"2", "3"}) EXPECT_EQ(Save("Archperiod", period), ERROR_SUCCESS);
    EXPECT_EQ(m_lines, std::vector<std::string>{"The settings store " + store() +
                                                " was left part-way through folding its log into it; the fold is finished"});
    EXPECT_EQ(ReadText("Archperiod"), "3");
    ASSERT_EQ(RegistryCloseStore(), ERROR_SUCCESS);
    const auto [countedAfter, heldAfter] = HeaderAndFilePages(store());
    EXPECT_EQ(heldAfter, countedAfter);
    EXPECT_EQ(IntegrityCheck(store()), "ok");
    EXPECT_EQ(StoredText(store(), "Archperiod"), "3");
    EXPECT_EQ(StoredText(store(), "Value 19"), std::string(300, 'x'));
  }
}

// A checkpoint that does not end is waited for as long as another process's
// lock: the save gives 32 and the store is not called damaged; the next save,
// once the checkpoint has ended, goes through.
TEST_F(RegistryStoreFile, ASaveWaitsForAnotherProcessCheckpointNoLongerThanForItsLocks) {
  ASSERT_EQ(WriteText("Saved", "first"), ERROR_SUCCESS);
  ASSERT_EQ(RegistryCloseStore(), ERROR_SUCCESS);
  held_checkpoint::CheckpointingPeer peer(store(), std::chrono::milliseconds(0));
  ASSERT_TRUE(peer.Started());
  ASSERT_TRUE(peer.Commit());
  {
    ShortBusyTimeout timeout(100);
    const std::uint64_t waits = RegistryLockWaitsRunOut();
    EXPECT_EQ(Save("Saved", "second"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(RegistryLockWaitsRunOut(), waits + 1);
    EXPECT_EQ(RegistryFlushStore(), ERROR_CANTWRITE);
  }
  peer.Resume();
  peer.UntilDone();
  EXPECT_EQ(Save("Saved", "third"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryFlushStore(), ERROR_SUCCESS);
  EXPECT_EQ(peer.Finish(), 0);
  EXPECT_EQ(m_lines, std::vector<std::string>{});
  EXPECT_EQ(ReadText("Saved"), "third");
  RegistryCloseStore();
  EXPECT_EQ(IntegrityCheck(store()), "ok");
}

// SQLite's own log, read as SQLite recovers it: the pages of its committed
// transactions and the page count after the last; a transaction whose frames
// are cut or damaged counts no more, nor does anything after it.
TEST(StoreLog, ReadsWhatSQLiteCommittedToItsLog) {
  TempFolder dir;
  const std::string file = dir.path() + "/log.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(data BLOB)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::vector<int> pagesAfter;
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(sqlite3_exec(db, ("INSERT INTO t VALUES(zeroblob(" + std::to_string(5000 * round) + "))").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st, nullptr);
    sqlite3_step(st);
    pagesAfter.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
  }
  const std::string log = FileBytes(file + "-wal");
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(db);
  ASSERT_GT(log.size(), store_log::kHeaderBytes);
  const std::uint32_t pageSize = static_cast<std::uint8_t>(log[8]) << 24 | static_cast<std::uint8_t>(log[9]) << 16 |
                                 static_cast<std::uint8_t>(log[10]) << 8 | static_cast<std::uint8_t>(log[11]);
  const std::size_t frame = store_log::kFrameHeaderBytes + pageSize;

  const struct {
    const char* what;
    std::function<void(std::string*)> change;
    bool read;
    int pages;  // after the last commit that counts
  } cases[] = {
      {"as SQLite left it", [](std::string*) {}, true, pagesAfter[2]},
      {"its last frame cut", [&](std::string* b) { b->resize(b->size() - pageSize / 2); }, true, pagesAfter[1]},
      {"a byte of its last frame changed", [&](std::string* b) { (*b)[b->size() - 7] ^= 1; }, true, pagesAfter[1]},
      {"a byte of its first frame changed",
       [&](std::string* b) { (*b)[store_log::kHeaderBytes + frame - 1] ^= 1; }, true, 0},
      {"its header alone", [](std::string* b) { b->resize(store_log::kHeaderBytes); }, true, 0},
      {"a header of a broken checksum", [](std::string* b) { (*b)[27] ^= 1; }, false, 0},
      {"shorter than a header", [](std::string* b) { b->resize(20); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = log;
    c.change(&bytes);
    store_log::Contents contents;
    const auto read = [&](std::uint64_t offset, void* into, std::size_t n) {
      if (offset > bytes.size() || n > bytes.size() - offset) return false;
      std::memcpy(into, bytes.data() + offset, n);
      return true;
    };
    ASSERT_EQ(store_log::Read(read, bytes.size(), &contents), c.read);
    EXPECT_EQ(contents.pages, static_cast<std::uint32_t>(c.pages));
    if (c.pages == 0) continue;
    EXPECT_EQ(contents.pageSize, pageSize);
    // A new database writes every page of it into the log.
    std::vector<std::uint32_t> every(static_cast<std::size_t>(c.pages));
    std::iota(every.begin(), every.end(), 1u);
    EXPECT_EQ(contents.held, every);
    EXPECT_TRUE(LogHoldsWhatTheFileLacks(contents, 0, false));
    EXPECT_TRUE(LogHoldsWhatTheFileLacks(contents, pageSize + 100, true));
  }
}

// Which files a log makes whole: every page past the file's whole pages, up
// to the count after the last commit, must lie in it; and the first page too
// when the file's header is gone.
TEST(StoreLog, MakesWholeOnlyAFileWhosePagesItHolds) {
  store_log::Contents log;
  log.pageSize = 4096;
  log.pages = 6;
  log.held = {1, 4, 5, 6};
  const struct {
    std::uint64_t bytes;
    bool header, whole;
  } cases[] = {{3 * 4096, true, true},  {3 * 4096 + 10, true, true}, {2 * 4096, true, false},
               {4096, true, false},     {0, false, false},           {6 * 4096, false, true},
               {10 * 4096, true, true}, {3 * 4096, false, true}};
  for (const auto& c : cases)
    EXPECT_EQ(LogHoldsWhatTheFileLacks(log, c.bytes, c.header), c.whole) << c.bytes << " bytes, header " << c.header;
  log.held = {2, 3, 4, 5, 6};
  EXPECT_FALSE(LogHoldsWhatTheFileLacks(log, 0, false));
  EXPECT_TRUE(LogHoldsWhatTheFileLacks(log, 4096, true));
  log.pages = 0;
  EXPECT_FALSE(LogHoldsWhatTheFileLacks(log, 4096, true));
}

}  // namespace
