/*
 * Checks the conversions between scan angles, grid cells, linear indexes and latitude and
 * longitude on the GOES ABI fixed grid. Image coordinates are scan angles held as integers in
 * units of 1e-9 radian, while display coordinates are cell numbers counted from the upper left.
 * Most tests start from FullDisc, change a field or two and convert in both directions. The
 * results are held against hand-worked cells, a published example and, where it is installed, the
 * proj tool; the last test covers archiving, assignment and reset.
 */
#include "satdata/GOESABINavigation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "satdata/GVARNavigation.h"
#include "tests/satdata/ImageSources.h"
#include "tests/satdata/ProjTool.h"
#include "tests/satdata/RecordBytes.h"

namespace {

// Metres above the ellipsoid, not from the earth's centre. The PROJ comparison passes the same
// figure as +h and divides by it to turn projected metres into radians.
constexpr double kPerspectiveHeight = 35786023.0;

// The GOES-East full disc at 2 km: 5424 x 5424 cells of 56 microradians.
CGOESABINavigation FullDisc(double longitude = -75.0, int step = 56000) {
  CGOESABINavigation n;
  n.perspectivePointHeight = kPerspectiveHeight;
  n.semiMajorAxis = 6378137.0;
  n.semiMinorAxis = 6356752.31414;
  n.inverseFlattening = 298.2572221;
  n.longitudeOfProjectionOrigin = longitude;
  n.columnOrigin = -151844000;
  n.lineOrigin = 151844000;
  n.columnStep = step;
  // Negative because row numbers grow southwards while the scan angle of a line grows northwards.
  n.lineStep = -step;
  n.firstColumn = -151844000;
  n.lastColumn = 151844000;
  // The range is kept in ascending order, so row 0 lies at lastLine, which equals lineOrigin, and
  // not at firstLine.
  n.firstLine = -151844000;
  n.lastLine = 151844000;
  return n;
}

TEST(GOESABINavigation, DefaultIsNotNavigable) {
  CGOESABINavigation n;
  EXPECT_EQ(n.GetType(), NAVIGATION_GOES_ABI);
  EXPECT_FALSE(n.IsValid());
  EXPECT_EQ(n.GetRawWidth(), 0);
  EXPECT_EQ(n.GetRawHeight(), 0);
  EXPECT_EQ(n.GetWidth(), 0);
  EXPECT_EQ(n.GetHeight(), 0);
  // Marker values: a refused conversion must leave its outputs as they were, which the last three
  // checks confirm.
  int out[2] = {7, 8}, index = 9;
  double a = 1, b = 2;
  EXPECT_FALSE(n.ImageToDisplay(0, 0, out));
  EXPECT_FALSE(n.ImageToDisplay(0.0, 0.0, &a, &b));
  EXPECT_FALSE(n.PixelToIndex(0, 0, &index));
  EXPECT_FALSE(n.IndexToPixel(5, out));
  EXPECT_FALSE(n.ImageToLatLon(0, 0, &a, &b));
  EXPECT_FALSE(n.LatLonToImage(0.0, 0.0, &a, &b));
  EXPECT_FALSE(n.GetScaleRelativeTo(&n, &a, &b));
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(index, 9);
  EXPECT_EQ(a, 1);
}

TEST(GOESABINavigation, GridCellsAndScanAngles) {
  CGOESABINavigation n = FullDisc();
  EXPECT_TRUE(n.IsValid());
  // The raw width includes the full width of the last cell: 2 * 151844000 + 56000 = 303744000, and
  // divided by the step of 56000 that gives the 5424 cells.
  EXPECT_EQ(n.GetRawWidth(), 303744000);
  EXPECT_EQ(n.GetWidth(), 5424);
  EXPECT_EQ(n.GetHeight(), 5424);
  const struct {
    int x, y, column, line;
  } cells[] = {{0, 0, -151844000, 151844000}, {1, 0, -151788000, 151844000}, {2711, 2711, -28000, 28000},
               {5423, 5423, 151844000, -151844000}};
  for (const auto& c : cells) {
    int image[2];
    // Column 2711 lies at -151844000 + 2711 * 56000 = -28000, half a step west of the centre, so
    // angle 0 falls on the border between two cells.
    ASSERT_TRUE(n.DisplayToImage(c.x, c.y, image));
    EXPECT_EQ(image[0], c.column) << c.x;
    EXPECT_EQ(image[1], c.line) << c.y;
    int display[2];
    EXPECT_TRUE(n.ImageToDisplay(c.column, c.line, display));
    EXPECT_EQ(display[0], c.x);
    EXPECT_EQ(display[1], c.y);
    int index = -1;
    ASSERT_TRUE(n.PixelToIndex(c.column, c.line, &index));
    // Indexes run row by row from the upper left, so cell (2711, 2711) has index 2711 * 5424 +
    // 2711 = 14707175.
    EXPECT_EQ(index, c.y * 5424 + c.x);
    int back[2];
    ASSERT_TRUE(n.IndexToPixel(index, back));
    EXPECT_EQ(back[0], c.column);
    EXPECT_EQ(back[1], c.line);
  }
  // A scan angle inside a cell: the integer form truncates, the double form
  // keeps the fraction.
  int display[2];
  EXPECT_TRUE(n.ImageToDisplay(-151844000 + 55999, 151844000, display));
  EXPECT_EQ(display[0], 0);
  double x = 0, y = 0;
  EXPECT_TRUE(n.ImageToDisplay(-151844000.0 + 28000.0, 151844000.0 - 84000.0, &x, &y));
  EXPECT_DOUBLE_EQ(x, 0.5);
  EXPECT_DOUBLE_EQ(y, 1.5);
  // One step past the last column would be cell 5424, the first one outside the row.
  EXPECT_FALSE(n.ImageToDisplay(151844000.0 + 56000.0, 0.0, &x, &y));

  int first, last;
  ASSERT_TRUE(n.GetColumnRange(&first, &last));
  EXPECT_EQ(first, -151844000);
  EXPECT_EQ(last, 151844000);
  // These checks take scan angles, not cell numbers, and both ends of the range belong to the
  // image.
  EXPECT_TRUE(n.IsColumnInImage(151844000));
  EXPECT_FALSE(n.IsColumnInImage(151844001));
  EXPECT_FALSE(n.IsLineInImage(-151844001));
}

TEST(GOESABINavigation, ZeroOrExtremeGridValuesAreNotNavigable) {
  struct Case {
    const char* what;
    int columnStep, lineStep;
    int first, last;
  } cases[] = {
      {"no column step", 0, -56000, -151844000, 151844000},
      {"no line step", 56000, 0, -151844000, 151844000},
      {"a row wider than the integer range", 1, -1, INT32_MIN, INT32_MAX},
      {"extreme steps", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX},
  };
  for (const Case& c : cases) {
    CGOESABINavigation n = FullDisc();
    n.columnStep = c.columnStep;
    n.lineStep = c.lineStep;
    n.firstColumn = c.first;
    n.lastColumn = c.last;
    int out[2], index;
    double a, b;
    // Whatever these answer, they answer without dividing by zero or
    // overflowing.
    n.GetWidth();
    n.GetHeight();
    n.ImageToDisplay(INT32_MIN, INT32_MAX, out);
    n.ImageToDisplay(1e300, -1e300, &a, &b);
    n.PixelToIndex(INT32_MIN, 0, &index);
    n.IndexToPixel(INT32_MIN, out);
    n.IndexToPixel(INT32_MAX, out);
    n.DisplayToImage(INT32_MAX, INT32_MIN, out);
    n.GetScaleRelativeTo(&n, &a, &b);
    // The row with extreme steps is exempt, as this test fixes no answer for it.
    if (c.columnStep == 0 || c.lineStep == 0 || c.columnStep == 1) {
      EXPECT_FALSE(n.IndexToPixel(10, out)) << c.what;
    }
    if (c.columnStep == 0 || c.lineStep == 0) {
      EXPECT_FALSE(n.IsValid()) << c.what;
      EXPECT_FALSE(n.PixelToIndex(0, 0, &index)) << c.what;
      EXPECT_FALSE(n.GetScaleRelativeTo(&n, &a, &b)) << c.what;
    }
  }
  CGOESABINavigation damaged = FullDisc();
  // The grid fields are still good here, so it is the zero scale alone that has to bring the width
  // to 0.
  damaged.SetScale(0.0);
  EXPECT_EQ(damaged.GetWidth(), 0);
}

TEST(GOESABINavigation, ScaleAndPixelsRelativeToAnotherGrid) {
  CGOESABINavigation coarse = FullDisc(), fine = FullDisc(-75.0, 28000);
  double columns = 0, lines = 0;
  // The ratio is the other grid's step over the own one: 28000 / 56000 = 0.5.
  ASSERT_TRUE(coarse.GetScaleRelativeTo(&fine, &columns, &lines));
  EXPECT_DOUBLE_EQ(columns, 0.5);
  EXPECT_DOUBLE_EQ(lines, 0.5);
  CGVARNavigation other;
  EXPECT_FALSE(coarse.GetScaleRelativeTo(&other, &columns, &lines));
  coarse.SetImageOffset(100, 200);
  fine.SetImageOffset(30, 50);
  int out[2];
  // The own offset is added and the other grid's taken away: 1000 + 100 - 30 = 1070 and 2000 + 200
  // - 50 = 2150. The differing steps play no part in this mapping.
  ASSERT_TRUE(coarse.MapPixelFrom(1000, 2000, &fine, out));
  EXPECT_EQ(out[0], 1070);
  EXPECT_EQ(out[1], 2150);
  EXPECT_FALSE(coarse.MapPixelFrom(1000, 2000, &other, out));
}

TEST(GOESABINavigation, SubSatellitePointLimbAndHiddenPoints) {
  CGOESABINavigation n = FullDisc();
  double column = 9, line = 9;
  ASSERT_TRUE(n.LatLonToImage(0.0, -75.0, &column, &line));
  EXPECT_NEAR(column, 0.0, 1e-6);
  EXPECT_NEAR(line, 0.0, 1e-6);
  double lat = 9, lon = 9;
  ASSERT_TRUE(n.ImageToLatLon(0, 0, &lat, &lon));
  EXPECT_NEAR(lat, 0.0, 1e-12);
  EXPECT_NEAR(lon, -75.0, 1e-12);

  column = line = 7;
  EXPECT_FALSE(n.LatLonToImage(0.0, 25.0, &column, &line));   // 100 degrees east
  EXPECT_FALSE(n.LatLonToImage(10.0, -175.0, &column, &line));  // 100 degrees west
  EXPECT_EQ(column, 7);
  lat = lon = 7;
  // Seen from the satellite the equatorial limb lies at asin(6378137 / 42164160), about 0.1519
  // rad, so 0.16 rad looks into space.
  EXPECT_FALSE(n.ImageToLatLon(160000000, 0, &lat, &lon));  // past the limb
  EXPECT_FALSE(n.ImageToLatLon(0, -155000000, &lat, &lon));
  EXPECT_EQ(lat, 7);
  // Latitudes past the pole come back over the other side.
  double c1, l1, c2, l2;
  // The longitude is -255, the same meridian as 105 east. Going ten degrees past the pole along it
  // comes down at 80 north on -75, the point of the next call.
  ASSERT_TRUE(n.LatLonToImage(100.0, -75.0 + 180.0 - 360.0, &c1, &l1));
  ASSERT_TRUE(n.LatLonToImage(80.0, -75.0, &c2, &l2));
  EXPECT_NEAR(c1, c2, 1e-6);
  EXPECT_NEAR(l1, l2, 1e-6);
  // Over the antimeridian the longitude wraps.
  CGOESABINavigation west = FullDisc(-137.0);
  // Looking 0.14 rad west from -137 crosses the 180 degree meridian, so the result must be a
  // positive longitude and not one below -180.
  ASSERT_TRUE(west.ImageToLatLon(-140000000, 0, &lat, &lon));
  EXPECT_GT(lon, 150.0);
  EXPECT_LE(lon, 180.0);
}

// The worked example of the GOES-R product definition: scan angles
// (-0.024052, 0.095340) rad from GOES-East are 33.846162 N, 84.690932 W.
TEST(GOESABINavigation, PublishedFixedGridExample) {
  CGOESABINavigation n = FullDisc();
  double lat = 0, lon = 0;
  ASSERT_TRUE(n.ImageToLatLon(-24052000, 95340000, &lat, &lon));
  EXPECT_NEAR(lat, 33.846162, 5e-5);
  EXPECT_NEAR(lon, -84.690932, 5e-5);
  double column = 0, line = 0;
  ASSERT_TRUE(n.LatLonToImage(33.846162, -84.690932, &column, &line));
  // The published angles and degrees are rounded, hence the tolerance of 1000 units, or one
  // microradian, less than a fiftieth of a cell.
  EXPECT_NEAR(column, -24052000.0, 1000.0);
  EXPECT_NEAR(line, 95340000.0, 1000.0);
}

TEST(GOESABINavigationProj, AgreesWithProjGeostationaryViewSweepingX) {
  if (!HaveProjTool()) GTEST_SKIP() << "proj (proj-bin) is not installed";
  for (double subLon : {-75.0, -137.0, 0.0, 140.7}) {
    const CGOESABINavigation n = FullDisc(subLon);
    char definition[200];
    // The x sweep matters: it fixes the order in which the two scan angles are applied, and the y
    // sweep gives other results away from the two axes.
    std::snprintf(definition, sizeof definition,
                  "+proj=geos +h=%.1f +a=6378137 +b=6356752.31414 +lon_0=%.3f +sweep=x +no_defs", kPerspectiveHeight,
                  subLon);
    std::vector<std::pair<double, double>> points;
    std::vector<std::string> lines;
    for (double lat = -70; lat <= 70; lat += 10)
      for (double dlon = -70; dlon <= 70; dlon += 10) {
        // The great-circle angle from the sub-satellite point. The limb is near 81 degrees, so 75
        // keeps these points clearly visible and LatLonToImage has to succeed for them.
        if (std::acos(std::cos(lat * M_PI / 180) * std::cos(dlon * M_PI / 180)) * 180 / M_PI > 75) continue;
        // Brings sums past 180 back into range, for example 140.7 + 70 = 210.7 to -149.3.
        const double lon = std::remainder(subLon + dlon, 360.0);
        points.emplace_back(lat, lon);
        char text[64];
        std::snprintf(text, sizeof text, "%.6f %.6f", lon, lat);
        lines.push_back(text);
      }
    const auto forward = RunProjTool("-f %.6f", definition, lines);
    // Results are paired with points by position, so a missing output line would shift all later
    // comparisons.
    ASSERT_EQ(forward.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      double x = 0, y = 0;
      ASSERT_EQ(std::sscanf(forward[i].c_str(), "%lf %lf", &x, &y), 2) << forward[i];
      double column = 0, line = 0;
      ASSERT_TRUE(n.LatLonToImage(points[i].first, points[i].second, &column, &line)) << lines[i];
      // The tool answers in metres; dividing by the height gives radians and 1e9 gives the grid's
      // unit.
      EXPECT_NEAR(column, x / kPerspectiveHeight * 1e9, 1.0) << subLon << ": " << lines[i];
      EXPECT_NEAR(line, y / kPerspectiveHeight * 1e9, 1.0) << subLon << ": " << lines[i];
    }
    // The inverse at grid cells across the disc and past its edge.
    std::vector<std::pair<int, int>> angles;
    std::vector<std::string> metres;
    for (int column = -150000000; column <= 150000000; column += 25000000)
      for (int line = -150000000; line <= 150000000; line += 25000000) {
        angles.emplace_back(column, line);
        char text[64];
        std::snprintf(text, sizeof text, "%.4f %.4f", column * 1e-9 * kPerspectiveHeight,
                      line * 1e-9 * kPerspectiveHeight);
        metres.push_back(text);
      }
    const auto inverse = RunProjTool("-I -f %.10f", definition, metres);
    ASSERT_EQ(inverse.size(), angles.size());
    int missed = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
      double plon = 0, plat = 0;
      // Where the tool finds no point on the earth its output does not read as two numbers, so the
      // count from sscanf tells whether it mapped.
      const bool projMaps = std::sscanf(inverse[i].c_str(), "%lf %lf", &plon, &plat) == 2;
      double lat = 0, lon = 0;
      const bool maps = n.ImageToLatLon(angles[i].first, angles[i].second, &lat, &lon);
      EXPECT_EQ(maps, projMaps) << subLon << ": " << metres[i];
      if (!maps || !projMaps) {
        ++missed;
        continue;
      }
      EXPECT_NEAR(lat, plat, 1e-7) << subLon << ": " << metres[i];
      // Taking the remainder lets -180 and 180 count as the same longitude.
      EXPECT_NEAR(std::remainder(lon - plon, 360.0), 0.0, 1e-7) << subLon << ": " << metres[i];
    }
    EXPECT_GT(missed, 0);  // the corners look past the earth
  }
}

