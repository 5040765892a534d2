#pragma once
// Sets of files put in place together (CSafeFileSet) for the crash tests:
// each file of a set holds the set's generation, so that a set is whole when
// all its files hold the same one; and sets that a child process, killed at
// a chosen point of the commit, left half put in place.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/files/SafeSave.h"
#include "platform/files/SetJournal.h"
#include "platform/files/TempFiles.h"
#include "platform/log/PlatformLog.h"

namespace crashed_set {

// The parts of a document set, the definition last as the save adds it.
inline const std::vector<std::string>& DocumentParts() {
  static const std::vector<std::string> parts = {"Doc.nmf", "Doc.enh", "Doc.hsi", "Doc.hsd", "Doc.inf", "Doc.qvd"};
  return parts;
}

inline std::string Content(const std::string& part, long generation, std::size_t padding) {
  return "generation " + std::to_string(generation) + " " + part + "\n" + std::string(padding, 'x');
}

// Writes the set of a generation through one commit; padding makes its
// files large enough that writing them takes a while.
inline bool WriteSet(const std::string& folder, long generation, std::size_t padding = 0,
                     const std::vector<std::string>& parts = DocumentParts()) {
  CSafeFileSet set;
  for (const std::string& part : parts) {
    const std::string text = Content(part, generation, padding);
    std::unique_ptr<CSafeFile> file = StageFileSafely(folder + "/" + part, text.data(), text.size());
    if (!file) return false;
    set.Add(std::move(file));
  }
  return set.Commit();
}

// The generation a part holds, -1 when it is missing or not one of ours.
inline long GenerationOf(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  long generation = -1;
  if (!(in >> word >> generation) || word != "generation") return -1;
  return generation;
}

// The set's generation when every part holds the same one; -1 when none
// exists; -2 for a mixed set.
inline long SetGeneration(const std::string& folder, const std::vector<std::string>& parts = DocumentParts()) {
  long found = -1;
  bool missing = false;
  for (const std::string& part : parts) {
    const long generation = GenerationOf(folder + "/" + part);
    if (generation < 0) {
      missing = true;
      continue;
    }
    if (found >= 0 && generation != found) return -2;
    found = generation;
  }
  return missing ? (found < 0 ? -1 : -2) : found;
}

// The names in folder that a save or a recovery leaves only while it runs.
inline std::vector<std::string> Leftovers(const std::string& folder, bool withTemporaries = true) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    auto endsWith = [&](const std::string& end) {
      return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(".old.tmp") || endsWith(".journal") || (withTemporaries && endsWith(".tmp"))) left.push_back(name);
  }
  return left;
}

// The journal in folder, empty when there is none.
inline std::string JournalIn(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (IsSetJournalName(e.path().filename())) return e.path();
  return std::string();
}

// Every entry of a folder with its inode, owner and content: what a recovery
// that changes nothing leaves as it was.
struct FolderEntry {
  std::string name;
  std::uint64_t inode = 0;
  unsigned owner = 0;
  std::string content;
  bool operator==(const FolderEntry&) const = default;
};
inline std::vector<FolderEntry> Snapshot(const std::string& folder) {
  std::vector<FolderEntry> entries;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    FolderEntry entry;
    entry.name = e.path().filename();
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0) {
      entry.inode = st.st_ino;
      entry.owner = st.st_uid;
    }
    std::ifstream in(e.path(), std::ios::binary);
    entry.content.assign(std::istreambuf_iterator<char>(in), {});
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

// The platform log's lines for the length of a test.
class PlatformLines {
 public:
  PlatformLines() {
    SetPlatformLogSink([this](const std::string& line) { m_lines.push_back(line); });
  }
  ~PlatformLines() { SetPlatformLogSink(nullptr); }
  PlatformLines(const PlatformLines&) = delete;
  PlatformLines& operator=(const PlatformLines&) = delete;
  const std::vector<std::string>& Lines() const { return m_lines; }
  bool Has(const std::string& text) const {
    for (const std::string& line : m_lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void Clear() { m_lines.clear(); }

 private:
  std::vector<std::string> m_lines;
};

// The child's count of commit steps and the one it dies at.
inline std::atomic<int>& StepsTaken() {
  static std::atomic<int> steps{0};
  return steps;
}
inline std::atomic<int>& DeathStep() {
  static std::atomic<int> step{0};
  return step;
}
inline void CountStep() {
  if (++StepsTaken() == DeathStep()) raise(SIGKILL);
}

// How many steps a commit of the set over an existing one takes.
inline int CommitSteps(const std::string& folder, long generation,
                       const std::vector<std::string>& parts = DocumentParts()) {
  StepsTaken() = 0;
  DeathStep() = 0;
  SetCommitStepHookForTests(CountStep);
  WriteSet(folder, generation, 0, parts);
  SetCommitStepHookForTests(nullptr);
  return StepsTaken();
}

// Runs body in a child process that is killed at the step-th commit or
// recovery step; true when it was (false when body ended first).
template <typename Body>
bool RunUntilStep(int step, Body body) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    StepsTaken() = 0;
    DeathStep() = step;
    SetCommitStepHookForTests(CountStep);
    body();
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// How long one save takes: the slowest of three, as a child's saves are
// slower than its parent's and kills drawn from too short a time miss their
// commits (KillDelays bounds what a slow one costs); zero when a save fails.
template <typename Save>
std::chrono::microseconds TimeOneSave(Save save) {
  std::chrono::microseconds slowest(0);
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    if (!save()) return std::chrono::microseconds(0);
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - started));
  }
  return slowest;
}

