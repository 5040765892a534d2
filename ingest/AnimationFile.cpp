/*
 * Keeps a sequence of equally sized bitmap frames in one indexed file, with the pixel rows stored
 * raw or LZ4-packed. CAnimationFrame holds a decoded picture with its time and identity;
 * CAnimationFile moves such frames to and from disk. Open checks or creates the store and, for a
 * writer, works out its gaps. WriteFrame places rows in a gap or at the end of the data, then
 * rewrites the trailer and finally the header. Removals change just the index in memory until the
 * next trailer write or Flush. ReadFrame needs a frame already created with the stored geometry.
 */
#include "ingest/AnimationFile.h"

#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/PLPixelFormat.h"
#include "platform/memory/PixelMemory.h"

namespace {

// Goes byte by byte, lowest first, so the file layout does not depend on the host's byte order or
// on alignment: 300 becomes 2C 01 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Get64(const std::uint8_t* p) { return std::uint64_t(Get32(p)) | std::uint64_t(Get32(p + 4)) << 32; }

// Fixed offsets mirror ParseEntry; a field moved in one must move in the other. The GUID's integer
// members are written low byte first, while Data4 is copied as plain bytes.
void PutEntry(std::uint8_t* p, const CAnimationData& e) {
  Put32(p, 1);
  Put64(p + 4, std::uint64_t(e.offset));
  Put32(p + 12, e.size);
  Put32(p + 16, std::uint32_t(e.method));
  Put64(p + 20, std::uint64_t(e.time));
  Put64(p + 28, std::uint64_t(e.displayOffset));
  Put32(p + 36, e.guid.Data1);
  p[40] = std::uint8_t(e.guid.Data2);
  p[41] = std::uint8_t(e.guid.Data2 >> 8);
  p[42] = std::uint8_t(e.guid.Data3);
  p[43] = std::uint8_t(e.guid.Data3 >> 8);
  std::memcpy(p + 44, e.guid.Data4.data(), 8);
}

CAnimationData ParseEntry(const std::uint8_t* p) {
  CAnimationData e;
  e.offset = std::int64_t(Get64(p + 4));
  e.size = Get32(p + 12);
  e.method = std::int32_t(Get32(p + 16));
  e.time = std::int64_t(Get64(p + 20));
  e.displayOffset = std::int64_t(Get64(p + 28));
  e.guid.Data1 = Get32(p + 36);
  e.guid.Data2 = std::uint16_t(p[40] | p[41] << 8);
  e.guid.Data3 = std::uint16_t(p[42] | p[43] << 8);
  std::memcpy(e.guid.Data4.data(), p + 44, 8);
  return e;
}

// Rows are padded to whole 32-bit words. Ten pixels at 24 bits are 240 bits; (240 + 31) / 32 gives
// 8 words, so 32 bytes rather than 30. The 64-bit product keeps wide rows from overflowing.
std::int64_t RowBytes(int width, int bitsPerPixel) { return ((std::int64_t(width) * bitsPerPixel + 31) / 32) * 4; }

// Whether a frame of this size stays within the store's frame limit; the row
// size is compared by division, as rows times height can overflow 64 bits.
bool FrameFits(int width, int height, int bitsPerPixel) {
  // Rounding the quotient down loses nothing, since a whole row size is at most limit / height
  // exactly when the product is within the limit. The height test has to come first, as it guards
  // the division. The limit of 2^30 bytes also lets callers cast a frame size to int for LZ4.
  return width > 0 && height > 0 && RowBytes(width, bitsPerPixel) <= CAnimationFile::kMaxFrameBytes / height;
}

bool KnownDepth(int bitsPerPixel) { return bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32; }

// A frame-sized scratch block of pixel memory, given back at the end of scope.
struct FramePixels {
  // A size of 0 allocates nothing and leaves data null; WriteFrame uses that for the packed buffer
  // of a raw frame. Callers test data before use.
  explicit FramePixels(std::size_t bytes)
      : data(bytes ? static_cast<std::uint8_t*>(AllocatePixelMemory(bytes)) : nullptr), size(bytes) {}
  ~FramePixels() { FreePixelMemory(data, size); }
  FramePixels(const FramePixels&) = delete;
  FramePixels& operator=(const FramePixels&) = delete;
  std::uint8_t* data;
  std::size_t size;
};

}  // namespace

// The first three fields are assembled from the UUID's bytes high byte first, so their numeric
// values follow the usual text form; PutEntry later stores those same values low byte first.
GUID CreateGuid() {
  uuid_t u;
  uuid_generate_random(u);
  GUID g;
  g.Data1 = std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
  g.Data2 = std::uint16_t(u[4] << 8 | u[5]);
  g.Data3 = std::uint16_t(u[6] << 8 | u[7]);
  std::memcpy(g.Data4.data(), u + 8, 8);
  return g;
}

// ---------------------------------------------------------------- frame

