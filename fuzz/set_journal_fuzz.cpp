// libFuzzer target: arbitrary bytes as the journal that a set of files being
// put in place leaves beside it. The bytes as they are go through the
// recovery beside files that it must leave alone. With their size and
// checksum made right, a journal that reads must be written back to the same
// bytes; and its set is laid out on the disk as a crash at some point of the
// commit would leave it (each entry's new-inode field picks how far that part
// got), recorded in a journal of the format the bytes have, then recovered:
// the set ends all new, all as before, or (when parts were lost on both
// sides) keeps its journal, or (when none is left) loses only its journal,
// and only files the journal names are ever touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzScratchFolder.h"
#include "platform/files/SafeSave.h"
#include "platform/files/SetJournal.h"
#include "platform/log/PlatformLog.h"

namespace {

std::vector<std::string> g_lines;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file at path as a commit records it in its journal.
void Record(const std::string& path, std::uint64_t* inode, FileTimes* times) {
  struct statx st {};
  if (!StatForJournal(-1, path, &st)) Fail("a file just made cannot be looked at");
  *inode = st.stx_ino;
  *times = TimesOf(st);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool Logged(const std::string& text) {
  for (const std::string& line : g_lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string FreshFolder() {
  const std::string folder = FuzzScratchFolderPath() + "/case";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  return folder;
}

// Files beside the set that no recovery may touch unless the journal names them.
struct Bystanders {
  std::string folder;
  std::set<std::string> named;
  Bystanders(const std::string& f, std::set<std::string> n) : folder(f), named(std::move(n)) {
    if (!named.count("bystander.txt")) WriteFile(folder + "/bystander.txt", "not the set's");
    if (!named.count("bystander.d")) {
      std::filesystem::create_directory(folder + "/bystander.d");
      WriteFile(folder + "/bystander.d/inner", "not the set's");
    }
  }
  void Check() const {
    if (!named.count("bystander.txt") && ReadFile(folder + "/bystander.txt") != "not the set's")
      Fail("recovery touched a file its journal does not name");
    if (!named.count("bystander.d") && ReadFile(folder + "/bystander.d/inner") != "not the set's")
      Fail("recovery touched a folder its journal does not name");
  }
};

void RecoverRaw(const std::uint8_t* data, std::size_t size) {
  const std::string folder = FreshFolder();
  Bystanders bystanders(folder, {});
  std::ofstream(folder + "/Doc.qvd.0000000A.journal", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  RecoverInterruptedSets(folder);
  bystanders.Check();
}

// How far one part got when the crash came.
enum Stage { kStaged, kBackedUp, kRenamed, kRenamedNoBackup, kNewLost, kRenamedTemporaryKept, kStages };

void RecoverLaidOut(std::vector<SetJournalEntry> entries, SetJournalHeader header) {
  if (entries.size() > 16) return;
  const std::string folder = FreshFolder();
  const std::string journalName = entries.back().target + ".0000000A.journal";
  std::set<std::string> named;
  for (const SetJournalEntry& e : entries) named.insert({e.target, e.temporary, e.backup});
  // A journal naming itself is refused as damaged; the set lies beside the bystanders.
  if (named.count(journalName) || named.count("bystander.txt") || named.count("bystander.d") ||
      journalName.size() > 255)
    return;
  named.insert(journalName);

  std::vector<int> stages;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SetJournalEntry& e = entries[i];
    const int stage = static_cast<int>(e.newInode % kStages);
    stages.push_back(stage);
    const std::string target = folder + "/" + e.target, temporary = folder + "/" + e.temporary,
                      backup = folder + "/" + e.backup;
    const bool hasOld = !e.backup.empty();
    if (hasOld && !WriteFile(target, "old " + std::to_string(i))) return;
    if (!WriteFile(temporary, "new " + std::to_string(i))) return;
    Record(temporary, &e.newInode, &e.newTimes);
    e.oldInode = 0;
    e.oldTimes = FileTimes{};
    if (hasOld) Record(target, &e.oldInode, &e.oldTimes);
    const bool linkBackup = hasOld && (stage == kBackedUp || stage == kRenamed || stage == kRenamedTemporaryKept);
    if (linkBackup && ::link(target.c_str(), backup.c_str()) != 0) return;
    if ((stage == kRenamed || stage == kRenamedNoBackup || stage == kRenamedTemporaryKept) &&
        ::rename(temporary.c_str(), target.c_str()) != 0)
      return;
    if (stage == kRenamedTemporaryKept && ::link(target.c_str(), temporary.c_str()) != 0) return;
    if (stage == kNewLost) ::unlink(temporary.c_str());
  }
  // Made before its bytes, which record it, as a commit makes it.
  const std::string journalPath = folder + "/" + journalName;
  const int fd = ::open(journalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("the journal cannot be made");
  FileTimes own;
  Record(journalPath, &header.inode, &own);
  header.born = own.born;
  const std::vector<std::uint8_t> journal = EncodeSetJournal(entries, header);
  const bool written = ::write(fd, journal.data(), journal.size()) == static_cast<ssize_t>(journal.size());
  ::close(fd);
  if (!written) Fail("the journal cannot be written");
  Bystanders bystanders(folder, named);

  g_lines.clear();
  const int whole = RecoverInterruptedSets(folder);
  bystanders.Check();
  const bool finished = Logged("finished: its new files are in place");
  const bool rolledBack = Logged("rolled back: its earlier files are in place");
  if (Logged(": none of its files is left; its journal ")) {
    if (whole != 0 || Exists(journalPath)) Fail("a journal with none of its files left was kept or counted");
    for (const SetJournalEntry& e : entries)
      for (const std::string* name : {&e.target, &e.temporary, &e.backup})
        if (!name->empty() && Exists(folder + "/" + *name))
          Fail("a journal was removed while its file " + *name + " was there");
    return;
  }
  // A set that is not made whole keeps its journal; what it says may have
  // been logged already for an earlier input of the same names.
  if (!finished && !rolledBack) {
    if (whole != 0) Fail("a set that was not made whole was counted");
    if (!Exists(folder + "/" + journalName)) Fail("the journal of a set that was not made whole was removed");
    return;
  }
  if (whole != 1) Fail("a set made whole was not counted");
  if (Exists(folder + "/" + journalName)) Fail("the journal was left");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SetJournalEntry& e = entries[i];
    const std::string target = folder + "/" + e.target;
    const std::string expected = finished ? "new " + std::to_string(i) : e.backup.empty() ? "" : "old " + std::to_string(i);
    if (expected.empty() ? Exists(target) : ReadFile(target) != expected)
      Fail("part " + std::to_string(i) + " (stage " + std::to_string(stages[i]) + ") is not " +
           (finished ? "new" : "old") + " after the recovery");
    if (Exists(folder + "/" + e.temporary) || (!e.backup.empty() && Exists(folder + "/" + e.backup)))
      Fail("part " + std::to_string(i) + " left a temporary file or backup");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzScratchFolder("setjournalfuzz");
  SetPlatformLogSink([](const std::string& line) { g_lines.push_back(line); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<SetJournalEntry> entries;
  SetJournalHeader header;
  if (DecodeSetJournal(data, size, &entries, &header) &&
      EncodeSetJournal(entries, header) != std::vector<std::uint8_t>(data, data + size))
    Fail("a journal that reads is not written back to the same bytes");
  RecoverRaw(data, size);

  // The same bytes with their size and checksum made right.
  if (size < 16 || size > kLargestJournal) return 0;
  std::vector<std::uint8_t> fixed(data, data + size);
  for (int i = 0; i < 4; ++i) fixed[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  const std::uint32_t crc = Crc32(fixed.data(), size - 4);
  for (int i = 0; i < 4; ++i) fixed[size - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  if (DecodeSetJournal(fixed.data(), fixed.size(), &entries, &header)) RecoverLaidOut(entries, header);
  return 0;
}
