#pragma once
// Bytes stored as the colour picker's two registry values (each of any type,
// or missing) and loaded as the overlay dialog loads them: the ranks that
// come out are always a permutation of 1 to 20, and what is saved loads back
// the same.
#include <cstddef>
#include <cstdint>

#include "platform/registry/Registry.h"
#include "ui/ColourPalette.h"

// The registry store must already point at a scratch folder.
inline bool LoadColourPaletteFromBytes(const std::uint8_t* data, std::size_t size) {
  HKEY key = nullptr;
  RegDeleteKeyTree(HKEY_CURRENT_USER, CColourPalette::kKey);
  if (RegCreateKeyEx(HKEY_CURRENT_USER, CColourPalette::kKey, &key, nullptr) != 0) return false;
  std::size_t at = 0;
  for (const char* name : {"ColorTable", "MRU"}) {
    // One byte of type (0 missing, 1 string, 3 binary, 4 DWORD), one of
    // length, then the value's bytes.
    const std::uint8_t type = at < size ? data[at++] % 5 : 0;
    const std::size_t length = at < size ? data[at++] : 0;
    const std::size_t n = length < size - at ? length : size - at;
    if (type == 1 || type == 3 || type == 4) RegSetValueEx(key, name, type, data + at, n);
    at += n;
  }
  RegCloseKey(key);
  CColourPalette a;
  a.Load();
  if (!a.HasValidRanks() || !a.Save()) return false;
  CColourPalette b;
  if (!b.Load()) return false;
  for (int i = 0; i < CColourPalette::kCount; ++i)
    if (a.GetColour(i) != b.GetColour(i) || a.GetRank(i) != b.GetRank(i)) return false;
  return true;
}