bool CAnimationFrame::Create(int width, int height, bool captionBand, int bitsPerPixel, COLORREF fill) {
  // The old picture goes first, so a refused size or a failed allocation leaves an empty frame,
  // not the previous one.
  Release();
  if (!KnownDepth(bitsPerPixel) || !FrameFits(width, height, bitsPerPixel)) return false;
  const PLPixelFormat& pf = bitsPerPixel == 8    ? PLPixelFormat::I8
                            : bitsPerPixel == 24 ? PLPixelFormat::B8G8R8
                                                 : PLPixelFormat::B8G8R8A8;
  // Allocation failure is reported as false; m_created is still false then, so later calls on the
  // frame refuse to touch the bitmap.
  try {
    m_bitmap.Create(width, height, pf);
  } catch (const std::exception&) {
    return false;
  }
  // A grey ramp where entry i is the grey level i. The copy routines rely on it when they store a
  // computed brightness directly as an index.
  if (bitsPerPixel == 8)
    for (int i = 0; i < 256; ++i) m_bitmap.SetPaletteEntry(PLBYTE(i), PLBYTE(i), PLBYTE(i), PLBYTE(i), 255);
  // Set ahead of the fill, because Fill refuses a frame that is not marked as created.
  m_created = true;
  m_rect = RECT{0, 0, width, height};
  m_captionBand = captionBand;
  m_bitsPerPixel = bitsPerPixel;
  // New pixels are zero, which is black in 24 bits and the grey palette's
  // first entry: that fill would only write every byte a second time.
  if (fill == RGB(0, 0, 0) && bitsPerPixel != 32) return true;
  // A 32-bit frame comes here even for black, since its alpha bytes must become 255 rather than
  // stay zero.
  return Fill(fill);
}

// Drops the pixels and geometry but leaves the time, display offset and GUID, so these survive a
// following Create.
void CAnimationFrame::Release() {
  if (m_created) m_bitmap.ResetToPlaceholder();
  m_created = false;
  m_rect = RECT{};
  m_captionBand = false;
  m_bitsPerPixel = 0;
}

bool CAnimationFrame::Fill(COLORREF colour) {
  if (!m_created) return false;
  PLBYTE** lines = m_bitmap.GetLineArray();
  const int w = m_bitmap.GetWidth(), h = m_bitmap.GetHeight();
  const PLBYTE r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
  if (m_bitsPerPixel == 8) {
    const PLPixel32* pal = m_bitmap.GetPalette();
    int best = 0;
    // Minus one means no entry has been measured yet. The strict comparison keeps the lowest index
    // on a tie, and a missing palette leaves index 0. On the grey ramp, the colour (10, 20, 30)
    // selects entry 20 with distance 100 + 0 + 100 = 200.
    long bestDistance = -1;
    for (int i = 0; i < 256 && pal; ++i) {
      const long dr = long(pal[i].r) - r, dg = long(pal[i].g) - g, db = long(pal[i].b) - b;
      const long d = dr * dr + dg * dg + db * db;
      if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = i;
    }
    for (int y = 0; y < h; ++y) std::memset(lines[y], best, std::size_t(w));
  } else if (m_bitsPerPixel == 24 || m_bitsPerPixel == 32) {
    // One row filled pixel by pixel, the others copied from it.
    const int n = m_bitsPerPixel / 8;
    for (int x = 0; x < w; ++x) {
      PLBYTE* p = lines[0] + std::size_t(x) * n;
      p[0] = b;
      p[1] = g;
      p[2] = r;
      if (n == 4) p[3] = 255;
    }
    // Copies the pixels without the row padding, so padding bytes keep what they held.
    for (int y = 1; y < h; ++y) std::memcpy(lines[y], lines[0], std::size_t(w) * n);
  }
  return true;
}

