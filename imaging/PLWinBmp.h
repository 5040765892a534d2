#pragma once
// A Windows device-independent bitmap in one block laid out as a packed DIB:
// the 40-byte header, the palette, then the lines bottom-up.
#include <vector>

#include "imaging/PLBmp.h"
#include "platform/gdi/Gdi.h"

class PLWinBmp : public PLBmp {
 public:
  PLWinBmp();
  PLWinBmp(const PLWinBmp& other) : PLWinBmp() { AssignFrom(other); }
  ~PLWinBmp() override;
  PLWinBmp& operator=(const PLBmp& other) {
    AssignFrom(other);
    return *this;
  }
  PLWinBmp& operator=(const PLWinBmp& other) {
    AssignFrom(other);
    return *this;
  }

  // 1 "L1", 8 "I8", 16 "B5G5R5X1" (5:5:5), 24 "B8G8R8", 32 "X8B8G8R8", else the empty format.
  const PLPixelFormat& PixelLayoutForBitCount(int bitCount) const override;
  std::int64_t GetMemoryUsed() const override;
  // Rounded up to a multiple of 4.
  int GetBytesPerLine() const override;

  BITMAPINFOHEADER* GetBMI() const { return m_pBMI; }
  PLBYTE* GetBits() const { return m_pBits; }
  std::int64_t BitsSize() const { return std::int64_t(GetHeight()) * GetBytesPerLine(); }

  // Drawing returns the platform call's result.
  virtual int DrawAt(HDC dc, int x, int y, DWORD rop = SRCCOPY);
  virtual int StretchDraw(HDC dc, int x, int y, int width, int height, DWORD rop = SRCCOPY);
  virtual int StretchDrawByFactor(HDC dc, int x, int y, double factor, DWORD rop = SRCCOPY);
  virtual int DrawSourceRect(HDC dc, int x, int y, int left, int top, int right, int bottom);
  virtual int StretchDrawRect(HDC dc, int dleft, int dtop, int dright, int dbottom, int sleft, int stop, int sright,
                              int sbottom, DWORD rop = SRCCOPY);

  // Replaces this bitmap by the module's bitmap resource `id` (a BMP file,
  // see GdiLoadBitmapResource). Throws 4 when it cannot be opened, else as
  // CreateFromPackedDIB; a refused resource leaves the bitmap as it was.
  virtual void LoadBitmapResource(HMODULE module, int id);
  // `dib` holds `size` bytes: header, palette and bottom-up lines. Its
  // palette is kept. Throws 2 for a header this bitmap cannot hold, 9 when
  // too large, 11 when the lines are not all there.
  virtual void CreateFromPackedDIB(const PLBYTE* dib, std::size_t size);
  // The packed DIB (header, palette, bottom-up lines); the caller owns it.
  // Throws 10 when the memory cannot be had.
  virtual std::vector<PLBYTE> CreatePackedDIBCopy() const;

 protected:
  struct NoStorage {};
  explicit PLWinBmp(NoStorage) {}

  void AllocateBits(int width, int height, const PLPixelFormat& pf) override;
  void BuildLineArray() override;
  void FreeMembers() override;
  virtual void AttachBitmapInfo();

  // Checks a size and format for a Windows bitmap; answers palette bytes.
  static std::int64_t CheckWinSize(int width, int height, const PLPixelFormat& pf);
  // size * factor and to - from as ints; false when they do not fit (or the
  // factor is not a number).
  static bool ScaledSize(int size, double factor, int* scaled);
  static bool Span(int from, int to, int* span);
  static std::int64_t WinBytesPerLine(int width, int bitCount);
  static void FillHeader(BITMAPINFOHEADER* h, int width, int height, int bitCount, bool coloursUsed);
  // Validates a packed DIB; answers its header and the palette bytes.
  const BITMAPINFOHEADER* CheckPackedDIB(const PLBYTE* dib, std::size_t size, std::int64_t* paletteBytes) const;

  BITMAPINFOHEADER* m_pBMI = nullptr;
  PLBYTE* m_pBits = nullptr;
};
