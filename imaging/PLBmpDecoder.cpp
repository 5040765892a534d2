#include "imaging/PLBmpDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint16_t Sig(char a, char b) { return std::uint16_t(std::uint8_t(a) | (std::uint8_t(b) << 8)); }

std::uint32_t Le32(const PLBYTE* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

int Resolution(std::int32_t pelsPerMeter) {
  if (pelsPerMeter < 1) return 0;
  const int dpi = int(pelsPerMeter / 39.37 + 0.5);
  return dpi <= 1 ? 0 : dpi;
}

}  // namespace

void PLBmpDecoder::Open(PLDataSource* source) {
  Header h;
  std::uint16_t sig = source->ReadWordLE();
  int arrays = 0;
  while (sig == Sig('B', 'A')) {
    source->ReadNBytes(12);
    ++arrays;
    sig = source->ReadWordLE();
  }
  source->ReadDWordLE();  // file size
  source->ReadWordLE();
  source->ReadWordLE();
  h.dataOffset = source->ReadDWordLE();
  if (sig != Sig('B', 'M') && sig != Sig('B', 'A') && sig != Sig('I', 'C') && sig != Sig('C', 'I') &&
      sig != Sig('C', 'P'))
    RaiseError(PL_ERR_WRONG_KIND, "Bitmap decoder: This isn't a bitmap.");

  h.headerSize = source->ReadDWordLE();
  int paletteEntries = 0;
  int entryBytes = 4;
  std::uint32_t masks[3] = {0, 0, 0};
  if (h.headerSize == 12) {
    h.width = source->ReadWordLE();
    h.height = std::int16_t(source->ReadWordLE());
    h.planes = source->ReadWordLE();
    h.bitCount = source->ReadWordLE();
    entryBytes = 3;
    if (h.bitCount <= 8) paletteEntries = 1 << h.bitCount;
  } else {
    if (h.headerSize < 40) RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Unsupported header size.");
    const PLBYTE* p = source->ReadNBytes(36);
    h.width = std::int32_t(Le32(p));
    h.height = std::int32_t(Le32(p + 4));
    h.planes = std::uint16_t(p[8] | (p[9] << 8));
    h.bitCount = std::uint16_t(p[10] | (p[11] << 8));
    h.compression = Le32(p + 12);
    h.imageSize = Le32(p + 16);
    h.xPelsPerMeter = std::int32_t(Le32(p + 20));
    h.yPelsPerMeter = std::int32_t(Le32(p + 24));
    h.clrUsed = Le32(p + 28);
    h.clrImportant = Le32(p + 32);
    // Colour masks stand inside the larger headers and after the 40-byte one.
    if (h.headerSize >= 52) {
      const PLBYTE* rest = source->ReadNBytes(int(std::min<std::uint32_t>(h.headerSize - 40, INT_MAX)));
      for (int i = 0; i < 3; ++i) masks[i] = Le32(rest + 4 * i);
    } else {
      source->ReadNBytes(int(h.headerSize - 40));
      if (h.compression == 3 && h.bitCount == 16 && source->GetBytesLeft() >= 12) {
        const PLBYTE* m = source->GetBufferPtr(12);
        for (int i = 0; i < 3; ++i) masks[i] = Le32(m + 4 * i);
      }
    }
    if (h.bitCount <= 8) {
      paletteEntries = 1 << h.bitCount;
      if (h.clrUsed != 0 && h.bitCount == 8) {
        if (h.clrUsed > 256) RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Too many palette entries.");
        paletteEntries = int(h.clrUsed);
      }
    }
  }
  if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 &&
      h.bitCount != 32)
    RaiseError(PL_ERR_BAD_HEADER, "Decoding bmp: Illegal bpp value.");
  if (h.compression > 3 || (h.compression == 3 && h.bitCount != 16 && h.bitCount != 32) ||
      ((h.compression == 1 || h.compression == 2) && h.bitCount > 8))
    RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Unsupported compression.");
  if (h.height < 0) {
    if (h.height == INT_MIN) RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Illegal image size.");
    h.topDown = true;
    h.height = -h.height;
  }
  if (h.width < 1 || h.height < 1) RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Illegal image size.");
  h.rgb555 = h.compression == 0 || (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F);

  m_Pal.fill(PLPixel32(0, 0, 0, 255));
  if (paletteEntries > 0) {
    const PLBYTE* p = source->ReadNBytes(paletteEntries * entryBytes);
    for (int i = 0; i < paletteEntries; ++i)
      m_Pal[std::size_t(i)] = PLPixel32(p[i * entryBytes + 2], p[i * entryBytes + 1], p[i * entryBytes], 255);
  }
  // The pixels start at the file header's offset; an offset inside the headers is not followed.
  if (h.dataOffset > std::uint32_t(source->GetCurPos()) && h.dataOffset <= std::uint32_t(source->GetFileSize()))
    source->Seek(int(h.dataOffset), 0);

  // The header's size must be backed by the data before a bitmap is made for it.
  const std::int64_t pixels = std::int64_t(h.width) * h.height;
  if (h.compression == 1 || h.compression == 2) {
    // A run of two bytes gives at most 255 pixels.
    if (pixels > (std::int64_t(source->GetBytesLeft()) + 2) * 128) PLDataSource::RaiseEndOfFile();
  } else {
    const std::int64_t row = ((std::int64_t(h.width) * h.bitCount + 31) / 32) * 4;
    if (row > source->GetBytesLeft() / h.height) PLDataSource::RaiseEndOfFile();
  }

  const PLPixelFormat& pf = h.bitCount == 32   ? PLPixelFormat::A8B8G8R8
                            : h.bitCount >= 16 ? PLPixelFormat::X8B8G8R8
                                               : PLPixelFormat::I8;
  SetDescription(h.width, h.height, PLPoint{Resolution(h.xPelsPerMeter), Resolution(h.yPelsPerMeter)}, pf);
  m_Header = h;
  m_HaveHeader = true;
}