// Nearest-neighbour copy: each target pixel inside this frame looks up one source pixel. Positions
// that fall outside the source are skipped and keep their old content, and a copy that misses the
// frame altogether still returns true.
bool CAnimationFrame::CopyImage(PLBmp* source, RECT s, RECT t) {
  if (!m_created || !source || !source->GetLineArray()) return false;
  if (s.right <= s.left || s.bottom <= s.top) s = RECT{0, 0, source->GetWidth(), source->GetHeight()};
  // An empty target takes the source rectangle's position as well as its size, so a source
  // starting at (50, 20) also lands at (50, 20).
  if (t.right <= t.left || t.bottom <= t.top) t = s;
  const int sbpp = source->GetBitsPerPixel();
  if (!KnownDepth(sbpp)) return false;
  PLBYTE** src = source->GetLineArray();
  PLBYTE** dst = m_bitmap.GetLineArray();
  const PLPixel32* pal = source->GetPalette();
  const int tw = t.right - t.left, th = t.bottom - t.top, sw = s.right - s.left, sh = s.bottom - s.top;
  const int dn = m_bitsPerPixel / 8;
  // Equal sizes need no scaling. The test comes after the empty rectangles have been replaced, so
  // a default copy takes this path too.
  if (tw == sw && th == sh) return CopyUnscaled(source, s, t);
  for (int y = std::max<int>(t.top, 0); y < std::min<int>(t.bottom, m_rect.bottom); ++y) {
    // Maps target rows onto source rows, rounding down: with sh = 100 and th = 50, the row 10
    // below t.top reads source row 20 below s.top. The product is formed in 64 bits because it can
    // exceed an int.
    const int sy = s.top + int(std::int64_t(y - t.top) * sh / th);
    if (sy < 0 || sy >= source->GetHeight()) continue;
    for (int x = std::max<int>(t.left, 0); x < std::min<int>(t.right, m_rect.right); ++x) {
      const int sx = s.left + int(std::int64_t(x - t.left) * sw / tw);
      if (sx < 0 || sx >= source->GetWidth()) continue;
      PLBYTE b, g, r;
      if (sbpp == 8) {
        const PLBYTE i = src[sy][sx];
        if (m_bitsPerPixel == 8) {
          // Between two 8-bit images the index is carried over unchanged, with no look at either
          // palette.
          dst[y][x] = i;
          continue;
        }
        b = pal ? pal[i].b : i;
        g = pal ? pal[i].g : i;
        r = pal ? pal[i].r : i;
      } else {
        const PLBYTE* p = src[sy] + std::size_t(sx) * (sbpp / 8);
        b = p[0], g = p[1], r = p[2];
      }
      if (m_bitsPerPixel == 8) {
        // Integer brightness whose weights 77, 150 and 29 add up to 256, so the shift by 8 maps
        // white (255, 255, 255) to exactly 255 and the result fits a byte.
        dst[y][x] = PLBYTE((r * 77 + g * 150 + b * 29) >> 8);
      } else {
        PLBYTE* d = dst[y] + std::size_t(x) * dn;
        d[0] = b, d[1] = g, d[2] = r;
        if (dn == 4) d[3] = 255;
      }
    }
  }
  return true;
}

// The same as the scaled copy when source and target are of one size: each
// row's valid span found once, then copied pixel for pixel.
bool CAnimationFrame::CopyUnscaled(PLBmp* source, RECT s, RECT t) {
  const int sbpp = source->GetBitsPerPixel(), sn = sbpp / 8, dn = m_bitsPerPixel / 8;
  PLBYTE** src = source->GetLineArray();
  PLBYTE** dst = m_bitmap.GetLineArray();
  const PLPixel32* pal = source->GetPalette();
  // The source column is the target column plus dx, and rows work alike with dy. The differences
  // are 64-bit so that extreme rectangle coordinates do not overflow.
  const std::int64_t dx = std::int64_t(s.left) - t.left, dy = std::int64_t(s.top) - t.top;
  // Clips against the target rectangle, this frame and the source at once. With s.left = 5, t.left
  // = -3, t.right = 17, a source 20 wide and a frame 100 wide, dx is 8, x0 is max(-3, 0, -8) = 0
  // and x1 is min(17, 100, 12) = 12, so source columns 8 to 19 are read.
  const int x0 = int(std::max<std::int64_t>({t.left, 0, -dx})),
            x1 = int(std::min<std::int64_t>({t.right, m_rect.right, source->GetWidth() - dx}));
  const int y0 = int(std::max<std::int64_t>({t.top, 0, -dy})),
            y1 = int(std::min<std::int64_t>({t.bottom, m_rect.bottom, source->GetHeight() - dy}));
  // An empty column span must stop here, because x1 - x0 turned into an unsigned memcpy length
  // would become huge. An empty row span simply ends the loop.
  if (x1 <= x0) return true;
  for (int y = y0; y < y1; ++y) {
    const PLBYTE* in = src[y + dy] + (x0 + dx) * sn;
    PLBYTE* out = dst[y] + std::size_t(x0) * dn;
    if (sbpp == 8 && m_bitsPerPixel == 8) {
      std::memcpy(out, in, std::size_t(x1 - x0));
      continue;
    }
    for (int x = x0; x < x1; ++x, in += sn, out += dn) {
      PLBYTE b, g, r;
      if (sbpp == 8) {
        const PLBYTE i = *in;
        b = pal ? pal[i].b : i;
        g = pal ? pal[i].g : i;
        r = pal ? pal[i].r : i;
      } else {
        b = in[0], g = in[1], r = in[2];
      }
      if (dn == 1) {
        *out = PLBYTE((r * 77 + g * 150 + b * 29) >> 8);
      } else {
        out[0] = b, out[1] = g, out[2] = r;
        if (dn == 4) out[3] = 255;
      }
    }
  }
  return true;
}

bool CAnimationFrame::Draw(HDC dc, int left, int top, int right, int bottom) {
  if (!m_created || !dc) return false;
  // The device context belongs to the caller, so its stretch mode is put back after the drawing.
  const int old = SetStretchBltMode(dc, HALFTONE);
  m_bitmap.StretchDraw(dc, left, top, right - left, bottom - top);
  SetStretchBltMode(dc, old);
  return true;
}

