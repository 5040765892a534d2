#pragma once
// Bitmaps. Every bitmap is complete and usable from construction on (16 x 16
// "I8" with the grey palette). Lines are reached through the line array,
// line 0 being the top line whatever the order in memory. A bitmap is not
// thread-safe; users that share one take its lock (Lock/Unlock) around it.
#include <cstdint>
#include <vector>

#include "imaging/PLObject.h"
#include "imaging/PLPixel.h"
#include "imaging/PLPixelFormat.h"
#include "imaging/PLTextException.h"
#include "station/TimedLock.h"

struct PLPoint {
  int x = 0, y = 0;
  bool operator==(const PLPoint&) const = default;
};

class PLBmp;
class PLFilter;

// Receives the progress of long operations as a fraction 0..1.
class PLIProgressNotification {
 public:
  virtual ~PLIProgressNotification() = default;
  virtual void OnProgress(double done) = 0;
};

// The description of an image; decoders derive from it too.
class PLBmpInfo : public PLObject {
 public:
  PLBmpInfo() = default;
  PLBmpInfo(const PLBmpInfo&) = default;
  PLBmpInfo& operator=(const PLBmpInfo&) = default;

  PLPoint GetSize() const { return m_Size; }
  int GetWidth() const { return m_Size.x; }
  int GetHeight() const { return m_Size.y; }
  PLPoint GetResolution() const { return m_Resolution; }
  const PLPixelFormat& GetPixelFormat() const { return m_pf; }
  int GetBitsPerPixel() const { return m_pf.GetBitsPerPixel(); }
  bool HasAlpha() const { return m_pf.HasAlpha(); }

 protected:
  PLPoint m_Size;
  PLPoint m_Resolution;
  PLPixelFormat m_pf;
};

// Storage shared by every bitmap: palette, line array, the quantisation
// modes used when 32 bits are copied into 8, and the lock.
class PLBmpBase : public PLBmpInfo {
 public:
  PLBmpBase() = default;
  PLBmpBase(const PLBmpBase&) = delete;
  PLBmpBase& operator=(const PLBmpBase&) = delete;

  virtual void Clear() {}
  // Kinds answer the format they use for a bit count; the empty format here.
  virtual const PLPixelFormat& PixelLayoutForBitCount(int bitCount) const;

  PLBYTE** GetLineArray() const { return m_pLineArray; }
  PLPixel32** GetLineArray32() const { return reinterpret_cast<PLPixel32**>(m_pLineArray); }
  PLPixel24** GetLineArray24() const { return reinterpret_cast<PLPixel24**>(m_pLineArray); }
  PLPixel32* GetPalette() const { return m_pClrTab; }
  int GetNumColors() const;  // palette entries (0 without a palette)
  void SetGreyPalette();

  void SetQuantizationMode(int ditherType, int paletteType) {
    m_DitherType = ditherType;
    m_DitherPaletteType = paletteType;
  }
  int GetDitherType() const { return m_DitherType; }
  int GetDitherPaletteType() const { return m_DitherPaletteType; }

  bool Lock(unsigned timeoutMs) { return m_Lock.Lock(timeoutMs); }
  void Unlock() { m_Lock.Unlock(); }
  CTimedCriticalSection& GetLock() { return m_Lock; }

 protected:
  // Sets the description and the grey palette; builds no line array.
  virtual void InitLayout(int width, int height, const PLPixelFormat& pf);

  PLPixel32* m_pClrTab = nullptr;
  PLBYTE** m_pLineArray = nullptr;
  int m_DitherType = 1;
  int m_DitherPaletteType = 0;
  CTimedCriticalSection m_Lock;
};

class PLBmp : public PLBmpBase {
 public:
  // The most memory one bitmap may take for its lines and line array.
  static constexpr std::int64_t kMaxBitmapBytes = std::int64_t(1) << 30;

  PLBmp();
  ~PLBmp() override;
  PLBmp(const PLBmp&) = delete;
  PLBmp& operator=(const PLBmp& other) {
    AssignFrom(other);
    return *this;
  }

  // Throws PLTextException 9 for sizes below 1 or too large, 10 when memory fails.
  virtual void Create(int width, int height, const PLPixelFormat& pf, const PLBYTE* data = nullptr, int stride = 0,
                      PLPoint resolution = PLPoint());
  void CreateFromDecoder(const PLBmpInfo& decoder);
  // Frees the storage; the bitmap must be created again before use.
  void Clear() override;

  virtual std::int64_t GetMemoryUsed() const = 0;
  virtual int GetBytesPerLine() const = 0;

  void AssignFrom(const PLBmp& other);
  // A copy of other in the given format (the empty format: other's own).
  void CopyInFormat(const PLBmp& other, const PLPixelFormat& pf = PLPixelFormat::DONTCARE);
  // Converts other's pixels into this bitmap's existing lines and format.
  void CopyPixelsFrom(const PLBmp& other);
  void ApplyFilter(const PLFilter& filter, PLIProgressNotification* progress = nullptr);

  void SetPalette(const PLPixel32* entries);
  void SetPaletteEntry(PLBYTE index, PLBYTE r, PLBYTE g, PLBYTE b, PLBYTE a);
  // Colour as blue in bits 0-7, green 8-15, red 16-23.
  PLBYTE NearestPaletteEntry(std::uint32_t colour) const;
  void SetHasAlpha(bool on);
  void SetResolution(PLPoint res) { m_Resolution = res; }

 protected:
  // Sets the description, builds the line array and the grey palette.
  void InitLayout(int width, int height, const PLPixelFormat& pf) override;
  // InitLayout once the storage exists; frees it when that fails.
  void InitLayoutOrFree(int width, int height, const PLPixelFormat& pf);
  virtual void AllocateBits(int width, int height, const PLPixelFormat& pf) = 0;
  virtual void BuildLineArray() = 0;
  virtual void FreeMembers() = 0;

  // Throws 9 for a size below 1, 6 for the empty format.
  static void CheckSize(int width, int height, const PLPixelFormat& pf);
  // Frees the storage and forgets the description.
  void Release();
  static std::int64_t PlainBytesPerLine(int width, int bitsPerPixel);
  void AllocateLineArray(int height);
  void FreeLineArray();
};
