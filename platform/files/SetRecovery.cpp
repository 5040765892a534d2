// The recovery of sets that a crash cut short while they were being put in
// place (CSafeFileSet), from the journal each leaves beside it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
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

// What the recovery knows of a journal besides what it says.
struct JournalFile {
  dev_t device = 0;
  SetJournalHeader header;
  std::int64_t written = 0;  // its modification time: when its bytes were written
  bool original = false;     // the very file it was written as, not a copy of it
};

enum class Match { kNot, kSame, kCannotTell };

// A file is taken for the one a journal recorded only on the journal's own
// device, with the recorded inode and, as an inode number is given again
// once its file is gone, with the recorded birth time (the modification time
// where the file system keeps no birth time). Journals of earlier builds
// recorded inodes alone: there a file born after the journal is not its
// set's, and without a birth time nothing tells: modification times are set
// back every day (cp -p, touch, the archive's dating of its copies).
Match match(const struct statx& st, std::uint64_t inode, const FileTimes& recorded, const JournalFile& journal) {
  if (inode == 0 || st.stx_ino != inode || makedev(st.stx_dev_major, st.stx_dev_minor) != journal.device)
    return Match::kNot;
  const FileTimes now = TimesOf(st);
  bool same;
  if (journal.header.version == SetJournalHeader::kInodesOnly) {
    if (now.born == 0) return Match::kCannotTell;
    same = now.born <= journal.written;
  } else {
    same = recorded.born != 0 && now.born != 0 ? now.born == recorded.born : now.modified == recorded.modified;
  }
  return same ? Match::kSame : Match::kNot;
}

bool isRecorded(const struct statx& st, std::uint64_t inode, const FileTimes& recorded, const JournalFile& journal) {
  return match(st, inode, recorded, journal) == Match::kSame;
}

// Where one part of an interrupted set stands.
struct PartState {
  bool renamed = false;    // the target is the new file
  bool temporary = false;  // the new file still has its temporary name
  bool backup = false;     // the old file still has its backup name
  bool targetIsOld = false;
  bool targetTaken = false;  // something has the target's name
  bool anyName = false;      // something has one of the part's names
  bool cannotTell = false;   // a file has a recorded inode but may be a later one
  bool recognised() const { return renamed || temporary || backup || targetIsOld; }
};

// Where every part stands; false, with the name, when a name of the set is
// held by anything not of the program's own user: such a set is not ours.
bool partStates(const std::string& folder, const std::vector<SetJournalEntry>& entries, const JournalFile& journal,
                std::vector<PartState>* states, std::string* foreign) {
  const uid_t own = ::geteuid();
  states->clear();
  for (const SetJournalEntry& e : entries) {
    PartState s;
    for (const std::string* name : {&e.target, &e.temporary, &e.backup}) {
      struct statx st {};
      if (name->empty() || !StatForJournal(-1, folder + "/" + *name, &st)) continue;
      if (st.stx_uid != own) {
        *foreign = *name;
        return false;
      }
      s.anyName = true;
      if (!S_ISREG(st.stx_mode)) {
        if (name == &e.target) s.targetTaken = true;
        continue;
      }
      const Match asNew = match(st, e.newInode, e.newTimes, journal);
      const Match asOld = match(st, e.oldInode, e.oldTimes, journal);
      if (asNew == Match::kCannotTell || asOld == Match::kCannotTell) s.cannotTell = true;
      const bool isNew = asNew == Match::kSame, isOld = asOld == Match::kSame;
      if (name == &e.target) {
        s.targetTaken = true;
        s.renamed = isNew;
        s.targetIsOld = isOld;
      } else if (name == &e.temporary) {
        s.temporary = isNew;
      } else {
        s.backup = isOld;
      }
    }
    states->push_back(s);
  }
  return true;
}

class RecoveryLog {
 public:
  RecoveryLog(const std::string& folder, std::vector<std::string>* lines) : m_folder(folder), m_lines(lines) {}
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }
  void Done(const std::string& what, const std::string& name) {
    m_lines->push_back("Interrupted save: " + what + " " + Path(name));
    CommitStep();
  }
  // A step that failed leaves the set for a later recovery.
  void Failed(const std::string& what, const std::string& name, int error) {
    m_lines->push_back("Interrupted save: could not " + what + " " + Path(name) + " (" + std::strerror(error) + ")");
    m_failed = true;
  }
  void Line(const std::string& line) { m_lines->push_back(line); }
  bool AnyFailed() const { return m_failed; }

 private:
  std::string m_folder;
  std::vector<std::string>* m_lines;
  bool m_failed = false;
};