// Compares widths and depths directly but heights without regard to the caption band, which adds
// 18 rows. A store 480 high with a band therefore accepts a bandless frame of 462 rows, and a
// store of 462 without one accepts a banded frame of 480.
bool CAnimationFrame::MatchesGeometry(int width, int height, bool captionBand, int bitsPerPixel) const {
  int expected = height;
  if (captionBand && !m_captionBand) expected -= kCaptionBand;
  if (!captionBand && m_captionBand) expected += kCaptionBand;
  return m_rect.right == width && m_bitsPerPixel == bitsPerPixel && m_rect.bottom == expected;
}

std::int64_t CAnimationFrame::GetDataSize() const {
  return m_created ? RowBytes(m_rect.right, m_bitsPerPixel) * m_rect.bottom : 0;
}

std::vector<std::uint8_t> CAnimationFrame::GetStoredRows() const {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(GetDataSize()));
  GetStoredRows(rows.data());
  return rows;
}

void CAnimationFrame::GetStoredRows(std::uint8_t* rows) const {
  if (!m_created) return;
  const std::int64_t stride = RowBytes(m_rect.right, m_bitsPerPixel);
  PLBYTE** lines = m_bitmap.GetLineArray();
  for (int y = 0; y < m_rect.bottom; ++y)
    std::memcpy(rows + std::size_t(m_rect.bottom - 1 - y) * stride, lines[y], std::size_t(stride));
}

bool CAnimationFrame::SetStoredRows(const std::uint8_t* data, std::size_t size) {
  // The size must match exactly, as the loop below reads stride times height bytes without further
  // checks.
  if (!m_created || !data || std::int64_t(size) != GetDataSize()) return false;
  const std::int64_t stride = RowBytes(m_rect.right, m_bitsPerPixel);
  PLBYTE** lines = m_bitmap.GetLineArray();
  for (int y = 0; y < m_rect.bottom; ++y)
    std::memcpy(lines[y], data + std::size_t(m_rect.bottom - 1 - y) * stride, std::size_t(stride));
  return true;
}

// ---------------------------------------------------------------- store

void CAnimationFile::Clear() {
  m_path.clear();
  // m_refused is left alone on purpose of the caller: Open clears the store after a failure, and
  // WasRefused must still give the reason afterwards.
  m_open = m_writable = m_indexChanged = false;
  m_header = CAnimationHeader{};
  m_trailer = CAnimationTrailer{};
}

// Repeats until the whole range is read, since pread may return fewer bytes than asked. A return
// of 0 means the file ended early and counts as failure. WriteAt follows the same pattern.
bool CAnimationFile::ReadAt(std::int64_t offset, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(m_file.Descriptor(), p, size, offset);
    if (n <= 0) return false;
    p += n, offset += n, size -= std::size_t(n);
  }
  return true;
}

bool CAnimationFile::WriteAt(std::int64_t offset, const void* data, std::size_t size) {
  auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(m_file.Descriptor(), p, size, offset);
    if (n <= 0) return false;
    p += n, offset += n, size -= std::size_t(n);
  }
  return true;
}

// Leaves the object either fully open or cleared. A writer creates a file that does not exist, and
// a reader needs an existing one.
bool CAnimationFile::Open(const std::string& path, bool writable, PLIProgressNotification* progress) {
  // Closes without a flush, so removals still pending in a store that was open are not written;
  // call Flush first to keep them.
  Close(false);
  m_refused = false;
  if (m_file.Open(path, writable ? CSharedFile::readWrite : CSharedFile::read,
                  writable ? ShareMode::exclusive : ShareMode::denyWrite,
                  writable ? CSharedFile::openAlways : CSharedFile::openExisting) != 0)
    return false;
  struct stat st {};
  bool ok = ::fstat(m_file.Descriptor(), &st) == 0;
  // An empty file is a new store for a writer. For a reader it goes to ReadStore, which finds it
  // too short, and so it counts as refused.
  if (ok && (st.st_size > 0 || !writable)) {
    ok = ReadStore(st.st_size, writable);
    m_refused = !ok;
  } else if (ok) {
    // A new store has no frame data, so its trailer starts directly behind the header at 20 and
    // the file is 20 + 24 = 44 bytes long.
    m_header.frameDataStart = m_header.trailerOffset = CAnimationHeader::kSize;
    ok = WriteHeader() && WriteTrailer();
  }
  if (!ok) {
    m_file.Close();
    Clear();
    return false;
  }
  m_open = true;
  m_path = path;
  m_writable = writable;
  // The gaps are not stored in the file. They follow from the entries, and a reader has no use for
  // them.
  if (writable) RebuildFreeSpace();
  if (progress) progress->OnProgress(1.0);
  return true;
}

