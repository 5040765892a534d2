/*
 * Checks the animation store both through its own interface and byte by byte on disk, and the
 * frame bitmap that feeds it. The layout relied on throughout is a 20-byte header, the frame data,
 * then a 24-byte trailer followed by one 52-byte entry per frame, all little-endian. Most store
 * tests paint frames with a seed number, add them and read the seeds back, often after reopening
 * so that the file and not the memory is judged. The frame tests compare against a slow reference
 * written out by hand. Some tests need Linux's /proc, and one needs /usr/bin/python3 with its lz4
 * module.
 */
#include "ingest/AnimationFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"
#include "tests/support/FullDisk.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector and no error, so a caller should assert the
// size before it indexes into the result.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary that closes at the end of the statement, so the bytes can be read back
// on the next line. A file already there is truncated first.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// Reads little-endian without a bounds check: at + 4 must not exceed the size. The top byte is
// widened to unsigned before the shift, because a byte of 128 or more shifted by 24 does not fit
// in an int.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
// The low half comes first; it is joined as unsigned so that its top bit cannot spread into the
// high half.
std::int64_t I64(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::int64_t(U32(b, at) | std::uint64_t(U32(b, at + 4)) << 32);
}

// A frame whose pixels say which frame it is: blue = seed, green = x, red = y.
void Paint(CAnimationFrame* f, int seed) {
  // With 8 bits there is one byte per pixel, so the seed is folded in as 7 * seed: seed 2 gives 14
  // at (0, 0) and 15 beside it. With 32 bits the fourth byte is not touched and keeps what Create
  // put there.
  PLBYTE** lines = f->GetBitmap()->GetLineArray();
  const int n = f->GetBitsPerPixel() / 8;
  for (int y = 0; y < f->GetSize().cy; ++y)
    for (int x = 0; x < f->GetSize().cx; ++x) {
      if (n == 1) {
        lines[y][x] = PLBYTE(seed * 7 + x + y);
        continue;
      }
      PLBYTE* p = lines[y] + x * n;
      p[0] = PLBYTE(seed), p[1] = PLBYTE(x), p[2] = PLBYTE(y);
    }
}
// Compares pixel rows only; time, display offset and identity have to be checked separately.
bool Same(CAnimationFrame* a, CAnimationFrame* b) { return a->GetStoredRows() == b->GetStoredRows(); }

// Each frame pixel as the copy defines it: the source pixel at the same
// offset into the rectangles, converted to the frame's depth, where both exist.
std::vector<std::uint8_t> CopiedByHand(CAnimationFrame* frame, PLBmp* source, RECT s, RECT t) {
  // An empty source rectangle stands for the whole source, and an empty target for the source
  // rectangle. The order matters, since the target falls back on the source rectangle already
  // filled in.
  if (s.right <= s.left || s.bottom <= s.top) s = RECT{0, 0, source->GetWidth(), source->GetHeight()};
  if (t.right <= t.left || t.bottom <= t.top) t = s;
  PLBYTE** dst = frame->GetBitmap()->GetLineArray();
  const int dn = frame->GetBitsPerPixel() / 8, sn = source->GetBitsPerPixel() / 8;
  for (int y = t.top; y < t.bottom; ++y)
    for (int x = t.left; x < t.right; ++x) {
      // There is no scaling, only a shift. For source {0, 0, 9, 6} and target {-3, 2, 6, 8}, frame
      // pixel (0, 2) takes source pixel (3, 0), while target columns -3 to -1 and rows 6 and 7
      // fall outside the 9 x 6 frame and are skipped.
      const int sx = s.left + x - t.left, sy = s.top + y - t.top;
      if (x < 0 || y < 0 || x >= frame->GetSize().cx || y >= frame->GetSize().cy || sx < 0 || sy < 0 ||
          sx >= source->GetWidth() || sy >= source->GetHeight())
        continue;
      const PLBYTE* p = source->GetLineArray()[sy] + sx * sn;
      PLBYTE b = p[0], g = p[1], r = p[2];
      if (sn == 1) {
        // From 8 bits to 8 bits the palette index itself is copied. Going through the colours
        // would turn it into a grey value instead.
        if (dn == 1) {
          dst[y][x] = p[0];
          continue;
        }
        const PLPixel32& c = source->GetPalette()[p[0]];
        b = c.b, g = c.g, r = c.r;
      }
      PLBYTE* d = dst[y] + x * dn;
      if (dn == 1) {
        // The weights add up to 256, so white stays 255. Red 30, green 245 and blue 70 give 41090
        // >> 8 = 160.
        d[0] = PLBYTE((r * 77 + g * 150 + b * 29) >> 8);
      } else {
        d[0] = b, d[1] = g, d[2] = r;
        if (dn == 4) d[3] = 255;
      }
    }
  // The whole frame is returned, not just the target area, so a pixel the copy should have left
  // alone is compared as well.
  return frame->GetStoredRows();
}

