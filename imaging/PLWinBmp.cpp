/*
 * Keeps header, palette and pixels in one heap block, so the same pointer serves as the BITMAPINFO
 * for drawing calls and as the source of a packed copy. Both ways of filling it, AllocateBits and
 * CreateFromPackedDIB, check the size, allocate, let AttachBitmapInfo set the inner pointers and
 * then initialise the base layout. Lines are stored bottom-up; the line array and the source
 * rectangles of the drawing methods convert from top-down coordinates.
 */
#include "imaging/PLWinBmp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool WindowsBitCount(int bits) { return bits == 1 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Four bytes per colour: 8 bytes at 1 bit, 1024 at 8 bits, none from 16 bits up. AttachBitmapInfo
// uses the same limit of 15, and the two must agree or the palette and pixels would overlap.
std::int64_t PaletteBytes(int bitCount) { return bitCount <= 15 ? 4 * (std::int64_t(1) << bitCount) : 0; }

}  // namespace

// A default object already owns a small valid block, so drawing and copying need no special case
// for it.
PLWinBmp::PLWinBmp() { Create(16, 16, PLPixelFormat::I8); }

PLWinBmp::~PLWinBmp() { PLWinBmp::FreeMembers(); }

const PLPixelFormat& PLWinBmp::PixelLayoutForBitCount(int bitCount) const {
  switch (bitCount) {
    case 1: return PLPixelFormat::L1;
    case 8: return PLPixelFormat::I8;
    case 16: return PLPixelFormat::B5G5R5X1;
    case 24: return PLPixelFormat::B8G8R8;
    case 32: return PLPixelFormat::X8B8G8R8;
    default: return PLPixelFormat::DONTCARE;
  }
}

std::int64_t PLWinBmp::WinBytesPerLine(int width, int bitCount) {
  const std::int64_t n = PlainBytesPerLine(width, bitCount);
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 15 bytes become 16, and
  // 16 stay 16.
  return (n + 3) & ~std::int64_t(3);
}

int PLWinBmp::GetBytesPerLine() const { return int(WinBytesPerLine(GetWidth(), GetBitsPerPixel())); }

std::int64_t PLWinBmp::GetMemoryUsed() const {
  return 40 + PaletteBytes(GetBitsPerPixel()) + BitsSize() + std::int64_t(sizeof(*this));
}

// The sum is formed in 64 bits, so a large height times line length is compared with the limit
// before it can wrap. The palette size is returned because callers need it to lay out the block.
std::int64_t PLWinBmp::CheckWinSize(int width, int height, const PLPixelFormat& pf) {
  CheckSize(width, height, pf);
  const int bits = pf.GetBitsPerPixel();
  if (!WindowsBitCount(bits)) throw PLTextException(PL_ERR_CODEC, "Unsupported number of bits per pixel");
  const std::int64_t palette = PaletteBytes(bits);
  const std::int64_t lines = std::int64_t(height) * WinBytesPerLine(width, bits);
  if (40 + palette + lines > kMaxBitmapBytes) throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
  return palette;
}

void PLWinBmp::FillHeader(BITMAPINFOHEADER* h, int width, int height, int bitCount, bool coloursUsed) {
  *h = BITMAPINFOHEADER{};
  h->biSize = 40;
  h->biWidth = width;
  // A positive height marks the lines as bottom-up, which BuildLineArray depends on.
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = WORD(bitCount);
  h->biCompression = BI_RGB;
  // Zero in these fields means the full number of colours for the depth; with `coloursUsed` an
  // 8-bit header says 256 outright.
  if (coloursUsed && bitCount <= 8) h->biClrUsed = h->biClrImportant = DWORD(1) << bitCount;
}

void PLWinBmp::AllocateBits(int width, int height, const PLPixelFormat& pf) {
  const std::int64_t palette = CheckWinSize(width, height, pf);
  const std::int64_t total = 40 + palette + std::int64_t(height) * WinBytesPerLine(width, pf.GetBitsPerPixel());
  // calloc leaves the palette and pixels zeroed.
  m_pBMI = static_cast<BITMAPINFOHEADER*>(std::calloc(std::size_t(total), 1));
  if (!m_pBMI) throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory creating bitmap");
  // The header has to be filled before AttachBitmapInfo, which reads the bit count from it.
  FillHeader(m_pBMI, width, height, pf.GetBitsPerPixel(), false);
  AttachBitmapInfo();
  InitLayoutOrFree(width, height, pf);
}