// The header and trailer as read are checked against the file: offsets
// inside it, an entry count that the file can hold and a geometry that can
// be a frame; a damaged header or trailer refuses the store. A damaged entry
// (its stored range outside the frame data, a size its method cannot have,
// bytes shared with another entry) is dropped, and the others are kept.
bool CAnimationFile::ReadStore(std::int64_t fileSize, bool writable) {
  std::uint8_t h[CAnimationHeader::kSize];
  std::uint8_t t[CAnimationTrailer::kFixedSize];
  if (fileSize < CAnimationHeader::kSize + CAnimationTrailer::kFixedSize || !ReadAt(0, h, sizeof h)) return false;
  m_header.frameDataStart = std::int64_t(Get64(h + 4));
  m_header.trailerOffset = std::int64_t(Get64(h + 12));
  // The trailer offset is compared with the file size less the trailer, not added to it, so an
  // absurd offset cannot overflow the check.
  if (m_header.frameDataStart < CAnimationHeader::kSize || m_header.trailerOffset < m_header.frameDataStart ||
      m_header.trailerOffset > fileSize - CAnimationTrailer::kFixedSize)
    return false;
  if (!ReadAt(m_header.trailerOffset, t, sizeof t)) return false;
  m_trailer.width = std::int32_t(Get32(t + 4));
  m_trailer.height = std::int32_t(Get32(t + 8));
  m_trailer.captionBand = std::int32_t(Get32(t + 12));
  m_trailer.bitsPerPixel = std::int32_t(Get32(t + 16));
  const std::int64_t count = std::int32_t(Get32(t + 20));
  const std::int64_t room = fileSize - m_header.trailerOffset - CAnimationTrailer::kFixedSize;
  // The count is a 32-bit value widened to 64 bits, so its product with 52 cannot overflow. This
  // check also bounds the buffer allocated below by the file's real size.
  if (count < 0 || count * CAnimationData::kSize > room) return false;
  // An empty store has no geometry yet, its fields being zero when new, so the depth and size
  // checks below apply just to stores with frames.
  if (count == 0) return true;
  if (!KnownDepth(m_trailer.bitsPerPixel) || !FrameFits(m_trailer.width, m_trailer.height, m_trailer.bitsPerPixel))
    return false;
  const std::int64_t dataSize = RowBytes(m_trailer.width, m_trailer.bitsPerPixel) * m_trailer.height;
  std::vector<std::uint8_t> raw(std::size_t(count) * CAnimationData::kSize);
  if (!ReadAt(m_header.trailerOffset + CAnimationTrailer::kFixedSize, raw.data(), raw.size())) return false;
  const std::int64_t lz4Bound = LZ4_compressBound(int(dataSize));
  std::vector<CAnimationData> entries;
  for (std::int64_t i = 0; i < count; ++i) {
    const CAnimationData e = ParseEntry(raw.data() + i * CAnimationData::kSize);
    // The start is confirmed to lie below the trailer first; the size is then compared with the
    // remaining distance, which avoids overflow in offset + size.
    const bool inside = e.offset >= m_header.frameDataStart && e.offset < m_header.trailerOffset &&
                        std::int64_t(e.size) <= m_header.trailerOffset - e.offset;
    const bool sized = (e.method == CAnimationData::raw && std::int64_t(e.size) == dataSize) ||
                       (e.method == CAnimationData::lz4 && e.size != 0 && std::int64_t(e.size) <= lz4Bound);
    if (inside && sized) entries.push_back(e);
  }
  // Entries sharing bytes would let a later write destroy a kept frame. In
  // offset order the first keeps its bytes: a damaged offset lands inside a
  // frame that starts before it.
  std::vector<std::size_t> byOffset(entries.size());
  for (std::size_t i = 0; i < byOffset.size(); ++i) byOffset[i] = i;
  std::stable_sort(byOffset.begin(), byOffset.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].offset < entries[b].offset; });
  std::vector<bool> keep(entries.size(), false);
  std::int64_t reach = 0;
  for (const std::size_t i : byOffset) {
    // With entries of 100 bytes at 20, 50 at 100 and 50 at 120, the first sets reach to 120, the
    // second starts before that and is dropped, and the third just touches it and is kept.
    if (entries[i].offset < reach) continue;
    keep[i] = true;
    reach = entries[i].offset + std::int64_t(entries[i].size);
  }
  // Walks the entries in index order, not offset order, so the surviving frames keep their
  // sequence.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (keep[i]) m_trailer.entries.push_back(entries[i]);
  // A writer puts the index right at its next trailer write.
  if (writable && std::int64_t(m_trailer.entries.size()) != count) m_indexChanged = true;
  return true;
}

// The result matters to callers that asked for a flush; without one it is true even when closing
// the file fails. The object ends up cleared in either case.
bool CAnimationFile::Close(bool flush) {
  bool ok = true;
  if (flush) ok = Flush();
  if (!m_file.Close() && flush) ok = false;
  Clear();
  return ok;
}

bool CAnimationFile::Flush() {
  if (!m_open) return false;
  // With nothing pending there is no write, so flushing a store opened for reading succeeds as
  // well.
  return m_indexChanged ? WriteTrailer() : true;
}

bool CAnimationFile::WriteHeader() {
  std::uint8_t h[CAnimationHeader::kSize];
  Put32(h, 1);
  Put64(h + 4, std::uint64_t(m_header.frameDataStart));
  Put64(h + 12, std::uint64_t(m_header.trailerOffset));
  return WriteAt(0, h, sizeof h);
}

