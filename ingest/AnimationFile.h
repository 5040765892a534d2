#pragma once
// The animation frame store (".qva"): a 20-byte header, the frames' pixel
// rows (raw or one LZ4 block each), free gaps left by removed frames, and a
// trailer at the end that indexes every frame. All integers little-endian.
//
//   header  0: int32 version (1)  4: int64 frame-data start  12: int64 trailer offset
//   trailer 0: int32 version (1)  4: width  8: height  12: caption-band flag
//           16: bits per pixel  20: entry count n, then n entries of 52 bytes
//   entry   0: int32 version (1)  4: int64 offset  12: uint32 size  16: method
//           20: int64 time  28: int64 display offset  36: GUID (Windows field order)
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/PLBmp.h"
#include "imaging/PLDIBSection.h"
#include "platform/files/SharedFile.h"
#include "platform/gdi/Gdi.h"
#include "station/UtcTime.h"

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};
  bool IsNull() const { return Data1 == 0 && Data2 == 0 && Data3 == 0 && Data4 == std::array<std::uint8_t, 8>{}; }
  bool operator==(const GUID&) const = default;
};
// A new random identity.
GUID CreateGuid();

struct CAnimationHeader {
  static constexpr int kSize = 20;
  std::int64_t frameDataStart = 0;
  std::int64_t trailerOffset = 0;
};

struct CAnimationData {
  static constexpr int kSize = 52;
  enum Method : std::int32_t { raw = 0, lz4 = 1 };
  std::int64_t offset = 0;
  std::uint32_t size = 0;
  std::int32_t method = raw;
  std::int64_t time = 0;
  std::int64_t displayOffset = 0;
  GUID guid;
};

struct CAnimationSpace {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

struct CAnimationTrailer {
  static constexpr int kFixedSize = 24;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t captionBand = 0;
  std::int32_t bitsPerPixel = 0;
  std::vector<CAnimationData> entries;
  std::list<CAnimationSpace> freeSpace;
};

class CAnimationFrame {
 public:
  static constexpr int kCaptionBand = 18;
  static constexpr std::int64_t kNoTime = 86399;

  CAnimationFrame() = default;
  ~CAnimationFrame() { Release(); }
  CAnimationFrame(const CAnimationFrame&) = delete;
  CAnimationFrame& operator=(const CAnimationFrame&) = delete;

  bool Create(int width, int height, bool captionBand, int bitsPerPixel, COLORREF fill);
  bool Fill(COLORREF colour);
  // Empty rectangles: the whole source, and the source rectangle.
  bool CopyImage(PLBmp* source, RECT sourceRect, RECT targetRect);
  // Halftone stretch of the whole frame into the rectangle.
  bool Draw(HDC dc, int left, int top, int right, int bottom);
  void Release();

  void SetTime(CUtcTime time, std::int64_t displayOffset) {
    m_time = time;
    m_displayOffset = displayOffset;
  }
  CUtcTime GetTime() const { return m_time; }
  std::int64_t GetDisplayOffset() const { return m_displayOffset; }
  void GetGuid(GUID* guid) const {
    if (guid) *guid = m_guid;
  }
  void SetGuid(const GUID* guid) { m_guid = guid ? *guid : GUID{}; }
  SIZE GetSize() const { return SIZE{m_rect.right, m_rect.bottom}; }
  RECT GetRect() const { return m_rect; }
  bool HasCaptionBand() const { return m_captionBand; }
  int GetBitsPerPixel() const { return m_bitsPerPixel; }
  bool IsCreated() const { return m_created; }
  bool MatchesGeometry(int width, int height, bool captionBand, int bitsPerPixel) const;

  PLDIBSection* GetBitmap() { return m_created ? &m_bitmap : nullptr; }
  // Stride x height; 0 when not created.
  std::int64_t GetDataSize() const;
  // The rows as a DIB keeps them on disk (bottom-up), and back.
  std::vector<std::uint8_t> GetStoredRows() const;
  // The same into `rows`, which holds GetDataSize() bytes.
  void GetStoredRows(std::uint8_t* rows) const;
  bool SetStoredRows(const std::uint8_t* data, std::size_t size);

