/*
 * Reads a TGA header, checks it against the size of the data and then turns stored pixels into
 * bitmap lines. Open must run first: it keeps the header fields that the other methods depend on
 * and leaves the source just after the ID field. DecodePixels carries on from there, taking the
 * colour map and then the pixels in stream order. PutPixel converts one pixel for both the plain
 * and the run-length path.
 */
#include "imaging/PLTGADecoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Each 5-bit channel moves to the top of its byte with the low three bits zero, so 0x7FFF gives
// 248 for red, green and blue.
PLPixel32 Colour16(unsigned w, bool withAlpha) {
  const PLBYTE alpha = withAlpha ? ((w & 0x8000) ? 0x80 : 0) : 255;
  return PLPixel32(PLBYTE((w >> 7) & 0xF8), PLBYTE((w >> 2) & 0xF8), PLBYTE((w & 0x1F) << 3), alpha);
}

}  // namespace

void PLTGADecoder::Open(PLDataSource* source) {
  const PLBYTE* h = source->ReadNBytes(18);
  const int idLength = h[0];
  m_MapType = h[1];
  m_ImageType = h[2];
  // Two-byte fields are little-endian: bytes 0x40, 0x01 make 320.
  m_MapOrigin = h[3] | (h[4] << 8);
  m_MapLength = h[5] | (h[6] << 8);
  m_MapEntryBits = h[7];
  const int width = h[12] | (h[13] << 8);
  const int height = h[14] | (h[15] << 8);
  m_Depth = h[16];
  m_Descriptor = h[17];
  source->ReadNBytes(idLength);
  const PLPixelFormat* pf = nullptr;
  // The format chosen fixes the line layout PutPixel writes: one byte per pixel at depth 8, four
  // at the others.
  switch (m_Depth) {
    case 8: pf = IsGrey() ? &PLPixelFormat::L8 : &PLPixelFormat::I8; break;
    case 15:
    case 24: pf = &PLPixelFormat::X8R8G8B8; break;
    case 16:
    case 32: pf = &PLPixelFormat::A8R8G8B8; break;
    default: RaiseError(PL_ERR_BAD_HEADER, "TGA decoder: Unknown bits per pixel in file.");
  }
  if (m_ImageType != 1 && m_ImageType != 2 && m_ImageType != 3 && m_ImageType != 9 && m_ImageType != 10 &&
      m_ImageType != 11)
    RaiseError(PL_ERR_BAD_HEADER, "Unknown TGA image type.");
  if (width < 1 || height < 1) RaiseError(PL_ERR_BAD_HEADER, "TGA decoder: Illegal image size.");
  // Both sides go up to 65535, and their product does not fit in 32 signed bits.
  const std::int64_t pixels = std::int64_t(width) * height;
  const std::int64_t left = source->GetBytesLeft();
  const int bytes = (m_Depth + 7) / 8;
  // Uncompressed pixels are all stored; a run packet of 1 + bytes gives at most 128.
  if (m_ImageType <= 3 ? pixels * bytes > left : pixels > left * 128) PLDataSource::RaiseEndOfFile();
  SetDescription(width, height, PLPoint{0, 0}, *pf);
}

void PLTGADecoder::ReadColourMap(PLBmp* bmp) {
  const int entryBytes = (m_MapEntryBits + 7) / 8;
  // Entries are numbered from the map's origin, not from 0, and the palette index keeps the low
  // eight bits.
  for (int i = m_MapOrigin; i < m_MapOrigin + m_MapLength; ++i) {
    // Read before the entry size is examined, so entries of an unknown size are still stepped over
    // and the pixels start at the right byte.
    const PLBYTE* p = m_pDataSrc->ReadNBytes(entryBytes);
    PLPixel32 c;
    switch (m_MapEntryBits) {
      case 15:
      case 16: c = Colour16(unsigned(p[0] | (p[1] << 8)), false); break;
      case 24: c = PLPixel32(p[2], p[1], p[0], 255); break;
      case 32: c = PLPixel32(p[2], p[1], p[0], p[3]); break;
      default: continue;  // skipped, not read
    }
    // True-colour bitmaps have no palette: SetPaletteEntry writes nothing then.
    bmp->SetPaletteEntry(PLBYTE(i & 0xFF), c.r, c.g, c.b, c.a);
  }
}

void PLTGADecoder::PutPixel(const PLBYTE* in, PLBYTE* line, int x) const {
  PLPixel32* px = reinterpret_cast<PLPixel32*>(line);
  switch (m_Depth) {
    case 8: line[x] = in[0]; break;
    case 15:
    case 16:
      // Grey image types store a grey byte and an alpha byte.
      if (m_Depth == 16 && IsGrey())
        px[x] = PLPixel32(in[0], in[0], in[0], in[1]);
      else
        px[x] = Colour16(unsigned(in[0] | (in[1] << 8)), m_Depth == 16);
      break;
    case 24: px[x] = PLPixel32(in[2], in[1], in[0], 255); break;
    case 32: px[x] = PLPixel32(in[2], in[1], in[0], in[3]); break;
    default: break;
  }
}

void PLTGADecoder::DecodePixels(PLBmp* bmp) {
  // The map lies before the pixels, so it is consumed even when the image has no use for a
  // palette.
  if (m_MapType != 0) ReadColourMap(bmp);
  if (IsGrey()) bmp->SetGreyPalette();
  const int width = GetWidth(), height = GetHeight();
  const int bytes = (m_Depth + 7) / 8;
  const bool topFirst = (m_Descriptor & 0x20) != 0;
  const bool packed = m_ImageType >= 9;
  for (int i = 0; i < height; ++i) {
    PLBYTE* line = bmp->GetLineArray()[topFirst ? i : height - 1 - i];
    if (!packed) {
      const PLBYTE* in = m_pDataSrc->ReadNBytes(width * bytes);
      for (int x = 0; x < width; ++x) PutPixel(in + x * bytes, line, x);
      continue;
    }
    // Each line starts with a packet; what a packet holds past the line is dropped.
    int x = 0;
    while (x < width) {
      const PLBYTE header = m_pDataSrc->ReadByte();
      if (header & 0x80) {
        // A run repeats one pixel 1 to 128 times: header 0x80 gives 1, 0xFF gives 128.
        const int count = header - 127;
        const PLBYTE* in = m_pDataSrc->ReadNBytes(bytes);
        for (int k = 0; k < count && x < width; ++k) PutPixel(in, line, x++);
      } else {
        const int count = header + 1;
        // The whole packet is read even if the line ends inside it, which keeps the source at the
        // next header.
        const PLBYTE* in = m_pDataSrc->ReadNBytes(count * bytes);
        for (int k = 0; k < count && x < width; ++k) PutPixel(in + k * bytes, line, x++);
      }
    }
  }
}