bool CAnimationFile::WriteTrailer() {
  std::vector<std::uint8_t> t(CAnimationTrailer::kFixedSize + m_trailer.entries.size() * CAnimationData::kSize);
  Put32(t.data(), 1);
  Put32(t.data() + 4, std::uint32_t(m_trailer.width));
  Put32(t.data() + 8, std::uint32_t(m_trailer.height));
  Put32(t.data() + 12, std::uint32_t(m_trailer.captionBand));
  Put32(t.data() + 16, std::uint32_t(m_trailer.bitsPerPixel));
  Put32(t.data() + 20, std::uint32_t(m_trailer.entries.size()));
  for (std::size_t i = 0; i < m_trailer.entries.size(); ++i)
    PutEntry(t.data() + CAnimationTrailer::kFixedSize + i * CAnimationData::kSize, m_trailer.entries[i]);
  // The header is the commit: it is written only after the data and the
  // trailer it points at are on disk, so that an interrupted write leaves a
  // store whose header still describes what it held or one that is refused.
  if (!WriteAt(m_header.trailerOffset, t.data(), t.size())) return false;
  // Cuts off what remains of a longer earlier file, so the trailer is the last thing in it. With
  // three entries the trailer takes 24 + 3 * 52 = 180 bytes.
  if (::ftruncate(m_file.Descriptor(), m_header.trailerOffset + std::int64_t(t.size())) != 0) return false;
  if (::fdatasync(m_file.Descriptor()) != 0) return false;
  if (!WriteHeader()) return false;
  m_indexChanged = false;
  return true;
}

bool CAnimationFile::GetEntry(int index, CAnimationData* entry) const {
  if (!entry || index < 0 || index >= GetFrameCount()) return false;
  *entry = m_trailer.entries[std::size_t(index)];
  return true;
}

bool CAnimationFile::HasFrameWithGuid(const GUID* guid) const {
  if (!guid) return false;
  return std::any_of(m_trailer.entries.begin(), m_trailer.entries.end(),
                     [&](const CAnimationData& e) { return e.guid == *guid; });
}

bool CAnimationFile::SetGeometryFromFrame(const CAnimationFrame* frame) {
  if (!frame) return false;
  m_trailer.width = frame->GetSize().cx;
  m_trailer.height = frame->GetSize().cy;
  m_trailer.captionBand = frame->HasCaptionBand() ? 1 : 0;
  m_trailer.bitsPerPixel = frame->GetBitsPerPixel();
  return true;
}

// Appends a frame and keeps at most maxFrames by dropping from the front; 0 or less means no
// limit. At a limit of 3 with 3 stored, frame 0 goes and the new one becomes index 2. A frame of
// other geometry skips this step, as WriteFrame then empties the store anyway.
bool CAnimationFile::AddFrame(CAnimationFrame* frame, int maxFrames, bool compress) {
  if (!frame || !IsWritable()) return false;
  if (GetFrameCount() > 0 && maxFrames > 0 &&
      frame->MatchesGeometry(m_trailer.width, m_trailer.height, m_trailer.captionBand != 0, m_trailer.bitsPerPixel))
    while (GetFrameCount() >= maxFrames)
      if (!RemoveFrame(0)) return false;
  return WriteFrame(frame, GetFrameCount(), compress);
}

