/*
 * Decodes Windows and OS/2 bitmaps in two steps. Open parses headers, masks and palette, checks
 * that the data can hold the promised image, announces size and format, and leaves the source at
 * the first pixel byte. DecodePixels continues from that position, so nothing else may move the
 * source in between; it works from the stored m_Header and m_Pal. Files of up to 8 bits become
 * 8-bit indices, deeper ones 32-bit pixels, and run-length data goes through DecodeRLE.
 */
#include "imaging/PLBmpDecoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Puts the first letter in the low byte, as ReadWordLE delivers it: 'B','M' gives 0x4D42.
constexpr std::uint16_t Sig(char a, char b) { return std::uint16_t(std::uint8_t(a) | (std::uint8_t(b) << 8)); }

// Assembling single bytes works at any alignment and on any host byte order; widening before the
// shift keeps the top byte out of the sign bit of an int.
std::uint32_t Le32(const PLBYTE* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Colour masks of 16- and 32-bit pixels: each channel is cut out and brought
// to 8 bits (shifted up when narrower, as 5-bit channels always were); no alpha mask means opaque.
class BmpColourMasks {
 public:
  explicit BmpColourMasks(const std::array<std::uint32_t, 4>& masks) {
    for (std::size_t i = 0; i < 4; ++i) {
      Channel& c = m_Channels[i];
      c.mask = masks[i];
      // An absent channel keeps shift and bits at 0 and reads as 0. Going on would give a shift of
      // 32, which is undefined for a 32-bit value.
      if (c.mask == 0) continue;
      c.shift = std::countr_zero(c.mask);
      c.bits = std::bit_width(c.mask >> c.shift);
    }
  }
  PLPixel32 Pixel(std::uint32_t v) const {
    return PLPixel32(Get(m_Channels[0], v), Get(m_Channels[1], v), Get(m_Channels[2], v),
                     m_Channels[3].mask ? Get(m_Channels[3], v) : 255);
  }

 private:
  struct Channel {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;
  };
  // With mask 0x7C00, shift is 10 and bits is 5, so a full channel gives 31 << 3 = 248. A 10-bit
  // channel loses its low two bits instead: 1023 >> 2 = 255.
  static PLBYTE Get(const Channel& c, std::uint32_t v) {
    const std::uint32_t value = (v & c.mask) >> c.shift;
    return PLBYTE(c.bits >= 8 ? value >> (c.bits - 8) : value << (8 - c.bits));
  }
  std::array<Channel, 4> m_Channels{};
};

// Converts pixels per metre to pixels per inch, rounded: 2835 gives 72. Missing, negative or tiny
// values become 0.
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
  // Each array header takes 14 bytes, the signature and the 12 skipped here. They are counted
  // because the end of the headers is worked out from them below.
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
  bool masksRead = false;
  if (h.headerSize == 12) {
    h.width = source->ReadWordLE();
    // Read as signed, so that a negative height can mean top-down here too, while the width is
    // unsigned.
    h.height = std::int16_t(source->ReadWordLE());
    h.planes = source->ReadWordLE();
    h.bitCount = source->ReadWordLE();
    entryBytes = 3;
    // This header has no count of used colours, so the table is always full: 16 entries of 3 bytes
    // for 4 bits.
    if (h.bitCount <= 8) paletteEntries = 1 << h.bitCount;
  } else {
    if (h.headerSize < 40) RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Unsupported header size.");
    // The rest of the 40-byte header after its size field, which has already been read.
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
    const bool bitfields = h.compression == 3;
    // The colour masks stand inside the larger headers (alpha from 56 bytes on) and
    // after the 40-byte one, where a file may leave them out: its pixel-data offset says so.
    if (h.headerSize >= 52) {
      const PLBYTE* rest = source->ReadNBytes(int(std::min<std::uint32_t>(h.headerSize - 40, INT_MAX)));
      if (bitfields)
        for (int i = 0; i < (h.headerSize >= 56 ? 4 : 3); ++i) h.masks[i] = Le32(rest + 4 * i);
      masksRead = bitfields;
    } else {
      source->ReadNBytes(int(h.headerSize - 40));
      // The bytes between here and the pixels. In a plain file with a 40-byte header the position
      // is 54; an offset of 54 leaves no room, so default masks are used, while 66 leaves the 12
      // bytes they need. If the offset is unusable, the masks are taken to be present.
      const std::int64_t room = std::int64_t(h.dataOffset) - source->GetCurPos();
      const bool offsetUsable = room >= 0 && h.dataOffset <= std::uint32_t(source->GetFileSize());
      if (bitfields && (!offsetUsable || room >= 12)) {
        const PLBYTE* m = source->ReadNBytes(12);
        for (int i = 0; i < 3; ++i) h.masks[i] = Le32(m + 4 * i);
        masksRead = true;
      }
    }
    if (h.bitCount <= 8) {
      // m_Pal holds 256 entries, so a larger count would write past its end. A count of 0 stands
      // for the full table of the bit depth.
      if (h.clrUsed > 256) RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Too many palette entries.");
      paletteEntries = h.clrUsed != 0 ? int(h.clrUsed) : 1 << h.bitCount;
    }
  }
  if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 &&
      h.bitCount != 32)
    RaiseError(PL_ERR_BAD_HEADER, "Decoding bmp: Illegal bpp value.");
  if (h.compression > 3 || (h.compression == 3 && h.bitCount != 16 && h.bitCount != 32) ||
      ((h.compression == 1 || h.compression == 2) && h.bitCount > 8))
    RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Unsupported compression.");
  if (h.height < 0) {
    // The smallest int has no positive counterpart, so it must be refused before the sign is
    // changed.
    if (h.height == INT_MIN) RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Illegal image size.");
    h.topDown = true;
    h.height = -h.height;
  }
  if (h.width < 1 || h.height < 1) RaiseError(PL_ERR_BAD_HEADER, "Bitmap decoder: Illegal image size.");
  if (h.compression == 3 && !masksRead) {
    // Without masks: 5:5:5, or one byte a colour.
    const bool wide = h.bitCount == 32;
    h.masks = {wide ? 0xFF0000u : 0x7C00u, wide ? 0xFF00u : 0x03E0u, wide ? 0xFFu : 0x1Fu, 0};
  }

  // Indices beyond a short colour table then show as opaque black rather than as leftovers from an
  // earlier file.
  m_Pal.fill(PLPixel32(0, 0, 0, 255));
  if (paletteEntries > 0) {
    // Entries are stored blue, green, red. The fourth byte of the longer form is skipped and alpha
    // set to 255.
    const PLBYTE* p = source->ReadNBytes(paletteEntries * entryBytes);
    for (int i = 0; i < paletteEntries; ++i)
      m_Pal[std::size_t(i)] = PLPixel32(p[i * entryBytes + 2], p[i * entryBytes + 1], p[i * entryBytes], 255);
  }
  // The pixels start at the file header's offset; an offset inside the headers is not followed.
  // Without one, a colour table of more than 8-bit files (colours used) stands before them.
  const int headersEnd = 14 * (arrays + 1) + int(std::min<std::uint32_t>(h.headerSize, INT_MAX / 2));
  if (h.dataOffset >= std::uint32_t(headersEnd) && h.dataOffset <= std::uint32_t(source->GetFileSize()))
    source->Seek(int(h.dataOffset), 0);
  else if (h.bitCount > 8)
    source->ReadNBytes(int(std::min<std::uint32_t>(h.clrUsed, 256)) * entryBytes);

  // The header's size must be backed by the data before a bitmap is made for it.
  const std::int64_t pixels = std::int64_t(h.width) * h.height;
  if (h.compression == 1 || h.compression == 2) {
    // A run of two bytes gives at most 255 pixels.
    if (pixels > (std::int64_t(source->GetBytesLeft()) + 2) * 128) PLDataSource::RaiseEndOfFile();
  } else {
    // Rows are padded to whole DWORDs: 10 pixels at 24 bits take 30 bytes and occupy 32. Dividing
    // the remaining bytes by the height avoids a large product; the height is known to be at least
    // 1 here.
    const std::int64_t row = ((std::int64_t(h.width) * h.bitCount + 31) / 32) * 4;
    if (row > source->GetBytesLeft() / h.height) PLDataSource::RaiseEndOfFile();
  }

  // DecodePixels depends on this choice: it writes one byte a pixel for up to 8 bits and four
  // bytes above that.
  const PLPixelFormat& pf = h.bitCount == 32   ? PLPixelFormat::A8B8G8R8
                            : h.bitCount >= 16 ? PLPixelFormat::X8B8G8R8
                                               : PLPixelFormat::I8;
  SetDescription(h.width, h.height, PLPoint{Resolution(h.xPelsPerMeter), Resolution(h.yPelsPerMeter)}, pf);
  // Stored after the last check, so an Open that throws leaves the previous header in place.
  m_Header = h;
  m_HaveHeader = true;
}