PLBYTE** PLBmpDecoder::TargetLine(PLBmp* bmp, int fileLine) const {
  const int y = m_Header.topDown ? fileLine : m_Header.height - 1 - fileLine;
  return &bmp->GetLineArray()[y];
}

void PLBmpDecoder::DecodePixels(PLBmp* bmp) {
  const Header& h = m_Header;
  PLDataSource* src = m_pDataSrc;
  if (bmp->GetBitsPerPixel() == 8) bmp->SetPalette(m_Pal.data());
  if (h.compression == 1 || h.compression == 2) {
    DecodeRLE(bmp, h.bitCount == 4);
    return;
  }
  const int rowBytes = int(((std::int64_t(h.width) * h.bitCount + 31) / 32) * 4);
  for (int line = 0; line < h.height; ++line) {
    const PLBYTE* in = src->ReadNBytes(rowBytes);
    PLBYTE* out = *TargetLine(bmp, line);
    switch (h.bitCount) {
      case 1:
        for (int x = 0; x < h.width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case 4:
        for (int x = 0; x < h.width; ++x) out[x] = (x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4);
        break;
      case 8:
        std::memcpy(out, in, std::size_t(h.width));
        break;
      case 16: {
        PLPixel32* px = reinterpret_cast<PLPixel32*>(out);
        for (int x = 0; x < h.width; ++x) {
          const unsigned w = unsigned(in[2 * x] | (in[2 * x + 1] << 8));
          const PLBYTE b = PLBYTE((w & 0x1F) << 3);
          if (h.rgb555)
            px[x] = PLPixel32(PLBYTE((w >> 7) & 0xF8), PLBYTE((w >> 2) & 0xF8), b, 255);
          else
            px[x] = PLPixel32(PLBYTE((w >> 8) & 0xF8), PLBYTE((w >> 3) & 0xFC), b, 255);
        }
        break;
      }
      case 24: {
        PLPixel32* px = reinterpret_cast<PLPixel32*>(out);
        for (int x = 0; x < h.width; ++x) px[x] = PLPixel32(in[3 * x + 2], in[3 * x + 1], in[3 * x], 255);
        break;
      }
      case 32:
        std::memcpy(out, in, std::size_t(h.width) * 4);
        break;
      default:
        RaiseError(PL_ERR_BAD_HEADER, "Decoding bmp: Illegal bpp value.");
    }
  }
}

void PLBmpDecoder::DecodeRLE(PLBmp* bmp, bool fourBits) {
  const Header& h = m_Header;
  PLDataSource* src = m_pDataSrc;
  std::vector<PLBYTE> buffer(std::size_t(h.width), 0);
  int x = 0;
  int line = 0;
  const auto put = [&](PLBYTE v) {
    if (x < h.width) buffer[std::size_t(x)] = v;
    ++x;
  };
  const auto endLine = [&] {
    std::memcpy(*TargetLine(bmp, line), buffer.data(), buffer.size());
    std::fill(buffer.begin(), buffer.end(), 0);
    x = 0;
    ++line;
  };
  while (line < h.height) {
    const PLBYTE count = src->ReadByte();
    const PLBYTE value = src->ReadByte();
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(fourBits ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    switch (value) {
      case 0:
        endLine();
        break;
      case 1:
        endLine();
        return;
      case 2:
        RaiseError(PL_ERR_CODEC, "Encountered delta escape.");
      default: {
        const int bytes = fourBits ? (value + 1) / 2 : value;
        const PLBYTE* in = src->ReadNBytes(bytes);
        for (int i = 0; i < value; ++i) put(fourBits ? ((i & 1) ? (in[i / 2] & 0x0F) : (in[i / 2] >> 4)) : in[i]);
        if (bytes & 1) src->ReadNBytes(1);
        break;
      }
    }
  }
}

void PLBmpDecoder::Close() {
  m_Header = Header();
  m_HaveHeader = false;
  PLPicDecoder::Close();
}
