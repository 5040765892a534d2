#pragma once
// A Windows bitmap whose pixels live in a DIB section of the drawing layer:
// its handle can be selected into a device context (platform/gdi) and
// blitted. The header block holds header and palette only. Unlike a packed
// DIB, the section's lines are top-down in memory (GetBits is the top line);
// the header still gives a positive height, as stored in files.
#include "imaging/PLWinBmp.h"

class PLDIBSection : public PLWinBmp {
 public:
  PLDIBSection();
  PLDIBSection(const PLDIBSection& other) : PLDIBSection() { AssignFrom(other); }
  ~PLDIBSection() override;
  PLDIBSection& operator=(const PLBmp& other) {
    AssignFrom(other);
    return *this;
  }
  PLDIBSection& operator=(const PLDIBSection& other) {
    AssignFrom(other);
    return *this;
  }

  std::int64_t GetMemoryUsed() const override;
  HBITMAP GetHandle() const { return m_hBitmap; }

  int DrawAt(HDC dc, int x, int y, DWORD rop = SRCCOPY) override;
  int StretchDraw(HDC dc, int x, int y, int width, int height, DWORD rop = SRCCOPY) override;
  int StretchDrawByFactor(HDC dc, int x, int y, double factor, DWORD rop = SRCCOPY) override;
  int DrawSourceRect(HDC dc, int x, int y, int left, int top, int right, int bottom) override;
  int StretchDrawRect(HDC dc, int dleft, int dtop, int dright, int dbottom, int sleft, int stop, int sright,
                      int sbottom, DWORD rop = SRCCOPY) override;

  void CreateFromPackedDIB(const PLBYTE* dib, std::size_t size) override;
  std::vector<PLBYTE> CreatePackedDIBCopy() const override;

  // Back to a 16 x 16 "I8" section.
  void ResetToPlaceholder();
  // 0 when the target is null; else the blit's result.
  int BlitTo(PLDIBSection* target, int x, int y, DWORD rop = SRCCOPY);
  int BlitRectTo(PLDIBSection* target, int x, int y, int left, int top, int right, int bottom);

 protected:
  void AllocateBits(int width, int height, const PLPixelFormat& pf) override;
  void BuildLineArray() override;
  void FreeMembers() override;
  void AttachBitmapInfo() override;

 private:
  HBITMAP m_hBitmap = nullptr;
};
