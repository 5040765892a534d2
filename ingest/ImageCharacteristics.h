#pragma once
// What the image document says about its image and each of its planes.
#include <cstdint>
#include <map>
#include <string>

#include "platform/WinTypes.h"
#include "platform/archive/Archive.h"

struct TPlaneCharacteristics {
  std::int32_t values[4] = {0, 0, 0, 0};
  double value = 0.0;
};

class CImageCharacteristics {
 public:
  static constexpr std::int32_t kSchema = 4;
  // Index of the value that is non-zero when the image carries a formula palette.
  static constexpr int kFormulaPaletteValue = 4;

  CImageCharacteristics() = default;
  virtual ~CImageCharacteristics() = default;
  CImageCharacteristics(const CImageCharacteristics&) = default;
  CImageCharacteristics& operator=(const CImageCharacteristics&) = default;

  void Clear();
  // Loading reads into a copy first: a damaged stream throws
  // CArchiveException and leaves this object as it was.
  void Serialize(CArchive& ar);
  bool HasFormulaPalette() const { return values[kFormulaPaletteValue] != 0; }

  std::int32_t values[6] = {0, 0, 0, 0, 0, 0};
  std::int32_t value7 = 0;
  std::int32_t value8 = 0;
  std::map<std::int32_t, TPlaneCharacteristics> planes;
  // Never stored.
  std::string text;
};