// Inserts before the given index, or appends when it equals the frame count. The rows are fetched
// and packed before the store is touched, so a failure in that stage leaves the store as it was.
bool CAnimationFile::WriteFrame(CAnimationFrame* frame, int index, bool compress) {
  if (!frame || !IsWritable() || !frame->IsCreated() || frame->GetDataSize() <= 0) return false;
  // The rows and their compressed copy go through pixel memory: a frame's
  // worth of fresh small pages costs more in faults than the copy itself.
  const std::size_t rowsSize = std::size_t(frame->GetDataSize());
  FramePixels rows(rowsSize);
  if (!rows.data) return false;
  frame->GetStoredRows(rows.data);
  const int bound = compress ? LZ4_compressBound(int(rowsSize)) : 0;
  if (compress && bound <= 0) return false;
  FramePixels packed(static_cast<std::size_t>(bound));
  const std::uint8_t* data = rows.data;
  std::size_t dataSize = rowsSize;
  if (compress) {
    if (!packed.data) return false;
    // The last argument is LZ4's acceleration: values above 1 pack faster and less tightly. The
    // bound is the worst-case output size, so incompressible rows still fit.
    const int n = LZ4_compress_fast(reinterpret_cast<const char*>(rows.data), reinterpret_cast<char*>(packed.data),
                                    int(rowsSize), bound, 10);
    if (n <= 0) return false;
    data = packed.data;
    dataSize = std::size_t(n);
  }
  if (GetFrameCount() == 0) {
    SetGeometryFromFrame(frame);
  } else if (!frame->MatchesGeometry(m_trailer.width, m_trailer.height, m_trailer.captionBand != 0,
                                     m_trailer.bitsPerPixel)) {
    // A store holds one geometry, so a frame that does not match replaces the whole content and
    // becomes its first frame.
    RemoveAllFrames();
    index = 0;
    SetGeometryFromFrame(frame);
  }
  if (index < 0 || index > GetFrameCount()) return false;
  // The data may go over the trailer on disk. When it cannot all be written
  // (a full disk), the store goes back to the frames it held before, its
  // trailer written where it was: within the file's own bytes, which need no
  // more room.
  const CAnimationHeader headerBefore = m_header;
  // The copy includes the gap list, because FindFreeSpace below takes its gap off the list before
  // the data is written.
  const CAnimationTrailer trailerBefore = m_trailer;
  auto failed = [&] {
    m_header = headerBefore;
    m_trailer = trailerBefore;
    WriteTrailer();
    return false;
  };
  const std::int64_t size = std::int64_t(dataSize);
  std::int64_t offset = 0;
  // Without a large enough gap the frame goes behind the last one, where the old trailer may still
  // lie.
  if (!FindFreeSpace(size, &offset)) offset = GetEndOfData();

  CAnimationData entry;
  entry.offset = offset;
  entry.size = std::uint32_t(size);
  entry.method = compress ? CAnimationData::lz4 : CAnimationData::raw;
  entry.time = frame->GetTime().GetTime();
  entry.displayOffset = frame->GetDisplayOffset();
  frame->GetGuid(&entry.guid);
  // A frame without an identity gets one here, and it is handed back so that the caller's frame
  // and the stored entry carry the same GUID.
  if (entry.guid.IsNull()) {
    entry.guid = CreateGuid();
    frame->SetGuid(&entry.guid);
  }
  m_trailer.entries.insert(m_trailer.entries.begin() + index, entry);

  // Data first, then the trailer at the new end of data (which moves down
  // when the tail was freed), then the header.
  if (!WriteAt(offset, data, dataSize)) return failed();
  // The new entry is already in the list, so it counts towards the end. With data from 20, a frame
  // of 1000 bytes there and a new one of 500 at 1020, the trailer moves to 1520.
  m_header.trailerOffset = GetEndOfData();
  CoalesceFreeSpace();
  return WriteTrailer() || failed();
}

// Loads pixels into a frame the caller has created; it does not size the frame itself.
bool CAnimationFile::ReadFrame(int index, CAnimationFrame* frame) {
  if (!frame || !m_open || index < 0 || index >= GetFrameCount()) return false;
  const CAnimationData& e = m_trailer.entries[std::size_t(index)];
  // Time and GUID are set before any check on the pixels, so they are in place even when the read
  // fails. CopyTo depends on this for its replacement frames.
  frame->SetTime(CUtcTime(e.time), e.displayOffset);
  frame->SetGuid(&e.guid);
  if (e.offset < m_header.frameDataStart || e.offset + std::int64_t(e.size) > m_header.trailerOffset ||
      !frame->IsCreated())
    return false;
  const std::int64_t dataSize = frame->GetDataSize();
  std::vector<std::uint8_t> stored(e.size);
  if (e.method == CAnimationData::raw) {
    if (std::int64_t(e.size) != dataSize || !ReadAt(e.offset, stored.data(), stored.size())) return false;
    return frame->SetStoredRows(stored.data(), stored.size());
  }
  if (e.method == CAnimationData::lz4) {
    if (!ReadAt(e.offset, stored.data(), stored.size())) return false;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(dataSize));
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data()), reinterpret_cast<char*>(rows.data()),
                                      int(stored.size()), int(dataSize));
    // The block must unpack to exactly the frame's size; corrupt data or a frame of another size
    // gives a negative or different count and is rejected.
    return n == dataSize && frame->SetStoredRows(rows.data(), rows.size());
  }
  return false;
}

bool CAnimationFile::RemoveFrame(int index) {
  if (index < 0 || index >= GetFrameCount()) return false;
  // Taken as a copy, since the erase on the next line would invalidate a reference. The erase must
  // come before AddFreeSpace, which measures the end of the data from the remaining entries.
  const CAnimationData e = m_trailer.entries[std::size_t(index)];
  m_trailer.entries.erase(m_trailer.entries.begin() + index);
  AddFreeSpace(e.offset, e.size);
  m_indexChanged = true;
  return true;
}

// Forgets frames and gaps and moves the trailer position to the start of the frame data. The file
// itself changes at the next write, and the geometry fields stay until they are set again.
bool CAnimationFile::RemoveAllFrames() {
  m_trailer.entries.clear();
  m_trailer.freeSpace.clear();
  m_header.trailerOffset = m_header.frameDataStart;
  m_indexChanged = true;
  return true;
}

// First fit: the first gap that is large enough serves the request and is shortened from its
// front. Asking for 120 bytes of a gap at 100 with length 300 yields 100 and leaves a gap at 220
// with length 180. The space counts as taken at once.
bool CAnimationFile::FindFreeSpace(std::int64_t size, std::int64_t* start) {
  if (size <= 0) return false;
  for (auto it = m_trailer.freeSpace.begin(); it != m_trailer.freeSpace.end(); ++it) {
    if (it->length < size) continue;
    *start = it->start;
    if (it->length == size) {
      m_trailer.freeSpace.erase(it);
    } else {
      it->start += size;
      it->length -= size;
    }
    return true;
  }
  return false;
}