TEST(GOESABINavigation, ArchiveCopyAndReset) {
  CGOESABINavigation n = FullDisc(-137.0);
  n.spareValue = 4.5;
  n.spareInteger = 12;
  n.SetOrigin(3, 4);
  CArchive out;
  n.Serialize(out);
  // The 48 bytes are six doubles, the spare one included, and the 36 bytes nine integers, so a
  // field added to the record changes this sum.
  EXPECT_EQ(out.Buffer().size(), 56u + 4u + 6 * 8u + 9 * 4u);
  CArchive in(out.Buffer());
  auto loaded = CNavigation::Load(in);
  ASSERT_TRUE(loaded);
  auto* grid = dynamic_cast<CGOESABINavigation*>(loaded.get());
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->longitudeOfProjectionOrigin, -137.0);
  EXPECT_EQ(grid->spareValue, 4.5);
  EXPECT_EQ(grid->spareInteger, 12);
  EXPECT_EQ(grid->lineStep, -56000);
  EXPECT_EQ(grid->lineOrigin, 151844000);
  EXPECT_EQ(grid->GetOriginY(), 4);

  CGOESABINavigation copy;
  // The right-hand side has the static type of the base class, so the assignment itself must find
  // and copy the grid fields of the derived object.
  copy = *loaded;
  EXPECT_EQ(copy.columnOrigin, -151844000);
  EXPECT_TRUE(copy.IsValid());
  TestImageSource source;
  // With a source the call succeeds but clears the grid, leaving it not navigable until the fields
  // are filled again.
  EXPECT_TRUE(copy.Initialise(&source, nullptr));
  EXPECT_FALSE(copy.IsValid());
  EXPECT_EQ(copy.semiMajorAxis, 0.0);
  EXPECT_EQ(copy.GetOriginX(), 0);
  EXPECT_FALSE(copy.Initialise(nullptr, nullptr));

  // A damaged record may load as null. If it loads, the conversions have to return whatever the
  // fields hold; their answers are not compared.
  ForEachDamagedByte(out.Buffer(), [](CArchive& damaged, std::size_t) {
    auto nav = CNavigation::Load(damaged);
    if (!nav) return;
    double a, b;
    int cell[2], index;
    nav->ImageToLatLon(1000, -2000, &a, &b);
    nav->LatLonToImage(10.0, -70.0, &a, &b);
    nav->PixelToIndex(56000, 0, &index);
    nav->IndexToPixel(77, cell);
    nav->GetWidth();
  });
}

}  // namespace
