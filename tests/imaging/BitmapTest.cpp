/*
 * Checks the bitmap kinds PLAnyBmp, PLWinBmp and PLDIBSection against one set of expectations,
 * then against the memory layout that sets each apart. Typed tests run the same body once per kind
 * and cover creation, refusal, copying and locking. Later tests pin down line order, headers and
 * palettes, and pass packed DIB bytes from one kind to another. Refusals arrive as
 * PLTextException, and the tests look at its code and often at the state the bitmap is left in.
 * The resource tests first write BMP files into a temporary folder and then load them from there
 * by number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLDIBSection.h"
#include "imaging/PLWinBmp.h"

namespace {

PLPixel32 Px(int r, int g, int b, int a = 255) { return PLPixel32(PLBYTE(r), PLBYTE(g), PLBYTE(b), PLBYTE(a)); }

template <class T>
class AllKinds : public ::testing::Test {};
using Kinds = ::testing::Types<PLAnyBmp, PLWinBmp, PLDIBSection>;
TYPED_TEST_SUITE(AllKinds, Kinds);

TYPED_TEST(AllKinds, NewBitmapIsSixteenSquareGreyI8) {
  TypeParam bmp;
  EXPECT_EQ(bmp.GetWidth(), 16);
  EXPECT_EQ(bmp.GetHeight(), 16);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::I8);
  ASSERT_NE(bmp.GetPalette(), nullptr);
  EXPECT_EQ(bmp.GetPalette()[255], Px(255, 255, 255));
  EXPECT_EQ(bmp.GetPalette()[17], Px(17, 17, 17));
  ASSERT_NE(bmp.GetLineArray(), nullptr);
  bmp.GetLineArray()[15][15] = 7;  // every line is writable
}

TYPED_TEST(AllKinds, SizesBelowOneAndTooLargeGiveCodeNine) {
  TypeParam bmp;
  struct Case {
    int w, h;
    PLPixelFormat pf;
  } cases[] = {{0, 10, PLPixelFormat::I8},
               {10, 0, PLPixelFormat::I8},
               {-5, 10, PLPixelFormat::X8R8G8B8},
               {100000, 100000, PLPixelFormat::X8R8G8B8},
               {0x7fffffff, 0x7fffffff, PLPixelFormat::L1},
               {0x7fffffff, 0x7fffffff, PLPixelFormat::X8R8G8B8},
               {0x7fffffff, 1, PLPixelFormat::X8R8G8B8},
               {1, 0x7fffffff, PLPixelFormat::L1},
               // 1 GiB of lines, but the line array makes it too much.
               {1 << 28, 1, PLPixelFormat::X8R8G8B8},
               {4, 1 << 28, PLPixelFormat::L1},
               {70000, 70000, PLPixelFormat::I8}};
  // Some sizes look acceptable once cut to 32 bits: 70000 x 70000 at 8 bits is 4,900,000,000
  // bytes, which would read as 605,032,704. The check has to count in wider numbers.
  for (const Case& c : cases) {
    try {
      bmp.Create(c.w, c.h, c.pf);
      FAIL() << c.w << "x" << c.h;
    } catch (const PLTextException& e) {
      EXPECT_EQ(e.GetCode(), 9);
      EXPECT_STREQ(e.GetText(), "Bitmap size too large");
    }
    // A refused Create does not bring back the old pixels: the line array is null, so lines must
    // not be touched until a later Create succeeds.
    EXPECT_EQ(bmp.GetLineArray(), nullptr);
  }
  // Still usable after a refusal.
  bmp.Create(3, 2, PLPixelFormat::X8R8G8B8);
  bmp.GetLineArray32()[1][2] = Px(1, 2, 3);
}

TYPED_TEST(AllKinds, FormatsWithoutPixelsGiveCodeSix) {
  TypeParam bmp;
  const bool windows = std::is_base_of_v<PLWinBmp, TypeParam>;
  // Windows bitmaps hold 1, 8, 16, 24 and 32 bits only.
  for (const PLPixelFormat& pf : {PLPixelFormat::DONTCARE, PLPixelFormat::B16G16R16}) {
    // DONTCARE is refused by all three kinds, while the 48-bit B16G16R16 works in PLAnyBmp and
    // fails in the two Windows kinds.
    const bool refused = pf == PLPixelFormat::DONTCARE || windows;
    try {
      bmp.Create(4, 4, pf);
      EXPECT_FALSE(refused) << pf.GetName();
    } catch (const PLTextException& e) {
      EXPECT_TRUE(refused) << pf.GetName();
      EXPECT_EQ(e.GetCode(), 6);
    }
  }
}

TYPED_TEST(AllKinds, CreateCopiesDataWithStride) {
  // Each source line holds three pixels and one filler byte, 99. With a stride of 4 the second
  // line starts at data + 4; a copy that took the width as stride would start it at the 99.
  const PLBYTE data[] = {1, 2, 3, 99, 4, 5, 6, 99};
  TypeParam bmp;
  bmp.Create(3, 2, PLPixelFormat::I8, data, 4, PLPoint{72, 96});
  EXPECT_EQ(bmp.GetResolution(), (PLPoint{72, 96}));
  EXPECT_EQ(0, std::memcmp(bmp.GetLineArray()[0], data, 3));
  EXPECT_EQ(0, std::memcmp(bmp.GetLineArray()[1], data + 4, 3));
}

TYPED_TEST(AllKinds, CopyOntoItselfChangesNothing) {
  TypeParam bmp;
  bmp.Create(5, 3, PLPixelFormat::X8R8G8B8);
  bmp.GetLineArray32()[2][4] = Px(10, 20, 30);
  // The saved pointer shows that copying a bitmap onto itself does not remake its lines. If the
  // target were released first, the source pixels would be gone with it.
  PLBYTE** lines = bmp.GetLineArray();
  bmp.AssignFrom(bmp);
  bmp.CopyInFormat(bmp, PLPixelFormat::X8R8G8B8);
  bmp.CopyInFormat(bmp);
  EXPECT_EQ(bmp.GetLineArray(), lines);
  EXPECT_EQ(bmp.GetLineArray32()[2][4], Px(10, 20, 30));
}

// Counts the pixel memory a bitmap takes.
template <class Kind>
class CountingAllocations : public Kind {
 public:
  // Starts at zero after Kind's constructor has run. A virtual call made inside that constructor
  // cannot reach the override below, so memory taken there is not counted.
  int allocations = 0;

 protected:
  void AllocateBits(int width, int height, const PLPixelFormat& pf) override {
    ++allocations;
    Kind::AllocateBits(width, height, pf);
  }
};

TYPED_TEST(AllKinds, ACopyAtTheSameSizeAndFormatKeepsItsMemory) {
  struct Case {
    const char* name;
    PLPixelFormat first, second;
    int secondWidth;
    int allocations;  // by the two copies
  } cases[] = {
      {"same 32-bit size", PLPixelFormat::X8R8G8B8, PLPixelFormat::X8R8G8B8, 5, 1},
      {"other width", PLPixelFormat::X8R8G8B8, PLPixelFormat::X8R8G8B8, 6, 2},
      {"other format", PLPixelFormat::X8R8G8B8, PLPixelFormat::R8G8B8, 5, 2},
      {"palette", PLPixelFormat::I8, PLPixelFormat::I8, 5, 2},
  };
  // The first copy replaces the 16 x 16 placeholder and so takes memory once in each case. The
  // second adds one more unless width, height and format all match: 1 for the same 32-bit size, 2
  // for width 6. The palette case takes new memory even at the same size and format.
  for (const Case& c : cases) {
    CountingAllocations<TypeParam> copy;
    copy.allocations = 0;
    TypeParam source;
    source.Create(5, 3, c.first);
    source.GetLineArray()[2][4] = 9;
    copy.CopyInFormat(source);
    source.Create(c.secondWidth, 3, c.second, nullptr, 0, PLPoint{72, 96});
    if (c.second.GetBitsPerPixel() <= 8) source.SetPaletteEntry(3, 1, 2, 3, 255);
    source.GetLineArray()[1][2] = 5;
    copy.CopyInFormat(source);
    EXPECT_EQ(copy.allocations, c.allocations) << c.name;
    ASSERT_EQ(copy.GetWidth(), c.secondWidth) << c.name;
    EXPECT_EQ(copy.GetPixelFormat(), c.second) << c.name;
    EXPECT_EQ(copy.GetResolution(), (PLPoint{72, 96})) << c.name;
    // Bytes that hold pixels, without line padding: 5 pixels at 24 bits give 15, while a Windows
    // line takes 16.
    const int bytes = c.secondWidth * c.second.GetBitsPerPixel() / 8;
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(0, std::memcmp(copy.GetLineArray()[y], source.GetLineArray()[y], std::size_t(bytes))) << c.name;
    if (c.second.GetBitsPerPixel() <= 8) EXPECT_EQ(copy.GetPalette()[3], Px(1, 2, 3)) << c.name;
  }
}

TYPED_TEST(AllKinds, TimedLockIsHeldPerBitmap) {
  TypeParam a, b;
  ASSERT_TRUE(a.Lock(5000));
  std::atomic<int> gotA{-1}, gotB{-1};
  std::thread t([&] {
    // Runs on a second thread because the lock is recursive: the holder itself would get it again,
    // as the last check shows.
    gotA = a.Lock(0) ? 1 : 0;
    gotB = b.Lock(5000) ? 1 : 0;
    if (gotB == 1) b.Unlock();
  });
  t.join();
  EXPECT_EQ(gotA, 0);
  EXPECT_EQ(gotB, 1);
  EXPECT_TRUE(a.Lock(0));  // recursive for the holder
  a.Unlock();
  a.Unlock();
}

TEST(BitmapLayout, BytesPerLineAndPaletteSizes) {
  struct Case {
    int width;
    PLPixelFormat pf;
    int anyBpl, winBpl;
  } cases[] = {
      {1, PLPixelFormat::B8G8R8, 3, 4},     {3, PLPixelFormat::B8G8R8, 9, 12},  {33, PLPixelFormat::L1, 5, 8},
      {9, PLPixelFormat::L1, 2, 4},         {8, PLPixelFormat::L1, 1, 4},       {5, PLPixelFormat::I8, 5, 8},
      {3, PLPixelFormat::B5G5R5X1, 6, 8},   {3, PLPixelFormat::X8B8G8R8, 12, 12},
  };
  // PLAnyBmp rounds a line up to whole bytes, the Windows kinds to a multiple of 4. So 33 one-bit
  // pixels take 5 bytes against 8, and 3 pixels of 24 bits take 9 against 12.
  for (const Case& c : cases) {
    PLAnyBmp any;
    PLWinBmp win;
    PLDIBSection dib;
    any.Create(c.width, 2, c.pf);
    win.Create(c.width, 2, c.pf);
    dib.Create(c.width, 2, c.pf);
    EXPECT_EQ(any.GetBytesPerLine(), c.anyBpl) << c.width << " " << c.pf.GetName();
    EXPECT_EQ(win.GetBytesPerLine(), c.winBpl) << c.width << " " << c.pf.GetName();
    EXPECT_EQ(dib.GetBytesPerLine(), c.winBpl) << c.width << " " << c.pf.GetName();
    const int bits = c.pf.GetBitsPerPixel();
    const std::int64_t palette = bits <= 8 ? 4 << bits : 0;
    EXPECT_EQ(any.GetMemoryUsed(), palette + 2 * c.anyBpl + std::int64_t(sizeof(PLAnyBmp)));
    EXPECT_EQ(win.GetMemoryUsed(), 40 + palette + 2 * c.winBpl + std::int64_t(sizeof(PLWinBmp)));
    EXPECT_EQ(dib.GetMemoryUsed(), 40 + palette + 2 * c.winBpl + std::int64_t(sizeof(PLDIBSection)));
    EXPECT_EQ(win.BitsSize(), 2 * c.winBpl);
    EXPECT_EQ(win.GetPalette() != nullptr, bits <= 8);
    EXPECT_EQ(dib.GetPalette() != nullptr, bits <= 8);
    const BITMAPINFOHEADER* h = dib.GetBMI();
    EXPECT_EQ(h->biSize, 40u);
    EXPECT_EQ(h->biWidth, c.width);
    // Positive in the section as well, although its lines run top-down, so the sign of the height
    // does not tell the line order in memory.
    EXPECT_EQ(h->biHeight, 2);
    EXPECT_EQ(h->biPlanes, 1);
    EXPECT_EQ(h->biBitCount, bits);
    EXPECT_EQ(h->biClrUsed, bits <= 8 ? 1u << bits : 0u);
    // Zero stands for a full table of 2 to the power of biBitCount colours in this header; the
    // section writes the number out instead.
    EXPECT_EQ(win.GetBMI()->biClrUsed, 0u);
  }
}

TEST(BitmapLayout, LineOrderPerKind) {
  PLAnyBmp any;
  PLWinBmp win;
  PLDIBSection dib;
  // Four 8-bit pixels fill exactly one padded line in all three kinds, so one line is 4 bytes
  // everywhere below.
  for (PLBmp* b : std::initializer_list<PLBmp*>{&any, &win, &dib}) b->Create(4, 2, PLPixelFormat::I8);
  EXPECT_EQ(any.GetLineArray()[0], any.GetPixels());
  EXPECT_EQ(any.GetLineArray()[1], any.GetPixels() + 4);
  // A packed DIB is bottom-up: line 0 lies one line after the start of the bits.
  EXPECT_EQ(win.GetLineArray()[0], win.GetBits() + 4);
  EXPECT_EQ(win.GetLineArray()[1], win.GetBits());
  EXPECT_EQ(reinterpret_cast<PLBYTE*>(win.GetBMI()) + 40 + 1024, win.GetBits());
  // The section's memory is top-down, for drawing.
  EXPECT_EQ(dib.GetLineArray()[0], dib.GetBits());
  EXPECT_EQ(dib.GetLineArray()[1], dib.GetBits() + 4);
  EXPECT_NE(dib.GetHandle(), nullptr);
}

TEST(BitmapLayout, SectionResetsToPlaceholder) {
  PLDIBSection dib;
  dib.Create(40, 30, PLPixelFormat::X8B8G8R8);
  dib.ResetToPlaceholder();
  EXPECT_EQ(dib.GetSize(), (PLPoint{16, 16}));
  EXPECT_EQ(dib.GetPixelFormat(), PLPixelFormat::I8);
  EXPECT_EQ(dib.GetPalette()[255], Px(255, 255, 255));
  EXPECT_EQ(dib.GetBMI()->biWidth, 16);
  EXPECT_NE(dib.GetHandle(), nullptr);
}

TEST(BitmapLayout, WindowsLayoutForBitCount) {
  PLWinBmp win;
  PLDIBSection dib;
  EXPECT_EQ(win.PixelLayoutForBitCount(1), PLPixelFormat::L1);
  EXPECT_EQ(win.PixelLayoutForBitCount(8), PLPixelFormat::I8);
  EXPECT_EQ(win.PixelLayoutForBitCount(16), PLPixelFormat::B5G5R5X1);
  EXPECT_EQ(win.PixelLayoutForBitCount(24), PLPixelFormat::B8G8R8);
  EXPECT_EQ(dib.PixelLayoutForBitCount(32), PLPixelFormat::X8B8G8R8);
  EXPECT_EQ(dib.PixelLayoutForBitCount(4), PLPixelFormat::DONTCARE);
  PLAnyBmp any;
  EXPECT_EQ(any.PixelLayoutForBitCount(8), PLPixelFormat::DONTCARE);
}

TEST(BitmapLayout, WindowsBitmapRefusesDepthsItCannotHold) {
  PLDIBSection dib;
  try {
    dib.Create(4, 4, PLPixelFormat::B16G16R16);
    FAIL();
  } catch (const PLTextException& e) {
    EXPECT_EQ(e.GetCode(), 6);
  }
}

TEST(PackedDib, RoundTripKeepsPixelsPaletteAndOrder) {
  PLDIBSection dib;
  dib.Create(3, 2, PLPixelFormat::I8);
  dib.SetPaletteEntry(5, 1, 2, 3, 0);
  dib.GetLineArray()[0][0] = 5;
  dib.GetLineArray()[1][2] = 9;
  const std::vector<PLBYTE> packed = dib.CreatePackedDIBCopy();
  ASSERT_EQ(packed.size(), 40u + 1024u + 8u);
  // Bottom-up in the packed form: the top line is the second one stored.
  EXPECT_EQ(packed[40 + 1024 + 4], 5);
  EXPECT_EQ(packed[40 + 1024 + 2], 9);

  PLWinBmp win;
  win.CreateFromPackedDIB(packed.data(), packed.size());
  EXPECT_EQ(win.GetWidth(), 3);
  EXPECT_EQ(win.GetLineArray()[0][0], 5);
  EXPECT_EQ(win.GetLineArray()[1][2], 9);
  EXPECT_EQ(win.GetPalette()[5], Px(1, 2, 3, 0));
  EXPECT_EQ(win.CreatePackedDIBCopy(), packed);

  PLDIBSection back;
  back.CreateFromPackedDIB(packed.data(), packed.size());
  EXPECT_EQ(back.GetLineArray()[1][2], 9);
  EXPECT_EQ(back.GetPalette()[5], Px(1, 2, 3, 0));
}

TEST(PackedDib, DamagedInputIsRefused) {
  PLWinBmp win;
  win.Create(4, 4, PLPixelFormat::B8G8R8);
  std::vector<PLBYTE> packed = win.CreatePackedDIBCopy();
  // Gives the exception's code, or 0 when nothing was thrown. A bitmap that is not a PLWinBmp
  // would also give 0 without being tried; both targets below pass the cast.
  auto code = [](PLBmp& b, const std::vector<PLBYTE>& bytes, std::size_t size) {
    try {
      if (auto* w = dynamic_cast<PLWinBmp*>(&b)) w->CreateFromPackedDIB(bytes.data(), size);
      return 0;
    } catch (const PLTextException& e) {
      return e.GetCode();
    }
  };
  PLWinBmp target;
  PLDIBSection section;
  for (PLBmp* b : std::initializer_list<PLBmp*>{&target, &section}) {
    // The 4 x 4 block at 24 bits has 40 + 4 x 12 = 88 bytes; one byte less is refused, and so is a
    // block shorter than its header.
    EXPECT_EQ(code(*b, packed, packed.size() - 1), 11);
    EXPECT_EQ(code(*b, packed, 39), 11);
    std::vector<PLBYTE> bad = packed;
    bad[14] = 4;  // 4 bits per pixel
    EXPECT_EQ(code(*b, bad, bad.size()), 2);
    bad = packed;
    const LONG huge = 0x7fffffff;
    // Offset 4 is the width, 8 the height and 14 the bit count. The block still has only 88 bytes,
    // so code 9 instead of 11 shows that the size is judged before the length.
    std::memcpy(&bad[4], &huge, 4);
    EXPECT_EQ(code(*b, bad, bad.size()), 9);
    // Both sides at their largest, at 32 bits: the size check cannot wrap.
    bad = packed;
    std::memcpy(&bad[4], &huge, 4);
    std::memcpy(&bad[8], &huge, 4);
    bad[14] = 32;
    EXPECT_EQ(code(*b, bad, bad.size()), 9);
    EXPECT_EQ(code(*b, packed, packed.size()), 0);
  }
}

TEST(Palette, GreyPaletteStepsAndNearestEntry) {
  PLAnyBmp one;
  one.Create(9, 1, PLPixelFormat::L1);
  EXPECT_EQ(one.GetNumColors(), 2);
  EXPECT_EQ(one.GetPalette()[1], Px(255, 255, 255));
  EXPECT_EQ(one.GetBytesPerLine(), 2);

  PLAnyBmp bmp;
  EXPECT_EQ(bmp.NearestPaletteEntry(0x808080), 128);
  bmp.SetPaletteEntry(10, 100, 100, 100, 255);
  bmp.SetPaletteEntry(20, 100, 100, 100, 255);
  // Entries 100 and 10/20 are equally near: the lowest index wins.
  EXPECT_EQ(bmp.NearestPaletteEntry(0x646464), 10);
}

TEST(Palette, SetHasAlpha) {
  PLAnyBmp bmp;
  bmp.Create(2, 2, PLPixelFormat::X8R8G8B8);
  bmp.GetLineArray32()[1][1] = Px(1, 2, 3, 7);
  bmp.SetHasAlpha(true);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::A8R8G8B8);
  // Turning alpha on sets it to 255 and drops the 7 stored before; turning it off below leaves the
  // bytes alone, so the 9 stays.
  EXPECT_EQ(bmp.GetLineArray32()[1][1], Px(1, 2, 3, 255));
  bmp.GetLineArray32()[0][0].a = 9;
  bmp.SetHasAlpha(false);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::X8R8G8B8);
  EXPECT_EQ(bmp.GetLineArray32()[0][0].a, 9);
  // A 16-bit format with unused bits changes name only; no 32-bit writes.
  bmp.Create(3, 1, PLPixelFormat::B5G5R5X1);
  // Three 16-bit pixels take 6 bytes; filling alpha as in a 32-bit line would reach 12.
  bmp.SetHasAlpha(true);
  EXPECT_EQ(bmp.GetPixelFormat(), PLPixelFormat::B5G5R5A1);
}


// Bitmap resources are BMP files; netpbm's writer makes them, so the reader
// is checked against a BMP writer nobody here wrote.
class BitmapResource : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, with m_dir empty.
    if (std::system("command -v ppmtobmp >/dev/null 2>&1") != 0) GTEST_SKIP() << "netpbm is not installed";
    // An array and not a literal, because mkdtemp writes the folder name over the six X's.
    char name[] = "/tmp/halvane-bmpres-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    m_dir = name;
    std::ofstream(m_dir + "/in.ppm") << "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n10 20 30  40 50 60  70 80 90\n";
    for (int bpp : {8, 24}) {
      const std::string cmd = "ppmtobmp -windows -bpp=" + std::to_string(bpp) + " " + m_dir + "/in.ppm > " + m_dir +
                              "/" + std::to_string(bpp) + ".bmp 2>/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Variants a Windows tool may write: a colour table of only the used
    // colours (9), and a gap between the table and the lines (25).
    std::vector<PLBYTE> eight = Read(8);
    ASSERT_EQ(eight.size(), 14u + 40u + 1024u + 8u);
    // Keeps the 54 header bytes and six palette entries, then the last 8 bytes, two lines of 4.
    // The pixel offset at 10 becomes 78 and the colour count at 46 becomes 6, one for each colour
    // of the picture.
    std::vector<PLBYTE> shortTable(eight.begin(), eight.begin() + 54 + 4 * 6);
    shortTable.insert(shortTable.end(), eight.end() - 8, eight.end());
    Put32(shortTable, 10, 54 + 4 * 6);
    Put32(shortTable, 46, 6);
    Write(9, shortTable);
    std::vector<PLBYTE> gap = Read(24);
    // A 24-bit file has no colour table, so the gap starts at 54. A reader that ignored the offset
    // at 10 would take the 0xEE bytes for pixels.
    gap.insert(gap.begin() + 54, 8, 0xEE);
    Put32(gap, 10, 54 + 8);
    Write(25, gap);
    Write(11, std::vector<PLBYTE>{'h', 'e', 'l', 'l', 'o'});
  }
  void TearDown() override {
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  std::vector<PLBYTE> Read(int id) const {
    std::ifstream in(m_dir + "/" + std::to_string(id) + ".bmp", std::ios::binary);
    return std::vector<PLBYTE>(std::istreambuf_iterator<char>(in), {});
  }
  void Write(int id, const std::vector<PLBYTE>& bytes) const {
    std::ofstream(m_dir + "/" + std::to_string(id) + ".bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Uses memcpy because fields such as the one at offset 10 are not aligned. The bytes go in the
  // host's order, which matches the file's little-endian fields on a little-endian host. The
  // caller keeps at + 4 within the vector.
  static void Put32(std::vector<PLBYTE>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }

  std::string m_dir;
};

TEST_F(BitmapResource, LoadsEveryVariantTheRightWayUp) {
  const PLPixel32 expected[2][3] = {{Px(255, 0, 0), Px(0, 255, 0), Px(0, 0, 255)},
                                    {Px(10, 20, 30), Px(40, 50, 60), Px(70, 80, 90)}};
  const struct {
    int id;
    PLPixelFormat pf;
  } cases[] = {{8, PLPixelFormat::I8}, {9, PLPixelFormat::I8}, {24, PLPixelFormat::B8G8R8}, {25, PLPixelFormat::B8G8R8}};
  PLWinBmp win;
  PLDIBSection dib;
  for (PLWinBmp* bmp : std::initializer_list<PLWinBmp*>{&win, &dib})
    for (const auto& c : cases) {
      bmp->LoadBitmapResource(m_dir.c_str(), c.id);
      ASSERT_EQ(bmp->GetPixelFormat(), c.pf) << c.id;
      ASSERT_EQ(bmp->GetSize(), (PLPoint{3, 2})) << c.id;
      PLAnyBmp wide;
      wide.CopyInFormat(*bmp, PLPixelFormat::X8R8G8B8);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          const PLPixel32 p = wide.GetLineArray32()[y][x];
          EXPECT_EQ(PLPixel24(p.r, p.g, p.b), PLPixel24(expected[y][x].r, expected[y][x].g, expected[y][x].b))
              << "resource " << c.id << " pixel " << x << "," << y;
        }
    }
}

TEST_F(BitmapResource, MissingOrDamagedResourceGivesCodeFourAndKeepsTheBitmap) {
  PLDIBSection dib;
  dib.LoadBitmapResource(m_dir.c_str(), 24);
  // Number 99 has no file and 11 is plain text; both end in the same code and message.
  for (int id : {99, 11}) {
    try {
      dib.LoadBitmapResource(m_dir.c_str(), id);
      FAIL() << id;
    } catch (const PLTextException& e) {
      EXPECT_EQ(e.GetCode(), 4);
      EXPECT_EQ(std::string(e.GetText()), "Opening " + m_dir + "/" + std::to_string(id) + ".bmp failed");
    }
    // Unlike a refused Create, a failed load leaves the former picture in place: resource 24, with
    // red at the top left.
    EXPECT_EQ(dib.GetSize(), (PLPoint{3, 2}));
    EXPECT_EQ(dib.GetLineArray24()[0][0], PLPixel24(255, 0, 0));
  }
}

}  // namespace
