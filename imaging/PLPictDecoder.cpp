/*
 * Walks the opcodes of a PICT only as far as the first pixel image, skipping drawing commands by
 * their lengths. Open checks the version and calls HandleOpcode until it reports an image;
 * ReadImageHeader or FindJpeg has then set m_Kind and the description. DecodePixels goes on
 * reading from the position where Open stopped, so nothing may move the source in between. JPEG
 * data goes to the JPEG decoder, which reads from the same source; the other kinds go through
 * Unpack, which turns each stored row into bitmap pixels.
 */
#include "imaging/PLPictDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/PLJPEGDecoder.h"
#include "imaging/PLPackBits.h"

PLPictDecoder::PLPictDecoder(PLJPEGDecoder* jpegDecoder) : m_pJPEGDecoder(jpegDecoder) {}

void PLPictDecoder::SkipBytes(std::uint32_t n) {
  if (n > std::uint32_t(m_pDataSrc->GetBytesLeft())) PLDataSource::RaiseEndOfFile();
  m_pDataSrc->Skip(int(n));
}

// The casts make coordinates signed: 0xFFF6 is -10. Separate statements keep the reads in file
// order.
PLPictDecoder::Rect PLPictDecoder::ReadRect() {
  Rect r;
  r.top = std::int16_t(Word());
  r.left = std::int16_t(Word());
  r.bottom = std::int16_t(Word());
  r.right = std::int16_t(Word());
  return r;
}

PLPictDecoder::PixMapFields PLPictDecoder::ReadPixMap() {
  PixMapFields p;
  p.version = Word();
  p.packType = Word();
  p.packSize = Long();
  p.hRes = Long() >> 16;
  p.vRes = Long() >> 16;
  p.pixelType = Word();
  p.pixelSize = Word();
  p.cmpCount = Word();
  p.cmpSize = Word();
  p.planeBytes = Long();
  p.table = Long();
  p.reserved = Long();
  return p;
}

void PLPictDecoder::SkipRegion() {
  // The size counts its own two bytes: 10 means 8 more follow.
  const std::uint16_t size = Word();
  SkipBytes(size >= 2 ? size - 2u : 0u);
}

// Leaves the source just past the table; with a null palette the entries are read only to get
// there.
void PLPictDecoder::ReadColourTable(PLPixel32* palette) {
  Long();  // seed
  const std::uint16_t flags = Word();
  // The file holds the count less one, so 255 means 256 entries of four words each.
  const int entries = Word() + 1;
  for (int i = 0; i < entries; ++i) {
    const int value = Word();
    const PLBYTE r = PLBYTE(Word() >> 8), g = PLBYTE(Word() >> 8), b = PLBYTE(Word() >> 8);
    // With the top flag bit set, entries go by position and their stored value is ignored.
    const int index = (flags & 0x8000) ? i : value;
    if (index >= entries) RaiseError(PL_ERR_BAD_HEADER, "pixel value greater than colour table size.");
    if (palette && index < 256) palette[index] = PLPixel32(r, g, b, 255);
  }
}

void PLPictDecoder::SkipPixPat() {
  const std::uint16_t type = Word();
  if (type == 2) {
    SkipBytes(8 + 5);
    return;
  }
  if (type != 1) RaiseError(PL_ERR_BAD_HEADER, "Unknown pattern type in pixPat.");
  SkipBytes(8);
  std::uint16_t rowBytes = Word();
  const Rect bounds = ReadRect();
  const PixMapFields pm = ReadPixMap();
  ReadColourTable(nullptr);
  const int width = bounds.right - bounds.left;
  const int height = std::max(bounds.bottom - bounds.top, 0);
  int rb = pm.pixelSize <= 8 ? (rowBytes & 0x7FFF) : rowBytes;
  if (rb == 0) rb = pm.pixelSize == 16 ? 2 * width : width;
  // Rows under 8 bytes are stored unpacked, so the block goes in one step: 4 bytes by 8 rows is
  // 32.
  if (rb < 8) {
    SkipBytes(std::uint32_t(std::max(rb, 0)) * std::uint32_t(height));
    return;
  }
  // Packed rows each start with their length, one byte when the row is under 251 bytes, otherwise
  // a word.
  for (int y = 0; y < height; ++y) SkipBytes(rb < 251 ? m_pDataSrc->ReadByte() : Word());
}

