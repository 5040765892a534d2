/*
 * Checks how the image control turns mouse input into selections, zoom steps, panning, scrolling
 * and cursor reports, and how a tracker rectangle splits into hit zones. The control tests build a
 * host window, create an image, choose a mouse mode where they need one, and send events at points
 * given relative to the view. Results are read back from the control's getters and from line edits
 * that host.Report ties to a report number. The selection tests share a fixture with an image
 * already in selection mode; the others make a host of their own.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <cmath>

#include "UiTestSupport.h"
#include "ui/TrackerRect.h"

TEST(TrackerRect, HitZonesAreBandsInsideTheEdges) {
  const CTrackerRect t(RECT{0, 0, 100, 50}, 6);
  struct Case {
    int x, y, zone;
  };
  // Zones run clockwise from 1 at the top left to 8 on the left side, with 9 inside and 0 outside.
  // The right and bottom edges are exclusive: x = 99 is still in the right band, x = 100 is out.
  // With bands of 6 the inside ends before 94 and 44, so (93, 43) gives 9 and (94, 44) gives 5.
  const Case cases[] = {{0, 0, 1},  {50, 2, 2},  {99, 0, 3},  {99, 25, 4}, {99, 49, 5}, {50, 49, 6},
                        {0, 49, 7}, {0, 25, 8},  {50, 25, 9}, {100, 25, 0}, {50, 50, 0}, {-1, 0, 0},
                        {5, 5, 1},  {6, 6, 9},   {94, 44, 5}, {93, 43, 9}};
  for (const Case& c : cases) EXPECT_EQ(t.HitTest(c.x, c.y), c.zone) << c.x << "," << c.y;
  // Lower than two bands: the top band wins, then the bottom one.
  const CTrackerRect thin(RECT{0, 0, 100, 8}, 6);
  // In 8 rows the bands 0..5 and 2..7 overlap. The top band is tested first and takes rows 0 to 5,
  // which leaves 6 and 7 to the bottom band and nothing to the side or inside zones.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 100; ++x) {
      const int z = thin.HitTest(x, y);
      if (y < 6)
        EXPECT_TRUE(z >= 1 && z <= 3) << x << "," << y;
      else
        EXPECT_TRUE(z >= 5 && z <= 7) << x << "," << y;
    }
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(c->CreateImage(300, 200, 8, 0, true, false));
    c->SetMouseMode(CImageControl::MouseSelect);
  }
  // The button is held for one move only, so the control gets the whole distance as a single jump.
  void Drag(QPoint from, QPoint to) {
    Move(c, from);
    Press(c, from);
    Move(c, to, Qt::LeftButton);
    Release(c, to);
  }
  ControlHost host{400, 300};
  // Initialised from host, so it must stay declared after it: members are initialised in
  // declaration order.
  CImageControl* c = host.control;
};

TEST_F(SelectionTest, ADragUpAndLeftEndsNormalisedAndKeepsMovingTheGrabbedCorner) {
  QLineEdit* w = host.Report(6);
  QLineEdit* h = host.Report(7);
  Move(c, ViewPoint(c, 10, 10));
  Press(c, ViewPoint(c, 10, 10));
  Move(c, ViewPoint(c, 5, 3), Qt::LeftButton);
  RECT s = c->GetSelection();
  EXPECT_EQ(s.left, 5);
  EXPECT_EQ(s.top, 3);
  EXPECT_EQ(s.right, 10);
  EXPECT_EQ(s.bottom, 10);
  // The first move turned the rectangle over, so the grabbed corner is now its top left. It must
  // go on following the mouse while (10, 10) stays fixed, which leaves 8 by 9 pixels for the
  // reports.
  Move(c, ViewPoint(c, 2, 1), Qt::LeftButton);
  Release(c, ViewPoint(c, 2, 1));
  s = c->GetSelection();
  EXPECT_EQ(s.left, 2);
  EXPECT_EQ(s.top, 1);
  EXPECT_EQ(s.right, 10);
  EXPECT_EQ(s.bottom, 10);
  EXPECT_EQ(w->text(), "8");
  EXPECT_EQ(h->text(), "9");
}

TEST_F(SelectionTest, HandlesMoveTheirEdgeAndTheInsideMovesTheWholeSelection) {
  c->SetSelection(50, 50, 150, 120);
  // Right edge: only the right side follows.
  Drag(ViewPoint(c, 149, 80), ViewPoint(c, 169, 95));
  // The press at x = 149 hits the last column inside the exclusive right edge of 150. The drag is
  // 20 right and 15 down, but an edge handle takes only its own axis: right becomes 170 and bottom
  // stays 120.
  RECT s = c->GetSelection();
  EXPECT_EQ(s.left, 50);
  EXPECT_EQ(s.top, 50);
  EXPECT_EQ(s.right, 170);
  EXPECT_EQ(s.bottom, 120);
  // The inside: the whole rectangle moves.
  Drag(ViewPoint(c, 100, 80), ViewPoint(c, 90, 100));
  // The drag of (-10, +20) shifts all four sides, so the size stays 120 by 70.
  s = c->GetSelection();
  EXPECT_EQ(s.left, 40);
  EXPECT_EQ(s.top, 70);
  EXPECT_EQ(s.right, 160);
  EXPECT_EQ(s.bottom, 140);
  // Top-left handle.
  Drag(ViewPoint(c, 41, 71), ViewPoint(c, 31, 66));
  // The press is one pixel inside the corner (40, 70). The corner moves by the drag's distance,
  // (-10, -5), and does not jump to the cursor, so it ends at (30, 65) and not at (31, 66).
  s = c->GetSelection();
  EXPECT_EQ(s.left, 30);
  EXPECT_EQ(s.top, 65);
  EXPECT_EQ(s.right, 160);
  EXPECT_EQ(s.bottom, 140);
}

TEST_F(SelectionTest, MaximumSizeAndBoundsHoldTheSelection) {
  c->SetSelectionSizeLimits(0, 0, 100, 200);
  // Too wide by 50: the first corner given stays and the opposite side is pulled in to 100.
  c->SetSelection(0, 0, 150, 20);
  RECT s = c->GetSelection();
  EXPECT_EQ(s.left, 0);
  EXPECT_EQ(s.right, 100);
  EXPECT_EQ(s.bottom, 20);
  // The same limit with the corners given right to left. The first x, 150, is again the one that
  // stays, so the limit moves the other side from 0 to 50.
  c->SetSelection(150, 0, 0, 20);
  s = c->GetSelection();
  EXPECT_EQ(s.left, 50);
  EXPECT_EQ(s.right, 150);

  c->SetSelectionBounds(0, 0, 100, 100);
  // A selection that fits the bounds but sticks out is slid back and not trimmed: 90..110 keeps
  // its width of 20 and becomes 80..100.
  c->SetSelection(90, 0, 110, 10);
  s = c->GetSelection();
  EXPECT_EQ(s.left, 80);
  EXPECT_EQ(s.right, 100);
  SIZE minimum, maximum;
  c->GetSelectionSizeLimits(&minimum, &maximum);
  // The bounds also cap the size limits: the maximum height was set to 200 and now answers 100.
  EXPECT_EQ(maximum.cx, 100);
  EXPECT_EQ(maximum.cy, 100);
  // A drag cannot leave the bounds.
  Drag(ViewPoint(c, 90, 5), ViewPoint(c, 250, 150));
  s = c->GetSelection();
  EXPECT_LE(s.right, 100);
  EXPECT_LE(s.bottom, 100);
  EXPECT_GE(s.left, 0);
}

TEST_F(SelectionTest, ClearSelectionEmptiesTheReports) {
  QLineEdit* left = host.Report(4);
  c->SetSelection(20, 30, 40, 50);
  EXPECT_EQ(left->text(), "20");
  c->ClearSelection();
  EXPECT_EQ(left->text(), "0");
  EXPECT_EQ(c->GetSelection().right, 0);
}

TEST(ImageControlMouse, ZoomModeClicksZoomAboutTheClickedPixel) {
  ControlHost host(400, 300);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(4000, 4000, 8, 0, true, false));
  c->SetMouseMode(CImageControl::MouseZoom);
  c->ScrollTo(1500, 1500, true, false, true);
  // The scroll of 1500 leaves room on all sides. At zoom 0.5 keeping this pixel in place needs a
  // scroll of about 1623 / 2 - 123 = 688, far from either end, so clamping cannot shift the
  // clicked pixel.
  const QPoint at = ViewPoint(c, 123, 77);
  const POINT before = c->ClientToImage(POINT{at.x(), at.y()}, true);
  struct Step {
    Qt::MouseButton button;
    double zoom;
  };
  const Step steps[] = {{Qt::LeftButton, 2.0}, {Qt::LeftButton, 3.0}, {Qt::RightButton, 2.0},
                        {Qt::RightButton, 1.0}, {Qt::RightButton, 0.5}, {Qt::MiddleButton, 1.0}};
  POINT prev = before;
  double prevZoom = 1.0;
  for (const Step& s : steps) {
    Press(c, at, s.button);
    Release(c, at, s.button);
    EXPECT_DOUBLE_EQ(c->GetZoom(), s.zoom);
    // Below 1 a screen pixel shows several image pixels: the clicked one
    // stays among those under the cursor.
    const POINT now = c->ClientToImage(POINT{at.x(), at.y()}, true);
    // From 1.0 to 2.0 this is 1, and the strict comparison below then demands the very same pixel.
    // From 1.0 to 0.5 it is 2, which lets the pixel be off by one.
    const int tolerance = int(std::ceil(std::max(1 / s.zoom, 1 / prevZoom)));
    EXPECT_LT(std::abs(now.x - prev.x), tolerance) << s.zoom;
    EXPECT_LT(std::abs(now.y - prev.y), tolerance) << s.zoom;
    prev = now;
    prevZoom = s.zoom;
  }
  // The loop compares neighbouring steps only; this catches small shifts adding up over the whole
  // round trip.
  EXPECT_LE(std::abs(prev.x - before.x), 1);
  // A double-click is two presses: two steps in.
  Press(c, at);
  Release(c, at);
  // Qt sends a double-click event in place of the second press. The loop ended at 1.0, so the
  // press gives 2.0 and this event must give 3.0.
  SendMouse(c, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  Release(c, at);
  EXPECT_DOUBLE_EQ(c->GetZoom(), 3.0);
}

TEST(ImageControlMouse, PanModeDragScrollsByTheMouseMovement) {
  ControlHost host(400, 300);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(1000, 1000, 8, 0, true, false));
  c->SetMouseMode(CImageControl::MousePan);
  c->ScrollTo(100, 100, true, false, true);
  const QPoint from = ViewPoint(c, 200, 150);
  Move(c, from);
  Press(c, from);
  Move(c, from + QPoint(-30, 0), Qt::LeftButton);
  Release(c, from + QPoint(-30, 0));
  // The image follows the mouse: 30 pixels to the left raises the scroll from 100 to 130.
  EXPECT_EQ(c->GetScrollPosition().x, 130);
  EXPECT_EQ(c->GetScrollPosition().y, 100);
}

TEST(ImageControlMouse, WheelScrollsUpAndDownByTheDelta) {
  ControlHost host(400, 300);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(1000, 1000, 8, 0, true, false));
  Wheel(c, ViewPoint(c, 50, 50), -240);
  EXPECT_EQ(c->GetScrollPosition().y, 240);
  Wheel(c, ViewPoint(c, 50, 50), 120);
  EXPECT_EQ(c->GetScrollPosition().y, 120);
  EXPECT_EQ(c->GetScrollPosition().x, 0);
}

TEST(ImageControlMouse, CursorReportsAreEmptyOutsideTheImage) {
  ControlHost host(400, 300);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(100, 80, 8, 0, true, false));
  QLineEdit* x = host.Report(9);
  QLineEdit* y = host.Report(10);
  c->SetZoom(2, true, false);
  Move(c, ViewPoint(c, 41, 61));
  // At zoom 2 the view point (41, 61) lies in image pixel (20, 30), the halves rounded down.
  EXPECT_EQ(x->text(), "20");
  EXPECT_EQ(y->text(), "30");
  EXPECT_TRUE(c->IsTracking());
  // Inside the view but beyond the image.
  Move(c, ViewPoint(c, 250, 61));
  EXPECT_EQ(x->text(), "");
  // Outside the view: tracking ends.
  Move(c, QPoint(0, 0));
  EXPECT_FALSE(c->IsTracking());
  EXPECT_EQ(x->text(), "");
  EXPECT_EQ(y->text(), "");
}

TEST(ImageControlMouse, ADisabledControlLetsGoOfTheCursorAndIgnoresClicks) {
  ControlHost host(400, 300);
  CImageControl* c = host.control;
  ASSERT_TRUE(c->CreateImage(500, 500, 8, 0, true, false));
  c->SetMouseMode(CImageControl::MouseZoom);
  QLineEdit* x = host.Report(9);
  Move(c, ViewPoint(c, 10, 10));
  EXPECT_EQ(x->text(), "10");
  host.dialog->setEnabled(false);
  Move(c, ViewPoint(c, 12, 10));
  EXPECT_FALSE(c->IsTracking());
  EXPECT_EQ(x->text(), "");
  Press(c, ViewPoint(c, 12, 10));
  Release(c, ViewPoint(c, 12, 10));
  // In zoom mode a left click that got through would have stepped the zoom to 2.
  EXPECT_EQ(c->GetZoom(), 1.0);
}

// Edge scrolling runs on its 80 ms timer; the test waits for the scroll to
// reach its end and checks the steps it took on the way, not the time.
TEST(ImageControlMouse, ADragHeldNearTheRightEdgeScrollsInStepsUntilTheEnd) {
  // The distance of the held cursor from the view's right edge, and the scroll per timer tick
  // expected there: the nearer the edge, the larger the step.
  struct Case {
    int inside, step;
  };
  for (const Case k : {Case{10, 50}, Case{30, 10}}) {
    ControlHost host(400, 300);
    CImageControl* c = host.control;
    // 600 wide in a view of 400 gives a scroll range of 200, which is 4 steps of 50 or 20 steps of
    // 10. The height fits, so only x can scroll.
    ASSERT_TRUE(c->CreateImage(600, 300, 8, 0, true, false));
    c->SetMouseMode(CImageControl::MouseSelect);
    const RECT v = c->GetViewRect();
    const QPoint start = ViewPoint(c, 100, 100);
    const QPoint edge(v.right - k.inside, v.top + 150);
    Move(c, start);
    Press(c, start);
    std::vector<int> seen;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const int x = c->GetScrollPosition().x;
      if (seen.empty() || seen.back() != x) seen.push_back(x);
    });
    // Probing every 5 ms is much finer than the scroll timer. Should the probe still run late, two
    // steps merge into one difference, which is why the loop below tests for a multiple of the
    // step and not for the step itself.
    probe.start(5);
    // The only move with the button held: the scrolling after it has to come from the timer, which
    // runs inside qWaitFor's event loop.
    Move(c, edge, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return c->GetScrollPosition().x == 200; }, 60000));
    probe.stop();
    Release(c, edge);
    EXPECT_FALSE(c->IsEdgeScrolling());
    // Has to be fatal, because seen.front() below needs a filled vector.
    ASSERT_GE(seen.size(), 2u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const int d = seen[i] - seen[i - 1];
      // Each tick moves one step, the last one stops at the end.
      EXPECT_TRUE(d % k.step == 0 || seen[i] == 200) << d;
    }
    EXPECT_EQ(seen.front() % k.step, 0);
    // The selection followed the drag past the old view.
    EXPECT_GT(c->GetSelection().right, 400);
  }
}
