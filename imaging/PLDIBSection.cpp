/*
 * Keeps a bitmap's pixels in a GDI DIB section, with its header and palette in one separately
 * allocated block. AllocateBits creates both, AttachBitmapInfo ties the palette to the section,
 * and FreeMembers releases everything again. The drawing and blitting methods select the section
 * into a short-lived memory context and report 0 when that context cannot be made. Packed DIBs are
 * converted by copying, with the line order turned over in both directions.
 */
#include "imaging/PLDIBSection.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Four bytes per entry up to 8 bits: 8 bytes for 1 bit, 1024 for 8 bits. Deeper bitmaps have no
// palette.
std::int64_t PaletteBytes(int bitCount) { return bitCount <= 8 ? 4 * (std::int64_t(1) << bitCount) : 0; }

// A memory context with the bitmap selected, released on scope exit.
class MemoryDC {
 public:
  // A failed CreateCompatibleDC leaves m_dc null; callers test Get() before drawing, and the
  // destructor then does nothing.
  MemoryDC(HDC compatible, HBITMAP bitmap) : m_dc(CreateCompatibleDC(compatible)) {
    if (m_dc) m_old = SelectObject(m_dc, bitmap);
  }
  ~MemoryDC() {
    if (m_dc) {
      // The bitmap has to be deselected before the context goes, since GDI objects should not be
      // left selected in a context that is being deleted.
      SelectObject(m_dc, m_old);
      DeleteDC(m_dc);
    }
  }
  // A copy would delete the same context twice.
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  HDC Get() const { return m_dc; }

 private:
  HDC m_dc;
  HGDIOBJ m_old = nullptr;
};

}  // namespace

// Virtual calls made while the base is being constructed would not reach this class's overrides,
// so Create runs here, once the base is complete.
PLDIBSection::PLDIBSection() : PLWinBmp(NoStorage{}) { Create(16, 16, PLPixelFormat::I8); }

// The section has to be released here: by the time the base destructor runs, this class's
// FreeMembers can no longer be reached.
PLDIBSection::~PLDIBSection() { PLDIBSection::FreeMembers(); }

std::int64_t PLDIBSection::GetMemoryUsed() const {
  return 40 + PaletteBytes(GetBitsPerPixel()) + BitsSize() + std::int64_t(sizeof(*this));
}

// Order matters: the header must be filled before CreateDIBSection reads it, and the handle and
// header must exist before AttachBitmapInfo uses them. A failed section frees the header block
// before throwing.
void PLDIBSection::AllocateBits(int width, int height, const PLPixelFormat& pf) {
  CheckWinSize(width, height, pf);
  const int bits = pf.GetBitsPerPixel();
  // Zeroed memory makes the palette start as all black. It comes from calloc, so FreeMembers must
  // release it with free.
  m_pBMI = static_cast<BITMAPINFOHEADER*>(std::calloc(std::size_t(40 + PaletteBytes(bits)), 1));
  if (!m_pBMI) throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory creating bitmap");
  FillHeader(m_pBMI, width, height, bits, true);
  void* sectionBits = nullptr;
  m_hBitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(m_pBMI), DIB_RGB_COLORS, &sectionBits);
  if (!m_hBitmap) {
    FreeMembers();
    throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory creating bitmap");
  }
  m_pBits = static_cast<PLBYTE*>(sectionBits);
  AttachBitmapInfo();
  InitLayoutOrFree(width, height, pf);
}

void PLDIBSection::AttachBitmapInfo() {
  auto* block = reinterpret_cast<PLBYTE*>(m_pBMI);
  const int bits = m_pBMI->biBitCount;
  // The palette starts straight after the 40-byte header. GDI reads the same memory as RGBQUAD, so
  // both types must keep the same four-byte layout.
  m_pClrTab = bits <= 8 ? reinterpret_cast<PLPixel32*>(block + 40) : nullptr;
  // The section draws with the palette as it stands, so palette changes show at once.
  GdiAttachColourTable(m_hBitmap, reinterpret_cast<const RGBQUAD*>(m_pClrTab), bits <= 8 ? 1 << bits : 0);
}

void PLDIBSection::BuildLineArray() {
  AllocateLineArray(GetHeight());
  const std::int64_t bpl = GetBytesPerLine();
  for (int y = 0; y < GetHeight(); ++y) m_pLineArray[y] = m_pBits + std::int64_t(y) * bpl;
}

// Each pointer is cleared after release, so a second call, such as the destructor's after a failed
// allocation, does no harm. The pixels belong to the section and go with its handle; m_pBits is
// only cleared.
void PLDIBSection::FreeMembers() {
  FreeLineArray();
  if (m_hBitmap) DeleteObject(m_hBitmap);
  m_hBitmap = nullptr;
  std::free(m_pBMI);
  m_pBMI = nullptr;
  m_pBits = nullptr;
  m_pClrTab = nullptr;
}