// Answers true when the opcode starts the image (or the embedded JPEG).
bool PLPictDecoder::HandleOpcode(unsigned op) {
  const auto in = [&](unsigned lo, unsigned hi) { return op >= lo && op <= hi; };
  if (op == 0x0C00) {
    SkipBytes(24);
    return false;
  }
  // Tested before the catch-all at the end, which would skip the JPEG data by its length.
  if (op == 0x8200) {
    FindJpeg();
    return true;
  }
  if (op == 0xFF || op == 0xFFFF) RaiseError(PL_ERR_CODEC, "PICT contained only vector data!\n");
  if (op == 0x90 || op == 0x91 || op == 0x98 || op == 0x99 || op == 0x9A) {
    ReadImageHeader(op);
    return true;
  }
  if (op <= 0xFF) {
    if (op == 0x00 || op == 0x1C || op == 0x1E || in(0x17, 0x19) || in(0x38, 0x3F) || in(0x48, 0x4F) ||
        in(0x58, 0x5F) || in(0x78, 0x7F) || in(0x88, 0x8F) || in(0xB0, 0xCF))
      return false;
    if (in(0x28, 0x2B)) {
      // LongText has a point, DHText and DVText one offset byte, DHDVText two; then the counted text.
      SkipBytes(op == 0x28 ? 4 : op == 0x2B ? 2 : 1);
      SkipBytes(m_pDataSrc->ReadByte());
      return false;
    }
    if (in(0x80, 0x87)) {
      SkipRegion();
      return false;
    }
    if (op == 0x01) {
      const std::uint16_t size = Word();
      SkipBytes(size == 10 ? 8 : (size >= 2 ? size - 2u : 0u));
      return false;
    }
    if (op == 0x02 || op == 0x09 || op == 0x0A || op == 0x10 || op == 0x20 || in(0x30, 0x37) || in(0x40, 0x47) ||
        in(0x50, 0x57)) {
      SkipBytes(8);
      return false;
    }
    if (op == 0x03 || op == 0x05 || op == 0x08 || op == 0x0D || op == 0x15 || op == 0x16 || op == 0x23 ||
        op == 0xA0) {
      SkipBytes(2);
      return false;
    }
    if (op == 0x04 || op == 0x11) {
      SkipBytes(1);
      return false;
    }
    if (op == 0x06 || op == 0x07 || op == 0x0B || op == 0x0C || op == 0x0E || op == 0x0F || op == 0x21 ||
        in(0x68, 0x6F)) {
      SkipBytes(4);
      return false;
    }
    if (op == 0x1A || op == 0x1B || op == 0x1D || op == 0x1F || op == 0x22) {
      SkipBytes(6);
      return false;
    }
    if (in(0x60, 0x67)) {
      SkipBytes(12);
      return false;
    }
    if (in(0x12, 0x14)) {
      SkipPixPat();
      return false;
    }
    if (in(0x70, 0x77)) {
      const std::uint16_t size = Word();
      SkipBytes(size >= 2 ? size - 2u : 0u);
      return false;
    }
    if (in(0x24, 0x27) || in(0x2C, 0x2F) || in(0x92, 0x97) || in(0x9B, 0x9F) || in(0xA2, 0xAF)) {
      // Unlike a region's size, this length word does not count itself.
      SkipBytes(Word());
      return false;
    }
    if (op == 0xA1) {
      Word();
      SkipBytes(Word());
      return false;
    }
    SkipBytes(Long());  // D0-FE
    return false;
  }
  if (in(0x8000, 0x80FF)) return false;
  if (in(0x0100, 0x1FA3)) {
    // The opcode itself gives the length: 0x0300 >> 7 is 6 bytes.
    SkipBytes((op >> 7) & 0xFF);
    return false;
  }
  SkipBytes(Long());  // 1FA4-7FFF, 8100-FFFE
  return false;
}

void PLPictDecoder::SetImageDescription(int pixelSize) {
  const int width = m_Bounds.right - m_Bounds.left;
  const int height = m_Bounds.bottom - m_Bounds.top;
  if (width < 1 || height < 1) RaiseError(PL_ERR_BAD_HEADER, "Error decoding pict: Illegal image size.");
  // Every line takes at least one byte, and a packed byte pair gives at most 128 items.
  const std::int64_t left = m_pDataSrc->GetBytesLeft();
  // 1024 is 128 items of eight one-bit pixels, a loose limit. It is applied before the bitmap
  // exists, so a short file can't claim a huge one: 30000 by 30000 needs 878891 bytes left.
  if (height > left || std::int64_t(width) * height > (left + 16) * 1024) PLDataSource::RaiseEndOfFile();
  const PLPixelFormat* pf = &PLPixelFormat::I8;
  PLPoint res{0, 0};
  if (m_Kind != BitMap) {
    res = PLPoint{m_PixMap.hRes, m_PixMap.vRes};
    if (pixelSize > 8) pf = m_PixMap.cmpCount == 4 ? &PLPixelFormat::A8R8G8B8 : &PLPixelFormat::X8R8G8B8;
  }
  SetDescription(width, height, res, *pf);
}