TEST(AnimationFrame, CopyOfOneSizeTakesEveryPixelItCovers) {
  // In each pair that gives both rectangles the two have the same size, for example 5 x 4 in the
  // third case, because the reference cannot scale.
  const struct {
    const char* name;
    RECT source, target;
  } rects[] = {
      {"whole source", {}, {}},
      {"target partly outside the frame", {0, 0, 9, 6}, {-3, 2, 6, 8}},
      {"part of the source, elsewhere", {2, 1, 7, 5}, {4, 0, 9, 4}},
      {"source rectangle past the source", {5, 3, 14, 9}, {0, 0, 9, 6}},
      {"nothing in common", {0, 0, 4, 4}, {20, 20, 24, 24}},
  };
  for (int sourceBits : {8, 24, 32}) {
    PLDIBSection source;
    source.Create(9, 6, sourceBits == 8 ? PLPixelFormat::I8 : sourceBits == 24 ? PLPixelFormat::B8G8R8 : PLPixelFormat::X8B8G8R8);
    // The three colour values run differently over the index, so a swapped channel or a raw index
    // used as a colour shows up in the comparison.
    for (int i = 0; i < 256; ++i) source.SetPaletteEntry(PLBYTE(i), PLBYTE(i * 3), PLBYTE(255 - i), PLBYTE(i * 7), 255);
    // Every byte of a 32-bit pixel gets a pattern value, the fourth included: at x = 0, y = 0 it
    // is 93 + 32 = 125. The 255 expected in a 32-bit frame therefore cannot simply be carried over
    // from the source.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9 * sourceBits / 8; ++x) source.GetLineArray()[y][x] = PLBYTE(31 * x + 17 * y + sourceBits);
    for (int frameBits : {8, 24, 32})
      for (const auto& c : rects) {
        CAnimationFrame copied, byHand;
        // The background is not black, and both frames start with the same one, so pixels outside
        // the copied area must still hold it.
        ASSERT_TRUE(copied.Create(9, 6, false, frameBits, RGB(9, 8, 7)));
        ASSERT_TRUE(byHand.Create(9, 6, false, frameBits, RGB(9, 8, 7)));
        ASSERT_TRUE(copied.CopyImage(&source, c.source, c.target));
        EXPECT_EQ(copied.GetStoredRows(), CopiedByHand(&byHand, &source, c.source, c.target))
            << sourceBits << " to " << frameBits << ": " << c.name;
      }
  }
}

TEST(AnimationFrame, FillPaintsEveryPixelInTheFramesDepth) {
  for (int bits : {24, 32}) {
    CAnimationFrame f;
    ASSERT_TRUE(f.Create(5, 3, false, bits, RGB(10, 20, 30)));
    const std::vector<std::uint8_t> rows = f.GetStoredRows();
    // Rows are padded to four bytes: 5 pixels of 24 bits are 15 bytes and take 16, and at 32 bits
    // they take 20. The colour bytes lie as blue, green, red, the reverse of the RGB arguments.
    const int n = bits / 8, stride = (5 * bits + 31) / 32 * 4;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const std::uint8_t* p = &rows[std::size_t(y * stride + x * n)];
        EXPECT_EQ(p[0], 30);
        EXPECT_EQ(p[1], 20);
        EXPECT_EQ(p[2], 10);
        if (n == 4) {
          EXPECT_EQ(p[3], 255);
        }
      }
  }
  // Black, also over memory a bitmap had before.
  for (int bits : {8, 24, 32}) {
    CAnimationFrame f;
    ASSERT_TRUE(f.Create(5, 3, false, bits, RGB(200, 100, 50)));
    // The second Create has the same size, so leftovers of the first colour would show. The loop
    // below covers the row padding too, which has to be zero; with 32 bits each fourth byte is 255
    // even for black.
    ASSERT_TRUE(f.Create(5, 3, false, bits, RGB(0, 0, 0)));
    const std::vector<std::uint8_t> rows = f.GetStoredRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(rows[i], bits == 32 && i % 4 == 3 ? 255 : 0) << bits << " bits, byte " << i;
  }
}

