/*
 * Loads a metafile into an enhanced-metafile handle and later plays it onto a white canvas, from
 * which the pixels are copied. Open chooses the loader by file name, works out the picture size
 * and announces an 8-bit format if the metafile has a usable palette, otherwise a 32-bit one.
 * DecodePixels relies on the handle and palette that Open left behind. Close releases both, and
 * the destructor runs it too.
 */
#include "imaging/PLWEMFDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>
#include <unordered_map>

#include "imaging/PLTextException.h"

namespace {

bool NamedEnhanced(PLDataSource* source) {
  // If there is a wide name it decides alone, and the narrow one is not consulted. The match may
  // be anywhere, so "a.emf.bak" counts as enhanced.
  if (const wchar_t* wide = source->GetNameW()) {
    std::wstring upper(wide);
    for (wchar_t& c : upper) c = wchar_t(std::towupper(wint_t(c)));
    return upper.find(L".EMF") != std::wstring::npos;
  }
  std::string upper(source->GetName());
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(".EMF") != std::string::npos;
}

// The palette an enhanced metafile carries in its EOF record.
std::vector<PLPixel32> Palette(HENHMETAFILE m, const ENHMETAHEADER& h) {
  std::vector<PLPixel32> out;
  // An empty result makes Open choose 32 bits; that includes palettes of 256 or more entries.
  if (h.nPalEntries == 0 || h.nPalEntries > 255) return out;
  // The call with a null buffer only returns the size; the second one fills the bytes.
  std::vector<BYTE> bytes(GetEnhMetaFileBits(m, 0, nullptr));
  GetEnhMetaFileBits(m, UINT(bytes.size()), bytes.data());
  EmfParsed parsed;
  if (!ParseEnhMetaFile(bytes.data(), bytes.size(), &parsed, nullptr) || parsed.records.back().type != EMR_EOF)
    return out;
  const EmfRecordView& eof = parsed.records.back();
  // The view is limited to the EOF record, so reads are checked against that record and not the
  // whole file.
  const MetafileBytes record(bytes.data() + eof.offset, eof.size);
  EMREOF e{};
  if (!record.Read(0, &e) || e.nPalEntries != h.nPalEntries) return out;
  for (DWORD i = 0; i < e.nPalEntries; ++i) {
    BYTE entry[4];  // red, green, blue, flags
    // The offset counts from the start of the record, so entry 3 lies 12 bytes after
    // offPalEntries. One unreadable entry discards the whole palette.
    if (!record.Read(std::size_t(e.offPalEntries) + 4 * i, &entry)) return {};
    out.push_back(PLPixel32(entry[0], entry[1], entry[2], 255));
  }
  return out;
}

}  // namespace

// The qualified call names this class's own Close, since virtual dispatch no longer reaches a
// derived class during destruction.
PLWEMFDecoder::~PLWEMFDecoder() { PLWEMFDecoder::Close(); }

void PLWEMFDecoder::PictureSize(const ENHMETAHEADER& h, const PLACEABLEHEADER* placeable, int* width, int* height) {
  // Doubles keep the difference of two extreme 32-bit coordinates from overflowing. Width and
  // height fall back to their defaults separately, and the cap of 1e9 keeps the conversion to int
  // in range.
  double w = 0, hgt = 0;
  if (placeable) {
    const double inch = PlaceableUnitsPerInch(*placeable);
    // A box 2880 units wide at 1440 units per inch is two inches, so 192 pixels.
    w = 96.0 * (placeable->right - placeable->left) / inch;
    hgt = 96.0 * (placeable->bottom - placeable->top) / inch;
  } else {
    // The frame is in hundredths of a millimetre, hence the factor of 100 beside the device's
    // width in millimetres.
    w = (double(h.rclFrame.right) - h.rclFrame.left) * kMetafileDeviceWidth / (kMetafileDeviceWidthMm * 100.0);
    hgt = (double(h.rclFrame.bottom) - h.rclFrame.top) * kMetafileDeviceHeight / (kMetafileDeviceHeightMm * 100.0);
  }
  // Whole pixels as the integer arithmetic of the original gives them; far
  // beyond any bitmap, the bitmap's own limit refuses the size.
  *width = w <= 0 || !std::isfinite(w) ? 320 : int(std::min(w, 1e9));
  *height = hgt <= 0 || !std::isfinite(hgt) ? 200 : int(std::min(hgt, 1e9));
}

