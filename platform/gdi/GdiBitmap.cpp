/*
 * Creates bitmaps, owns their pixel memory and describes them to callers. Both creation functions
 * go through NewBitmap, which checks size and depth and works out the row stride; CreateDIBSection
 * then adds a colour table for palette depths. The destructor gives the pixels back.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/gdi/Gdi.h"
#include "platform/memory/PixelMemory.h"

// The size is worked out again from stride and height, so neither may change after allocation.
GdiBitmap::~GdiBitmap() { FreePixelMemory(bits, std::size_t(stride) * std::size_t(height)); }

namespace {

HBITMAP NewBitmap(int width, int height, int bitCount) {
  if (width < 1 || height < 1) return nullptr;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return nullptr;
  // Rows are padded to 32 bits: 3 pixels of 24 bits are 72 bits, which round up to 12 bytes.
  const std::int64_t stride = ((std::int64_t(width) * bitCount + 31) / 32) * 4;
  const std::int64_t total = stride * height;
  if (total >= (std::int64_t(1) << 31)) return nullptr;  // strides and offsets stay within int
  auto* b = new (std::nothrow) GdiBitmap;
  if (!b) return nullptr;
  b->bits = static_cast<BYTE*>(AllocatePixelMemory(std::size_t(total)));
  if (!b->bits) {
    delete b;
    return nullptr;
  }
  b->width = width;
  b->height = height;
  b->bitCount = bitCount;
  b->stride = int(stride);
  return b;
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* bmi, UINT, void** bits, void*, DWORD) {
  if (bits) *bits = nullptr;
  if (!bmi || bmi->bmiHeader.biCompression != BI_RGB) return nullptr;
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biHeight == INT32_MIN) return nullptr;
  HBITMAP b = NewBitmap(h.biWidth, height, h.biBitCount);
  if (!b) return nullptr;
  if (h.biBitCount <= 8) {
    // A count of 0 means a full table, and a larger count is cut to what the depth can index.
    DWORD n = h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount);
    if (n > (1u << h.biBitCount)) n = 1u << h.biBitCount;
    // The table has full size even when fewer colours are given, so every pixel value finds an
    // entry; the rest stay black.
    b->colours.assign(std::size_t(1) << h.biBitCount, RGBQUAD{});
    std::memcpy(b->colours.data(), bmi->bmiColors, n * sizeof(RGBQUAD));
  }
  if (bits) *bits = b->bits;
  return b;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) { return NewBitmap(width, height, 32); }

void GdiAttachColourTable(HBITMAP bitmap, const RGBQUAD* table, int n) {
  if (!bitmap) return;
  bitmap->attachedColours = table;
  // A null table detaches the old one, and the bitmap's own colours count again.
  bitmap->attachedCount = table ? n : 0;
}

int GetObject(HGDIOBJ obj, int size, void* out) {
  auto* b = dynamic_cast<GdiBitmap*>(obj);
  if (!b || !out || size < int(sizeof(BITMAP))) return 0;
  auto* bm = static_cast<BITMAP*>(out);
  bm->bmType = 0;
  bm->bmWidth = b->width;
  bm->bmHeight = b->height;
  bm->bmWidthBytes = b->stride;
  bm->bmPlanes = 1;
  bm->bmBitsPixel = WORD(b->bitCount);
  bm->bmBits = b->bits;
  return int(sizeof(BITMAP));
}
