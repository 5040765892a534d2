/*
 * Checks the reduction of true-colour bitmaps to 8-bit indices plus a palette, for several ways of
 * choosing the palette and of dithering. The tests build small sources, run them through the
 * filter and read back indices, palette entries or both. Where the palette is computed from the
 * image, expected colours come from 5-bit cells, not from the exact source values. Palette entries
 * are expected with alpha 0, although source pixels default to 255.
 */
#include <gtest/gtest.h>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLFilterFill.h"
#include "imaging/PLFilterQuantize.h"

namespace {

using PF = PLPixelFormat;

PLPixel32 Px(int r, int g, int b, int a = 255) { return PLPixel32(PLBYTE(r), PLBYTE(g), PLBYTE(b), PLBYTE(a)); }

PLAnyBmp Solid(int w, int h, PLPixel32 c) {
  PLAnyBmp b;
  b.Create(w, h, PF::X8R8G8B8);
  b.ApplyFilter(PLFilterFill<PLPixel32>(c));
  return b;
}

// As used below, palette type 0 is median cut, 1 popularity, 2 the default palette and 3 the
// user's; dither type 0 is none, 1 ordered and 2 Floyd-Steinberg.
PLAnyBmp Quantise(const PLBmp& src, int paletteType, int ditherType) {
  PLAnyBmp out;
  PLFilterQuantize(paletteType, ditherType).ApplyTo(&src, &out);
  return out;
}

TEST(Quantize, DefaultPaletteTable) {
  const PLPixel32* p = PLFilterQuantize::GetDefaultPalette();
  EXPECT_EQ(p[7], Px(192, 192, 192, 0));
  EXPECT_EQ(p[9], Px(240, 202, 166, 0));
  EXPECT_EQ(p[16], Px(0, 81, 0, 0));
  EXPECT_EQ(p[63], Px(81, 133, 55, 0));
  EXPECT_EQ(p[224], Px(255, 255, 217, 0));
  // The greys checked at 225 and 244 fit 196 + 3 * (i - 225): entry 244 gives 196 + 57 = 253. The
  // dither test relies on the same steps, with 235 at entry 238 and 250 at entry 243.
  EXPECT_EQ(p[225], Px(196, 196, 196, 0));
  EXPECT_EQ(p[244], Px(253, 253, 253, 0));
  EXPECT_EQ(p[245], Px(207, 207, 155, 0));
  EXPECT_EQ(p[255], Px(255, 255, 255, 0));
}

TEST(Quantize, DefaultPaletteMapping) {
  PLAnyBmp src;
  src.Create(2, 1, PF::X8R8G8B8);
  src.GetLineArray32()[0][0] = Px(255, 255, 255);
  src.GetLineArray32()[0][1] = Px(192, 192, 192);
  const PLAnyBmp out = Quantise(src, 2, 0);
  EXPECT_EQ(out.GetPixelFormat(), PF::I8);
  EXPECT_EQ(out.GetLineArray()[0][0], 255);
  // An exact match at entry 7 wins over the close grey 196 at entry 225.
  EXPECT_EQ(out.GetLineArray()[0][1], 7);
}

TEST(Quantize, OrderedDitherClampsBeforeMapping) {
  // In a line of 4, pixel 0 of row 0 gets t = 8 (250 + 16 clamps to 255),
  // pixel 3 gets t = -7 (250 - 14 = 236, nearest grey 235).
  const PLAnyBmp out = Quantise(Solid(4, 1, Px(250, 250, 250)), 2, 1);
  EXPECT_EQ(out.GetLineArray()[0][0], 255);
  EXPECT_EQ(out.GetLineArray()[0][3], 238);
  // Undithered, 250 is matched exactly by entry 243, so the two different indices above come from
  // the dither offsets alone.
  EXPECT_EQ(Quantise(Solid(4, 1, Px(250, 250, 250)), 2, 0).GetLineArray()[0][0], 243);
}

TEST(Quantize, MedianCutBlackAndGreys) {
  const PLAnyBmp black = Quantise(Solid(5, 5, Px(0, 0, 0)), 0, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(black.GetLineArray()[y][x], 0);

  PLAnyBmp src;
  src.Create(3, 4, PF::X8R8G8B8);
  const int greys[3] = {40, 120, 200};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) src.GetLineArray32()[y][x] = Px(greys[x], greys[x], greys[x]);
  const PLAnyBmp out = Quantise(src, 0, 0);
  // For example 40 >> 3 = 5 and 5 * 255 / 31 = 41 in integer arithmetic; 200 >> 3 = 25 gives 205.
  const int expected[3] = {41, 123, 205};  // the 5-bit cell's value scaled by 255/31
  for (int x = 0; x < 3; ++x) {
    // Looked up through the palette, so the test does not depend on the order in which the boxes
    // are numbered.
    const PLPixel32 c = out.GetPalette()[out.GetLineArray()[0][x]];
    EXPECT_EQ(c, Px(expected[x], expected[x], expected[x], 0)) << x;
  }
  // Boxes left over once nothing can be split are zeros.
  EXPECT_EQ(out.GetPalette()[255], Px(0, 0, 0, 0));
}

TEST(Quantize, PopularityKeepsCornersAndRanksByCount) {
  PLAnyBmp src;
  src.Create(10, 1, PF::X8R8G8B8);
  for (int x = 0; x < 10; ++x) src.GetLineArray32()[0][x] = x < 7 ? Px(100, 50, 10) : Px(10, 200, 100);
  const PLAnyBmp out = Quantise(src, 1, 0);
  const PLPixel32* pal = out.GetPalette();
  // The first eight entries are reserved for colours whose channels are 0 or 255, so ranked
  // colours start at entry 8.
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(pal[i].r == 0 || pal[i].r == 255);
    EXPECT_TRUE(pal[i].g == 0 || pal[i].g == 255);
    EXPECT_TRUE(pal[i].b == 0 || pal[i].b == 255);
  }
  // Seven pixels against three put this colour first. Its cell (12, 6, 1) scales to (98, 49, 8).
  EXPECT_EQ(pal[8], Px((100 >> 3) * 255 / 31, (50 >> 3) * 255 / 31, (10 >> 3) * 255 / 31, 0));
  EXPECT_EQ(pal[9], Px((10 >> 3) * 255 / 31, (200 >> 3) * 255 / 31, (100 >> 3) * 255 / 31, 0));
  EXPECT_EQ(out.GetLineArray()[0][0], 8);
  EXPECT_EQ(out.GetLineArray()[0][9], 9);
}