void CAnimationFile::AddFreeSpace(std::int64_t start, std::int64_t length) {
  // Finds the first gap that starts later, so the list stays sorted by start; the merging step
  // compares neighbours alone and needs that order.
  auto it = std::find_if(m_trailer.freeSpace.begin(), m_trailer.freeSpace.end(),
                         [&](const CAnimationSpace& s) { return s.start > start; });
  m_trailer.freeSpace.insert(it, CAnimationSpace{start, length});
  CoalesceFreeSpace();
}

void CAnimationFile::CoalesceFreeSpace() {
  const std::int64_t end = GetEndOfData();
  auto& gaps = m_trailer.freeSpace;
  // Gaps at or past the end of the data are dropped: new frames are appended there anyway, and the
  // trailer takes that place.
  gaps.remove_if([&](const CAnimationSpace& s) { return s.start >= end || s.length <= 0; });
  for (auto it = gaps.begin(); it != gaps.end();) {
    auto next = std::next(it);
    // Touching gaps merge too: 20 with length 100 and 120 with length 50 become 20 with length
    // 150. The iterator stays put after a merge so the grown gap is tested against its next
    // neighbour.
    if (next != gaps.end() && next->start <= it->start + it->length) {
      it->length = std::max(it->start + it->length, next->start + next->length) - it->start;
      gaps.erase(next);
    } else {
      it = next;
    }
  }
}

// Starts from one gap spanning the whole frame area and cuts each entry's range out of it, which
// works for entries in any offset order.
void CAnimationFile::RebuildFreeSpace() {
  auto& gaps = m_trailer.freeSpace;
  gaps.clear();
  if (m_header.trailerOffset > m_header.frameDataStart)
    gaps.push_back(CAnimationSpace{m_header.frameDataStart, m_header.trailerOffset - m_header.frameDataStart});
  for (const CAnimationData& e : m_trailer.entries) {
    const std::int64_t a = e.offset, b = e.offset + std::int64_t(e.size);
    for (auto it = gaps.begin(); it != gaps.end();) {
      const std::int64_t s = it->start, t = it->start + it->length;
      if (b <= s || a >= t) {
        ++it;
        continue;
      }
      if (a > s && b < t) {  // split
        // The frame lies strictly inside the gap: a gap from 20 to 1020 cut by a frame from 300 to
        // 500 becomes 20 to 300 and 500 to 1020. The left part is inserted before the iterator,
        // keeping the list sorted.
        gaps.insert(it, CAnimationSpace{s, a - s});
        it->start = b;
        it->length = t - b;
        ++it;
      } else if (a > s) {
        it->length = a - s;
        ++it;
      } else if (b < t) {
        it->start = b;
        it->length = t - b;
        ++it;
      } else {
        // The frame covers this gap completely, so it disappears; erase returns the following one.
        it = gaps.erase(it);
      }
    }
  }
}

// The highest end of all entries, not that of the last one, since a frame written into a gap can
// have a later index but a lower offset. Without entries it is the start of the frame data.
std::int64_t CAnimationFile::GetEndOfData() const {
  std::int64_t end = m_header.frameDataStart;
  for (const CAnimationData& e : m_trailer.entries) end = std::max(end, e.offset + std::int64_t(e.size));
  return end;
}

// Copies the first frames, all of them when maxFrames is below 1, into the store at path,
// replacing what it held. Each frame is decoded and stored again, so the copy can change between
// raw and LZ4 and leaves the gaps behind.
bool CAnimationFile::CopyTo(const std::string& path, bool compress, int maxFrames, PLIProgressNotification* progress) {
  if (!m_open) return false;
  CAnimationFile target;
  if (!target.Open(path, true)) return false;
  target.RemoveAllFrames();
  CAnimationFrame frame;
  // One frame with this store's geometry is reused throughout, as ReadFrame demands a matching
  // data size.
  if (!frame.Create(m_trailer.width, m_trailer.height, m_trailer.captionBand != 0, m_trailer.bitsPerPixel, 0))
    return false;
  int n = GetFrameCount();
  if (maxFrames >= 1) n = std::min(n, maxFrames);
  bool ok = true;
  int added = 0;
  for (int i = 0; i < n; ++i) {
    // Progress advances by half a frame, once before reading and once after writing: two frames
    // report 0.25, 0.5, 0.75 and 1.0.
    if (progress) progress->OnProgress(double(2 * i + 1) / (2.0 * n));
    // An unreadable frame is replaced by a black one that keeps its place, time and GUID, and does
    // not make the copy fail.
    if (!ReadFrame(i, &frame)) frame.Fill(0);
    if (target.AddFrame(&frame, 0, compress))
      ++added;
    else
      ok = false;
    if (progress) progress->OnProgress(double(2 * i + 2) / (2.0 * n));
  }
  // No flush is needed for the added frames, because each successful AddFrame has already written
  // the trailer and header.
  target.Close(false);
  ok = ok && added > 0;
  if (ok && progress) progress->OnProgress(1.0);
  return ok;
}