// Delays after which a child that saves in a loop is killed, drawn evenly
// from its start to some saves later, but never from longer than longest:
// a machine busy enough to slow the timed save must not stretch every round.
inline std::uniform_int_distribution<long> KillDelays(std::chrono::microseconds oneSave, long saves,
                                                      std::chrono::microseconds shortest,
                                                      std::chrono::microseconds longest) {
  return std::uniform_int_distribution<long>(0, std::clamp(oneSave * saves, shortest, longest).count());
}

// The set of generation over the one in folder, killed at the step-th commit step.
inline bool LeaveCrashedSet(const std::string& folder, long generation, int step) {
  return RunUntilStep(step, [&] { WriteSet(folder, generation); });
}

// The inode and times of the file at path as a journal records them.
inline SetJournalEntry Recorded(const std::string& path) {
  SetJournalEntry recorded;
  struct statx st {};
  if (StatForJournal(-1, path, &st)) {
    recorded.newInode = st.stx_ino;
    recorded.newTimes = TimesOf(st);
  }
  return recorded;
}

// A journal of entries written into folder as a commit writes one (with its
// own inode and birth time recorded), or as earlier builds did; its path.
inline std::string WriteJournal(const std::string& folder, const std::string& name,
                                const std::vector<SetJournalEntry>& entries,
                                int version = SetJournalHeader::kCurrent) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string();
  SetJournalHeader header;
  header.version = version;
  const SetJournalEntry own = Recorded(path);
  header.inode = own.newInode;
  header.born = own.newTimes.born;
  const std::vector<std::uint8_t> bytes = EncodeSetJournal(entries, header);
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written ? path : std::string();
}

// The journal at path written again as an earlier build wrote it (inodes alone).
inline bool RewriteAsEarlierBuilds(const std::string& journal) {
  std::ifstream in(journal, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<SetJournalEntry> entries;
  if (!DecodeSetJournal(bytes.data(), bytes.size(), &entries) || !std::filesystem::remove(journal)) return false;
  const std::filesystem::path at(journal);
  return WriteJournal(at.parent_path(), at.filename(), entries, SetJournalHeader::kInodesOnly) == journal;
}

// The exit status of body (true for 0) run in a child process.
template <typename Body>
int ExitOfChild(Body body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a run killed (kill -9) while it wrote files, before any commit
// began, leaves in folder: the temporary files of the targets' saves and
// those that CreateTempFile gives with the prefixes (an overlay recording's).
inline bool LeaveStagedFiles(const std::string& folder, const std::vector<std::string>& targets,
                             const std::vector<std::string>& prefixes = {}) {
  return RunUntilStep(0, [&] {
    std::vector<std::unique_ptr<CSafeFile>> staged;
    for (const std::string& target : targets) staged.push_back(StageFileSafely(folder + "/" + target, "part", 4));
    std::string made;
    for (const std::string& prefix : prefixes) OpenLockedTempFile(folder, prefix, &made);
    raise(SIGKILL);
  });
}

// A second process that runs body, which calls hold(ok) once it holds what
// it is to hold: that tells this process whether it does, and waits until
// Release. body's answer is what Release answers.
class HoldingProcess {
 public:
  template <typename Body>
  explicit HoldingProcess(Body body) {
    int ready[2], release[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    m_child = fork();
    if (m_child == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto hold = [&](bool ok) {
        const char held = ok ? 'H' : 'F';
        if (::write(ready[1], &held, 1) != 1) _exit(1);
        char none;
        while (::read(release[0], &none, 1) > 0) {
        }
      };
      _exit(body(hold) ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char held = 0;
    m_held = m_child > 0 && ::read(ready[0], &held, 1) == 1 && held == 'H';
    ::close(ready[0]);
  }
  ~HoldingProcess() { Release(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;
  bool Held() const { return m_held; }
  bool Release() {
    if (m_release >= 0) ::close(m_release);
    m_release = -1;
    int status = -1;
    if (m_child > 0) waitpid(m_child, &status, 0);
    m_child = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t m_child = -1;
  int m_release = -1;
  bool m_held = false;
};

// A second process that holds a lock (flock) on a file until Release.
class LockingProcess : public HoldingProcess {
 public:
  explicit LockingProcess(const std::string& path)
      : HoldingProcess([path](auto hold) {
          const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          hold(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
          return true;
        }) {}
  bool Locked() const { return Held(); }
};

// A save in a second process that has written its file and holds it under
// its temporary name until Release lets it put the file in place; Release
// answers whether it did.
class StagingProcess : public HoldingProcess {
 public:
  explicit StagingProcess(const std::string& path)
      : HoldingProcess([path](auto hold) {
          std::unique_ptr<CSafeFile> file = StageFileSafely(path, "live", 4);
          hold(file != nullptr);
          return file && file->Commit();
        }) {}
  bool Staged() const { return Held(); }
};

}  // namespace crashed_set
