#pragma once
// Arbitrary bytes taken as the station takes metafiles and overlay vector
// files it is given: parsed, and played onto bitmaps at their own size and
// stretched. Whatever the bytes hold, nothing may read or write outside them.
#include <cstddef>
#include <cstdint>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "satdata/overlays/OverlayVectorFile.h"

inline void PlayOntoBitmaps(HENHMETAFILE metafile) {
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 64, 48);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT own{0, 0, 64, 48}, stretched{-20, 40, 300, 9};
  PlayEnhMetaFile(dc, metafile, &own);
  PlayEnhMetaFile(dc, metafile, &stretched);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

inline void PlayEnhancedMetafileBytes(const std::uint8_t* data, std::size_t size) {
  EmfParsed parsed;
  ParseEnhMetaFile(data, size, &parsed, nullptr);
  HENHMETAFILE m = SetEnhMetaFileBits(UINT(size), data);
  if (!m) return;
  ENHMETAHEADER header;
  GetEnhMetaFileHeader(m, sizeof header, &header);
  GetEnhMetaFileDescriptionTexts(m);
  PlayOntoBitmaps(m);
  DeleteEnhMetaFile(m);
}

inline void PlayWindowsMetafileBytes(const std::uint8_t* data, std::size_t size) {
  const METAFILEPICT picture{MM_ISOTROPIC, 1000, 500, nullptr};
  for (const METAFILEPICT* p : {static_cast<const METAFILEPICT*>(nullptr), &picture}) {
    HENHMETAFILE m = SetWinMetaFileBits(UINT(size), data, nullptr, p);
    if (!m) continue;
    PlayOntoBitmaps(m);
    DeleteEnhMetaFile(m);
  }
}

// The sum keeps the points from being optimised away.
inline double ReadOverlayVectorBytes(const std::uint8_t* data, std::size_t size) {
  double sum = 0;
  COverlayVectorFile::Parse(data, size, [&](const std::vector<DWF_POINT>& points) {
    for (const DWF_POINT& p : points) sum += double(p.latitude) - double(p.longitude);
  });
  return sum;
}
