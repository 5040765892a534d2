#pragma once
// The colour pickers' shared palette: twenty colours with a most recently
// used order (rank 1 = chosen last), kept for the whole run and stored in
// the registry under a key of its own ("ColorData").
#include <array>
#include <cstdint>

#include "platform/archive/Archive.h"
#include "platform/gdi/Gdi.h"

class CColourPalette {
 public:
  static constexpr int kCount = 20;
  static constexpr const char* kKey = "Software\\Brenlow\\GVAR\\ColorData";

  CColourPalette() { Reset(); }

  // The one palette of the process.
  static CColourPalette& Shared();

  void Reset();
  // False (and the defaults) when either value is missing. Ranks that are not
  // a permutation of 1 to 20 are replaced by the default ranks.
  bool Load();
  bool Save() const;
  // 80 colour bytes, then 20 rank bytes.
  void Serialize(CArchive& ar);

  COLORREF GetColour(int index) const { return m_colours.at(index) & 0xFFFFFF; }
  int GetRank(int index) const { return m_ranks.at(index); }
  // Index i becomes rank 1; the ranks below its old rank move down by one.
  void Choose(int index);
  // The index of the colour, or of the least recently used one that it
  // replaces; then chosen as above.
  int ChooseColour(COLORREF colour);
  bool HasValidRanks() const;

 private:
  std::array<std::uint32_t, kCount> m_colours{};
  std::array<std::uint8_t, kCount> m_ranks{};
};
