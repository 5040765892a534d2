/*
 * Keeps a bitmap's lines in one pixel block and its palette in a separate heap array. AllocateBits
 * makes both and then has the layout set up, BuildLineArray points the line table into the block,
 * and FreeMembers releases it all and nulls the pointers.
 */
#include "imaging/PLAnyBmp.h"

#include <cstdlib>
#include <new>

#include "platform/memory/PixelMemory.h"

PLAnyBmp::PLAnyBmp() { Create(16, 16, PLPixelFormat::I8); }

// Delegating first makes a complete 16 by 16 bitmap, so the destructor still runs if AssignFrom
// throws.
PLAnyBmp::PLAnyBmp(const PLAnyBmp& other) : PLAnyBmp() { AssignFrom(other); }

PLAnyBmp::~PLAnyBmp() { FreeMembers(); }

int PLAnyBmp::GetBytesPerLine() const { return int(PlainBytesPerLine(GetWidth(), GetBitsPerPixel())); }

std::int64_t PLAnyBmp::GetMemoryUsed() const {
  std::int64_t n = sizeof(*this) + std::int64_t(GetHeight()) * GetBytesPerLine();
  if (GetBitsPerPixel() <= 15) n += 4 * (std::int64_t(1) << GetBitsPerPixel());
  return n;
}

void PLAnyBmp::AllocateBits(int width, int height, const PLPixelFormat& pf) {
  CheckSize(width, height, pf);
  const int bits = pf.GetBitsPerPixel();
  // Four bytes a colour: 8 bits give 4 * 256 = 1024 bytes, and above 8 bits there is no palette.
  const std::int64_t palette = bits <= 8 ? 4 * (std::int64_t(1) << bits) : 0;
  const std::int64_t lines = std::int64_t(height) * PlainBytesPerLine(width, bits);
  if (palette + lines > kMaxBitmapBytes)
    throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
  m_pBits = static_cast<PLBYTE*>(AllocatePixelMemory(std::size_t(lines)));
  m_bitsBytes = std::size_t(lines);
  if (palette) m_pClrTab = static_cast<PLPixel32*>(std::malloc(std::size_t(palette)));
  // Either allocation may have failed alone, so the other is released before throwing.
  if (!m_pBits || (palette && !m_pClrTab)) {
    FreeMembers();
    throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory creating bitmap");
  }
  InitLayoutOrFree(width, height, pf);
}

void PLAnyBmp::BuildLineArray() {
  AllocateLineArray(GetHeight());
  const std::int64_t bpl = GetBytesPerLine();
  for (int y = 0; y < GetHeight(); ++y) m_pLineArray[y] = m_pBits + y * bpl;
}

void PLAnyBmp::FreeMembers() {
  FreePixelMemory(m_pBits, m_bitsBytes);
  m_pBits = nullptr;
  m_bitsBytes = 0;
  std::free(m_pClrTab);
  m_pClrTab = nullptr;
  FreeLineArray();
}
