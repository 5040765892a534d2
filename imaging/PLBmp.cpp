/*
 * Implements what bitmaps have in common whatever memory holds their pixels: size checks,
 * creation, copying between pixel formats and palette handling. Derived kinds supply AllocateBits,
 * BuildLineArray and FreeMembers; the code here reaches pixels through m_pLineArray. Create
 * releases the old storage, has new storage allocated and may fill it from raw rows. CopyInFormat
 * decides whether memory can be kept and then leaves the pixels to CopyPixelsFrom, which copies
 * equal formats directly, finds a palette for 8-bit targets and takes other targets line by line
 * through 32-bit colours.
 */
#include "imaging/PLBmp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLFilter.h"
#include "imaging/PLFilterQuantize.h"

namespace {

// How 16-bit pixels of a format are read and written.
enum class Layout16 { Rgb565, Rgb555, Grey };

// Grey is tested first, then five green bits tell 5:5:5 from 5:6:5. Anything else answers Rgb565,
// so a call for a format that is not 16 bits wide is harmless as long as the result goes unused.
Layout16 Layout16Of(const PLPixelFormat& pf) {
  if (pf.GetMask(PLPixelFormat::L) != 0) return Layout16::Grey;
  if (pf.GetChannelBits(PLPixelFormat::G) == 5) return Layout16::Rgb555;
  return Layout16::Rgb565;
}

// Narrow channels are shifted up without filling the low bits: a 5-bit 31 becomes 248, not 255.
// Pack16 shifts the same bits down again, so a 16-bit colour survives the round trip unchanged.
PLPixel32 Expand16(std::uint16_t w, Layout16 layout) {
  switch (layout) {
    case Layout16::Rgb555:
      return PLPixel32(PLBYTE(((w >> 10) & 0x1f) << 3), PLBYTE(((w >> 5) & 0x1f) << 3), PLBYTE((w & 0x1f) << 3));
    case Layout16::Grey: {
      const PLBYTE v = PLBYTE(w >> 8);
      return PLPixel32(v, v, v);
    }
    case Layout16::Rgb565:
    default:
      return PLPixel32(PLBYTE((w >> 11) << 3), PLBYTE(((w >> 5) & 0x3f) << 2), PLBYTE((w & 0x1f) << 3));
  }
}

std::uint16_t Pack16(const PLPixel32& p, Layout16 layout) {
  switch (layout) {
    case Layout16::Rgb555:
      return std::uint16_t(((p.r >> 3) << 10) | ((p.g >> 3) << 5) | (p.b >> 3));
    case Layout16::Grey: {
      // The weights add up to 256, so white stays 255 after the shift. Multiplying by 257 repeats
      // the byte in both halves (255 gives 65535), and Expand16 gets it back from the upper half.
      const unsigned v = (p.r * 77u + p.g * 150u + p.b * 29u) >> 8;
      return std::uint16_t(v * 257u);
    }
    case Layout16::Rgb565:
    default:
      return std::uint16_t(((p.r >> 3) << 11) | ((p.g >> 2) << 5) | (p.b >> 3));
  }
}

// Reads `count` pixels of a line of `src` as colours.
void ReadLine(const PLBmp& src, const PLBYTE* line, int count, PLPixel32* out) {
  const PLPixel32* pal = src.GetPalette();
  switch (src.GetBitsPerPixel()) {
    case 1: {
      // Without a palette a clear bit is white and a set bit black, the same meaning
      // CopyPixelsFrom gives a 1-bit target. The leftmost pixel is the highest bit of its byte.
      const PLPixel32 zero = pal ? pal[0] : PLPixel32(255, 255, 255);
      const PLPixel32 one = pal ? pal[1] : PLPixel32(0, 0, 0);
      for (int x = 0; x < count; ++x) out[x] = (line[x >> 3] & (0x80 >> (x & 7))) ? one : zero;
      break;
    }
    case 8:
      for (int x = 0; x < count; ++x) out[x] = pal ? pal[line[x]] : PLPixel32(line[x], line[x], line[x]);
      break;
    case 16: {
      const Layout16 layout = Layout16Of(src.GetPixelFormat());
      for (int x = 0; x < count; ++x) out[x] = Expand16(std::uint16_t(line[2 * x] | (line[2 * x + 1] << 8)), layout);
      break;
    }
    case 24:
      for (int x = 0; x < count; ++x) out[x] = PLPixel32(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
      break;
    case 32:
      // Needs PLPixel32 to have the byte order of a 32-bit line; the fourth byte comes along as it
      // is.
      std::memcpy(out, line, std::size_t(count) * 4);
      break;
    default:
      std::fill(out, out + count, PLPixel32(0, 0, 0));
      break;
  }
}

}  // namespace

PLBmp::PLBmp() = default;

// Frees just the line array: from a base destructor a virtual call no longer reaches a derived
// FreeMembers, so a derived class must free its own storage in its own destructor.
PLBmp::~PLBmp() { FreeLineArray(); }

const PLPixelFormat& PLBmpBase::PixelLayoutForBitCount(int) const { return PLPixelFormat::DONTCARE; }

void PLBmpBase::InitLayout(int width, int height, const PLPixelFormat& pf) {
  m_Size = PLPoint{width, height};
  m_Resolution = PLPoint();
  // Must come before SetGreyPalette, which learns the number of entries from m_pf.
  m_pf = pf;
  if (pf.GetBitsPerPixel() <= 8) SetGreyPalette();
}

void PLBmp::CheckSize(int width, int height, const PLPixelFormat& pf) {
  if (width < 1 || height < 1) throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
  const int bits = pf.GetBitsPerPixel();
  if (bits < 1) throw PLTextException(PL_ERR_CODEC, "Unsupported number of bits per pixel");
  // Every factor is bounded before it is multiplied: a line (rounded to
  // whole DWORDs, as Windows bitmaps keep it) plus its entry in the line
  // array, times the height, must stay within the limit.
  const std::int64_t perLine = ((PlainBytesPerLine(width, bits) + 3) & ~std::int64_t(3)) + std::int64_t(sizeof(PLBYTE*));
  // Dividing the limit avoids a product that could overflow. With 8-byte pointers, a line of 10
  // pixels at 24 bits takes 30 bytes, rounded to 32, plus 8, so at most 26843545 lines pass.
  if (perLine > kMaxBitmapBytes || height > kMaxBitmapBytes / perLine)
    throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
}

// Rounds up to whole bytes but adds no DWORD padding: 10 pixels of 1 bit take 2 bytes. Widening
// before the multiplication keeps large widths from overflowing.
std::int64_t PLBmp::PlainBytesPerLine(int width, int bitsPerPixel) {
  return (std::int64_t(width) * bitsPerPixel + 7) / 8;
}

// The entries are left unset; they must be filled before a line is used. The height has to be
// positive, as it is cast to an unsigned size.
void PLBmp::AllocateLineArray(int height) {
  FreeLineArray();
  m_pLineArray = new (std::nothrow) PLBYTE*[std::size_t(height)];
  if (!m_pLineArray) throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory creating bitmap");
}

void PLBmp::FreeLineArray() {
  delete[] m_pLineArray;
  // The null marks a bitmap without lines, which CopyPixelsFrom tests for, and makes a second call
  // harmless.
  m_pLineArray = nullptr;
}

void PLBmp::InitLayout(int width, int height, const PLPixelFormat& pf) {
  PLBmpBase::InitLayout(width, height, pf);
  // Comes after the base call so that size and format are already in place when the lines are laid
  // out.
  BuildLineArray();
}

void PLBmp::InitLayoutOrFree(int width, int height, const PLPixelFormat& pf) {
  try {
    InitLayout(width, height, pf);
  } catch (...) {
    Release();
    throw;
  }
}

void PLBmp::Release() {
  FreeMembers();
  m_Size = PLPoint();
  m_Resolution = PLPoint();
  m_pf = PLPixelFormat::DONTCARE;
}

// Neither pf nor data may belong to this bitmap: Release resets m_pf and frees the pixels before
// they are read. CopyInFormat takes its own copy of the format for this reason.
void PLBmp::Create(int width, int height, const PLPixelFormat& pf, const PLBYTE* data, int stride,
                   PLPoint resolution) {
  Release();
  AllocateBits(width, height, pf);
  // Set after the allocation, because InitLayout clears the resolution.
  m_Resolution = resolution;
  if (data) {
    const std::int64_t rowBytes = PlainBytesPerLine(width, pf.GetBitsPerPixel());
    // A stride of 0 means rows packed without padding, so 10 pixels at 24 bits advance by 30
    // bytes. The step is signed: with a negative stride, data points at the top line and later
    // lines lie before it.
    const std::int64_t step = stride ? stride : rowBytes;
    for (int y = 0; y < height; ++y) std::memcpy(m_pLineArray[y], data + y * step, std::size_t(rowBytes));
  }
}

void PLBmp::CreateFromDecoder(const PLBmpInfo& decoder) {
  // Takes over the description alone; with null data no pixels are written here.
  Create(decoder.GetWidth(), decoder.GetHeight(), decoder.GetPixelFormat(), nullptr, 0, decoder.GetResolution());
}

void PLBmp::Clear() { Release(); }

void PLBmp::AssignFrom(const PLBmp& other) {
  if (&other == this) return;
  CopyInFormat(other, PLPixelFormat::DONTCARE);
}

void PLBmp::CopyInFormat(const PLBmp& other, const PLPixelFormat& requested) {
  const PLPixelFormat pf = requested;  // may alias this bitmap's own format
  if (pf == PLPixelFormat::DONTCARE || pf == other.GetPixelFormat()) {
    if (&other == this) return;
    // A bitmap that takes a copy of each new image at the same size keeps
    // its memory: fresh memory costs more to touch than the copy itself.
    // Formats with a palette or with pixels smaller than a byte start afresh.
    const bool reuse = m_pLineArray && GetPixelFormat() == other.GetPixelFormat() && GetBitsPerPixel() > 8 &&
                       GetWidth() == other.GetWidth() && GetHeight() == other.GetHeight();
    if (!reuse) {
      Release();
      AllocateBits(other.GetWidth(), other.GetHeight(), other.GetPixelFormat());
    }
    // Needed here because CopyPixelsFrom copies bare indices when the formats match and leaves the
    // palette alone.
    if (GetBitsPerPixel() <= 8 && other.GetPalette()) SetPalette(other.GetPalette());
  } else {
    if (&other == this) {
      // Converting in place needs the old pixels: go through a copy.
      PLAnyBmp tmp;
      tmp.CopyInFormat(other);
      // The source is now a different object, so this second call takes the Create path and cannot
      // recurse further.
      CopyInFormat(tmp, pf);
      return;
    }
    Create(other.GetWidth(), other.GetHeight(), pf);
  }
  CopyPixelsFrom(other);
  // Set last, since Create resets the resolution and a reused bitmap would otherwise keep its old
  // one.
  m_Resolution = other.GetResolution();
}

// Works on the top left area both bitmaps share; target lines and columns outside it are not
// converted. With equal formats the palette is not copied, so the caller has to see to it.
void PLBmp::CopyPixelsFrom(const PLBmp& other) {
  if (&other == this || !m_pLineArray || !other.m_pLineArray) return;
  const int lines = std::min(GetHeight(), other.GetHeight());
  const int count = std::min(GetWidth(), other.GetWidth());
  const int dstBits = GetBitsPerPixel();
  const int srcBits = other.GetBitsPerPixel();
  PLBYTE** dst = m_pLineArray;
  PLBYTE** src = other.m_pLineArray;

  if (GetPixelFormat() == other.GetPixelFormat()) {
    const std::size_t n = std::size_t(PlainBytesPerLine(count, dstBits));
    // A line below 8 bits per pixel may end inside a byte: the target's
    // pixels beyond it stay.
    const int usedBits = int((std::int64_t(count) * dstBits) % 8);
    // For 10 pixels of 1 bit, n is 2 and usedBits is 2, so tail is 0xC0: the last byte takes its
    // top two bits from the source and the other six from keep, which is read before memcpy
    // overwrites it.
    const PLBYTE tail = usedBits ? PLBYTE(0xff00 >> usedBits) : PLBYTE(0xff);
    for (int y = 0; y < lines; ++y) {
      const PLBYTE keep = dst[y][n - 1];
      std::memcpy(dst[y], src[y], n);
      dst[y][n - 1] = PLBYTE((src[y][n - 1] & tail) | (keep & ~tail));
    }
    return;
  }

  if (dstBits == 8) {
    if (srcBits == 1 || srcBits == 8) {
      // Indices carry over with the palette entries they refer to.
      const PLPixel32* pal = other.GetPalette();
      if (srcBits == 1) {
        const PLPixel32 e0 = pal ? pal[0] : PLPixel32(255, 255, 255);
        const PLPixel32 e1 = pal ? pal[1] : PLPixel32(0, 0, 0);
        // Just the two entries that the new indices 0 and 1 refer to are replaced; the rest of the
        // target's palette stays.
        SetPaletteEntry(0, e0.r, e0.g, e0.b, 255);
        SetPaletteEntry(1, e1.r, e1.g, e1.b, 255);
        for (int y = 0; y < lines; ++y)
          for (int x = 0; x < count; ++x) dst[y][x] = (src[y][x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
      } else {
        if (pal) SetPalette(pal);
        for (int y = 0; y < lines; ++y) std::memcpy(dst[y], src[y], std::size_t(count));
      }
      return;
    }
    const PLBmp* source32 = &other;
    PLAnyBmp expanded;
    // The quantiser is handed 32-bit pixels, so other depths are expanded first by a nested
    // CopyPixelsFrom that ends in the line loop below.
    if (srcBits != 32) {
      expanded.Create(other.GetWidth(), other.GetHeight(), PLPixelFormat::X8R8G8B8);
      expanded.CopyPixelsFrom(other);
      source32 = &expanded;
    }
    PLAnyBmp quantised;
    // The dither and palette modes are the target's, not the source's. The palette that comes out
    // replaces the target's, as the copied indices mean nothing without it.
    PLFilterQuantize(m_DitherPaletteType, m_DitherType).ApplyTo(source32, &quantised);
    SetPalette(quantised.GetPalette());
    PLBYTE** q = quantised.GetLineArray();
    for (int y = 0; y < lines; ++y) std::memcpy(dst[y], q[y], std::size_t(count));
    return;
  }

  std::vector<PLPixel32> row(std::size_t(count) + 1);
  if (dstBits == 1) {
    SetPaletteEntry(0, 255, 255, 255, 255);
    SetPaletteEntry(1, 0, 0, 0, 255);
  }
  const Layout16 layout = Layout16Of(GetPixelFormat());
  for (int y = 0; y < lines; ++y) {
    ReadLine(other, src[y], count, row.data());
    PLBYTE* d = dst[y];
    switch (dstBits) {
      case 1:
        // Cleared first because the loop can only set bits. A pixel turns black when all three
        // channels are below 128: (127,127,127) does, while (0,0,200) stays white.
        std::memset(d, 0, std::size_t(PlainBytesPerLine(count, 1)));
        for (int x = 0; x < count; ++x) {
          const PLPixel32& p = row[std::size_t(x)];
          if (p.r < 128 && p.g < 128 && p.b < 128) d[x >> 3] |= PLBYTE(0x80 >> (x & 7));
        }
        break;
      case 16:
        for (int x = 0; x < count; ++x) {
          const std::uint16_t w = Pack16(row[std::size_t(x)], layout);
          d[2 * x] = PLBYTE(w);
          d[2 * x + 1] = PLBYTE(w >> 8);
        }
        break;
      case 24:
        for (int x = 0; x < count; ++x) {
          d[3 * x] = row[std::size_t(x)].b;
          d[3 * x + 1] = row[std::size_t(x)].g;
          d[3 * x + 2] = row[std::size_t(x)].r;
        }
        break;
      case 32:
        // Colours from 16 and 24 bits carry no alpha of their own and are made opaque. Palette
        // colours and 32-bit pixels keep the fourth byte they came with.
        if (srcBits == 16 || srcBits == 24)
          for (int x = 0; x < count; ++x) row[std::size_t(x)].a = 255;
        std::memcpy(d, row.data(), std::size_t(count) * 4);
        break;
      default:
        break;  // formats without a pixel layout of their own (48 bits) are left alone
    }
  }
}

void PLBmp::ApplyFilter(const PLFilter& filter, PLIProgressNotification* progress) { filter.Apply(this, progress); }

int PLBmpBase::GetNumColors() const {
  if (!m_pClrTab || GetBitsPerPixel() > 8) return 0;
  return int(m_pf.GetNumColours());
}

// Reads as many entries as this bitmap has colours, so the array must be at least that long.
// Without a palette the call does nothing.
void PLBmp::SetPalette(const PLPixel32* entries) {
  const int n = GetNumColors();
  if (!entries || n == 0 || entries == m_pClrTab) return;
  std::memmove(m_pClrTab, entries, std::size_t(n) * sizeof(PLPixel32));
}

void PLBmp::SetPaletteEntry(PLBYTE index, PLBYTE r, PLBYTE g, PLBYTE b, PLBYTE a) {
  if (index >= GetNumColors()) return;
  m_pClrTab[index] = PLPixel32(r, g, b, a);
}

void PLBmpBase::SetGreyPalette() {
  const int n = GetNumColors();
  if (n < 2) return;
  // Spreads the greys from 0 to 255: 2 entries step by 255, 16 by 17 and 256 by 1. The check above
  // keeps the divisor from being 0.
  const int step = 255 / (n - 1);
  for (int i = 0; i < n; ++i) {
    const PLBYTE v = PLBYTE(i * step);
    m_pClrTab[i] = PLPixel32(v, v, v, 255);
  }
}

// Compares by the sum of the three channel differences, at most 765, so the first entry always
// replaces the starting value. On a tie the lowest index wins; without a palette the answer is 0.
// Alpha is ignored.
PLBYTE PLBmp::NearestPaletteEntry(std::uint32_t colour) const {
  const int b = int(colour & 0xff), g = int((colour >> 8) & 0xff), r = int((colour >> 16) & 0xff);
  int best = 100000;
  int bestIndex = 0;
  const int n = GetNumColors();
  for (int i = 0; i < n; ++i) {
    const PLPixel32& e = m_pClrTab[i];
    const int d = std::abs(e.b - b) + std::abs(e.g - g) + std::abs(e.r - r);
    if (d < best) {
      best = d;
      bestIndex = i;
    }
  }
  return PLBYTE(bestIndex);
}

// The fourth bytes are filled only when alpha goes from off to on, so that unused bytes don't turn
// into transparency and existing alpha is not overwritten. The test must therefore precede the
// change of m_pf. Switching off leaves the bytes alone.
void PLBmp::SetHasAlpha(bool on) {
  // The fourth byte exists only in 32-bit pixels.
  if (on && !m_pf.HasAlpha() && GetBitsPerPixel() == 32 && m_pLineArray) {
    for (int y = 0; y < GetHeight(); ++y) {
      PLBYTE* line = m_pLineArray[y];
      for (int x = 0; x < GetWidth(); ++x) line[4 * x + 3] = 255;
    }
  }
  m_pf = m_pf.UseAlpha(on);
}
