/*
 * Checks the image control's view model and its painting: zoom limits and steps, scroll bars,
 * image creation, coordinate conversions and stretching. Most tests make a host, create an image
 * of a chosen size and compare getters with numbers worked out from the image and view sizes. The
 * painting tests render the control and compare pixels with the bitmap through the control's own
 * conversions, so those conversions have a test of their own with fixed numbers.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QStyle>
#include <cmath>

#include "UiTestSupport.h"

TEST(ImageControlView, ZoomIsClampedToItsLimitsAndAnUnchangedZoomPostsNoReport) {
  ControlHost host(400, 300);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(200, 100, 8, RGB(0, 0, 0), true, false));
  QLineEdit* zoom = host.Report(2, "%.5f");
  c->SetZoom(100, true, false);
  EXPECT_EQ(c->GetZoom(), 16.0);
  c->SetZoom(0.001, true, false);
  EXPECT_EQ(c->GetZoom(), 1.0 / 32);
  EXPECT_EQ(zoom->text(), "0.03125");
  // A marker: a report posted by the next call would overwrite it.
  zoom->setText("untouched");
  c->SetZoom(1.0 / 32, true, false);
  EXPECT_EQ(zoom->text(), "untouched");
}

TEST(ImageControlView, ZoomStepsFollowWholeNumbersAboveOneAndReciprocalsBelow) {
  struct Case {
    double from, in, out;
  };
  // The two Next functions do not know the limits: 16 gives 17 and 1/32 gives 1/33. Below 1 the
  // steps go by whole divisors: 0.8 is 1 / 1.25, so the next divisor down is 1 (zoom 1.0) and the
  // next one up is 2 (zoom 0.5).
  const Case cases[] = {
      {1.0, 2.0, 0.5},          {0.5, 1.0, 1.0 / 3},       {1.0 / 3, 0.5, 0.25}, {3.0, 4.0, 2.0},
      {16.0, 17.0, 15.0},       {1.0 / 32, 1.0 / 31, 1.0 / 33},
      // Between 2/3 and 1 the reciprocal step has no whole divisor: the next step in is 1.
      {0.8, 1.0, 0.5},          {0.7, 1.0, 0.5},
  };
  ControlHost host(100, 100, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(64, 64, 8, 0, true, false));
  for (const Case& k : cases) {
    // Reached without clamping: 0.8 and 0.7 lie inside the limits.
    c->SetZoom(k.from, false, false);
    ASSERT_DOUBLE_EQ(c->GetZoom(), k.from);
    EXPECT_DOUBLE_EQ(c->NextZoomIn(), k.in) << k.from;
    EXPECT_DOUBLE_EQ(c->NextZoomOut(), k.out) << k.from;
  }
  c->SetZoom(16, false, false);
  // Unlike NextZoomIn, which would answer 17 here, ZoomIn stays at the limit.
  c->ZoomIn();
  EXPECT_EQ(c->GetZoom(), 16.0);
  c->SetZoom(1.0 / 32, false, false);
  c->ZoomOut();
  EXPECT_EQ(c->GetZoom(), 1.0 / 32);
}

TEST(ImageControlView, ScrollBarsAppearOnlyForAnImageLargerThanTheView) {
  ControlHost host(400, 300);
  CImageControl* c = host.control;
  c->ShowScrollBars(true, false);
  ASSERT_TRUE(c->CreateImage(100, 100, 24, RGB(1, 2, 3), true, false));
  EXPECT_FALSE(c->IsHorizontalBarShown());
  EXPECT_FALSE(c->IsVerticalBarShown());
  // An image that fits has no scroll range, so the request for 50 ends at 0.
  c->ScrollTo(50, 50, false, false, true);
  EXPECT_EQ(c->GetScrollPosition().x, 0);
  EXPECT_EQ(c->GetScrollPosition().y, 0);

  ASSERT_TRUE(c->CreateImage(1000, 800, 24, RGB(1, 2, 3), true, false));
  EXPECT_TRUE(c->IsHorizontalBarShown());
  EXPECT_TRUE(c->IsVerticalBarShown());
  // The bars' thickness depends on the style, so it is asked for and not written as a number.
  const int extent = c->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, c);
  const RECT v = c->GetViewRect();
  EXPECT_EQ(v.right - v.left, 400 - extent);
  EXPECT_EQ(v.bottom - v.top, 300 - extent);
  c->ScrollTo(10000, 10000, false, false, true);
  // The end of the range is image size less view size, and the view has already lost the other
  // bar's thickness. Using the control's 400 here would leave the last columns out of reach.
  EXPECT_EQ(c->GetScrollPosition().x, 1000 - (400 - extent));
  EXPECT_EQ(c->GetScrollPosition().y, 800 - (300 - extent));
  // The widgets follow the model.
  auto bars = c->findChildren<QScrollBar*>();
  ASSERT_EQ(bars.size(), 2);
  for (QScrollBar* bar : bars) {
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), bar->maximum());
  }
}

TEST(ImageControlView, AVerticalBarThatNarrowsTheViewCanBringTheHorizontalOne) {
  ControlHost host(400, 300, false);
  CImageControl* c = host.control;
  c->ShowScrollBars(true, false);
  // 395 wide fits 400 until the vertical bar takes its width.
  ASSERT_TRUE(c->CreateImage(395, 1000, 8, 0, true, false));
  // Width and height cannot be decided separately. 395 fits into 400, but 1000 does not fit into
  // 300, and the vertical bar leaves only 400 - extent, which is less than 395 for a bar thicker
  // than 5 pixels.
  EXPECT_TRUE(c->IsVerticalBarShown());
  EXPECT_TRUE(c->IsHorizontalBarShown());
}

TEST(ImageControlView, ScrollBarDragScrollsTheView) {
  ControlHost host(200, 200);
  CImageControl* c = host.control;
  c->ShowScrollBars(true, false);
  ASSERT_TRUE(c->CreateImage(1000, 150, 8, 0, true, false));
  QLineEdit* sx = host.Report(11);
  QScrollBar* bar = nullptr;
  for (QScrollBar* b : c->findChildren<QScrollBar*>())
    if (b->orientation() == Qt::Horizontal) bar = b;
  ASSERT_NE(bar, nullptr);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // One page is the view's width. The 150 rows fit, so no vertical bar narrows it: a page is 200
  // and the end is 1000 - 200 = 800.
  EXPECT_EQ(c->GetScrollPosition().x, 200);
  EXPECT_EQ(sx->text(), "200");
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(c->GetScrollPosition().x, 800);
}

TEST(ImageControlView, CreateImageFillsWithTheColourAndRefusesAnEmptySize) {
  ControlHost host(100, 100, false);
  CImageControl* c = host.control;
  EXPECT_FALSE(c->CreateImage(0, 10, 24, 0, true, false));
  EXPECT_EQ(c->GetImage(), nullptr);
  EXPECT_EQ(c->GetImageSize().cx, 0);

  ASSERT_TRUE(c->CreateImage(7, 3, 24, 0x0000FF, true, false));
  PLBYTE** lines = c->GetImage()->GetLineArray();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) {
      // A COLORREF has red in its low byte, while the bitmap stores blue, green, red, so red is at
      // offset 2 of a pixel. The rows are reached through the line array, so padding after the 21
      // bytes of a row does not matter.
      EXPECT_EQ(lines[y][3 * x + 2], 255);
      EXPECT_EQ(lines[y][3 * x + 1], 0);
      EXPECT_EQ(lines[y][3 * x], 0);
    }
  ASSERT_TRUE(c->CreateImage(5, 2, 32, RGB(10, 20, 30), true, false));
  // Row 1, pixel 4 at 4 bytes each: the last pixel of the 5 x 2 image, which a fill that stopped
  // early would miss. Its fourth byte is expected at 255.
  const PLBYTE* p = c->GetImage()->GetLineArray()[1] + 4 * 4;
  EXPECT_EQ(p[0], 30);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 10);
  EXPECT_EQ(p[3], 255);
  ASSERT_TRUE(c->CreateImage(5, 2, 8, RGB(200, 200, 200), true, false));
  EXPECT_EQ(c->GetImage()->GetLineArray()[1][4], 200);  // the grey palette's entry 200
}

TEST(ImageControlView, OperationsOfAControlNotInitialisedFail) {
  ControlHost host(100, 100, false);
  CImageControl* c = host.control;
  c->ReleaseResources();
  EXPECT_FALSE(c->CreateImage(10, 10, 8, 0, true, false));
  // The short overload reports the same failure by throwing.
  EXPECT_THROW(c->CreateImage(10, 10, 8), PLTextException);
  auto* bmp = new PLDIBSection;
  EXPECT_FALSE(c->SetImage(bmp, true, true, false));
  // SetImage refused the bitmap, so it still belongs to the test.
  delete bmp;
  EXPECT_FALSE(c->SetOverlayOffset(1, 1, false));
  EXPECT_FALSE(c->PostReport(0, false));
}

TEST(ImageControlView, ConversionsRoundTripThroughZoomAndScroll) {
  ControlHost host(300, 200, false);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(1000, 1000, 8, 0, true, false));
  c->SetZoom(4, false, false);
  c->ScrollTo(100, 60, true, false, true);
  const RECT v = c->GetViewRect();
  // The client point at the view's top left shows zoomed (100, 60), image (25, 15).
  const POINT s = c->ClientToScrolled(POINT{v.left, v.top}, false);
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.y, 60);
  // (100 + 7) / 4 = 26.75 and (60 + 3) / 4 = 15.75, both rounded down.
  const POINT i = c->ClientToImage(POINT{v.left + 7, v.top + 3}, false);
  EXPECT_EQ(i.x, 26);
  EXPECT_EQ(i.y, 15);
  // With centre, a pixel enlarged four times maps to its middle.
  const POINT centre = c->ImageToClient(POINT{26, 15}, false, true);
  EXPECT_EQ(centre.x, v.left + 4 + 2);
  EXPECT_EQ(centre.y, v.top + 0 + 2);
  // Clamped conversions stay inside the image.
  const POINT far = c->ClientToImage(POINT{v.left - 500, v.top + 100000}, true);
  EXPECT_EQ(far.x, 0);
  EXPECT_EQ(far.y, 999);
  // Without an image every conversion answers its input.
  c->ClearImage();
  EXPECT_EQ(c->ClientToImage(POINT{5, 6}, true).x, 5);
}

// The painted view at several zooms: each sampled point shows the block of
// the bitmap that the conversions name for it; the background lies beyond.
TEST(ImageControlView, PaintedPixelsMatchTheBitmapAtSeveralZooms) {
  const double zooms[] = {1.0, 2.0, 4.0, 0.5, 0.25, 1.0 / 3, 1.5, 3.0};
  ControlHost host(320, 240);
  CImageControl* c = host.control;
  c->SetBackgroundColour(RGB(255, 0, 255), false);
  ASSERT_TRUE(c->CreateImage(600, 420, 8, 0, true, false));
  const int block = 48;
  FillBlocks(c->GetImage(), block);
  for (double z : zooms) {
    c->SetZoom(z, true, false);
    // The added 3 and 1 keep the view from starting neatly on a pixel at the larger zooms: at zoom
    // 4 the x scroll is 283, which is image column 70.75.
    c->ScrollTo(int(70 * z) + 3, int(40 * z) + 1, true, false, true);
    const QImage shot = Rendered(c);
    const RECT v = c->GetViewRect();
    const RECT zr = c->GetZoomedRect();
    const POINT sc = c->GetScrollPosition();
    int checked = 0;
    for (int y = v.top; y < v.bottom; y += 3)
      for (int x = v.left; x < v.right; x += 5) {
        const POINT zp = c->ClientToScrolled(POINT{x, y}, false);
        const QRgb got = shot.pixel(x, y);
        // Reached at the small zooms: at 0.25 the image is only 150 x 105 and the rest of the view
        // is background.
        if (zp.x >= zr.right || zp.y >= zr.bottom) {
          EXPECT_EQ(got, qRgb(255, 0, 255)) << z << " at " << x << "," << y;
          continue;
        }
        // Only points whose neighbours show the same block: sampling rules at
        // block edges are the drawing layer's business.
        const POINT a = c->ClientToImage(POINT{x - 2, y - 2}, true);
        const POINT b = c->ClientToImage(POINT{x + 2, y + 2}, true);
        // At zoom 1, image column 47 has neighbours 45 and 49, which fall into blocks 0 and 1, so
        // the point is skipped.
        if (a.x / block != b.x / block || a.y / block != b.y / block) continue;
        const POINT ip = c->ClientToImage(POINT{x, y}, true);
        const int grey = c->GetImage()->GetLineArray()[ip.y][ip.x];
        EXPECT_EQ(got, qRgb(grey, grey, grey)) << "zoom " << z << " at " << x << "," << y << " scroll " << sc.x;
        ++checked;
      }
    // Guards against a run in which nearly all points were skipped and nothing was compared.
    EXPECT_GT(checked, 100) << z;
  }
}

TEST(ImageControlView, ASmallImageLeavesTheBackgroundAroundIt) {
  ControlHost host(200, 150);
  CImageControl* c = host.control;
  c->SetBackgroundColour(RGB(0, 128, 0), false);
  ASSERT_TRUE(c->CreateImage(50, 40, 24, RGB(255, 255, 0), true, false));
  const QImage shot = Rendered(c);
  // The image's last pixel, then the first column to the right of it and the first row below it.
  const QPoint in = ViewPoint(c, 49, 39), right = ViewPoint(c, 50, 10), below = ViewPoint(c, 10, 40);
  EXPECT_EQ(shot.pixel(in), qRgb(255, 255, 0));
  EXPECT_EQ(shot.pixel(right), qRgb(0, 128, 0));
  EXPECT_EQ(shot.pixel(below), qRgb(0, 128, 0));
}

TEST(ImageControlView, SmoothStretchingBlendsNeighbours) {
  ControlHost host(200, 100);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(2, 1, 24, 0, true, false));
  PLBYTE* row = c->GetImage()->GetLineArray()[0];
  row[3] = row[4] = row[5] = 255;  // left black, right white
  c->SetZoom(1.5, true, false);
  c->SetStretchMode(COLORONCOLOR);
  QImage nearest = Rendered(c);
  c->SetStretchMode(HALFTONE);
  QImage smooth = Rendered(c);
  // At zoom 1.5 the two pixels become three, and the middle one covers parts of both. The
  // nearest-pixel mode has to pick black or white, while the halftone mode has to give a grey
  // between them.
  const QPoint mid = ViewPoint(c, 1, 0);
  const int n = qRed(nearest.pixel(mid)), s = qRed(smooth.pixel(mid));
  EXPECT_TRUE(n == 0 || n == 255);
  EXPECT_GT(s, 0);
  EXPECT_LT(s, 255);
}