void PLWEMFDecoder::Open(PLDataSource* source) {
  const bool enhanced = NamedEnhanced(source);
  const int size = source->GetFileSize();
  // An empty source leaves `data` null, so no handle is made and the check after the loaders
  // raises the error.
  const PLBYTE* data = size > 0 ? source->ReadEverything() : nullptr;
  PLACEABLEHEADER placeable{};
  bool hasPlaceable = false;
  if (enhanced) {
    m_hemf = data ? SetEnhMetaFileBits(UINT(size), data) : nullptr;
  } else {
    DWORD key = 0;
    // A file too short for the key keeps it at 0 and is tried as a plain metafile.
    if (size >= int(sizeof key)) std::memcpy(&key, data, sizeof key);
    if (key == WMF_PLACEABLE_KEY && size >= int(sizeof placeable)) {
      std::memcpy(&placeable, data, sizeof placeable);
      hasPlaceable = true;
      // SetWinMetaFileBits expects the plain metafile, so the placeable header in front is
      // skipped; its box is kept for PictureSize.
      m_hemf = SetWinMetaFileBits(UINT(size - int(sizeof placeable)), data + sizeof placeable, nullptr, nullptr);
    } else if (data) {
      m_hemf = SetWinMetaFileBits(UINT(size), data, nullptr, nullptr);
    }
  }
  if (!m_hemf) RaiseError(PL_ERR_CODEC, "Windows Metafile functions failed to load this image.");
  ENHMETAHEADER header{};
  if (GetEnhMetaFileHeader(m_hemf, sizeof header, &header) == 0)
    RaiseError(PL_ERR_BAD_HEADER, "No header information in metafile");
  int width = 0, height = 0;
  PictureSize(header, hasPlaceable ? &placeable : nullptr, &width, &height);
  m_palette = Palette(m_hemf, header);
  SetDescription(width, height, PLPoint{0, 0}, m_palette.empty() ? PLPixelFormat::B8G8R8A8 : PLPixelFormat::L8);
}

void PLWEMFDecoder::DecodePixels(PLBmp* bmp) {
  const int width = GetWidth(), height = GetHeight();
  if (bmp->GetWidth() != width || bmp->GetHeight() != height ||
      (bmp->GetBitsPerPixel() != 32 && bmp->GetBitsPerPixel() != 8))
    RaiseError(PL_ERR_CODEC, "Metafiles are decoded into 8- or 32-bit bitmaps of their own size.");
  // A 32-bit picture first; an 8-bit target takes the nearest palette entry.
  HBITMAP canvas = CreateCompatibleBitmap(nullptr, width, height);
  if (!canvas) RaiseError(PL_ERR_NO_MEMORY, "Cannot allocate memory bitmap.");
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    DeleteObject(canvas);
    RaiseError(PL_ERR_NO_MEMORY, "Cannot allocate device context.");
  }
  // The previous object is kept because a bitmap must be deselected before it can be deleted.
  HGDIOBJ old = SelectObject(dc, canvas);
  const RECT all{0, 0, width, height};
  // A metafile paints only where its records draw; the rest of the picture shows this white.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  PlayEnhMetaFile(dc, m_hemf, &all);
  // Pending drawing has to be finished before the canvas memory is read directly below.
  GdiFlushDC(dc);
  const bool eight = bmp->GetBitsPerPixel() == 8;
  // Open keeps at most 255 entries, so they fit, and the remaining ones stay opaque black.
  std::vector<PLPixel32> palette(256, PLPixel32(0, 0, 0, 255));
  std::copy(m_palette.begin(), m_palette.end(), palette.begin());
  if (eight) bmp->SetPalette(palette.data());
  // Remembers the palette index for each colour seen, so the search runs once per distinct colour
  // and not once per pixel.
  std::unordered_map<std::uint32_t, PLBYTE> nearest;
  for (int y = 0; y < height; ++y) {
    const PLPixel32* in = reinterpret_cast<const PLPixel32*>(canvas->bits + std::size_t(y) * canvas->stride);
    if (!eight) {
      PLPixel32* out = bmp->GetLineArray32()[y];
      // Alpha is set to 255 whatever the canvas holds, so the picture comes out opaque.
      for (int x = 0; x < width; ++x) out[x] = PLPixel32(in[x].r, in[x].g, in[x].b, 255);
      continue;
    }
    PLBYTE* out = bmp->GetLineArray()[y];
    for (int x = 0; x < width; ++x) {
      // Packs the colour into 24 bits: (255, 128, 0) becomes 0xFF8000.
      const std::uint32_t key = std::uint32_t(in[x].r) << 16 | std::uint32_t(in[x].g) << 8 | in[x].b;
      auto it = nearest.find(key);
      if (it == nearest.end()) {
        int best = 0, bestDistance = 1 << 30;
        // Only the metafile's own entries are searched, not the black padding. The distance is the
        // sum of the channel differences: (250, 10, 0) is 15 from pure red and 260 from black. On
        // a tie the lower index wins.
        for (std::size_t i = 0; i < m_palette.size(); ++i) {
          const int d = std::abs(palette[i].r - in[x].r) + std::abs(palette[i].g - in[x].g) +
                        std::abs(palette[i].b - in[x].b);
          if (d < bestDistance) bestDistance = d, best = int(i);
        }
        it = nearest.emplace(key, PLBYTE(best)).first;
      }
      out[x] = it->second;
    }
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(canvas);
}

void PLWEMFDecoder::Close() {
  if (m_hemf) DeleteEnhMetaFile(m_hemf);
  // Clearing the handle lets Close run again, as it does when the destructor follows an explicit
  // call.
  m_hemf = nullptr;
  m_palette.clear();
  PLPicDecoder::Close();
}
