/*
 * Clears, stores and loads an image's characteristics. Storing writes the current schema; loading
 * accepts older ones too, reads the later fields only if the schema has them, and commits the
 * result at the end.
 */
#include "ingest/ImageCharacteristics.h"

namespace {

// An entry count read from a file can be no larger than the bytes left allow.
void CheckCount(CArchive& ar, std::int64_t count, std::size_t entrySize) {
  if (count < 0 || static_cast<std::uint64_t>(count) > ar.Remaining() / entrySize)
    throw CArchiveException(CArchiveException::badIndex, "image characteristics: entry count beyond the data");
}

}  // namespace

void CImageCharacteristics::Clear() {
  planes.clear();
  for (auto& v : values) v = 0;
  value7 = value8 = 0;
}

void CImageCharacteristics::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << kSchema;
    for (auto v : values) ar << v;
    // The 0 is the count of the older plane list, so none follows; the 5 is skipped on loading.
    ar << std::int32_t(0) << value7 << std::int32_t(5) << static_cast<std::int32_t>(planes.size());
    for (const auto& [plane, pc] : planes) {
      ar << plane;
      for (auto v : pc.values) ar << v;
      ar << pc.value;
    }
    ar << value8;
    return;
  }
  CImageCharacteristics read;
  std::int32_t schema = 0;
  ar >> schema;
  for (auto& v : read.values) ar >> v;
  std::int32_t legacy = 0;
  ar >> legacy;
  if (legacy > 0) {
    WORD n = 0;
    ar >> n;
    CheckCount(ar, n, 16);
    for (int i = 0; i < n; ++i) {
      TPlaneCharacteristics pc;
      for (auto& v : pc.values) ar >> v;
      read.planes[i] = pc;
    }
  }
  if (schema > 1) ar >> read.value7;
  if (schema > 2) {
    std::int32_t ignored = 0, count = 0;
    ar >> ignored >> count;
    // An entry takes 28 bytes: 4 for the plane number, 16 for values and 8 for value.
    CheckCount(ar, count, 28);
    for (int i = 0; i < count; ++i) {
      std::int32_t plane = 0;
      TPlaneCharacteristics pc;
      ar >> plane;
      for (auto& v : pc.values) ar >> v;
      ar >> pc.value;
      read.planes[plane] = pc;
    }
  }
  if (schema > 3) ar >> read.value8;
  // Not in the stream, so the current text is carried over.
  read.text = text;
  *this = std::move(read);
}