void PLDIBSection::CreateFromPackedDIB(const PLBYTE* dib, std::size_t size) {
  std::int64_t palette = 0;
  // The block is checked before its width, height and bit count are used to allocate anything.
  const BITMAPINFOHEADER* h = CheckPackedDIB(dib, size, &palette);
  const int width = h->biWidth, height = h->biHeight;
  const PLPixelFormat& pf = PixelLayoutForBitCount(h->biBitCount);
  Create(width, height, pf);
  if (palette) std::memcpy(m_pClrTab, dib + 40, std::size_t(palette));
  const std::int64_t bpl = GetBytesPerLine();
  const PLBYTE* lines = dib + 40 + palette;
  for (int y = 0; y < height; ++y) std::memcpy(m_pLineArray[y], lines + std::int64_t(height - 1 - y) * bpl, std::size_t(bpl));
}

// The result is one block of header, palette and bottom-up lines, the layout CreateFromPackedDIB
// reads. Without a header block it is empty.
std::vector<PLBYTE> PLDIBSection::CreatePackedDIBCopy() const {
  if (!m_pBMI) return {};
  const std::int64_t palette = PaletteBytes(GetBitsPerPixel());
  const std::int64_t bpl = GetBytesPerLine();
  std::vector<PLBYTE> out;
  try {
    out.resize(std::size_t(40 + palette + BitsSize()));
  } catch (const std::bad_alloc&) {
    throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory creating bitmap");
  }
  // Header and palette are contiguous in m_pBMI, so one copy takes both.
  std::memcpy(out.data(), m_pBMI, std::size_t(40 + palette));
  PLBYTE* lines = out.data() + 40 + palette;
  for (int y = 0; y < GetHeight(); ++y)
    std::memcpy(lines + std::int64_t(GetHeight() - 1 - y) * bpl, m_pLineArray[y], std::size_t(bpl));
  return out;
}

void PLDIBSection::ResetToPlaceholder() { Create(16, 16, PLPixelFormat::I8); }

int PLDIBSection::DrawAt(HDC dc, int x, int y, DWORD rop) {
  MemoryDC mem(dc, m_hBitmap);
  return mem.Get() ? BitBlt(dc, x, y, GetWidth(), GetHeight(), mem.Get(), 0, 0, rop) : 0;
}

int PLDIBSection::StretchDraw(HDC dc, int x, int y, int width, int height, DWORD rop) {
  MemoryDC mem(dc, m_hBitmap);
  return mem.Get() ? StretchBlt(dc, x, y, width, height, mem.Get(), 0, 0, GetWidth(), GetHeight(), rop) : 0;
}

int PLDIBSection::StretchDrawByFactor(HDC dc, int x, int y, double factor, DWORD rop) {
  int width = 0, height = 0;
  // A size that ScaledSize refuses ends the call with 0 before any context is made.
  if (!ScaledSize(GetWidth(), factor, &width) || !ScaledSize(GetHeight(), factor, &height)) return 0;
  return StretchDraw(dc, x, y, width, height, rop);
}

int PLDIBSection::DrawSourceRect(HDC dc, int x, int y, int left, int top, int right, int bottom) {
  int width = 0, height = 0;
  // Span turns each pair of edges into a length; if it refuses either pair, nothing is drawn.
  if (!Span(left, right, &width) || !Span(top, bottom, &height)) return 0;
  MemoryDC mem(dc, m_hBitmap);
  return mem.Get() ? BitBlt(dc, x, y, width, height, mem.Get(), left, top, SRCCOPY) : 0;
}

int PLDIBSection::StretchDrawRect(HDC dc, int dleft, int dtop, int dright, int dbottom, int sleft, int stop,
                                  int sright, int sbottom, DWORD rop) {
  int dw = 0, dh = 0, sw = 0, sh = 0;
  if (!Span(dleft, dright, &dw) || !Span(dtop, dbottom, &dh) || !Span(sleft, sright, &sw) || !Span(stop, sbottom, &sh))
    return 0;
  MemoryDC mem(dc, m_hBitmap);
  if (!mem.Get()) return 0;
  return StretchBlt(dc, dleft, dtop, dw, dh, mem.Get(), sleft, stop, sw, sh, rop);
}

int PLDIBSection::BlitTo(PLDIBSection* target, int x, int y, DWORD rop) {
  if (!target) return 0;
  // Neither context is tied to a screen or window context, so this copies from section to section.
  // Both are released on return.
  MemoryDC dst(nullptr, target->GetHandle());
  MemoryDC src(nullptr, m_hBitmap);
  if (!dst.Get() || !src.Get()) return 0;
  return BitBlt(dst.Get(), x, y, GetWidth(), GetHeight(), src.Get(), 0, 0, rop);
}

int PLDIBSection::BlitRectTo(PLDIBSection* target, int x, int y, int left, int top, int right, int bottom) {
  if (!target) return 0;
  MemoryDC dst(nullptr, target->GetHandle());
  MemoryDC src(nullptr, m_hBitmap);
  if (dst.Get() && src.Get()) BitBlt(dst.Get(), x, y, right - left, bottom - top, src.Get(), left, top, SRCCOPY);
  return 0;
}