PLBYTE** PLBmpDecoder::TargetLine(PLBmp* bmp, int fileLine) const {
  const int y = m_Header.topDown ? fileLine : m_Header.height - 1 - fileLine;
  return &bmp->GetLineArray()[y];
}

// The bitmap must have the size and pixel layout that Open announced, since the loops take their
// bounds from the header and not from the target.
void PLBmpDecoder::DecodePixels(PLBmp* bmp) {
  const Header& h = m_Header;
  PLDataSource* src = m_pDataSrc;
  if (bmp->GetBitsPerPixel() == 8) bmp->SetPalette(m_Pal.data());
  if (h.compression == 1 || h.compression == 2) {
    DecodeRLE(bmp, h.bitCount == 4);
    return;
  }
  const int rowBytes = int(((std::int64_t(h.width) * h.bitCount + 31) / 32) * 4);
  const BmpColourMasks masks(h.masks);
  for (int line = 0; line < h.height; ++line) {
    const PLBYTE* in = src->ReadNBytes(rowBytes);
    PLBYTE* out = *TargetLine(bmp, line);
    switch (h.bitCount) {
      case 1:
        // The highest bit is the leftmost pixel; with 4 bits below, the upper half of the byte
        // comes first.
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
        if (h.compression == 3) {
          for (int x = 0; x < h.width; ++x) px[x] = masks.Pixel(unsigned(in[2 * x] | (in[2 * x + 1] << 8)));
          break;
        }
        for (int x = 0; x < h.width; ++x) {
          const unsigned w = unsigned(in[2 * x] | (in[2 * x + 1] << 8));
          // Moves each 5-bit channel straight to the top of its byte: 0x7FFF gives 248 in all
          // three.
          px[x] = PLPixel32(PLBYTE((w >> 7) & 0xF8), PLBYTE((w >> 2) & 0xF8), PLBYTE((w & 0x1F) << 3), 255);
        }
        break;
      }
      case 24: {
        PLPixel32* px = reinterpret_cast<PLPixel32*>(out);
        for (int x = 0; x < h.width; ++x) px[x] = PLPixel32(in[3 * x + 2], in[3 * x + 1], in[3 * x], 255);
        break;
      }
      case 32:
        if (h.compression == 3) {
          PLPixel32* px = reinterpret_cast<PLPixel32*>(out);
          for (int x = 0; x < h.width; ++x) px[x] = masks.Pixel(Le32(in + 4 * x));
          break;
        }
        // Without masks the file's bytes are taken as they stand, so its fourth byte ends up as
        // the pixel's alpha.
        std::memcpy(out, in, std::size_t(h.width) * 4);
        break;
      default:
        RaiseError(PL_ERR_BAD_HEADER, "Decoding bmp: Illegal bpp value.");
    }
  }
}