void PLWinBmp::AttachBitmapInfo() {
  auto* block = reinterpret_cast<PLBYTE*>(m_pBMI);
  // At 8 bits the palette starts at byte 40 and the pixels at byte 1064; at 24 bits there is no
  // palette and the pixels start at byte 40.
  m_pClrTab = m_pBMI->biBitCount <= 15 ? reinterpret_cast<PLPixel32*>(block + 40) : nullptr;
  m_pBits = block + 40 + PaletteBytes(m_pBMI->biBitCount);
}

void PLWinBmp::BuildLineArray() {
  AllocateLineArray(GetHeight());
  const std::int64_t bpl = GetBytesPerLine();
  for (int y = 0; y < GetHeight(); ++y) m_pLineArray[y] = m_pBits + std::int64_t(GetHeight() - 1 - y) * bpl;
}

void PLWinBmp::FreeMembers() {
  // This one call releases header, palette and pixels, since the other two pointers only point
  // into the block and must never be freed themselves.
  std::free(m_pBMI);
  m_pBMI = nullptr;
  m_pBits = nullptr;
  m_pClrTab = nullptr;
  FreeLineArray();
}

const BITMAPINFOHEADER* PLWinBmp::CheckPackedDIB(const PLBYTE* dib, std::size_t size,
                                                 std::int64_t* paletteBytes) const {
  // The buffer must hold a whole header before any of its fields is read.
  if (!dib || size < sizeof(BITMAPINFOHEADER))
    throw PLTextException(PL_ERR_END_OF_DATA, "End of file reached while decoding");
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
  const PLPixelFormat& pf = PixelLayoutForBitCount(h->biBitCount);
  // A negative height would mean top-down lines, which this class does not store, so it is
  // refused.
  if (h->biSize != 40 || h->biCompression != BI_RGB || h->biPlanes != 1 || pf == PLPixelFormat::DONTCARE ||
      h->biHeight < 0)
    throw PLTextException(PL_ERR_BAD_HEADER, "Unsupported packed DIB");
  *paletteBytes = CheckWinSize(h->biWidth, h->biHeight, pf);
  const std::int64_t total =
      40 + *paletteBytes + std::int64_t(h->biHeight) * WinBytesPerLine(h->biWidth, h->biBitCount);
  // The full palette for the depth is counted whatever biClrUsed says. Bytes beyond the total are
  // accepted and ignored.
  if (std::int64_t(size) < total) throw PLTextException(PL_ERR_END_OF_DATA, "End of file reached while decoding");
  return h;
}

void PLWinBmp::CreateFromPackedDIB(const PLBYTE* dib, std::size_t size) {
  std::int64_t palette = 0;
  // Validation comes before Release, so a refused DIB leaves the current bitmap untouched. Running
  // out of memory later does not, because the old block is gone by then.
  const BITMAPINFOHEADER* h = CheckPackedDIB(dib, size, &palette);
  const int width = h->biWidth, height = h->biHeight;
  const PLPixelFormat& pf = PixelLayoutForBitCount(h->biBitCount);
  const std::size_t total = std::size_t(40 + palette + std::int64_t(height) * WinBytesPerLine(width, h->biBitCount));
  // The colours are set aside and copied back last, so they are what remains even if initialising
  // the layout writes to the colour table.
  std::vector<PLBYTE> savedPalette(dib + 40, dib + 40 + palette);
  Release();
  m_pBMI = static_cast<BITMAPINFOHEADER*>(std::malloc(total));
  if (!m_pBMI) throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory creating bitmap");
  std::memcpy(m_pBMI, dib, total);
  AttachBitmapInfo();
  InitLayoutOrFree(width, height, pf);
  if (palette) std::memcpy(m_pClrTab, savedPalette.data(), savedPalette.size());
}

void PLWinBmp::LoadBitmapResource(HMODULE module, int id) {
  std::vector<PLBYTE> dib;
  if (!GdiLoadBitmapResource(module, id, &dib))
    throw PLTextException(PL_ERR_OPEN_FAILED, "Opening " + GdiBitmapResourcePath(module, id) + " failed");
  // A resource may carry fewer colours than its depth allows; ours hold them all.
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), sizeof h);
  if (h.biBitCount <= 8 && h.biClrUsed != 0 && h.biClrUsed < (DWORD(1) << h.biBitCount)) {
    const std::size_t given = 4 * std::size_t(h.biClrUsed), full = std::size_t(4) << h.biBitCount;
    // Zero entries are inserted between the given colours and the pixels. An 8-bit image with 16
    // colours has 64 palette bytes, so 960 are added at offset 104 and the pixels move to 1064,
    // where CreateFromPackedDIB expects them.
    dib.insert(dib.begin() + std::ptrdiff_t(40 + given), full - given, 0);
    h.biClrUsed = 0;
    // The insertion may have moved the vector's storage, so the header is written back through a
    // fresh pointer.
    std::memcpy(dib.data(), &h, sizeof h);
  }
  CreateFromPackedDIB(dib.data(), dib.size());
}

