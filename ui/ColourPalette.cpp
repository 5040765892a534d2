/*
 * Holds twenty colours with a use rank for each and moves both between memory, the registry and an
 * archive. The ranks are meant to be a permutation of 1 to 20: Load and Serialize test what they
 * read and fall back to the default ranks, and Choose keeps the property. ChooseColour finds or
 * replaces a slot, then hands over to Choose. Both change memory only, so a choice reaches the
 * registry through a later Save.
 */
#include "ui/ColourPalette.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/registry/Registry.h"
#include "station/RegistryHelpers.h"

namespace {

// Red sits in the low byte, as in a COLORREF: 0x0000FF is red and 0xFF0000 is blue.
constexpr std::array<std::uint32_t, CColourPalette::kCount> kDefaultColours = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
    0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
// The ranks run inwards from both ends, so index 10 holds rank 20 and is the first slot a new
// colour overwrites.
constexpr std::array<std::uint8_t, CColourPalette::kCount> kDefaultRanks = {1,  3,  5,  7,  9,  11, 13, 15, 17, 19,
                                                                           20, 18, 16, 14, 12, 10, 8,  6,  4,  2};

// A binary value's bytes; false when it is missing or of another type.
bool ReadBinary(HKEY key, const char* name, std::vector<std::uint8_t>* data) {
  DWORD type = REG_NONE;
  return RegQueryValueEx(key, name, &type, data) == 0 && type == REG_BINARY;
}

}  // namespace

CColourPalette& CColourPalette::Shared() {
  static CColourPalette palette;
  return palette;
}

void CColourPalette::Reset() {
  m_colours = kDefaultColours;
  m_ranks = kDefaultRanks;
}

bool CColourPalette::HasValidRanks() const {
  // One extra slot lets a rank index the array directly. Twenty ranks, in range and without a
  // repeat, must cover 1 to 20.
  std::array<bool, kCount + 1> seen{};
  for (std::uint8_t r : m_ranks) {
    if (r < 1 || r > kCount || seen[r]) return false;
    seen[r] = true;
  }
  return true;
}

bool CColourPalette::Load() {
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, kKey, &key, nullptr, true) != 0) {
    Reset();
    return false;
  }
  std::vector<std::uint8_t> colours, ranks;
  const bool found = ReadBinary(key, "ColorTable", &colours) && ReadBinary(key, "MRU", &ranks);
  RegCloseKey(key);
  if (!found) {
    Reset();
    return false;
  }
  // A shorter value fills only its own length.
  std::uint8_t bytes[kCount * 4];
  std::memcpy(bytes, m_colours.data(), sizeof bytes);
  if (!colours.empty()) std::memcpy(bytes, colours.data(), std::min(colours.size(), sizeof bytes));
  for (int i = 0; i < kCount; ++i)
    m_colours[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
                   std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
  if (!ranks.empty()) std::memcpy(m_ranks.data(), ranks.data(), std::min<std::size_t>(ranks.size(), kCount));
  // Tested after the merge, because a short value mixed with the ranks already held can produce
  // duplicates.
  if (!HasValidRanks()) m_ranks = kDefaultRanks;
  return true;
}

bool CColourPalette::Save() const {
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, kKey, &key, nullptr, true) != 0) return false;
  std::uint8_t bytes[kCount * 4];
  // Low byte first, the order Load decodes: 0xC0DCC0 is stored as C0 DC C0 00.
  for (int i = 0; i < kCount; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = std::uint8_t(m_colours[i] >> (8 * b));
  const bool ok = RegistryWriteBinary(key, "ColorTable", bytes, sizeof bytes) == 0 &&
                  RegistryWriteBinary(key, "MRU", m_ranks.data(), kCount) == 0;
  RegCloseKey(key);
  return ok;
}

void CColourPalette::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    for (std::uint32_t c : m_colours) ar << c;
    ar.Write(m_ranks.data(), kCount);
  } else {
    // Read into locals, so the palette changes only after both reads have returned.
    std::array<std::uint32_t, kCount> colours{};
    std::array<std::uint8_t, kCount> ranks{};
    for (std::uint32_t& c : colours) ar >> c;
    ar.ReadExact(ranks.data(), kCount);
    m_colours = colours;
    m_ranks = ranks;
    if (!HasValidRanks()) m_ranks = kDefaultRanks;
  }
}

// With an old rank of 3, ranks 1 and 2 become 2 and 3, the chosen entry gets 1 and ranks from 4 up
// stay. An index out of range changes nothing.
void CColourPalette::Choose(int index) {
  if (index < 0 || index >= kCount) return;
  const std::uint8_t old = m_ranks[index];
  for (std::uint8_t& r : m_ranks)
    if (r < old) ++r;
  m_ranks[index] = 1;
}

int CColourPalette::ChooseColour(COLORREF colour) {
  colour &= 0xFFFFFF;
  int index = -1;
  for (int i = 0; i < kCount && index < 0; ++i)
    if (GetColour(i) == colour) index = i;
  if (index < 0) {
    // No match: the slot with rank 20 gives way, and the last slot serves if no entry has that
    // rank.
    index = int(std::find(m_ranks.begin(), m_ranks.end(), std::uint8_t(kCount)) - m_ranks.begin());
    if (index >= kCount) index = kCount - 1;
    m_colours[index] = colour;
  }
  Choose(index);
  return index;
}