 private:
  bool CopyUnscaled(PLBmp* source, RECT sourceRect, RECT targetRect);

  bool m_created = false;
  CUtcTime m_time{kNoTime};
  std::int64_t m_displayOffset = 0;
  GUID m_guid;
  RECT m_rect{0, 0, 0, 0};
  bool m_captionBand = false;
  int m_bitsPerPixel = 0;
  PLDIBSection m_bitmap;
};

class CAnimationFile {
 public:
  // Frames beyond this size are not stored: a store that claims more is damaged.
  static constexpr std::int64_t kMaxFrameBytes = std::int64_t(1) << 30;

  CAnimationFile() = default;
  ~CAnimationFile() { Close(false); }
  CAnimationFile(const CAnimationFile&) = delete;
  CAnimationFile& operator=(const CAnimationFile&) = delete;

  bool Open(const std::string& path, bool writable, PLIProgressNotification* progress = nullptr);
  // The last Open failed on the file's content (its header or trailer is
  // damaged), not on opening it.
  bool WasRefused() const { return m_refused; }
  bool Close(bool flush);
  bool Flush();
  bool WriteTrailer();

  bool IsOpen() const { return m_open; }
  bool IsWritable() const { return m_open && m_writable; }
  const std::string& GetPath() const { return m_path; }
  bool HasCaptionBand() const { return m_open && m_trailer.captionBand != 0; }
  SIZE GetFrameSize() const { return m_open ? SIZE{m_trailer.width, m_trailer.height} : SIZE{0, 0}; }
  int GetBitsPerPixel() const { return m_open ? m_trailer.bitsPerPixel : 0; }
  int GetFrameCount() const { return int(m_trailer.entries.size()); }
  bool GetEntry(int index, CAnimationData* entry) const;
  bool HasFrameWithGuid(const GUID* guid) const;
  const CAnimationHeader& GetHeader() const { return m_header; }
  const std::list<CAnimationSpace>& GetFreeSpace() const { return m_trailer.freeSpace; }

  bool AddFrame(CAnimationFrame* frame, int maxFrames, bool compress);
  bool WriteFrame(CAnimationFrame* frame, int index, bool compress);
  bool ReadFrame(int index, CAnimationFrame* frame);
  bool RemoveFrame(int index);
  bool RemoveAllFrames();
  bool SetGeometryFromFrame(const CAnimationFrame* frame);
  bool CopyTo(const std::string& path, bool compress, int maxFrames, PLIProgressNotification* progress = nullptr);

  // Adds every frame of a QuickTime movie of 24-bit Apple Animation ("rle ")
  // frames, in order. compressed: this store opens storePath and takes
  // LZ4 frames, and a second store at secondStorePath (when not empty) takes
  // the same frames raw; otherwise this store opens secondStorePath and takes
  // raw frames. maxFrames >= 1 limits the frames read. On success this store
  // stays open and the second is closed with its index written. On failure
  // both are closed and their files deleted, except a store that held frames
  // before the import; the movie is never changed.
  bool ImportQuickTime(const std::string& moviePath, const std::string& storePath, const std::string& secondStorePath,
                       bool compressed, int maxFrames, PLIProgressNotification* progress = nullptr);

 private:
  bool ReadStore(std::int64_t fileSize, bool writable);
  bool WriteAt(std::int64_t offset, const void* data, std::size_t size);
  bool ReadAt(std::int64_t offset, void* data, std::size_t size);
  bool WriteHeader();
  bool FindFreeSpace(std::int64_t size, std::int64_t* start);
  void AddFreeSpace(std::int64_t start, std::int64_t length);
  void CoalesceFreeSpace();
  void RebuildFreeSpace();
  std::int64_t GetEndOfData() const;
  void Clear();

  std::string m_path;
  CSharedFile m_file;
  bool m_open = false;
  bool m_writable = false;
  bool m_indexChanged = false;
  bool m_refused = false;
  CAnimationHeader m_header;
  CAnimationTrailer m_trailer;
};