// gtest builds a new fixture for each test, so every test has its own folder and file names may
// repeat between tests.
class AnimationFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return m_tmp / name; }
  // Adds frames seed first..last of w x h, 24 bits, time 1000 * seed.
  void AddFrames(CAnimationFile& store, int first, int last, int maxFrames, bool compress, int w = 13, int h = 7) {
    // An empty range, such as first 1 and last 0, adds nothing. A failed assertion leaves only
    // this helper, and the calling test runs on.
    for (int s = first; s <= last; ++s) {
      CAnimationFrame f;
      ASSERT_TRUE(f.Create(w, h, false, 24, 0));
      Paint(&f, s);
      f.SetTime(CUtcTime(1000 * s), 3600);
      ASSERT_TRUE(store.AddFrame(&f, maxFrames, compress)) << s;
    }
  }
  // The seed each frame of the store was painted with.
  std::vector<int> Seeds(CAnimationFile& store) {
    std::vector<int> seeds;
    CAnimationFrame f;
    const SIZE s = store.GetFrameSize();
    // The frame takes its geometry from the store, since ReadFrame refuses one that does not fit.
    // ASSERT macros cannot be used in a function that returns a value, hence the plain return of
    // an empty list.
    if (!f.Create(s.cx, s.cy, store.HasCaptionBand(), store.GetBitsPerPixel(), 0)) return seeds;
    for (int i = 0; i < store.GetFrameCount(); ++i) {
      EXPECT_TRUE(store.ReadFrame(i, &f)) << i;
      // The first byte of pixel (0, 0) is the seed itself only for 24 and 32 bits; in an 8-bit
      // store it would be seven times the seed.
      seeds.push_back(f.GetBitmap()->GetLineArray()[0][0]);
    }
    return seeds;
  }
  TempFolder m_tmp;
};

TEST_F(AnimationFileTest, ANewStoreIsTheHeaderAndAnEmptyTrailerAndAnEmptyFileDoesNotOpenReadOnly) {
  CAnimationFile store;
  ASSERT_TRUE(store.Open(Path("new.qva"), true));
  EXPECT_TRUE(store.IsWritable());
  ASSERT_TRUE(store.Close(true));
  const std::vector<std::uint8_t> b = ReadBytes(Path("new.qva"));
  // 20 bytes of header and 24 of trailer. Both offsets in the header are 20, as there is no frame
  // data between them, and every trailer field after the first is zero.
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(U32(b, 0), 1u);
  EXPECT_EQ(I64(b, 4), 20);
  EXPECT_EQ(I64(b, 12), 20);
  EXPECT_EQ(U32(b, 20), 1u);
  for (std::size_t at = 24; at < 44; at += 4) EXPECT_EQ(U32(b, at), 0u) << at;

  WriteBytes(Path("empty.qva"), {});
  EXPECT_FALSE(store.Open(Path("empty.qva"), false));
  EXPECT_FALSE(store.IsOpen());
  EXPECT_FALSE(store.Open(Path("missing.qva"), false));
  EXPECT_TRUE(store.Open(Path("new.qva"), false));
  EXPECT_EQ(store.GetFrameCount(), 0);
  EXPECT_FALSE(store.IsWritable());
}

