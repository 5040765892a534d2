// Latitude/longitude legends on animation frames and the overlay drawing of
// the processor's products.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/PLDIBSection.h"
#include "imaging/PLPixelFormat.h"
#include "ingest/Gvarmacros.h"
#include "ingest/LatLonLegends.h"
#include "tests/ingest/DocumentTestSupport.h"
#include "tests/ingest/GuiTestSupport.h"

#include <algorithm>
#include <cmath>

namespace {

class Legends : public GuiTest {};

// Pixels of the frame that the white label text touched.
struct Frame {
  PLDIBSection bitmap;
  explicit Frame(int width, int height) {
    bitmap.Create(width, height, PLPixelFormat::B8G8R8X8); }
  bool White(int x, int y) const {
    const PLBYTE* p = bitmap.GetLineArray()[y] + 4 * x;
    return p[0] >= 160 && p[1] >= 160 && p[2] >= 160;  // glyphs are smoothed
  }
  // White pixels within the rectangle [x0, x1) x [y0, y1).
  int WhiteIn(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(y1, bitmap.GetHeight()); ++y)
      for (int x = std::max(0, x0); x < std::min(x1, bitmap.GetWidth()); ++x) n += White(x, y);
    return n;
  }
  void Draw(CGvarmacros& m, FILESNODE& record, int spacing) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap.GetHandle());
    m.DrawLatLonLegends(dc, &bitmap, spacing, &record);
    GdiFlushDC(dc);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
};

// The first edge pixel at which the value has crossed a multiple of the
// spacing, found from the navigation directly.
int FirstCrossing(CGvarmacros& m, FILESNODE& r, bool meridian, int fixed, int length, double spacing) {
  double previous = 0;
  for (int i = 22; i <= length - 23; ++i) {
    float la = 0, lo = 0;
    if (!m.GetLatLon(meridian ? i : fixed, meridian ? fixed : i, &la, &lo, &r)) continue;
    const double v = meridian ? lo : la;
    if (i > 22 && std::floor(v / spacing) != std::floor(previous / spacing)) return i;
    previous = v;
  }
  return -1;
}

}  // namespace

TEST_F(Legends, LabelsAreDueWhereTheValueCrossesTheSpacing) {
  struct Case {
    const char* what;
    double spacing;
    std::vector<double> values;
    std::vector<std::pair<int, std::string>> labels;  // index of the pixel, text for the previous value
  };
  const Case cases[] = {
      {"meridian 80 W reached from the east", 10, {-79.90, -79.95, -79.97, -80.02, -80.05}, {{3, "080\u00B0W"}}},
      {"meridian 0 crossed westward", 10, {0.03, 0.02, 0.01, -0.01, -0.02}, {{3, "000\u00B0E"}}},
      {"parallel 5 N going south", 5, {5.2, 5.1, 5.02, 4.96, 4.9, 4.8}, {{3, "05\u00B0N"}}},
      {"no crossing", 5, {1.1, 1.2, 1.3, 1.4}, {}},
      {"two located pixels only", 5, {4.9, 5.1}, {}},
      {"a crossing right after a label restarts at the second step", 1,
       {0.8, 0.9, 1.05, 1.2, 1.3, 2.1, 2.2}, {{2, "001\u00B0E"}, {5, "001\u00B0E"}}},
  };
  for (const Case& c : cases) {
    CLegendCrossings crossings(c.spacing);
    crossings.StartPass();
    std::vector<std::pair<int, std::string>> labels;
    const bool meridian = std::string(c.what).find("parallel") == std::string::npos;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      if (crossings.Next(c.values[i])) labels.emplace_back(int(i), LegendText(crossings.PreviousValue(), meridian));
    EXPECT_EQ(labels, c.labels) << c.what;
  }
  EXPECT_EQ(LegendText(-5.4, false), "05\u00B0S");
  EXPECT_EQ(LegendText(123.6, true), "124\u00B0E");
}

TEST_F(Legends, FramesAreLabelledAlongEveryEdgeWhereTheGridIsCrossed) {
  CGvarmacros m;
  FILESNODE r = DiscRecord();
  Frame frame(200, 200);
  frame.Draw(m, r, 5);
  const int meridianTop = FirstCrossing(m, r, true, 0, 200, 5);
  const int meridianBottom = FirstCrossing(m, r, true, 199, 200, 5);
  const int parallel = FirstCrossing(m, r, false, 0, 200, 5);
  ASSERT_GT(meridianTop, 60);
  ASSERT_GT(parallel, 30);
  // Top edge: text hangs below row 0, centred on the crossing.
  EXPECT_GT(frame.WhiteIn(meridianTop - 20, 0, meridianTop + 20, 14), 5);
  EXPECT_EQ(frame.WhiteIn(0, 0, meridianTop - 30, 14), 0);
  EXPECT_EQ(frame.WhiteIn(meridianTop + 30, 0, 200, 14), 0);
  // Bottom edge: text stands on the bottom.
  EXPECT_GT(frame.WhiteIn(meridianBottom - 20, 186, meridianBottom + 20, 200), 5);
  // Left and right edges: text on the crossing row's baseline.
  EXPECT_GT(frame.WhiteIn(0, parallel - 14, 40, parallel + 4), 5);
  EXPECT_GT(frame.WhiteIn(160, parallel - 14, 200, parallel + 4), 5);
  EXPECT_EQ(frame.WhiteIn(40, 40, 160, 160), 0);
}

TEST_F(Legends, NarrowFramesAndSpaceViewsGetNoLabels) {
  CGvarmacros m;
  {
    FILESNODE r = DiscRecord();
    Frame frame(45, 200);  // too narrow for meridian labels
    frame.Draw(m, r, 1);
    EXPECT_EQ(frame.WhiteIn(0, 0, 45, 12), 0);
    EXPECT_EQ(frame.WhiteIn(0, 188, 45, 200), 0);
    EXPECT_GT(frame.WhiteIn(0, 12, 45, 188), 0);  // parallels still
  }
  {
    FILESNODE r = DiscRecord();
    r.navigation.valid = 0;  // nothing on the frame has an earth location
    Frame frame(200, 200);
    frame.Draw(m, r, 5);
    EXPECT_EQ(frame.WhiteIn(0, 0, 200, 200), 0);
    float la = 1, lo = 1;
    EXPECT_FALSE(m.GetLatLon(100, 100, &la, &lo, &r));
    EXPECT_FALSE(m.GetLatLon(100, 100, &la, &lo, nullptr));  // no current record
  }
}
