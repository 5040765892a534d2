#include <gtest/gtest.h>

#include "UiTestSupport.h"

TEST(ImageControlResize, APaletteImageKeepsItsDepthAndAPalette) {
  ControlHost host(300, 300, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(40, 20, 8, RGB(90, 90, 90), true, false));
  ASSERT_TRUE(c->ResizeImage(80, 10));
  PLDIBSection* bmp = c->GetImage();
  EXPECT_EQ(bmp->GetWidth(), 80);
  EXPECT_EQ(bmp->GetHeight(), 10);
  EXPECT_EQ(bmp->GetBitsPerPixel(), 8);
  ASSERT_NE(bmp->GetPalette(), nullptr);
  // A flat grey stays that grey through the palette.
  const PLPixel32 e = bmp->GetPalette()[bmp->GetLineArray()[5][40]];
  EXPECT_NEAR(e.r, 90, 4);
  EXPECT_NEAR(e.g, 90, 4);
  EXPECT_EQ(c->GetImageSize().cx, 80);
  EXPECT_EQ(c->GetOverlayFrameSize().cx, 80);
  EXPECT_EQ(c->GetZoomedRect().right, 80);
}

TEST(ImageControlResize, ThirtyTwoBitImagesAreResampledBilinearly) {
  ControlHost host(300, 300, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(2, 1, 32, 0, true, false));
  PLBYTE* row = c->GetImage()->GetLineArray()[0];
  row[4] = row[5] = row[6] = 200;  // right pixel light
  ASSERT_TRUE(c->ResizeImage(8, 1));
  row = c->GetImage()->GetLineArray()[0];
  EXPECT_EQ(c->GetImage()->GetBitsPerPixel(), 32);
  // From dark on the left to light on the right, through values in between.
  EXPECT_LT(row[0], 50);
  EXPECT_GT(row[4 * 7], 150);
  int between = 0;
  for (int x = 1; x < 8; ++x) {
    EXPECT_GE(row[4 * x], row[4 * (x - 1)]);
    between += row[4 * x] > 0 && row[4 * x] < 200;
  }
  EXPECT_GE(between, 2);
}

TEST(ImageControlResize, AnEmptySizeFailsAndKeepsTheImage) {
  ControlHost host(300, 300, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(30, 20, 24, RGB(1, 2, 3), true, false));
  EXPECT_FALSE(c->ResizeImage(0, 10));
  EXPECT_FALSE(c->ResizeImage(10, -1));
  EXPECT_EQ(c->GetImageSize().cx, 30);
  EXPECT_EQ(c->GetImageSize().cy, 20);
  c->ClearImage();
  EXPECT_FALSE(c->ResizeImage(10, 10));
}

TEST(ImageControlResize, ToFitScalesToTheViewKeepingTheAspect) {
  struct Case {
    int w, h, fitW, fitH;
  };
  for (const Case k : {Case{100, 50, 300, 150}, Case{600, 1200, 150, 300}, Case{300, 300, 300, 300}}) {
    ControlHost host(300, 300, false);
    CImageControl* c = host.control;
    ASSERT_TRUE(c->CreateImage(k.w, k.h, 24, 0, true, false));
    ASSERT_TRUE(c->ResizeImageToFit());
    EXPECT_EQ(c->GetImageSize().cx, k.fitW);
    EXPECT_EQ(c->GetImageSize().cy, k.fitH);
  }
}