TEST_F(AnimationFileTest, FramesComeBackAsWrittenRawAndCompressedWithTimesAndIdentities) {
  for (bool compress : {false, true}) {
    for (int bpp : {8, 24, 32}) {
      SCOPED_TRACE(std::to_string(compress) + " " + std::to_string(bpp));
      const std::string path = m_tmp / ("f" + std::to_string(compress) + std::to_string(bpp) + ".qva");
      GUID given;
      given.Data1 = 0x01020304;
      given.Data2 = 0x0506;
      given.Data3 = 0x0708;
      given.Data4 = {9, 10, 11, 12, 13, 14, 15, 16};
      {
        CAnimationFile store;
        ASSERT_TRUE(store.Open(path, true));
        for (int s = 1; s <= 3; ++s) {
          CAnimationFrame f;
          ASSERT_TRUE(f.Create(21, 9, true, bpp, RGB(1, 2, 3)));
          Paint(&f, s);
          f.SetTime(CUtcTime(1'700'000'000 + s), -7200);
          // Only the middle frame brings its own identity. The others are left to the store, which
          // must give them identities that are not null and differ from each other.
          if (s == 2) f.SetGuid(&given);
          ASSERT_TRUE(store.AddFrame(&f, 0, compress));
        }
        store.Close(false);
      }
      CAnimationFile store;
      ASSERT_TRUE(store.Open(path, false));
      ASSERT_EQ(store.GetFrameCount(), 3);
      EXPECT_EQ(store.GetFrameSize().cx, 21);
      EXPECT_EQ(store.GetFrameSize().cy, 9);
      EXPECT_TRUE(store.HasCaptionBand());
      EXPECT_EQ(store.GetBitsPerPixel(), bpp);
      CAnimationFrame read, expected;
      ASSERT_TRUE(read.Create(21, 9, true, bpp, 0));
      ASSERT_TRUE(expected.Create(21, 9, true, bpp, 0));
      for (int i = 0; i < 3; ++i) {
        // The same frame object is read into three times, so pixels, time and display offset must
        // each be replaced on every read.
        ASSERT_TRUE(store.ReadFrame(i, &read));
        Paint(&expected, i + 1);
        EXPECT_TRUE(Same(&read, &expected)) << i;
        EXPECT_EQ(read.GetTime().GetTime(), 1'700'000'001 + i);
        EXPECT_EQ(read.GetDisplayOffset(), -7200);
      }
      GUID g;
      store.ReadFrame(1, &read);
      read.GetGuid(&g);
      EXPECT_EQ(g, given);
      EXPECT_TRUE(store.HasFrameWithGuid(&given));
      CAnimationData e0, e2;
      ASSERT_TRUE(store.GetEntry(0, &e0));
      ASSERT_TRUE(store.GetEntry(2, &e2));
      EXPECT_FALSE(e0.guid.IsNull());
      EXPECT_NE(e0.guid, e2.guid);
      EXPECT_EQ(e0.method, compress ? 1 : 0);
      // The identity is stored in the Windows field order.
      const std::vector<std::uint8_t> b = ReadBytes(path);
      const std::size_t entry1 = std::size_t(store.GetHeader().trailerOffset) + 24 + 52;
      // Data1, Data2 and Data3 are stored low byte first, so 0x01020304 becomes 4, 3, 2, 1, while
      // the eight bytes of Data4 keep their order. The identity begins 36 bytes into the entry.
      const std::uint8_t guidBytes[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
      EXPECT_EQ(std::memcmp(b.data() + entry1 + 36, guidBytes, 16), 0);
    }
  }
}

// python3-lz4 decompresses our compressed blocks, and the rows come out
// bottom-up with DIB padding.
TEST_F(AnimationFileTest, CompressedFramesAreLz4BlocksOfBottomUpPaddedRows) {
  const std::string path = Path("lz4.qva");
  {
    // The store is left to its destructor without a Close; the file must be complete once this
    // block ends, because it is read right after.
    CAnimationFile store;
    ASSERT_TRUE(store.Open(path, true));
    AddFrames(store, 5, 5, 0, true, 13, 7);
  }
  const std::vector<std::uint8_t> b = ReadBytes(path);
  const std::int64_t trailer = I64(b, 12);
  const std::size_t e = std::size_t(trailer) + 24;
  // Checked before the entry is used, since the reads below assume that entry 0 exists.
  ASSERT_EQ(U32(b, std::size_t(trailer) + 20), 1u);
  const std::int64_t offset = I64(b, e + 4);
  const std::uint32_t size = U32(b, e + 12);
  EXPECT_EQ(U32(b, e + 16), 1u);
  EXPECT_EQ(I64(b, e + 20), 5000);
  EXPECT_EQ(I64(b, e + 28), 3600);
  WriteBytes(Path("block.lz4"), std::vector<std::uint8_t>(b.begin() + offset, b.begin() + offset + size));
  // The block carries no length of its own, so the decompressor is told the 40 * 7 bytes to
  // expect. The script stands between double quotes in the shell command and so may contain only
  // single quotes.
  const std::string script = "import lz4.block,sys; d=lz4.block.decompress(open(sys.argv[1],'rb').read(),"
                             "uncompressed_size=40*7); open(sys.argv[2],'wb').write(d)";
  const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" '" + Path("block.lz4") + "' '" + Path("rows") + "'";
  // Python ends with a nonzero status when the lz4 module is missing or the block is corrupt, so
  // either one fails the test.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<std::uint8_t> rows = ReadBytes(Path("rows"));
  ASSERT_EQ(rows.size(), 40u * 7);  // 13 x 3 bytes padded to 40
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      const std::size_t at = std::size_t(6 - y) * 40 + std::size_t(x) * 3;  // bottom row first
      ASSERT_EQ(rows[at], 5);
      ASSERT_EQ(rows[at + 1], x);
      ASSERT_EQ(rows[at + 2], y);
    }

  // The identity the store made for the frame reads back through Python's
  // uuid as the same GUID: Windows field order on disk.
  WriteBytes(Path("guid"), std::vector<std::uint8_t>(b.begin() + std::ptrdiff_t(e) + 36, b.begin() + std::ptrdiff_t(e) + 52));
  const std::string uuidCmd = "/usr/bin/python3 -c \"import uuid,sys; print(uuid.UUID(bytes_le=open(sys.argv[1],'rb').read()))\" '" +
                              Path("guid") + "'";
  FILE* pipe = ::popen(uuidCmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  ::pclose(pipe);
  CAnimationFile store;
  ASSERT_TRUE(store.Open(path, false));
  CAnimationData entry;
  ASSERT_TRUE(store.GetEntry(0, &entry));
  EXPECT_FALSE(entry.guid.IsNull());
  char expected[64];
  // The line break at the end belongs to the comparison: Python's print writes one and fgets keeps
  // it.
  std::snprintf(expected, sizeof expected, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x\n", entry.guid.Data1,
                entry.guid.Data2, entry.guid.Data3, entry.guid.Data4[0], entry.guid.Data4[1], entry.guid.Data4[2],
                entry.guid.Data4[3], entry.guid.Data4[4], entry.guid.Data4[5], entry.guid.Data4[6], entry.guid.Data4[7]);
  EXPECT_STREQ(line, expected);
}

TEST_F(AnimationFileTest, RollingKeepsTheNewestFramesAndReusesTheFreedSpace) {
  struct Case {
    int maxFrames;
    int added;
    std::vector<int> seeds;
  };
  // A limit of 0 keeps everything. With a limit of 10 and 12 frames added, 1 and 2 are pushed out
  // and 3 to 12 remain in order.
  for (const Case& c : {Case{10, 12, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, Case{1, 4, {4}},
                        Case{0, 5, {1, 2, 3, 4, 5}}}) {
    SCOPED_TRACE(c.maxFrames);
    const std::string path = m_tmp / ("roll" + std::to_string(c.maxFrames) + ".qva");
    CAnimationFile store;
    ASSERT_TRUE(store.Open(path, true));
    AddFrames(store, 1, c.added, c.maxFrames, false);
    // The size is taken while the store is still open, so each AddFrame must leave the file
    // complete. For ten frames of 280 bytes that is 20 + 2800 + 24 + 520 = 3364, the same as if
    // the two dropped frames had never been there.
    EXPECT_EQ(Seeds(store), c.seeds);
    // Raw frames are equal in size: the store never grows beyond the frames it keeps.
    EXPECT_EQ(std::int64_t(fs::file_size(path)), 20 + std::int64_t(c.seeds.size()) * (13 * 3 + 1) * 7 + 24 +
                                                      std::int64_t(c.seeds.size()) * 52);
    store.Close(false);
    ASSERT_TRUE(store.Open(path, false));
    EXPECT_EQ(Seeds(store), c.seeds);
  }
}

TEST_F(AnimationFileTest, RemovingTheLastFrameMovesTheTrailerDownAtTheNextWrite) {
  const std::string path = Path("tail.qva");
  CAnimationFile store;
  ASSERT_TRUE(store.Open(path, true));
  AddFrames(store, 1, 3, 0, false);
  // With 280 bytes a frame, the data starts at 20, 300 and 580 and the trailer at 860.
  const std::int64_t frame = 40 * 7;
  EXPECT_EQ(store.GetHeader().trailerOffset, 20 + 3 * frame);
  ASSERT_TRUE(store.RemoveFrame(2));
  ASSERT_TRUE(store.RemoveFrame(1));
  EXPECT_TRUE(store.GetFreeSpace().empty());  // freed tail beyond the end of data
  // Flush writes the shorter entry list but leaves the trailer at 860, although the data now ends
  // at 300. Only the next frame moves it.
  ASSERT_TRUE(store.Flush());
  EXPECT_EQ(store.GetHeader().trailerOffset, 20 + 3 * frame);
  // A smaller (compressed) frame lands at the end of data and pulls the trailer down.
  AddFrames(store, 4, 4, 0, true);
  CAnimationData e;
  ASSERT_TRUE(store.GetEntry(1, &e));
  EXPECT_EQ(e.offset, 20 + frame);
  EXPECT_EQ(store.GetHeader().trailerOffset, 20 + frame + e.size);
  EXPECT_EQ(std::int64_t(fs::file_size(path)), store.GetHeader().trailerOffset + 24 + 2 * 52);
  EXPECT_EQ(Seeds(store), (std::vector<int>{1, 4}));
}

TEST_F(AnimationFileTest, AFrameLargerThanTheFreedTailDoesNotLandUnderTheTrailer) {
  const std::string path = Path("grow.qva");
  CAnimationFile store;
  ASSERT_TRUE(store.Open(path, true));
  AddFrames(store, 1, 3, 0, true);
  // Frees the place at the end of the data, directly in front of the trailer. The raw frame of 280
  // bytes does not fit there, so the trailer has to move up; otherwise pixels and trailer would
  // overwrite each other, which the reopening would reveal.
  ASSERT_TRUE(store.RemoveFrame(2));
  // A raw frame is larger than the compressed one whose place it takes.
  AddFrames(store, 4, 4, 0, false);
  store.Close(false);
  ASSERT_TRUE(store.Open(path, false));
  EXPECT_EQ(Seeds(store), (std::vector<int>{1, 2, 4}));
}

TEST_F(AnimationFileTest, AFrameOfAnotherGeometryEmptiesTheStoreButTheCaptionBandRuleMatches) {
  CAnimationFile store;
  ASSERT_TRUE(store.Open(Path("geo.qva"), true));
  CAnimationFrame banded;
  ASSERT_TRUE(banded.Create(16, 28, true, 24, 0));
  ASSERT_TRUE(store.AddFrame(&banded, 0, false));
  CAnimationFrame plain;  // 18 pixels less without the band: the same geometry
  // The band accounts for 18 rows: 28 with it and 10 without describe the same picture area, so
  // the store takes the frame as a second one and does not start over.
  ASSERT_TRUE(plain.Create(16, 10, false, 24, 0));
  EXPECT_TRUE(plain.MatchesGeometry(16, 28, true, 24));
  ASSERT_TRUE(store.AddFrame(&plain, 0, false));
  EXPECT_EQ(store.GetFrameCount(), 2);
  struct Case {
    int w, h, bpp;
  };
  // Each frame differs from the one the previous case left in the store, so the count falls back
  // to 1 each time.
  for (const Case& c : {Case{17, 28, 24}, Case{16, 27, 24}, Case{16, 28, 32}}) {
    CAnimationFrame other;
    ASSERT_TRUE(other.Create(c.w, c.h, true, c.bpp, 0));
    ASSERT_TRUE(store.AddFrame(&other, 0, false));
    EXPECT_EQ(store.GetFrameCount(), 1);
    EXPECT_EQ(store.GetFrameSize().cx, c.w);
    EXPECT_EQ(store.GetBitsPerPixel(), c.bpp);
  }
}

TEST_F(AnimationFileTest, ARawEntryOfAnotherSizeIsNotReadAndCopyToStopsAtTheLimit) {
  CAnimationFile store;
  ASSERT_TRUE(store.Open(Path("src.qva"), true));
  AddFrames(store, 1, 10, 0, true);
  CAnimationFrame wrong;
  // Twelve pixels need 36 bytes a row, 252 in all, against the 280 of a stored frame.
  ASSERT_TRUE(wrong.Create(12, 7, false, 24, 0));
  EXPECT_FALSE(store.ReadFrame(0, &wrong));
  EXPECT_FALSE(store.ReadFrame(10, &wrong));
  EXPECT_FALSE(store.ReadFrame(-1, &wrong));

  struct Progress : PLIProgressNotification {
    void OnProgress(double done) override { steps.push_back(done); }
    std::vector<double> steps;
  } progress;
  // The limit ends the copying after the first frame. It is not the rolling limit of AddFrame,
  // which would leave the newest frame, 10, in place of frame 1.
  ASSERT_TRUE(store.CopyTo(Path("first.qva"), false, 1, &progress));
  EXPECT_EQ(progress.steps, (std::vector<double>{0.5, 1.0, 1.0}));
  ASSERT_TRUE(store.CopyTo(Path("all.qva"), false, 0));
  CAnimationFile copy;
  ASSERT_TRUE(copy.Open(Path("first.qva"), false));
  EXPECT_EQ(Seeds(copy), (std::vector<int>{1}));
  ASSERT_TRUE(copy.Open(Path("all.qva"), false));
  EXPECT_EQ(Seeds(copy), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  CAnimationData a, b;
  store.GetEntry(4, &a);
  copy.GetEntry(4, &b);
  // Identity and time survive the change of storage method: the source frames are compressed, the
  // copy is raw.
  EXPECT_EQ(a.guid, b.guid);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(b.method, 0);
}

// A close that the system reports as failed (here: the descriptor was taken
// from under the store) is a failed close with flush, not a success.
TEST_F(AnimationFileTest, AFailedCloseIsReportedWhenFlushing) {
  for (bool flush : {true, false}) {
    CAnimationFile store;
    const std::string path = Path("closing.qva");
    ASSERT_TRUE(store.Open(path, true));
    AddFrames(store, 1, 1, 0, true);
    int fd = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // The links in /proc hold resolved absolute paths, so the match needs a folder path without
      // symbolic links. The error code overload keeps an entry that cannot be read as a link from
      // throwing.
      if (std::filesystem::read_symlink(entry.path(), ec) == std::filesystem::path(path))
        fd = std::stoi(entry.path().filename().string());
    }
    ASSERT_GE(fd, 0);
    // Nothing may open a file between here and the store's Close: the system would hand out the
    // same number again, and the store would close that file with success.
    ASSERT_EQ(::close(fd), 0);
    // Without flush the same failure is not reported. In both cases the store must count as closed
    // afterwards.
    EXPECT_EQ(store.Close(flush), !flush);
    EXPECT_FALSE(store.IsOpen());
  }
}

// A frame the disk has no room for leaves the store whole on disk with the
// frames it held before, a new store as an empty one, and the next frame,
// once there is room again, is added to it.
TEST_F(AnimationFileTest, AFrameTheDiskHasNoRoomForLeavesTheStoreAsItWas) {
  for (const int before : {0, 3}) {
    SCOPED_TRACE(before);
    const std::string path = m_tmp / ("full" + std::to_string(before) + ".qva");
    CAnimationFile store;
    ASSERT_TRUE(store.Open(path, true));
    // For the case of 0 the range is empty, and the store stays new.
    AddFrames(store, 1, before, 0, false);
    const std::uintmax_t size = fs::file_size(path);
    CAnimationFrame f;
    ASSERT_TRUE(f.Create(13, 7, false, 24, 0));
    Paint(&f, 9);
    {
      // The shortage lasts only for this block, so Close and the later AddFrame of the same frame
      // have room again.
      FullDisk full(size + 100);  // less than a raw frame of 280 bytes
      EXPECT_FALSE(store.AddFrame(&f, 0, false));
    }
    store.Close(false);
    // With three frames the size is 20 + 840 + 24 + 156 = 1040, and the failed frame may not leave
    // a single byte more.
    EXPECT_EQ(fs::file_size(path), size);
    std::vector<int> seeds;
    for (int s = 1; s <= before; ++s) seeds.push_back(s);
    ASSERT_TRUE(store.Open(path, true));
    EXPECT_EQ(Seeds(store), seeds);
    EXPECT_TRUE(store.AddFrame(&f, 0, false));
    store.Close(false);
    seeds.push_back(9);
    ASSERT_TRUE(store.Open(path, false));
    EXPECT_EQ(Seeds(store), seeds);
  }
}

// Damaged stores: counts, geometry and entries are checked against the file.
// A damaged header or trailer refuses the store; a damaged entry is dropped
// and the other frames open.
TEST_F(AnimationFileTest, DamagedStoresAreRefusedAndDamagedEntriesDropped) {
  const std::string good = Path("good.qva");
  {
    CAnimationFile store;
    ASSERT_TRUE(store.Open(good, true));
    AddFrames(store, 1, 3, 0, false);
  }
  const std::vector<std::uint8_t> base = ReadBytes(good);
  const std::size_t t = std::size_t(I64(base, 12));
  // The trailer is at 860, so this is 936, the entry of the middle frame; 52 less is the entry of
  // the first.
  const std::size_t e1 = t + 24 + 52;
  // Only four bytes are replaced. For the eight-byte offsets that is the low half, and the high
  // half stays zero.
  auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
  };
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    int frames;  // -1: refused
    std::vector<int> seeds = {};
  };
  // Sound entries lie at 20, 300 and 580. Where two overlap, the one that starts later is dropped:
  // moved to 160, entry 1 runs into entry 0 and goes; moved to 308, entry 0 runs into entry 1 at
  // 300 and goes itself. Entry 2 then stays, although the dropped 308 to 588 also reached into it.
  for (const Case& c : {Case{"trailer beyond the file", 12, 0x7FFFFFFF, -1}, Case{"negative start", 4, 0xFFFFFFF0, -1},
                        Case{"count beyond the file", t + 20, 1000, -1}, Case{"negative count", t + 20, 0x80000000, -1},
                        Case{"zero width", t + 4, 0, -1}, Case{"odd depth", t + 16, 16, -1},
                        Case{"huge frame", t + 8, 0x7FFFFFFF, -1}, Case{"entry before the data", e1 + 4, 3, 2, {1, 3}},
                        Case{"entry on the trailer", e1 + 4, std::uint32_t(t), 2, {1, 3}},
                        Case{"entry reaching the trailer", e1 + 12, 40 * 7 * 3, 2, {1, 3}},
                        Case{"entry over its neighbour", e1 + 4, 20 + 40 * 7 / 2, 2, {1, 3}},
                        Case{"entry under its neighbour's start", e1 - 52 + 4, 20 + 40 * 7 + 8, 2, {2, 3}},
                        Case{"unknown method", e1 + 16, 7, 2, {1, 3}}, Case{"raw of another size", e1 + 12, 100, 2, {1, 3}},
                        Case{"count that the file holds", t + 20, 2, 2, {1, 2}}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> b = base;
    put32(b, c.at, c.value);
    WriteBytes(Path("bad.qva"), b);
    // Reading comes first because the writable pass changes the file both passes share.
    for (bool writable : {false, true}) {
      CAnimationFile store;
      const bool opened = store.Open(Path("bad.qva"), writable);
      EXPECT_EQ(opened, c.frames >= 0);
      if (!opened) continue;
      EXPECT_EQ(store.GetFrameCount(), c.frames);
      const std::vector<int> seeds = Seeds(store);
      EXPECT_EQ(seeds, c.seeds);
      if (writable) {
        // A store that lost an entry must still accept frames; after reopening, the new one has to
        // come last.
        AddFrames(store, 9, 9, 0, false);
        store.Close(false);
        ASSERT_TRUE(store.Open(Path("bad.qva"), false));
        std::vector<int> after = Seeds(store);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), 9);
      }
    }
  }
}

}  // namespace
