#pragma once
// Reads bytes as an enhancement file, as a document's ".enh" is read, and
// uses what was read: its tables rebuilt from the stored statistics, a grey
// and a colour picture enhanced with its settings, and written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/PLAnyBmp.h"
#include "ingest/Enhancement.h"

inline bool ReadEnhancementBytes(const std::uint8_t* data, std::size_t size) {
  CEnhancement e;
  try {
    CArchive in(data, size);
    e.Serialize(in);
  } catch (const CArchiveException&) {
    return false;
  }
  e.BuildAllTables();
  PLAnyBmp grey, colour;
  grey.Create(16, 4, PLPixelFormat::FromName("I8"));
  colour.Create(16, 4, PLPixelFormat::FromName("X8B8G8R8"));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 16; ++x) grey.GetLineArray()[y][x] = static_cast<PLBYTE>(x * 16 + y);
    for (int x = 0; x < 64; ++x) colour.GetLineArray()[y][x] = static_cast<PLBYTE>(x * 4 + y);
  }
  CEnhancement copy = e;
  e.Enhance(e.stretchType, &grey);
  copy.Enhance(copy.stretchType, &colour);
  CArchive out;
  e.Serialize(out);
  CEnhancement again;
  CArchive back(out.Buffer());
  again.Serialize(back);  // what we write we must read: no catch
  if (back.Remaining() != 0) std::abort();
  return true;
}