// Collects one line of indices in buffer and writes it out when an end code arrives. A nonzero
// count repeats the value; a count of 0 makes the value an escape code or the length of a literal
// run.
void PLBmpDecoder::DecodeRLE(PLBmp* bmp, bool fourBits) {
  const Header& h = m_Header;
  PLDataSource* src = m_pDataSrc;
  std::vector<PLBYTE> buffer(std::size_t(h.width), 0);
  int x = 0;
  int line = 0;
  const auto put = [&](PLBYTE v) {
    // Pixels beyond the width are dropped but still counted, so an overlong run cannot write
    // outside the buffer or spill into the next line.
    if (x < h.width) buffer[std::size_t(x)] = v;
    ++x;
  };
  const auto endLine = [&] {
    std::memcpy(*TargetLine(bmp, line), buffer.data(), buffer.size());
    // Resetting the buffer makes the part of a line that the data leaves out index 0.
    std::fill(buffer.begin(), buffer.end(), 0);
    x = 0;
    ++line;
  };
  // Stops after the last line even if no end-of-bitmap code follows, which also keeps endLine
  // within the bitmap.
  while (line < h.height) {
    const PLBYTE count = src->ReadByte();
    const PLBYTE value = src->ReadByte();
    if (count > 0) {
      // With 4 bits the two halves of the value alternate, upper first: count 3 and value 0x12
      // give 1, 2, 1.
      for (int i = 0; i < count; ++i) put(fourBits ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    switch (value) {
      case 0:
        endLine();
        break;
      case 1:
        // Writes the line begun so far; lines after it keep what the bitmap already held.
        endLine();
        return;
      case 2:
        RaiseError(PL_ERR_CODEC, "Encountered delta escape.");
      default: {
        const int bytes = fourBits ? (value + 1) / 2 : value;
        const PLBYTE* in = src->ReadNBytes(bytes);
        for (int i = 0; i < value; ++i) put(fourBits ? ((i & 1) ? (in[i / 2] & 0x0F) : (in[i / 2] >> 4)) : in[i]);
        // Literal runs are padded to an even number of bytes: 5 pixels of 4 bits take 3 bytes and
        // one more to skip. Without this the next code would be read one byte too early.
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
