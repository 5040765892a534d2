#include "platform/files/SetJournal.h"

#include <algorithm>
#include <array>
#include <set>

namespace {

constexpr char kJournalMagic[4] = {'H', 'S', 'J', '1'};
constexpr std::size_t kJournalHeader = 12, kJournalChecksum = 4;
constexpr std::size_t kLongestName = 255;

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

void PutLittle(std::vector<std::uint8_t>* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads of a journal never go past its end.
class JournalReader {
 public:
  JournalReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Number(int bytes, std::uint64_t* value) {
    if (m_size - m_at < static_cast<std::size_t>(bytes)) return false;
    *value = 0;
    for (int i = 0; i < bytes; ++i) *value |= static_cast<std::uint64_t>(m_data[m_at + i]) << (8 * i);
    m_at += static_cast<std::size_t>(bytes);
    return true;
  }
  bool Name(std::string* name) {
    std::uint64_t length = 0;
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
  return !name.empty() && name.size() <= kLongestName && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// name is prefix + hex digits (from fewest to most of them) + suffix.
bool IsNumberedName(const std::string& name, const std::string& prefix, std::size_t fewest, std::size_t most,
                    const std::string& suffix) {
  if (name.size() < prefix.size() + fewest + suffix.size() || name.size() > prefix.size() + most + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 || !EndsWith(name, suffix))
    return false;
  return IsHexRun(name, prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool IsTemporaryNameOf(const std::string& name, const std::string& target) {
  return IsNumberedName(name, target + ".", 1, 8, ".tmp");
}

bool IsBackupNameOf(const std::string& name, const std::string& target) {
  return IsNumberedName(name, target + ".", 8, 8, ".old.tmp");
}

std::string TargetOfTemporaryName(const std::string& name) {
  const std::string backup = ".old.tmp", temporary = ".tmp";
  constexpr std::size_t kBackupDigits = 8, kMostDigits = 8;
  if (EndsWith(name, backup) && name.size() > 1 + kBackupDigits + backup.size()) {
    const std::size_t dot = name.size() - backup.size() - kBackupDigits - 1;
    if (name[dot] == '.' && IsHexRun(name, dot + 1, kBackupDigits)) return name.substr(0, dot);
  }
  if (!EndsWith(name, temporary) || name.size() <= temporary.size()) return std::string();
  const std::size_t dot = name.rfind('.', name.size() - temporary.size() - 1);
  if (dot == std::string::npos || dot == 0) return std::string();
  const std::size_t digits = name.size() - temporary.size() - dot - 1;
  return digits <= kMostDigits && IsHexRun(name, dot + 1, digits) ? name.substr(0, dot) : std::string();
}

bool IsSetJournalName(const std::string& name) {
  constexpr std::size_t kNumbered = 1 + 8 + 8;  // ".HEX8.journal"
  return IsPlainName(name) && name.size() > kNumbered && EndsWith(name, ".journal") &&
         name[name.size() - kNumbered] == '.' && IsHexRun(name, name.size() - kNumbered + 1, 8);
}

std::vector<std::uint8_t> EncodeSetJournal(const std::vector<SetJournalEntry>& entries) {
  std::vector<std::uint8_t> out(kJournalMagic, kJournalMagic + 4);
  PutLittle(&out, 0, 4);  // the size, filled in below
  PutLittle(&out, entries.size(), 4);
  for (const SetJournalEntry& e : entries) {
    PutLittle(&out, e.newInode, 8);
    PutLittle(&out, e.oldInode, 8);
    for (const std::string* name : {&e.target, &e.temporary, &e.backup}) {
      PutLittle(&out, name->size(), 2);
      out.insert(out.end(), name->begin(), name->end());
    }
  }
  const std::size_t size = out.size() + kJournalChecksum;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  PutLittle(&out, Crc32(out.data(), out.size()), 4);
  return out;
}

bool DecodeSetJournal(const std::uint8_t* data, std::size_t size, std::vector<SetJournalEntry>* entries) {
  entries->clear();
  if (!data || size < kJournalHeader + kJournalChecksum || size > kLargestJournal) return false;
  if (!std::equal(kJournalMagic, kJournalMagic + 4, data)) return false;
  JournalReader header(data + 4, 8);
  std::uint64_t declared = 0, count = 0, checksum = 0;
  header.Number(4, &declared);
  header.Number(4, &count);
  if (declared != size || count == 0 || count > kMostJournalEntries) return false;
  JournalReader trailer(data + size - kJournalChecksum, kJournalChecksum);
  trailer.Number(4, &checksum);
  if (checksum != Crc32(data, size - kJournalChecksum)) return false;

  std::vector<SetJournalEntry> found(static_cast<std::size_t>(count));
  std::set<std::string> names;
  JournalReader body(data + kJournalHeader, size - kJournalHeader - kJournalChecksum);
  for (SetJournalEntry& e : found) {
    if (!body.Number(8, &e.newInode) || !body.Number(8, &e.oldInode) || !body.Name(&e.target) ||
        !body.Name(&e.temporary) || !body.Name(&e.backup))
      return false;
    if (!IsPlainName(e.target) || !IsTemporaryNameOf(e.temporary, e.target) || e.newInode == 0 ||
        (!e.backup.empty() && !IsBackupNameOf(e.backup, e.target)) || (e.backup.empty() != (e.oldInode == 0)))
      return false;
    // One file, one part in the set.
    for (const std::string* name : {&e.target, &e.temporary, &e.backup})
      if (!name->empty() && !names.insert(*name).second) return false;
  }
  if (!body.AtEnd()) return false;
  *entries = std::move(found);
  return true;
}
