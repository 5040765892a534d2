/*
 * Turns the record of a set of files into journal bytes and back, tells by their form which names
 * may belong to a set, and reads the inode and times by which a recorded file is known again. The
 * encoder writes what it is given unchecked, while the decoder checks size, checksum and then each
 * entry, and hands out entries only once the whole journal has passed. Both must walk the fields
 * in the same order. The only state that changes is the switch that hides birth times, which
 * StatForJournal applies and TimesOf sees through the result's mask.
 */
#include "platform/files/SetJournal.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <utility>

#include "platform/files/TempFiles.h"

namespace {

constexpr char kJournalMagic[3] = {'H', 'S', 'J'};
// The header is 4 bytes of magic and version digit, 4 of size and 4 of count; the 16 bytes of own
// inode and birth time follow only in version 2, so entries start at 12 or at 28.
constexpr std::size_t kJournalHeader = 12, kOwnIdentity = 16, kJournalChecksum = 4;
constexpr std::size_t kLongestName = 255;

// Each entry is what eight single-bit steps make of one byte, low bit first, so that Crc32 can
// take a whole byte at a time. For n = 128, seven shifts give 1 and the eighth step gives
// 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Lowest byte first: 300 in two bytes becomes 0x2C, 0x01. Bits above the given width are dropped,
// so the width must hold the value.
void PutLittle(std::vector<std::uint8_t>* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads of a journal never go past its end.
class JournalReader {
 public:
  JournalReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Number(int bytes, std::uint64_t* value) {
    // m_at never passes m_size, so the subtraction cannot wrap, as adding to m_at could. On
    // failure neither the value nor the position has changed.
    if (m_size - m_at < static_cast<std::size_t>(bytes)) return false;
    *value = 0;
    for (int i = 0; i < bytes; ++i) *value |= static_cast<std::uint64_t>(m_data[m_at + i]) << (8 * i);
    m_at += static_cast<std::size_t>(bytes);
    return true;
  }
  bool Name(std::string* name) {
    std::uint64_t length = 0;
    // A failure here may leave the position behind the length bytes, so the reader is not to be
    // used further after a false.
    if (!Number(2, &length) || length > kLongestName || m_size - m_at < length) return false;
    name->assign(reinterpret_cast<const char*>(m_data + m_at), static_cast<std::size_t>(length));
    m_at += static_cast<std::size_t>(length);
    return true;
  }
  bool AtEnd() const { return m_at == m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size, m_at = 0;
};

// An empty run is refused, and so are lower-case digits.
bool IsHexRun(const std::string& text, std::size_t from, std::size_t length) {
  if (length == 0 || from + length > text.size()) return false;
  for (std::size_t i = from; i < from + length; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return false;
  return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A name of a file in the journal's own folder.
bool IsPlainName(const std::string& name) {
  // A NUL byte must be refused because a path passed on with c_str() would end there and lead to
  // another file.
  return !name.empty() && name.size() <= kLongestName && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// name is prefix + hex digits (from fewest to most of them) + suffix.
bool IsNumberedName(const std::string& name, const std::string& prefix, std::size_t fewest, std::size_t most,
                    const std::string& suffix) {
  // The length is checked first: it keeps prefix and suffix from overlapping and the digit count
  // below from wrapping.
  if (name.size() < prefix.size() + fewest + suffix.size() || name.size() > prefix.size() + most + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 || !EndsWith(name, suffix))
    return false;
  return IsHexRun(name, prefix.size(), name.size() - prefix.size() - suffix.size());
}

// A journal names its set's files as the build that wrote it named them:
// earlier builds gave the temporary files and backups no mark.
bool IsJournalTemporaryName(const std::string& name, const std::string& target) {
  return IsTemporaryNameOf(name, target) || IsEarlierTempFileName(name, target + ".");
}

bool IsJournalBackupName(const std::string& name, const std::string& target) {
  return IsBackupNameOf(name, target) || IsNumberedName(name, target + ".", 8, 8, ".old.tmp");
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool IsTemporaryNameOf(const std::string& name, const std::string& target) {
  return IsTempFileName(name, target + ".");
}

bool IsBackupNameOf(const std::string& name, const std::string& target) {
  return IsTempFileName(name, target + ".", ".old.tmp");
}

std::string TargetOfTemporaryName(const std::string& name) {
  std::string stem;
  // The longer suffix is tried first, since a backup's name ends in ".tmp" as well. A stem of
  // nothing but the dot names no target.
  for (const char* suffix : {".old.tmp", ".tmp"})
    if (StemOfTempFileName(name, suffix, &stem))
      return stem.size() > 1 && stem.back() == '.' ? stem.substr(0, stem.size() - 1) : std::string();
  return std::string();
}

std::string TargetOfTemporaryNameOfAnyBuild(const std::string& name) {
  std::string target = TargetOfTemporaryName(name);
  if (!target.empty()) return target;
  const std::string backup = ".old.tmp", temporary = ".tmp";
  constexpr std::size_t kBackupDigits = 8, kMostDigits = 8;
  // For "a.txt.0000001F.old.tmp", 22 characters, the dot is at 22 - 8 - 8 - 1 = 5 and the target
  // is "a.txt". The size test leaves at least one character for the target.
  if (EndsWith(name, backup) && name.size() > 1 + kBackupDigits + backup.size()) {
    const std::size_t dot = name.size() - backup.size() - kBackupDigits - 1;
    if (name[dot] == '.' && IsHexRun(name, dot + 1, kBackupDigits)) return name.substr(0, dot);
  }
  if (!EndsWith(name, temporary) || name.size() <= temporary.size()) return std::string();
  // The search starts just before ".tmp": in "a.txt.1F.tmp" it finds the dot at 5, which leaves
  // two digits. A name with no digits, such as "a..tmp", fails in IsHexRun.
  const std::size_t dot = name.rfind('.', name.size() - temporary.size() - 1);
  if (dot == std::string::npos || dot == 0) return std::string();
  const std::size_t digits = name.size() - temporary.size() - dot - 1;
  return digits <= kMostDigits && IsHexRun(name, dot + 1, digits) ? name.substr(0, dot) : std::string();
}

bool IsSetJournalName(const std::string& name) {
  // The strict size comparison below demands a target of at least one character before the dot.
  constexpr std::size_t kNumbered = 1 + 8 + 8;  // ".HEX8.journal"
  return IsPlainName(name) && name.size() > kNumbered && EndsWith(name, ".journal") &&
         name[name.size() - kNumbered] == '.' && IsHexRun(name, name.size() - kNumbered + 1, 8);
}

std::vector<std::uint8_t> EncodeSetJournal(const std::vector<SetJournalEntry>& entries,
                                           const SetJournalHeader& header) {
  const bool timed = header.version != SetJournalHeader::kInodesOnly;
  std::vector<std::uint8_t> out(kJournalMagic, kJournalMagic + 3);
  out.push_back(timed ? '2' : '1');
  PutLittle(&out, 0, 4);  // the size, filled in below
  PutLittle(&out, entries.size(), 4);
  if (timed) {
    PutLittle(&out, header.inode, 8);
    PutLittle(&out, static_cast<std::uint64_t>(header.born), 8);
  }
  for (const SetJournalEntry& e : entries) {
    // The new file comes before the old one, as the decoder reads them.
    for (const auto& [inode, times] : {std::pair{e.newInode, e.newTimes}, std::pair{e.oldInode, e.oldTimes}}) {
      PutLittle(&out, inode, 8);
      if (!timed) continue;
      PutLittle(&out, static_cast<std::uint64_t>(times.born), 8);
      PutLittle(&out, static_cast<std::uint64_t>(times.modified), 8);
    }
    for (const std::string* name : {&e.target, &e.temporary, &e.backup}) {
      PutLittle(&out, name->size(), 2);
      out.insert(out.end(), name->begin(), name->end());
    }
  }
  // The size counts the checksum that is still to be appended, and is filled in before Crc32 runs
  // because the checksum covers it too.
  const std::size_t size = out.size() + kJournalChecksum;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  PutLittle(&out, Crc32(out.data(), out.size()), 4);
  return out;
}

bool DecodeSetJournal(const std::uint8_t* data, std::size_t size, std::vector<SetJournalEntry>* entries,
                      SetJournalHeader* header) {
  entries->clear();
  // Nothing is read from data until it is known to hold the fixed fields of the shorter header;
  // the longer one is checked once the version is known.
  if (!data || size < kJournalHeader + kJournalChecksum || size > kLargestJournal) return false;
  if (!std::equal(kJournalMagic, kJournalMagic + 3, data) || (data[3] != '1' && data[3] != '2')) return false;
  SetJournalHeader read;
  read.version = data[3] == '1' ? SetJournalHeader::kInodesOnly : SetJournalHeader::kCurrent;
  const bool timed = read.version != SetJournalHeader::kInodesOnly;
  const std::size_t start = kJournalHeader + (timed ? kOwnIdentity : 0);
  if (size < start + kJournalChecksum) return false;
  // The results of these reads need no check: the size test above guarantees every header byte.
  JournalReader head(data + 4, start - 4);
  std::uint64_t declared = 0, count = 0, checksum = 0, born = 0;
  head.Number(4, &declared);
  head.Number(4, &count);
  if (timed) {
    head.Number(8, &read.inode);
    head.Number(8, &born);
    read.born = static_cast<std::int64_t>(born);
  }
  // The count is bounded before it sizes the vector of entries below.
  if (declared != size || count == 0 || count > kMostJournalEntries) return false;
  JournalReader trailer(data + size - kJournalChecksum, kJournalChecksum);
  trailer.Number(4, &checksum);
  if (checksum != Crc32(data, size - kJournalChecksum)) return false;

  // Version 1 holds no times, so both stay 0 there.
  auto readFile = [timed](JournalReader& body, std::uint64_t* inode, FileTimes* times) {
    std::uint64_t born = 0, modified = 0;
    if (!body.Number(8, inode) || (timed && (!body.Number(8, &born) || !body.Number(8, &modified)))) return false;
    *times = FileTimes{static_cast<std::int64_t>(born), static_cast<std::int64_t>(modified)};
    return true;
  };
  std::vector<SetJournalEntry> found(static_cast<std::size_t>(count));
  std::set<std::string> names;
  JournalReader body(data + start, size - start - kJournalChecksum);
  // Besides valid names, an entry needs a new inode, and a backup name exactly when it has an old
  // inode. A name used twice, within one entry or across entries, refuses the journal, since
  // recovery would otherwise rename or remove one file in two roles.
  for (SetJournalEntry& e : found) {
    if (!readFile(body, &e.newInode, &e.newTimes) || !readFile(body, &e.oldInode, &e.oldTimes) ||
        !body.Name(&e.target) || !body.Name(&e.temporary) || !body.Name(&e.backup))
      return false;
    // A journal is never one of a set's files: its recovery would remove it.
    if (!IsPlainName(e.target) || IsSetJournalName(e.target) || !IsJournalTemporaryName(e.temporary, e.target) ||
        e.newInode == 0 || (!e.backup.empty() && !IsJournalBackupName(e.backup, e.target)) ||
        (e.backup.empty() != (e.oldInode == 0)))
      return false;
    // One file, one part in the set.
    for (const std::string* name : {&e.target, &e.temporary, &e.backup})
      if (!name->empty() && !names.insert(*name).second) return false;
  }
  // Bytes left between the last entry and the checksum mean that the count and the contents
  // disagree. The outputs are filled only after this, so header is untouched on every failure.
  if (!body.AtEnd()) return false;
  *entries = std::move(found);
  if (header) *header = read;
  return true;
}

namespace {
std::atomic<bool> g_birthTimesHidden{false};
}

bool StatForJournal(int fd, const std::string& path, struct statx* st) {
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MTIME | STATX_BTIME;
  const bool looked = path.empty() ? ::statx(fd, "", AT_EMPTY_PATH, mask, st) == 0
                                   : ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, st) == 0;
  // Clearing the mask bit is enough, because TimesOf takes a birth time only when the bit is set.
  if (looked && g_birthTimesHidden) st->stx_mask &= ~STATX_BTIME;
  return looked;
}

void HideBirthTimesForTests(bool hide) { g_birthTimesHidden = hide; }

FileTimes TimesOf(const struct statx& st) {
  auto nanoseconds = [](const struct statx_timestamp& t) {
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return FileTimes{(st.stx_mask & STATX_BTIME) ? nanoseconds(st.stx_btime) : 0, nanoseconds(st.stx_mtime)};
}
