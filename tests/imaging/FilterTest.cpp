/*
 * Checks the fill filters and the bilinear resize filter on bitmaps small enough to work out by
 * hand. Filters run either in place on a bitmap or from a source into a separate target, and the
 * tests read the pixels back through the line arrays. The cases cover several pixel depths,
 * clipping, progress reports and sizes that must be refused with code 9.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLDIBSection.h"
#include "imaging/PLFilterFill.h"
#include "imaging/PLFilterResizeBilinear.h"

namespace {

using PF = PLPixelFormat;

PLPixel32 Px(int r, int g, int b, int a = 255) { return PLPixel32(PLBYTE(r), PLBYTE(g), PLBYTE(b), PLBYTE(a)); }

// A one-line 32-bit bitmap whose red channel holds the values.
PLAnyBmp Line(const std::vector<int>& reds) {
  PLAnyBmp b;
  b.Create(int(reds.size()), 1, PF::X8R8G8B8);
  for (std::size_t x = 0; x < reds.size(); ++x) b.GetLineArray32()[0][x] = Px(reds[x], 0, 0);
  return b;
}

// Reads the top line only and needs a 32-bit bitmap, as Line() makes.
std::vector<int> Reds(const PLBmp& b) {
  std::vector<int> out;
  for (int x = 0; x < b.GetWidth(); ++x) out.push_back(b.GetLineArray32()[0][x].r);
  return out;
}

TEST(Fill, RectChangesExactlyItsPixels) {
  PLAnyBmp b;
  b.Create(8, 8, PF::I8);
  // The right and bottom edges are exclusive: 2 to 4 covers columns and rows 2 and 3, four pixels
  // in all.
  b.ApplyFilter(PLFilterFillRect<PLPixel8>(2, 2, 4, 4, PLPixel8(9)));
  int changed = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (b.GetLineArray()[y][x] == 9) {
        ++changed;
        EXPECT_TRUE(x >= 2 && x < 4 && y >= 2 && y < 4);
      }
  EXPECT_EQ(changed, 4);
}

TEST(Fill, WholeBitmapPerDepthAndClipping) {
  PLDIBSection b32;
  b32.Create(5, 3, PF::X8B8G8R8);
  b32.ApplyFilter(PLFilterFill<PLPixel32>(Px(0, 0, 255)));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b32.GetLineArray32()[y][x], Px(0, 0, 255));

  PLWinBmp b24;
  b24.Create(3, 2, PF::B8G8R8);
  b24.ApplyFilter(PLFilterFill<PLPixel24>(PLPixel24(1, 2, 3)));
  EXPECT_EQ(b24.GetLineArray24()[1][2], PLPixel24(1, 2, 3));

  // A rectangle beyond the bitmap and a filter of the wrong depth stay inside.
  b24.ApplyFilter(PLFilterFillRect<PLPixel24>(-5, -5, 100, 100, PLPixel24(7, 7, 7)));
  EXPECT_EQ(b24.GetLineArray24()[0][0], PLPixel24(7, 7, 7));
  // The pixel must keep the 7s of the fill before, because a 32-bit fill does nothing to a 24-bit
  // bitmap.
  b24.ApplyFilter(PLFilterFill<PLPixel32>(Px(9, 9, 9)));
  EXPECT_EQ(b24.GetLineArray24()[1][2], PLPixel24(7, 7, 7));
}

TEST(Resize, WorkedExamples) {
  // Doubling {0, 255} repeats each value, halving gives the pair back, and an equal width changes
  // nothing.
  struct Case {
    std::vector<int> in;
    int newWidth;
    std::vector<int> out;
  } cases[] = {
      {{0, 255}, 4, {0, 0, 255, 255}},
      {{0, 0, 255, 255}, 2, {0, 255}},
      {{10, 200, 30, 40}, 4, {10, 200, 30, 40}},
  };
  for (const Case& c : cases) {
    PLAnyBmp src = Line(c.in);
    PLAnyBmp dst;
    PLFilterResizeBilinear(c.newWidth, 1).ApplyTo(&src, &dst);
    EXPECT_EQ(Reds(dst), c.out);
    // The same along a column, through the vertical pass and the 3-byte layout.
    PLAnyBmp column;
    column.Create(1, int(c.in.size()), PF::B8G8R8);
    for (std::size_t y = 0; y < c.in.size(); ++y) column.GetLineArray24()[y][0] = PLPixel24(0, PLBYTE(c.in[y]), 0);
    PLFilterResizeBilinear(1, c.newWidth).ApplyTo(&column, &dst);
    // Stops here on a wrong height, since the loop below would read lines that do not exist.
    ASSERT_EQ(dst.GetHeight(), c.newWidth);
    for (int y = 0; y < c.newWidth; ++y) EXPECT_EQ(dst.GetLineArray24()[y][0].g, c.out[std::size_t(y)]) << y;
  }
  const auto same = PLCalcContributions(4, 4, PLBilinearContribDef());
  ASSERT_EQ(same[1].left, 0);
  // Weights are in 256ths, so 256 is the whole pixel. Output 1 looks at sources 0 to 2 and takes
  // everything from source 1, which is why a resize to the same size is exact.
  EXPECT_EQ(same[1].weights, (std::vector<int>{0, 256, 0}));
}

TEST(Resize, SameSizeLeavesImageUnchangedBothPasses) {
  PLAnyBmp src;
  src.Create(4, 4, PF::A8R8G8B8);
  // Alpha varies as well, from 100 to 103, so a pass that dropped or reset it would be noticed.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.GetLineArray32()[y][x] = Px(x * 60, y * 70, x * y * 10, 100 + x);
  PLAnyBmp dst;
  PLFilterResizeBilinear(4, 4).ApplyTo(&src, &dst);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.GetLineArray32()[y][x], src.GetLineArray32()[y][x]);
  EXPECT_EQ(dst.GetPixelFormat(), PF::A8R8G8B8);
}

TEST(Resize, LargeShrinkIsNotBlack) {
  // At this factor every kernel weight truncates to zero.
  PLAnyBmp src;
  src.Create(1000, 400, PF::B8G8R8);
  src.ApplyFilter(PLFilterFill<PLPixel24>(PLPixel24(200, 150, 100)));
  PLAnyBmp dst;
  // The factors are 500 across and 400 down. In 256ths, a share of 1/500 is 0.512 and one of 1/400
  // is 0.64, both below one whole unit. A solid colour must still come out unchanged.
  PLFilterResizeBilinear(2, 1).ApplyTo(&src, &dst);
  EXPECT_EQ(dst.GetLineArray24()[0][0], PLPixel24(200, 150, 100));
  EXPECT_EQ(dst.GetLineArray24()[0][1], PLPixel24(200, 150, 100));
}

TEST(Resize, InPlaceThroughApplyFilterKeepsKindAndFormat) {
  PLDIBSection dib;
  dib.Create(6, 4, PF::X8B8G8R8);
  dib.ApplyFilter(PLFilterFill<PLPixel32>(Px(10, 20, 30)));
  dib.SetResolution(PLPoint{72, 72});
  // Shrinks the width and enlarges the height in one call. The bitmap must remain a DIB section
  // with a valid handle, and keep its resolution, although its pixels are replaced.
  dib.ApplyFilter(PLFilterResizeBilinear(3, 9));
  EXPECT_EQ(dib.GetWidth(), 3);
  EXPECT_EQ(dib.GetHeight(), 9);
  EXPECT_EQ(dib.GetPixelFormat(), PF::X8B8G8R8);
  EXPECT_EQ(dib.GetResolution(), (PLPoint{72, 72}));
  EXPECT_NE(dib.GetHandle(), nullptr);
  EXPECT_EQ(dib.GetLineArray32()[8][2], Px(10, 20, 30));

  // A palette bitmap goes through 32 bits and comes back in its own format.
  PLAnyBmp eight;
  eight.Create(4, 4, PF::I8);
  eight.ApplyFilter(PLFilterFill<PLPixel8>(PLPixel8(255)));
  eight.ApplyFilter(PLFilterResizeBilinear(2, 2));
  EXPECT_EQ(eight.GetPixelFormat(), PF::I8);
  // Compared through the palette, since the index of a colour may differ after the way back from
  // 32 bits.
  const PLPixel32 c = eight.GetPalette()[eight.GetLineArray()[1][1]];
  EXPECT_EQ(c.r, 255);
}

TEST(Resize, ImpossibleSizesGiveCodeNine) {
  PLAnyBmp src = Line({1, 2});
  PLAnyBmp dst;
  // The last two would keep gigabytes of weights for a bitmap within the limit.
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, -1}, std::pair{40000, 40000}, std::pair{1 << 26, 1},
                      std::pair{1, 1 << 26}}) {
    try {
      PLFilterResizeBilinear(w, h).ApplyTo(&src, &dst);
      // Returns from the test at once, so the sizes after the first one accepted are not tried.
      FAIL();
    } catch (const PLTextException& e) {
      EXPECT_EQ(e.GetCode(), 9);
    }
  }
}


TEST(Fill, ReportsProgressPerLine) {
  struct Recorder : PLIProgressNotification {
    std::vector<double> seen;
    void OnProgress(double done) override { seen.push_back(done); }
  } progress;
  PLAnyBmp b;
  b.Create(3, 4, PF::I8);
  PLFilterFill<PLPixel8>(PLPixel8(1)).ApplyInPlace(&b, &progress);
  // Four lines give five reports, one at the start and one after each line. Quarters are exact in
  // binary, so the doubles can be compared directly.
  EXPECT_EQ(progress.seen, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
}

TEST(Resize, WideningATallSourceBeyondTheLimitGivesCodeNine) {
  // The horizontal pass would need 30000 x 40000 x 4 bytes.
  PLAnyBmp tall;
  tall.Create(1, 40000, PF::X8R8G8B8);
  PLAnyBmp dst;
  try {
    // The result would be only 30000 x 1 pixels. The size that must be refused is that of the
    // bitmap between the passes, which has the new width but still the old height: 4.8 billion
    // bytes.
    PLFilterResizeBilinear(30000, 1).ApplyTo(&tall, &dst);
    FAIL();
  } catch (const PLTextException& e) {
    EXPECT_EQ(e.GetCode(), 9);
  }
}

}  // namespace
