#pragma once
// The journal of a set of files being put in place together (CSafeFileSet):
// written and synced beside the set before its first file is renamed, and
// removed once the set is whole, so that a set cut short by a crash can be
// finished, or rolled back, by whoever finds the journal later.
//
// Layout, little-endian:
//   0       4  "HSJ2" ("HSJ1" in journals of earlier builds)
//   4       4  size of the whole journal in bytes
//   8       4  number of entries, 1 to kMostJournalEntries
//   12      8  the journal's own inode and (20, 8) birth time: the file it
//              was written as, told from a copy of it (not in "HSJ1")
//   28         the entries, each: the new file's inode (8 bytes), birth time
//              (8) and modification time (8), the same three of the old file
//              (0 without a backup), and the names of the target, of the new
//              file's temporary name and of the backup, each as a 2-byte
//              length and its bytes (the backup's may be empty). "HSJ1"
//              entries hold the two inodes alone.
//   size-4  4  CRC-32 (the one of zlib and PNG) of every byte before it
//
// Times are nanoseconds since 1970; a birth time of 0 is one the file system
// does not keep. An inode number is given again once its file is gone, so a
// file is the recorded one only with the recorded times as well.
//
// Names carry no folder: every file of a set lies in the journal's folder.
// A journal that is cut short, damaged, or names anything but a set's own
// files (a target that is not a journal, the target's temporary name and
// backup, see IsTemporaryNameOf) is refused whole.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kMostJournalEntries = 64;
// No journal is larger: 64 entries of three names of at most 255 bytes.
constexpr std::size_t kLargestJournal = 32 + kMostJournalEntries * (48 + 3 * (2 + 255));

// What tells a file from a later one given its inode number: neither time
// changes when the file is renamed or given a second name.
struct FileTimes {
  std::int64_t born = 0;  // 0 where the file system keeps no birth time
  std::int64_t modified = 0;
  bool operator==(const FileTimes&) const = default;
};

struct SetJournalEntry {
  std::string target, temporary, backup;
  std::uint64_t newInode = 0, oldInode = 0;
  FileTimes newTimes, oldTimes;
};

// The journal as a whole: its format and the file it was written as.
struct SetJournalHeader {
  static constexpr int kInodesOnly = 1, kCurrent = 2;
  int version = kCurrent;
  std::uint64_t inode = 0;
  std::int64_t born = 0;
};

std::vector<std::uint8_t> EncodeSetJournal(const std::vector<SetJournalEntry>& entries,
                                           const SetJournalHeader& header = {});
// False, leaving entries empty, for anything but a whole journal of valid names.
bool DecodeSetJournal(const std::uint8_t* data, std::size_t size, std::vector<SetJournalEntry>* entries,
                      SetJournalHeader* header = nullptr);

// The file at path (a link not followed), or fd's file when path is empty, as
// a journal looks at it; false, with errno, when it cannot be looked at.
bool StatForJournal(int fd, const std::string& path, struct statx* st);
FileTimes TimesOf(const struct statx& st);
// Files are then looked at as on a file system that keeps no birth times
// (ext2 with small inodes).
void HideBirthTimesForTests(bool hide);

// The names this build gives a target's temporary file ("name." + the mark
// of TempFiles.h + ".tmp") and its backup ("name." + mark + ".old.tmp"). A
// journal may also give them in the form of earlier builds ("name." + up to
// 8 upper-case hex digits + ".tmp", "name." + 8 hex + ".old.tmp").
bool IsTemporaryNameOf(const std::string& name, const std::string& target);
bool IsBackupNameOf(const std::string& name, const std::string& target);
// The target of which name is a temporary file or a backup in this build's
// forms; empty for any other name.
std::string TargetOfTemporaryName(const std::string& name);
// The same, also for names in the forms of earlier builds.
std::string TargetOfTemporaryNameOfAnyBuild(const std::string& name);
// A journal's own name: the set's last target + "." + 8 hex + ".journal".
bool IsSetJournalName(const std::string& name);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);