// Renames a file of the set over its target. A name nothing held when the
// set was looked at is not taken from whoever made it since.
bool putInPlace(const std::string& from, const std::string& to, bool targetTaken) {
  const int held = targetTaken ? HoldLargeLastName(to) : -1;
  int result = targetTaken ? ::rename(from.c_str(), to.c_str())
                           : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && !targetTaken && (errno == EINVAL || errno == ENOSYS)) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
    } else {
      result = ::rename(from.c_str(), to.c_str());
    }
  }
  if (result != 0) {
    const int error = errno;
    if (held >= 0) ::close(held);
    errno = error;
    return false;
  }
  ReleaseHeld(held);
  return true;
}

enum class Outcome { kWhole, kNotPossible, kStepFailed };

// Every new file takes its target's place; kNotPossible, with nothing done,
// when one is missing. A failed step stops the renames (the definition,
// last, must not name files that are not in place) and leaves the rest to a
// later recovery.
Outcome rollForward(const std::vector<SetJournalEntry>& entries, const std::vector<PartState>& states,
                    const JournalFile& journal, RecoveryLog* log) {
  for (const PartState& s : states)
    if (!s.renamed && !s.temporary) return Outcome::kNotPossible;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SetJournalEntry& e = entries[i];
    const std::string temporary = log->Path(e.temporary), target = log->Path(e.target);
    if (states[i].renamed) {
      // A copy's temporary file may be a second name of the new file.
      if (!states[i].temporary) continue;
      if (::unlink(temporary.c_str()) == 0)
        log->Done("removed", e.temporary);
      else
        log->Failed("remove", e.temporary, errno);
      continue;
    }
    if (!putInPlace(temporary, target, states[i].targetTaken)) {
      log->Failed("put in place", e.target, errno);
      return Outcome::kStepFailed;
    }
    log->Done("put in place", e.target);
  }
  // The old files go only once every target holds its new one.
  for (const SetJournalEntry& e : entries) {
    struct statx st {};
    if (!StatForJournal(-1, log->Path(e.target), &st) || !isRecorded(st, e.newInode, e.newTimes, journal)) {
      log->Line("Interrupted save: " + log->Path(e.target) + " does not hold the new file of its set");
      return Outcome::kStepFailed;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!states[i].backup) continue;
    if (UnlinkReleasing(log->Path(entries[i].backup)))
      log->Done("removed the backup", entries[i].backup);
    else
      log->Failed("remove the backup", entries[i].backup, errno);
  }
  return log->AnyFailed() ? Outcome::kStepFailed : Outcome::kWhole;
}

// Every target gets its old file back, or goes when it had none;
// kNotPossible, with nothing done, when an old file that was replaced is no
// longer there to be put back, or its place is taken by a file not the set's.
Outcome rollBack(const std::vector<SetJournalEntry>& entries, const std::vector<PartState>& states,
                 RecoveryLog* log) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PartState& s = states[i];
    if (s.renamed && !entries[i].backup.empty() && !s.backup) return Outcome::kNotPossible;
    if (s.backup && !s.renamed && !s.targetIsOld && s.targetTaken) return Outcome::kNotPossible;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SetJournalEntry& e = entries[i];
    const PartState& s = states[i];
    const std::string target = log->Path(e.target), backup = log->Path(e.backup);
    if (s.backup && !s.targetIsOld && (s.renamed || !s.targetTaken)) {
      if (putInPlace(backup, target, s.targetTaken))
        log->Done("put back the earlier", e.target);
      else
        log->Failed("put back", e.target, errno);
    } else if (s.renamed) {
      if (UnlinkReleasing(target))
        log->Done("removed the new", e.target);
      else
        log->Failed("remove the new", e.target, errno);
    } else if (s.backup && s.targetIsOld) {
      // Never replaced: the backup is a second name of the target.
      if (::unlink(backup.c_str()) == 0)
        log->Done("removed the backup", e.backup);
      else
        log->Failed("remove the backup", e.backup, errno);
    }
    if (s.temporary) {
      if (UnlinkReleasing(log->Path(e.temporary)))
        log->Done("removed", e.temporary);
      else
        log->Failed("remove", e.temporary, errno);
    }
  }
  return log->AnyFailed() ? Outcome::kStepFailed : Outcome::kWhole;
}