std::vector<PLBYTE> PLWinBmp::CreatePackedDIBCopy() const {
  // An object made with NoStorage may have no block yet; it yields an empty vector.
  if (!m_pBMI) return {};
  const std::size_t n = std::size_t(40 + PaletteBytes(GetBitsPerPixel()) + BitsSize());
  const auto* block = reinterpret_cast<const PLBYTE*>(m_pBMI);
  try {
    return std::vector<PLBYTE>(block, block + n);
  } catch (const std::bad_alloc&) {
    throw PLTextException(PL_ERR_NO_MEMORY, "Can't allocate global memory block");
  }
}

int PLWinBmp::DrawAt(HDC dc, int x, int y, DWORD rop) {
  return StretchDIBits(dc, x, y, GetWidth(), GetHeight(), 0, 0, GetWidth(), GetHeight(), m_pBits,
                       reinterpret_cast<const BITMAPINFO*>(m_pBMI), DIB_RGB_COLORS, rop);
}

int PLWinBmp::StretchDraw(HDC dc, int x, int y, int width, int height, DWORD rop) {
  return StretchDIBits(dc, x, y, width, height, 0, 0, GetWidth(), GetHeight(), m_pBits,
                       reinterpret_cast<const BITMAPINFO*>(m_pBMI), DIB_RGB_COLORS, rop);
}

bool PLWinBmp::ScaledSize(int size, double factor, int* scaled) {
  // The fraction is dropped, so 101 at factor 0.5 gives 50. The range is checked on the double
  // because converting an oversized value to int is undefined.
  const double v = size * factor;
  // NaN fails both comparisons.
  if (!(v >= 0.0 && v <= double(INT32_MAX))) return false;
  *scaled = int(v);
  return true;
}

bool PLWinBmp::Span(int from, int to, int* span) {
  // Widened first, since the difference of two ints may need 33 bits. Negative spans pass.
  const std::int64_t v = std::int64_t(to) - from;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *span = int(v);
  return true;
}

int PLWinBmp::StretchDrawByFactor(HDC dc, int x, int y, double factor, DWORD rop) {
  int width = 0, height = 0;
  // Both sizes must fit before anything is drawn; otherwise the result is 0, as for a draw that
  // copied no lines.
  if (!ScaledSize(GetWidth(), factor, &width) || !ScaledSize(GetHeight(), factor, &height)) return 0;
  return StretchDraw(dc, x, y, width, height, rop);
}

int PLWinBmp::DrawSourceRect(HDC dc, int x, int y, int left, int top, int right, int bottom) {
  int width = 0, height = 0, fromBottom = 0;
  // The source origin of a bottom-up DIB is its lower left corner. For a bitmap 100 high, the rows
  // from 10 to 30 give a height of 20 and a start of 70.
  if (!Span(left, right, &width) || !Span(top, bottom, &height) || !Span(bottom, GetHeight(), &fromBottom)) return 0;
  return SetDIBitsToDevice(dc, x, y, DWORD(width), DWORD(height), left, fromBottom, 0,
                           UINT(GetHeight()), m_pBits, reinterpret_cast<const BITMAPINFO*>(m_pBMI), DIB_RGB_COLORS);
}

int PLWinBmp::StretchDrawRect(HDC dc, int dleft, int dtop, int dright, int dbottom, int sleft, int stop, int sright,
                              int sbottom, DWORD rop) {
  int dw = 0, dh = 0, sw = 0, sh = 0, fromBottom = 0;
  // Only the source rectangle is flipped, as the destination is in device coordinates. Spans keep
  // their sign, and StretchDIBits mirrors the image when source and destination signs differ.
  if (!Span(dleft, dright, &dw) || !Span(dtop, dbottom, &dh) || !Span(sleft, sright, &sw) || !Span(stop, sbottom, &sh) ||
      !Span(sbottom, GetHeight(), &fromBottom))
    return 0;
  return StretchDIBits(dc, dleft, dtop, dw, dh, sleft, fromBottom, sw, sh, m_pBits, reinterpret_cast<const BITMAPINFO*>(m_pBMI), DIB_RGB_COLORS, rop);
}