void PLPictDecoder::ReadImageHeader(unsigned op) {
  m_bIsRegion = op == 0x91 || op == 0x99;
  // This form has four leading bytes and no colour table, so its rectangles and transfer mode can
  // be read here. For a PixMap the table comes before them, and they wait for DecodePixels.
  if (op == 0x9A) {
    SkipBytes(4);
    m_RowBytes = Word();
    m_Bounds = ReadRect();
    m_PixMap = ReadPixMap();
    ReadRect();
    ReadRect();
    Word();
    m_Kind = DirectBits;
    SetImageDescription(m_PixMap.pixelSize);
    return;
  }
  m_RowBytes = Word();
  m_Bounds = ReadRect();
  // The top bit of the row length tells the two apart: 0x8040 is a PixMap with 64-byte rows,
  // 0x0040 a one-bit BitMap.
  if (!(m_RowBytes & 0x8000)) {
    ReadRect();
    ReadRect();
    m_Kind = BitMap;
    SetImageDescription(1);
    return;
  }
  m_PixMap = ReadPixMap();
  m_Kind = PixMap;
  SetImageDescription(m_PixMap.pixelSize);
}

void PLPictDecoder::FindJpeg() {
  const std::uint32_t length = Long();
  for (std::uint32_t i = 0; i < length; ++i) {
    // Looks at three bytes without consuming them, so at a match the JPEG decoder starts on the
    // marker itself.
    const PLBYTE* p = m_pDataSrc->GetBufferPtr(3);
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
      if (!m_pJPEGDecoder) RaiseError(PL_ERR_CODEC, "Library not compiled for PICT/JPEG.");
      // Open is called directly here, not through RunOpen, so the source has to be set by hand.
      LendSource(m_pJPEGDecoder, m_pDataSrc);
      m_pJPEGDecoder->Open(m_pDataSrc);
      CopyDescription(*m_pJPEGDecoder);
      m_Kind = Jpeg;
      return;
    }
    m_pDataSrc->ReadNBytes(1);
  }
  RaiseError(PL_ERR_CODEC, "PICT file contains unrecognized quicktime data.\n");
}

void PLPictDecoder::Open(PLDataSource* source) {
  m_Kind = None;
  m_bIsRegion = false;
  // SkipBytes works on m_pDataSrc, other reads here on source; both must be the same, as RunOpen
  // arranges.
  SkipBytes(512);
  Word();  // picture size
  ReadRect();
  // Zero bytes before the version opcode are passed over: 11 01 is version 1, and 00 11 02 FF
  // version 2.
  PLBYTE b = source->ReadByte();
  while (b == 0) b = source->ReadByte();
  if (b != 0x11) RaiseError(PL_ERR_WRONG_KIND, "Error decoding pict: Version number missing.");
  b = source->ReadByte();
  if (b == 1) {
    m_Version = 1;
  } else if (b == 2 && source->ReadByte() == 0xFF) {
    m_Version = 2;
  } else {
    RaiseError(PL_ERR_WRONG_KIND, "Illegal version number.");
  }
  for (;;) {
    unsigned op;
    if (m_Version == 1) {
      op = source->ReadByte();
    } else {
      // Version 2 opcodes start at even offsets; the pad byte after odd-sized data is dropped
      // here, so HandleOpcode need not know of it.
      if (source->GetCurPos() & 1) source->ReadNBytes(1);
      op = Word();
    }
    if (HandleOpcode(op)) return;
  }
}

void PLPictDecoder::DecodePixels(PLBmp* bmp) {
  switch (m_Kind) {
    case BitMap:
      Word();  // transfer mode
      if (m_bIsRegion) SkipRegion();
      // A set bit is drawn in the foreground colour, black.
      bmp->SetPaletteEntry(0, 255, 255, 255, 255);
      bmp->SetPaletteEntry(1, 0, 0, 0, 255);
      Unpack(bmp, 1);
      break;
    case PixMap: {
      std::array<PLPixel32, 256> palette{};
      const PLPixel32* current = bmp->GetPalette();
      // Starts from the bitmap's colours so that entries the table lacks keep them.
      if (current && bmp->GetBitsPerPixel() == 8) std::copy(current, current + 256, palette.begin());
      ReadColourTable(palette.data());
      if (bmp->GetBitsPerPixel() == 8) bmp->SetPalette(palette.data());
      ReadRect();
      ReadRect();
      Word();
      if (m_bIsRegion) SkipRegion();
      Unpack(bmp, m_PixMap.pixelSize);
      break;
    }
    case DirectBits:
      Unpack(bmp, m_PixMap.pixelSize);
      break;
    case Jpeg:
      m_pJPEGDecoder->DecodePixels(bmp);
      break;
    default:
      break;
  }
}