// A journal that is kept is found again at every save in its folder: what
// its recovery says is logged once, until something changes.
// A journal is known by its device and inode, and what was said by its
// lines with the folder left out: a save may spell the folder otherwise.
class KeptJournals {
 public:
  using Key = std::pair<dev_t, std::uint64_t>;
  void Report(const Key& key, const std::string& folder, std::vector<std::string> lines, bool kept,
              std::vector<std::string>* report) {
    std::string said;
    for (const std::string& line : lines) said += line + "\n";
    for (std::size_t at = 0; !folder.empty() && (at = said.find(folder + "/", at)) != std::string::npos;)
      said.replace(at, folder.size(), "\x01");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!kept) {
      m_said.erase(key);
    } else {
      auto [it, first] = m_said.emplace(key, said);
      if (!first && it->second == said) return;
      it->second = said;
    }
    report->insert(report->end(), lines.begin(), lines.end());
  }

 private:
  std::mutex m_mutex;
  std::map<Key, std::string> m_said;
};

KeptJournals& Kept() {
  static KeptJournals* kept = new KeptJournals;
  return *kept;
}

void addNames(const std::vector<SetJournalEntry>& entries, std::vector<std::string>* names) {
  if (!names) return;
  for (const SetJournalEntry& e : entries)
    for (const std::string* name : {&e.target, &e.temporary, &e.backup})
      if (!name->empty()) names->push_back(*name);
}

constexpr const char* kLeftAsTheyAre = "; it and the files of its set are left as they are";

}  // namespace

