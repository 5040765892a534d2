#pragma once
// The journal of a set of files being put in place together (CSafeFileSet):
// written and synced beside the set before its first file is renamed, and
// removed once the set is whole, so that a set cut short by a crash can be
// finished, or rolled back, by whoever finds the journal later.
//
// Layout, little-endian:
//   0       4  "HSJ1"
//   4       4  size of the whole journal in bytes
//   8       4  number of entries, 1 to kMostJournalEntries
//   12         the entries, each: the new file's inode (8 bytes), the old
//              file's inode (8, 0 without a backup), and the names of the
//              target, of the new file's temporary name and of the backup,
//              each as a 2-byte length and its bytes (the backup's may be empty)
//   size-4  4  CRC-32 (the one of zlib and PNG) of every byte before it
//
// Names carry no folder: every file of a set lies in the journal's folder.
// A journal that is cut short, damaged, or names anything but a set's own
// files (a target, "target.HEX.tmp", "target.HEX8.old.tmp") is refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kMostJournalEntries = 64;
// No journal is larger: 64 entries of three names of at most 255 bytes.
constexpr std::size_t kLargestJournal = 16 + kMostJournalEntries * (16 + 3 * (2 + 255));

struct SetJournalEntry {
  std::string target, temporary, backup;
  std::uint64_t newInode = 0, oldInode = 0;
};

std::vector<std::uint8_t> EncodeSetJournal(const std::vector<SetJournalEntry>& entries);
// False, leaving entries empty, for anything but a whole journal of valid names.
bool DecodeSetJournal(const std::uint8_t* data, std::size_t size, std::vector<SetJournalEntry>* entries);

// The names a journal may give: a target's temporary file ("name." + up to 8
// upper-case hex digits + ".tmp") and its backup ("name." + 8 hex + ".old.tmp").
bool IsTemporaryNameOf(const std::string& name, const std::string& target);
bool IsBackupNameOf(const std::string& name, const std::string& target);
// The target of which name is a temporary file or a backup in those forms;
// empty for any other name.
std::string TargetOfTemporaryName(const std::string& name);
// A journal's own name: the set's last target + "." + 8 hex + ".journal".
bool IsSetJournalName(const std::string& name);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);