TEST(Quantize, FloydSteinbergKeepsTheMeanColour) {
  // (100, 100, 100) is not in the default palette: the dither mixes entries.
  const PLAnyBmp out = Quantise(Solid(32, 32, Px(100, 100, 100)), 2, 2);
  long sum = 0;
  int distinct[256] = {};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const PLBYTE i = out.GetLineArray()[y][x];
      distinct[i] = 1;
      sum += out.GetPalette()[i].r + out.GetPalette()[i].g + out.GetPalette()[i].b;
    }
  int used = 0;
  for (int d : distinct) used += d;
  // Without diffusion a solid image would map to a single index.
  EXPECT_GT(used, 1);
  EXPECT_NEAR(double(sum) / (32 * 32 * 3), 100.0, 3.0);
}

TEST(Quantize, UserPaletteAndOtherDepthSources) {
  PLPixel32 user[256];
  for (int i = 0; i < 256; ++i) user[i] = Px(0, 0, 0, 0);
  // The source colour differs from this entry by 2 in red, so the match has to be by nearness; the
  // black entries are much further away.
  user[42] = Px(10, 20, 30, 0);
  PLFilterQuantize q(3, 0);
  q.SetUserPalette(user);
  PLAnyBmp src;
  src.Create(2, 2, PF::B8G8R8);  // read through a 32-bit copy
  src.ApplyFilter(PLFilterFill<PLPixel24>(PLPixel24(12, 20, 30)));
  PLAnyBmp out;
  q.ApplyTo(&src, &out);
  EXPECT_EQ(out.GetLineArray()[1][1], 42);
  // Without a user palette, type 3 uses the default one.
  EXPECT_EQ(Quantise(Solid(1, 1, Px(255, 255, 255)), 3, 0).GetLineArray()[0][0], 255);
}


TEST(Quantize, PopularityCountsAreCappedAndTiesKeepTheEarlierCell) {
  // 90000 pixels of a bright red and 70000 of a dark one: both counts stop at
  // 65535, so the dark red's cell, earlier in the cube, takes entry 8.
  PLAnyBmp src;
  // 160000 pixels leave room for two counts above 65535, which a smaller bitmap could not give.
  src.Create(400, 400, PF::X8R8G8B8);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) src.GetLineArray32()[y][x] = y * 400 + x < 90000 ? Px(200, 0, 0) : Px(40, 0, 0);
  const PLAnyBmp out = Quantise(src, 1, 0);
  EXPECT_EQ(out.GetPalette()[8], Px((40 >> 3) * 255 / 31, 0, 0, 0));
  EXPECT_EQ(out.GetPalette()[9], Px((200 >> 3) * 255 / 31, 0, 0, 0));
  // The first 225 rows are bright red. Uncapped, their larger count would have earned entry 8
  // instead of 9.
  EXPECT_EQ(out.GetLineArray()[0][0], 9);
  EXPECT_EQ(out.GetLineArray()[399][399], 8);
}

}  // namespace