bool safe_save::RecoverSet(const std::string& folder, const std::string& name, std::vector<std::string>* report,
                           std::vector<std::string>* leftNames) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct statx held {};
  if (!StatForJournal(fd, "", &held) || !S_ISREG(held.stx_mode)) {
    ::close(fd);
    return false;
  }
  JournalFile journal;
  journal.device = makedev(held.stx_dev_major, held.stx_dev_minor);
  journal.written = TimesOf(held).modified;
  // The journal of a commit under way in this process is locked until the
  // commit is over; one that has just been removed is no longer the one of
  // its name.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  struct stat now {}, named {};
  if ((!locked && IsJournalUnderWay(journal.device, held.stx_ino)) || ::fstat(fd, &now) != 0 || now.st_nlink == 0 ||
      ::lstat(path.c_str(), &named) != 0 || named.st_ino != now.st_ino || named.st_dev != now.st_dev) {
    ::close(fd);
    return false;
  }
  const KeptJournals::Key key{journal.device, held.stx_ino};
  // What a journal left in place names, its files keep.
  std::vector<SetJournalEntry> entries;
  auto leave = [&](const std::string& line) {
    addNames(entries, leftNames);
    Kept().Report(key, folder, {line}, true, report);
    ::close(fd);
    return false;
  };
  // In a folder others may write to, only the program's own journal says
  // what the program may do with its files.
  if (held.stx_uid != ::geteuid())
    return leave("Interrupted save: the journal " + path + " is not this program's own" + kLeftAsTheyAre);
  std::vector<std::uint8_t> bytes(kLargestJournal + 1);
  std::size_t size = 0;
  for (ssize_t n; size < bytes.size() && (n = ::read(fd, bytes.data() + size, bytes.size() - size)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  // Nothing in it can be trusted to name the set's files: all stay as they are.
  if (!DecodeSetJournal(bytes.data(), size, &entries, &journal.header))
    return leave("Interrupted save: the journal " + path + " is damaged" + kLeftAsTheyAre);
  const std::string set = folder + "/" + entries.back().target;
  // Another process holds it (a journal is whole once it has its name): the
  // set waits for a later recovery, and keeps every file of it until then.
  if (!locked)
    return leave("Interrupted save of " + set + " could not be recovered now: another process holds its journal " +
                 path + "; it and the files of its set are kept");
  journal.original = journal.header.version != SetJournalHeader::kInodesOnly && journal.header.inode == held.stx_ino &&
                     (journal.header.born == 0 || TimesOf(held).born == 0 || journal.header.born == TimesOf(held).born);

  std::vector<PartState> states;
  std::string foreign;
  if (!partStates(folder, entries, journal, &states, &foreign))
    return leave("Interrupted save: the journal " + path + " names " + folder + "/" + foreign +
                 ", which is not this program's own" + kLeftAsTheyAre);
  // Acting on a file that may be a later one given the set's inode number
  // would remove or replace it.
  if (std::any_of(states.begin(), states.end(), [](const PartState& s) { return s.cannotTell; }))
    return leave("Interrupted save of " + set + " cannot be recognised: its journal " + path +
                 " records inodes alone and the file system keeps no birth times to tell its files from later ones" +
                 kLeftAsTheyAre);
  std::vector<std::string> lines;
  RecoveryLog log(folder, &lines);
  if (std::none_of(states.begin(), states.end(), [](const PartState& s) { return s.recognised(); })) {
    // A copied or restored folder holds files of the same names but none of
    // the set's own: which is old and which new cannot be told.
    if (!journal.original && std::any_of(states.begin(), states.end(), [](const PartState& s) { return s.anyName; }))
      return leave("Interrupted save of " + set + " could not be recovered: none of its files is the one its journal " +
                   path + " recorded; its files are left as they are");
    // Its files are gone (the archive's cleaning takes them), whatever
    // later files have their names: the journal has nothing left to act on.
    const bool removed = ::unlink(path.c_str()) == 0;
    if (removed)
      log.Line("Interrupted save of " + set + ": none of its files is left; its journal " + path + " is removed");
    else
      log.Failed("remove the journal", name, errno);
    Kept().Report(key, folder, std::move(lines), !removed, report);
    ::close(fd);
    return false;
  }

  log.Line("Interrupted save of " + set + " found (" + path + ")");
  Outcome outcome = rollForward(entries, states, journal, &log);
  const bool forward = outcome != Outcome::kNotPossible;
  if (!forward) outcome = rollBack(entries, states, &log);
  const bool whole = outcome == Outcome::kWhole;
  if (whole)
    log.Line("Interrupted save of " + set +
             (forward ? " finished: its new files are in place" : " rolled back: its earlier files are in place"));
  else if (outcome == Outcome::kStepFailed)
    log.Line("Interrupted save of " + set + (forward ? " not finished" : " not rolled back") +
             ": a step failed; the journal is kept for a later start");
  else
    log.Line("Interrupted save of " + set +
             " could be neither finished nor rolled back; its files are left as they are");
  bool removed = false;
  if (whole) {
    removed = ::unlink(path.c_str()) == 0;
    if (removed)
      log.Done("removed the journal", name);
    else
      log.Failed("remove the journal", name, errno);
  } else {
    addNames(entries, leftNames);
  }
  Kept().Report(key, folder, std::move(lines), !removed, report);
  ::close(fd);
  return whole;
}

safe_save::FolderRecovery safe_save::RecoverSets(const std::string& folder, const std::vector<std::string>& entries,
                                                 std::vector<std::string>* report) {
  FolderRecovery recovery;
  for (const std::string& name : entries) {
    if (!IsSetJournalName(name)) continue;
    const std::size_t named = recovery.needed.size();
    if (RecoverSet(folder, name, report, &recovery.needed)) {
      ++recovery.whole;
      continue;
    }
    struct stat st {};
    if (recovery.needed.size() == named && ::lstat((folder + "/" + name).c_str(), &st) == 0)
      recovery.unnamedSetKept = true;
  }
  return recovery;
}

namespace {

// Recovers the folder's sets and, given prefixes, removes its stale
// temporary files; logs what it did.
int recoverFolder(const std::string& folder, const std::vector<std::string>* prefixes) {
  std::vector<std::string> report;
  int sets = 0;
  {
    std::lock_guard<std::mutex> scanning(safe_save::FolderScanMutex());
    std::string where = folder.empty() ? std::string(".") : folder;
    while (where.size() > 1 && where.back() == '/') where.pop_back();
    const std::vector<std::string> entries = safe_save::FolderEntries(where);
    const safe_save::FolderRecovery recovery = safe_save::RecoverSets(where, entries, &report);
    sets = recovery.whole;
    if (prefixes) safe_save::RemoveStaleTemporaries(where, entries, std::string(), *prefixes, recovery, &report);
  }
  for (const std::string& line : report) PlatformLog(line);
  return sets;
}

}  // namespace

int RecoverInterruptedSets(const std::string& folder) { return recoverFolder(folder, nullptr); }

int RecoverInterruptedSetsAndTemporaries(const std::string& folder, const std::vector<std::string>& prefixes) {
  return recoverFolder(folder, &prefixes);
}
