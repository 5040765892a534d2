/*
 * Checks pixel conversion between bitmap layouts by writing known bytes or pixels into a small
 * source, converting it and comparing the result with values worked out by hand. CopyInFormat
 * gives the target the source's size and the requested layout, so one target can serve several
 * conversions in a row. CopyPixelsFrom leaves the target's size and layout alone and overwrites
 * just the overlap. Where the quantiser decides the palette's order, colours are looked up through
 * the palette instead of comparing indices.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLDIBSection.h"

namespace {

using PF = PLPixelFormat;

PLPixel32 Px(int r, int g, int b, int a = 255) { return PLPixel32(PLBYTE(r), PLBYTE(g), PLBYTE(b), PLBYTE(a)); }

// Stores the low byte first whatever the host's byte order, so 0xABCD lies in the line as CD AB.
// The bitmap must have 16 bits per pixel.
void Put16(PLBmp& b, int x, int y, std::uint16_t w) {
  b.GetLineArray()[y][2 * x] = PLBYTE(w);
  b.GetLineArray()[y][2 * x + 1] = PLBYTE(w >> 8);
}
std::uint16_t Get16(const PLBmp& b, int x, int y) {
  return std::uint16_t(b.GetLineArray()[y][2 * x] | (b.GetLineArray()[y][2 * x + 1] << 8));
}

TEST(Conversion, Into32FromEveryDepth) {
  PLAnyBmp out;

  PLAnyBmp one;
  one.Create(9, 1, PF::L1);
  one.SetPaletteEntry(0, 10, 20, 30, 40);
  one.SetPaletteEntry(1, 50, 60, 70, 80);
  one.GetLineArray()[0][0] = 0x80;  // pixel 0 set
  one.GetLineArray()[0][1] = 0x80;  // pixel 8 set
  out.CopyInFormat(one, PF::X8R8G8B8);
  EXPECT_EQ(out.GetLineArray32()[0][0], Px(50, 60, 70, 80));  // whole entry
  EXPECT_EQ(out.GetLineArray32()[0][1], Px(10, 20, 30, 40));
  EXPECT_EQ(out.GetLineArray32()[0][8], Px(50, 60, 70, 80));

  PLAnyBmp eight;
  eight.Create(2, 1, PF::I8);
  eight.SetPaletteEntry(3, 1, 2, 3, 4);
  eight.GetLineArray()[0][1] = 3;
  out.CopyInFormat(eight, PF::X8B8G8R8);
  // Neither pixel 0 nor entry 0 was written, so this relies on Create leaving index 0 in the
  // pixels and opaque black in entry 0.
  EXPECT_EQ(out.GetLineArray32()[0][0], Px(0, 0, 0));
  EXPECT_EQ(out.GetLineArray32()[0][1], Px(1, 2, 3, 4));

  PLAnyBmp rgb;
  rgb.Create(1, 1, PF::B8G8R8);
  rgb.GetLineArray24()[0][0] = PLPixel24(200, 100, 50);
  out.CopyInFormat(rgb, PF::A8R8G8B8);
  EXPECT_EQ(out.GetLineArray32()[0][0], Px(200, 100, 50, 255));
  EXPECT_EQ(out.GetResolution(), rgb.GetResolution());
}

// 16-bit sources are read in their own layout: 5:5:5 (the Windows 16-bit
// format), 5:6:5 or 16-bit grey.
TEST(Conversion, From16BitsFollowsTheSourceFormat) {
  struct Case {
    PF pf;
    // Channels are widened by a plain left shift, so full intensity does not come back as 255: 31
    // << 3 is 248 and 63 << 2 is 252. The grey word 0xABCD keeps its high byte, 0xAB.
    std::uint16_t word;
    PLPixel32 expected;
  } cases[] = {
      {PF::B5G5R5X1, std::uint16_t((31 << 10) | (1 << 5) | 2), Px(248, 8, 16)},
      {PF::X1R5G5B5, std::uint16_t((1 << 10) | (31 << 5)), Px(8, 248, 0)},
      {PF::R5G6B5, std::uint16_t((31 << 11) | (63 << 5) | 1), Px(248, 252, 8)},
      {PF::B5G6R5, std::uint16_t(1 << 5), Px(0, 4, 0)},
      {PF::L16, 0xABCD, Px(0xAB, 0xAB, 0xAB)},
  };
  for (const Case& c : cases) {
    PLAnyBmp src, out24, out32;
    src.Create(1, 1, c.pf);
    Put16(src, 0, 0, c.word);
    out32.CopyInFormat(src, PF::X8R8G8B8);
    EXPECT_EQ(out32.GetLineArray32()[0][0], c.expected) << c.pf.GetName();
    out24.CopyInFormat(src, PF::B8G8R8);
    const PLPixel24 p = out24.GetLineArray24()[0][0];
    EXPECT_EQ(PLPixel24(c.expected.r, c.expected.g, c.expected.b), p) << c.pf.GetName();
  }
}

TEST(Conversion, Into16BitsPacksInTheTargetLayoutAndRoundTrips) {
  PLAnyBmp src;
  src.Create(2, 1, PF::X8R8G8B8);
  src.GetLineArray32()[0][0] = Px(255, 128, 8);
  src.GetLineArray32()[0][1] = Px(0, 255, 255);
  PLDIBSection dib;  // its 16-bit format is the Windows 5:5:5
  dib.CopyInFormat(src, dib.PixelLayoutForBitCount(16));
  // Narrowing drops the low bits: 255 >> 3 is 31, 128 >> 3 is 16 and 8 >> 3 is 1. With six green
  // bits, as below, 128 >> 2 gives 32.
  EXPECT_EQ(Get16(dib, 0, 0), (31 << 10) | (16 << 5) | 1);
  PLAnyBmp r565;
  r565.CopyInFormat(src, PF::R5G6B5);
  EXPECT_EQ(Get16(r565, 0, 0), (31 << 11) | (32 << 5) | 1);
  EXPECT_EQ(Get16(r565, 1, 0), (63 << 5) | 31);
  PLAnyBmp back;
  back.CopyInFormat(dib, PF::X8R8G8B8);
  // The dropped bits do not return: 31 << 3 is 248, while 128 and 8 are multiples of 8 and
  // survive.
  EXPECT_EQ(back.GetLineArray32()[0][0], Px(248, 128, 8));
  back.CopyInFormat(r565, PF::X8R8G8B8);
  EXPECT_EQ(back.GetLineArray32()[0][1], Px(0, 252, 248));
}

TEST(Conversion, IntoOneBitThresholdsAt128) {
  PLAnyBmp src;
  src.Create(10, 1, PF::X8R8G8B8);
  for (int x = 0; x < 10; ++x) src.GetLineArray32()[0][x] = Px(255, 255, 255);
  src.GetLineArray32()[0][0] = Px(127, 127, 127);  // black
  // One channel at 128 is enough for white, so the threshold is not applied to the average of the
  // three, which would be about 43.
  src.GetLineArray32()[0][1] = Px(128, 0, 0);      // white
  src.GetLineArray32()[0][9] = Px(0, 0, 0);
  PLDIBSection one;
  one.CopyInFormat(src, PF::L1);
  // Entry 0 is white and entry 1 black, so a set bit means a black pixel. Pixel 0 gives 0x80 in
  // the first byte, and pixel 9 is the second bit of the next, 0x40.
  EXPECT_EQ(one.GetPalette()[0], Px(255, 255, 255));
  EXPECT_EQ(one.GetPalette()[1], Px(0, 0, 0));
  EXPECT_EQ(one.GetLineArray()[0][0], 0x80);
  EXPECT_EQ(one.GetLineArray()[0][1], 0x40);

  // From 8 bits: the index's colour decides.
  PLAnyBmp grey;
  // No palette is set here, so the expected result depends on the one from Create, where 127 must
  // fall below the threshold and 128 must not.
  grey.Create(2, 1, PF::I8);
  grey.GetLineArray()[0][0] = 127;
  grey.GetLineArray()[0][1] = 128;
  one.CopyInFormat(grey, PF::L1);
  EXPECT_EQ(one.GetLineArray()[0][0], 0x80);
}

TEST(Conversion, OneBitIntoEightKeepsIndicesAndColours) {
  PLAnyBmp one;
  one.Create(3, 1, PF::L1);
  one.SetPaletteEntry(0, 0, 0, 255, 0);
  one.SetPaletteEntry(1, 255, 0, 0, 0);
  one.GetLineArray()[0][0] = 0xA0;  // 1 0 1
  PLAnyBmp eight;
  eight.CopyInFormat(one, PF::I8);
  EXPECT_EQ(eight.GetLineArray()[0][0], 1);
  EXPECT_EQ(eight.GetLineArray()[0][1], 0);
  EXPECT_EQ(eight.GetLineArray()[0][2], 1);
  // Both entries were given alpha 0, yet the eight-bit palette is expected with 255; conversion
  // into 32 bits passes the entry's alpha through instead.
  EXPECT_EQ(eight.GetPalette()[0], Px(0, 0, 255, 255));
  EXPECT_EQ(eight.GetPalette()[1], Px(255, 0, 0, 255));
}

TEST(Conversion, ThirtyTwoIntoEightQuantises) {
  PLAnyBmp src;
  src.Create(4, 2, PF::X8R8G8B8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.GetLineArray32()[y][x] = x < 2 ? Px(255, 0, 0) : Px(0, 0, 255);
  PLDIBSection eight;
  eight.SetQuantizationMode(0, 1);  // no dither, popularity
  eight.CopyInFormat(src, PF::I8);
  ASSERT_EQ(eight.GetPixelFormat(), PF::I8);
  const PLPixel32* pal = eight.GetPalette();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const PLPixel32 c = pal[eight.GetLineArray()[y][x]];
      EXPECT_EQ(c.r, x < 2 ? 255 : 0);
      EXPECT_EQ(c.b, x < 2 ? 0 : 255);
    }
}

TEST(Conversion, CopyPixelsFromUsesTheSmallerSize) {
  PLAnyBmp big, small;
  big.Create(5, 5, PF::X8R8G8B8);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) big.GetLineArray32()[y][x] = Px(x, y, 0);
  small.Create(3, 2, PF::B8G8R8);
  // The overlap is min(5, 3) by min(5, 2), so three columns and two rows are converted and (2, 1)
  // is the last pixel among them.
  small.CopyPixelsFrom(big);
  EXPECT_EQ(small.GetLineArray24()[1][2], PLPixel24(2, 1, 0));
  big.CopyPixelsFrom(small);
  EXPECT_EQ(big.GetLineArray32()[1][2], Px(2, 1, 0));
  EXPECT_EQ(big.GetLineArray32()[4][4], Px(4, 4, 0));
}

TEST(Conversion, OneBitCopyEndingInsideAByteKeepsTheTargetsOtherPixels) {
  // A 9-pixel source into a 16-pixel target: pixel 8 is copied, 9-15 stay.
  struct Case {
    // Second byte of the row. The result is (source & 0x80) | (target & 0x7F): 0x80 onto 0x55
    // gives 0x80 | 0x55, that is 0xD5.
    PLBYTE source, target, expected;
  } cases[] = {{0xFF, 0x00, 0x80}, {0x00, 0xFF, 0x7F}, {0x80, 0x55, 0xD5}};
  for (const Case& c : cases) {
    PLAnyBmp src, dst;
    src.Create(9, 1, PF::L1);
    dst.Create(16, 1, PF::L1);
    src.GetLineArray()[0][1] = c.source;  // the source's padding bits are set too
    dst.GetLineArray()[0][1] = c.target;
    dst.CopyPixelsFrom(src);
    EXPECT_EQ(dst.GetLineArray()[0][1], c.expected) << int(c.source) << " onto " << int(c.target);
  }
}

TEST(Conversion, RequestsNoPartHandlesStayInsideTheLines) {
  // 24 into 1 and 16 into 8: read through colours, never beyond the lines.
  PLAnyBmp rgb;
  rgb.Create(3, 1, PF::B8G8R8);
  rgb.GetLineArray24()[0][1] = PLPixel24(255, 255, 255);
  PLAnyBmp one;
  one.CopyInFormat(rgb, PF::L1);
  // Pixels 0 and 2 were left black by Create and black is a set bit, hence 1 0 1.
  EXPECT_EQ(one.GetLineArray()[0][0], 0xA0);
  PLAnyBmp s16;
  s16.Create(3, 1, PF::R5G6B5);
  PLAnyBmp eight;
  eight.CopyInFormat(s16, PF::I8);
  EXPECT_EQ(eight.GetPalette()[eight.GetLineArray()[0][0]].r, 0);
  PLAnyBmp wide;
  wide.Create(2, 2, PF::B16G16R16);
  eight.CopyInFormat(wide, PF::I8);
  EXPECT_EQ(eight.GetWidth(), 2);
}


// Every source depth into every depth of 16 bits or more. The colours are
// multiples of 8, which every layout holds exactly, so each conversion must
// give them back; the target's pixels are decoded here from their bytes.
TEST(Conversion, EveryDepthIntoSixteenTwentyFourAndThirtyTwo) {
  const PLPixel32 colours[4] = {Px(248, 8, 16), Px(0, 128, 64), Px(8, 240, 200), Px(136, 72, 0)};
  const int width = 4;
  // Builds a source by converting the 32-bit colours, so an error in that first step would show up
  // in the later comparisons too.
  auto fromColours = [&](const PF& pf) {
    PLAnyBmp wide;
    wide.Create(width, 1, PF::X8R8G8B8);
    for (int x = 0; x < width; ++x) wide.GetLineArray32()[0][x] = colours[x];
    PLAnyBmp out;
    out.CopyInFormat(wide, pf);
    return out;
  };
  std::vector<PLAnyBmp> sources;
  PLAnyBmp one;
  one.Create(width, 1, PF::L1);
  one.SetPaletteEntry(0, colours[0].r, colours[0].g, colours[0].b, 255);
  one.SetPaletteEntry(1, colours[1].r, colours[1].g, colours[1].b, 255);
  one.GetLineArray()[0][0] = 0x50;  // 0 1 0 1
  sources.push_back(one);
  PLAnyBmp eight;
  eight.Create(width, 1, PF::I8);
  for (int x = 0; x < width; ++x) {
    // Indices from 200 up cannot pass for pixel positions: pixel 0 has to go through entry 200 to
    // give colour 0.
    eight.SetPaletteEntry(PLBYTE(200 + x), colours[x].r, colours[x].g, colours[x].b, 255);
    eight.GetLineArray()[0][x] = PLBYTE(200 + x);
  }
  sources.push_back(eight);
  for (const PF& pf : {PF::B5G5R5X1, PF::R5G6B5, PF::B8G8R8, PF::R8G8B8, PF::X8R8G8B8, PF::X8B8G8R8})
    sources.push_back(fromColours(pf));

  // Reads the target's bytes without the library's pixel types, low byte first for words. Green's
  // width tells 5:5:5 from 5:6:5.
  auto decode = [](const PLBmp& b, int x) {
    const PLBYTE* p = b.GetLineArray()[0];
    switch (b.GetBitsPerPixel()) {
      case 16: {
        const unsigned w = p[2 * x] | (p[2 * x + 1] << 8);
        if (b.GetPixelFormat().GetChannelBits(PF::G) == 5)
          return Px(((w >> 10) & 31) << 3, ((w >> 5) & 31) << 3, (w & 31) << 3);
        return Px((w >> 11) << 3, ((w >> 5) & 63) << 2, (w & 31) << 3);
      }
      case 24: return Px(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
      default: return Px(p[4 * x + 2], p[4 * x + 1], p[4 * x], p[4 * x + 3]);
    }
  };
  for (const PLAnyBmp& src : sources)
    for (const PF& target : {PF::B5G5R5X1, PF::R5G6B5, PF::B8G8R8, PF::X8B8G8R8, PF::A8R8G8B8}) {
      PLAnyBmp out;
      out.CopyInFormat(src, target);
      ASSERT_EQ(out.GetPixelFormat(), target);
      for (int x = 0; x < width; ++x) {
        // The 0x50 pattern alternates the two entries, so pixel x shows colour x % 2: pixels 2 and
        // 3 repeat colours 0 and 1.
        const PLPixel32 want = src.GetBitsPerPixel() == 1 ? colours[x % 2] : colours[x];
        EXPECT_EQ(decode(out, x), want) << src.GetPixelFormat().GetName() << " into " << target.GetName() << " pixel " << x;
      }
    }
}

}  // namespace