void PLPictDecoder::Unpack(PLBmp* bmp, int pixelSize) {
  if (pixelSize != 1 && pixelSize != 2 && pixelSize != 4 && pixelSize != 8 && pixelSize != 16 && pixelSize != 32)
    RaiseError(PL_ERR_BAD_HEADER, "Illegal bpp value in unpackbits: " + std::to_string(pixelSize) + "\n");
  const int width = GetWidth(), height = GetHeight();
  const int components = pixelSize == 32 ? (m_PixMap.cmpCount == 4 ? 4 : 3) : 1;
  int rowBytes = m_RowBytes & 0x7FFF;
  if (rowBytes == 0) rowBytes = pixelSize == 16 ? 2 * width : pixelSize == 32 ? components * width : width;
  // The line buffer holds the stored row and at least what the pixels need.
  const std::size_t need = pixelSize == 32 ? std::size_t(components) * std::size_t(width)
                                           : (std::size_t(width) * std::size_t(pixelSize) + 7) / 8;
  // The stored row can be shorter than the width needs; the cleared buffer then gives zero pixels
  // and no read past its end.
  std::vector<PLBYTE> line(std::max<std::size_t>(std::size_t(rowBytes), need));
  PLBYTE** lines = bmp->GetLineArray();
  for (int y = 0; y < height; ++y) {
    std::fill(line.begin(), line.end(), 0);
    if (rowBytes < 8) {
      std::memcpy(line.data(), m_pDataSrc->ReadNBytes(rowBytes), std::size_t(rowBytes));
    } else {
      const int count = rowBytes < 251 ? m_pDataSrc->ReadByte() : Word();
      PLUnpackBits(m_pDataSrc->ReadNBytes(count), std::size_t(count), line.data(), std::size_t(rowBytes),
                   pixelSize == 16 ? 2 : 1);
    }
    PLBYTE* out = lines[y];
    switch (pixelSize) {
      case 8:
        std::memcpy(out, line.data(), std::size_t(width));
        break;
      case 1:
      case 2:
      case 4: {
        // The leftmost pixel sits in the highest bits. With 2-bit pixels, x = 5 is in byte 1,
        // shifted right by 8 - 2 * 2 = 4.
        const int perByte = 8 / pixelSize;
        const unsigned mask = (1u << pixelSize) - 1;
        for (int x = 0; x < width; ++x)
          out[x] = PLBYTE((line[std::size_t(x / perByte)] >> (8 - pixelSize * (x % perByte + 1))) & mask);
        break;
      }
      case 16: {
        PLPixel32* px = reinterpret_cast<PLPixel32*>(out);
        for (int x = 0; x < width; ++x) {
          // Five bits each of red, green and blue, with the top bit ignored; 31 becomes 248.
          const unsigned w = unsigned(line[std::size_t(2 * x)] << 8) | line[std::size_t(2 * x + 1)];
          px[x] = PLPixel32(PLBYTE(((w >> 10) & 0x1F) << 3), PLBYTE(((w >> 5) & 0x1F) << 3), PLBYTE((w & 0x1F) << 3), 255);
        }
        break;
      }
      case 32: {
        PLPixel32* px = reinterpret_cast<PLPixel32*>(out);
        // A row is stored in planes: at width 100, pixel 5 has red at 5, green at 105 and blue at
        // 205. With four components the alpha plane comes first and moves these up by 100.
        const std::size_t w = std::size_t(width);
        for (std::size_t x = 0; x < w; ++x) {
          if (components == 3)
            px[x] = PLPixel32(line[x], line[w + x], line[2 * w + x], 255);
          else
            px[x] = PLPixel32(line[w + x], line[2 * w + x], line[3 * w + x], line[x]);
        }
        break;
      }
    }
  }
}

void PLPictDecoder::Close() {
  // Tested before m_Kind is reset, and done while the lent source is still open.
  if (m_Kind == Jpeg) m_pJPEGDecoder->Close();
  m_Kind = None;
  PLPicDecoder::Close();
}
