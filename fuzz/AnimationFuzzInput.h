#pragma once
// Bytes taken as an animation frame store: opened read-only and every frame
// read, then opened for writing, a frame added and the store read back.
// Whatever the file holds, the store opens or refuses, frames read or fail,
// and a frame added to a store that opened is there afterwards.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "ingest/AnimationFile.h"

// False when a store that opened for writing did not keep the added frame.
inline bool RunAnimationStoreBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  CAnimationFile store;
  if (store.Open(path, false)) {
    CAnimationFrame frame;
    const SIZE s = store.GetFrameSize();
    // Frames are read only when they are small: a large valid geometry is
    // the tests' business, not a fuzz run's.
    if (std::int64_t(s.cx) * s.cy <= 1 << 16 &&
        frame.Create(s.cx, s.cy, store.HasCaptionBand(), store.GetBitsPerPixel(), 0))
      for (int i = 0; i < store.GetFrameCount(); ++i) store.ReadFrame(i, &frame);
    store.Close(false);
  }
  if (!store.Open(path, true)) return true;
  CAnimationFrame added;
  added.Create(5, 3, false, 24, RGB(1, 2, 3));
  GUID id = CreateGuid();
  added.SetGuid(&id);
  const bool ok = store.AddFrame(&added, 4, (size & 1) != 0);
  store.Close(true);
  if (!ok) return true;
  if (!store.Open(path, false) || !store.HasFrameWithGuid(&id)) return false;
  CAnimationFrame back;
  back.Create(5, 3, false, 24, 0);
  return store.ReadFrame(store.GetFrameCount() - 1, &back) && back.GetStoredRows() == added.GetStoredRows();
}
