// The recovery of sets that a crash cut short while they were being put in
// place (CSafeFileSet), from the journal each leaves beside it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/files/SafeSave.h"
#include "platform/files/SafeSaveInternal.h"
#include "platform/files/SetJournal.h"
#include "platform/log/PlatformLog.h"

namespace {

using safe_save::CommitStep;
using safe_save::HoldLargeLastName;
using safe_save::ReleaseHeld;
using safe_save::UnlinkReleasing;

bool regularFileAt(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// Where one part of an interrupted set stands: a file is taken for the
// set's own only by its inode as the journal recorded it.
struct PartState {
  bool renamed = false;    // the target is the new file
  bool temporary = false;  // the new file still has its temporary name
  bool backup = false;     // the old file still has its backup name
  bool targetIsOld = false;
};

PartState partState(const std::string& folder, const SetJournalEntry& e) {
  PartState s;
  struct stat st {};
  if (regularFileAt(folder + "/" + e.target, &st)) {
    s.renamed = st.st_ino == e.newInode;
    s.targetIsOld = e.oldInode != 0 && st.st_ino == e.oldInode;
  }
  s.temporary = regularFileAt(folder + "/" + e.temporary, &st) && st.st_ino == e.newInode;
  s.backup = !e.backup.empty() && regularFileAt(folder + "/" + e.backup, &st) && st.st_ino == e.oldInode;
  return s;
}

class RecoveryLog {
 public:
  RecoveryLog(const std::string& folder, std::vector<std::string>* lines) : m_folder(folder), m_lines(lines) {}
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }
  void Done(const std::string& what, const std::string& name) {
    m_lines->push_back("Interrupted save: " + what + " " + Path(name));
    CommitStep();
  }
  void Failed(const std::string& what, const std::string& name, int error) {
    m_lines->push_back("Interrupted save: could not " + what + " " + Path(name) + " (" + std::strerror(error) + ")");
  }
  void Line(const std::string& line) { m_lines->push_back(line); }

 private:
  std::string m_folder;
  std::vector<std::string>* m_lines;
};

// Every new file takes its target's place; false, with what is done so far
// kept, when one is missing or cannot be put in place.
bool rollForward(const std::string& folder, const std::vector<SetJournalEntry>& entries, RecoveryLog* log) {
  std::vector<PartState> states;
  for (const SetJournalEntry& e : entries) {
    states.push_back(partState(folder, e));
    if (!states.back().renamed && !states.back().temporary) return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SetJournalEntry& e = entries[i];
    const std::string temporary = log->Path(e.temporary), target = log->Path(e.target);
    if (states[i].renamed) {
      // A copy's temporary file may be a second name of the new file.
      if (states[i].temporary && ::unlink(temporary.c_str()) == 0) log->Done("removed", e.temporary);
      continue;
    }
    const int held = HoldLargeLastName(target);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      if (held >= 0) ::close(held);
      log->Failed("put in place", e.target, error);
      return false;
    }
    ReleaseHeld(held);
    log->Done("put in place", e.target);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!states[i].backup) continue;
    UnlinkReleasing(log->Path(entries[i].backup));
    log->Done("removed the backup", entries[i].backup);
  }
  return true;
}

// Every target gets its old file back, or goes when it had none; false when
// an old file that was replaced is no longer there to be put back.
bool rollBack(const std::string& folder, const std::vector<SetJournalEntry>& entries, RecoveryLog* log) {
  std::vector<PartState> states;
  for (const SetJournalEntry& e : entries) {
    states.push_back(partState(folder, e));
    if (states.back().renamed && !e.backup.empty() && !states.back().backup) return false;
  }
  bool whole = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SetJournalEntry& e = entries[i];
    const PartState& s = states[i];
    const std::string target = log->Path(e.target), backup = log->Path(e.backup);
    if (s.renamed && s.backup) {
      const int held = HoldLargeLastName(target);
      if (::rename(backup.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (held >= 0) ::close(held);
        log->Failed("put back", e.target, error);
        whole = false;
        continue;
      }
      ReleaseHeld(held);
      log->Done("put back the earlier", e.target);
    } else if (s.renamed) {
      UnlinkReleasing(target);
      log->Done("removed the new", e.target);
    } else if (s.backup && s.targetIsOld) {
      // Never replaced: the backup is a second name of the target.
      ::unlink(backup.c_str());
      log->Done("removed the backup", e.backup);
    }
    if (s.temporary) {
      UnlinkReleasing(log->Path(e.temporary));
      log->Done("removed", e.temporary);
    }
  }
  return whole;
}

}  // namespace

bool safe_save::RecoverSet(const std::string& folder, const std::string& name, std::vector<std::string>* report) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held {}, named {};
  // A journal still being written or acted on is locked; one that has just
  // been removed is no longer the one of its name.
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::fstat(fd, &held) != 0 || held.st_nlink == 0 || ::lstat(path.c_str(), &named) != 0 ||
      named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
    ::close(fd);
    return false;
  }
  std::vector<std::uint8_t> bytes(kLargestJournal + 1);
  std::size_t size = 0;
  for (ssize_t n; size < bytes.size() && (n = ::read(fd, bytes.data() + size, bytes.size() - size)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  std::vector<SetJournalEntry> entries;
  bool valid = DecodeSetJournal(bytes.data(), size, &entries);
  for (const SetJournalEntry& e : entries)
    for (const std::string* part : {&e.target, &e.temporary, &e.backup}) valid = valid && *part != name;
  if (!valid) {
    // Nothing in it can be trusted to name the set's files: all stay as they are.
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> once(reportedMutex);
    if (reported.insert(path).second)
      report->push_back("Interrupted save: the journal " + path +
                        " is damaged; it and the files of its set are left as they are");
    ::close(fd);
    return false;
  }
  RecoveryLog log(folder, report);
  const std::string set = log.Path(entries.back().target);
  log.Line("Interrupted save of " + set + " found (" + path + ")");
  if (rollForward(folder, entries, &log))
    log.Line("Interrupted save of " + set + " finished: its new files are in place");
  else if (rollBack(folder, entries, &log))
    log.Line("Interrupted save of " + set + " rolled back: its earlier files are in place");
  else
    log.Line("Interrupted save of " + set + " could be neither finished nor rolled back; its files are left as they are");
  ::unlink(path.c_str());
  log.Done("removed the journal", name);
  ::close(fd);
  return true;
}

int RecoverInterruptedSets(const std::string& folder) {
  std::vector<std::string> report;
  int sets = 0;
  {
    std::lock_guard<std::mutex> scanning(safe_save::FolderScanMutex());
    std::string where = folder.empty() ? std::string(".") : folder;
    while (where.size() > 1 && where.back() == '/') where.pop_back();
    for (const std::string& name : safe_save::FolderEntries(where))
      if (IsSetJournalName(name) && safe_save::RecoverSet(where, name, &report)) ++sets;
  }
  for (const std::string& line : report) PlatformLog(line);
  return sets;
}
