/*
 * Exercises map-grid navigation along its whole chain: latitude and longitude to projected metres,
 * to image pixels around the projection's origin, to display pixels through a reference pixel and
 * scale, and back again. Most tests start from one shared grid and change a field or two. A point
 * or set-up that cannot be mapped must give false, and the tests preset outputs to see whether
 * they were touched. Further tests cover ENVI header text, archive records of two versions,
 * damaged records and concurrent use. The last test compares the projections with the external
 * proj program, and is skipped when that is not installed.
 */
#include "satdata/Cartographic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/satdata/ProjTool.h"
#include "tests/satdata/RecordBytes.h"

namespace {

// The same 19 codes appear in the table of PROJ definitions further down; a projection added to
// one belongs in the other too.
constexpr int kListed[] = {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 16, 17, 18, 19, 21, 25, 27, 28, 29};

// A grid over North America: 75 degrees west, origin 30 north, parallels
// 20 and 60, 100 km false easting, 200 km false northing.
CCartographic Grid(int projection, int spheroid = 12) {
  CCartographic n;
  n.projection = projection;
  n.spheroid = spheroid;
  // Stored as degrees west, so positive 75 means longitude -75 in the calls.
  n.centralMeridian = 75.0;
  n.latitudeOfOrigin = projection == 6 ? 60.0 : 30.0;  // polar stereographic: latitude of true scale
  n.standardParallel1 = 20.0;
  n.standardParallel2 = 60.0;
  n.falseEasting = 100.0;
  n.falseNorthing = 200.0;
  n.width = 800;
  n.height = 600;
  // Kilometres, like the false offsets: 4.0 becomes 4000 metres per pixel in headers and pixel
  // arithmetic.
  n.pixelSize = 4.0;
  // The reference pixel is the middle of the 800 x 600 grid, the display position of image pixel
  // (0, 0).
  n.referenceColumn = 400;
  n.referenceLine = 300;
  return n;
}

TEST(Cartographic, DefaultsAreAMercatorGridCentredOnTheEquatorAndZeroMeridian) {
  CCartographic n;
  EXPECT_EQ(n.GetType(), NAVIGATION_CARTOGRAPHIC);
  EXPECT_EQ(n.GetRawWidth(), 512);
  EXPECT_EQ(n.GetWidth(), 512);
  EXPECT_EQ(n.GetHeight(), 512);
  // Outputs start at 9 so that a result of zero proves they were written.
  double lat = 9, lon = 9;
  ASSERT_TRUE(n.ImageToLatLon(0, 0, &lat, &lon));
  EXPECT_NEAR(lat, 0.0, 1e-12);
  EXPECT_NEAR(lon, 0.0, 1e-12);
  double column = 9, line = 9;
  ASSERT_TRUE(n.LatLonToImage(0.0, 0.0, &column, &line));
  EXPECT_NEAR(column, 0.0, 1e-9);
  EXPECT_NEAR(line, 0.0, 1e-9);
  // The reference pixel is display pixel (256, 256); a point east and north
  // of it lies right of and above it.
  double x = 0, y = 0;
  ASSERT_TRUE(n.LatLonToDisplay(0.0, 0.0, &x, &y));
  EXPECT_NEAR(x, 256.0, 1e-9);
  EXPECT_NEAR(y, 256.0, 1e-9);
  ASSERT_TRUE(n.LatLonToDisplay(5.0, 5.0, &x, &y));
  EXPECT_GT(x, 256.0);
  EXPECT_LT(y, 256.0);
  int image[2];
  ASSERT_TRUE(n.DisplayToImage(256, 256, image));
  EXPECT_EQ(image[0], 0);
  EXPECT_EQ(image[1], 0);
  // Display (300, 200) is 44 columns right of and 56 lines above the reference pixel. At 10 km a
  // pixel that is 440,000 m east, or about 3.95 degrees on the 6378135 m axis.
  ASSERT_TRUE(n.DisplayToLatLon(300, 200, &lat, &lon));
  EXPECT_NEAR(lon, 44 * 10000.0 / 6378135.0 * 180 / M_PI, 1e-9);  // Mercator x is a x longitude
  EXPECT_GT(lat, 0.0);
}

TEST(Cartographic, PackedDegreesMinutesSeconds) {
  // The packed form is degrees x 1,000,000 + minutes x 1,000 + seconds, with the sign on the whole
  // number. So 45.5 is 45 degrees 30 minutes, 45030000, and 30 degrees 15 minutes 30 seconds is
  // 30015030.
  const struct {
    double degrees, packed;
  } cases[] = {{45.5, 45030000.0}, {0.0, 0.0}, {-75.0, -75000000.0}, {10.25, 10015000.0}, {-45.5, -45030000.0},
               {30.0 + 15.0 / 60 + 30.0 / 3600, 30015030.0}};
  for (const auto& c : cases) EXPECT_NEAR(CCartographic::PackedDMS(c.degrees), c.packed, 1e-6) << c.degrees;
}

TEST(Cartographic, CentralMeridianCountsWestward) {
  CCartographic n;
  n.centralMeridian = 75.0;  // 75 degrees west
  double column = 9, line = 9;
  ASSERT_TRUE(n.LatLonToImage(0.0, -75.0, &column, &line));
  EXPECT_NEAR(column, 0.0, 1e-9);
  // Longitude -65 is ten degrees east of the meridian, so its column is positive.
  ASSERT_TRUE(n.LatLonToImage(0.0, -65.0, &column, &line));
  EXPECT_GT(column, 0.0);
  double lat, lon;
  ASSERT_TRUE(n.ImageToLatLon(0, 0, &lat, &lon));
  EXPECT_NEAR(lon, -75.0, 1e-9);
  // Longitudes come back within plus or minus 180 on either side of the
  // antimeridian.
  n.centralMeridian = -170.0;  // 170 degrees east
  // 200 columns of 10 km are about 17.97 degrees on the equator. East of 170 that reaches 187.97,
  // which must come back as -172.03; the same distance west gives 152.03 and needs no wrapping.
  ASSERT_TRUE(n.ImageToLatLon(200, 0, &lat, &lon));
  EXPECT_LT(lon, -170.0);
  EXPECT_GE(lon, -180.0);
  ASSERT_TRUE(n.ImageToLatLon(-200, 0, &lat, &lon));
  EXPECT_GT(lon, 150.0);
  EXPECT_LE(lon, 180.0);
}

TEST(Cartographic, NamesAndEnviTypes) {
  // The ENVI number is often not the projection's own code: Mercator is 5 here and 20 there. Codes
  // without a listed projection give "Unknown" and -1.
  const struct {
    int code;
    const char* name;
    int envi;
  } cases[] = {{3, "Albers Conical Equal Area", 9}, {4, "Lambert Conformal Conic", 4}, {5, "Mercator", 20},
               {6, "Polar Stereographic", 31},       {7, "Polyconic", 10},              {10, "Stereographic", 35},
               {11, "Lambert Azimuthal Equal Area", 36}, {12, "Azimuthal Equidistant", 12}, {13, "Gnomonic", 13},
               {14, "Orthographic", 14},  {16, "Sinusiodal (Sanson-Flamsteed)", 16}, {17, "Equirectangular", 17},
               {18, "Miller Cylindrical", 18}, {19, "Van der Grinten", 19}, {21, "Robinson", 21},
               {25, "Mollweide", 25},     {27, "Hammer", 27},  {28, "Wagner IV", 28}, {29, "Wagner VII", 29},
               {15, "Unknown", -1},       {0, "Unknown", -1},  {1, "Unknown", -1},    {-1, "Unknown", -1},
               {99, "Unknown", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(CCartographic::GetProjectionName(c.code), c.name) << c.code;
    EXPECT_EQ(CCartographic::GetENVIType(c.code), c.envi) << c.code;
  }
  // Codes 18, 26 and 28 lie between named spheroids yet have no name, and they answer with the
  // same empty string as -1 and 31, which lie outside.
  const struct {
    int code;
    const char* name;
  } spheroids[] = {{0, "Clarke 1866"}, {4, "International"}, {5, "WGS 72"},      {8, "GRS 80"},
                   {12, "WGS 84"},     {17, "Mercury"},       {18, ""},           {26, ""},
                   {27, "Helmert 1906"}, {28, ""},            {29, "South American 1969"},
                   {30, "WGS 60"},     {31, ""},              {-1, ""}};
  for (const auto& s : spheroids) EXPECT_EQ(CCartographic::GetSpheroidName(s.code), s.name) << s.code;
}

TEST(Cartographic, EnviHeaderAndProjectionDefinition) {
  CCartographic n;
  EXPECT_EQ(n.GetENVIHeader(),
            "map info = { Mercator, 256, 256, 0.00000000, 0.00000000, 10000.00000000, 10000.00000000, WGS 72, "
            "units=Meters }\r\n"
            "projection info = { 20, 6378135.00000000, 6356750.51991500, 0.00000000, 0.00000000, 0.00000000, "
            "0.00000000, WGS 72, Mercator, units=Meters }\r\n"
            "pixel size = { 10000.00000000, 10000.00000000, units=Meters }\r\n");
  // Kilometres are written as metres and the westward 75 as -75. Projections 4 and 7 print both
  // spheroid axes, while 11, 19 and 28 print the sphere radius 6370997. The standard parallels
  // appear just for 4 and 11, and 28 leaves out the latitude of origin. Albers (3) has a name and
  // an ENVI type but an empty definition.
  const struct {
    int projection;
    const char* definition;
  } cases[] = {
      {4, "4, 6378137.00000000, 6356752.31424500, 30.00000000, -75.00000000, 100000.00000000, 200000.00000000, "
          "20.00000000, 60.00000000, WGS 84, Lambert Conformal Conic, units=Meters"},
      {7, "10, 6378137.00000000, 6356752.31424500, 30.00000000, -75.00000000, 100000.00000000, 200000.00000000, "
          "WGS 84, Polyconic, units=Meters"},
      {11, "36, 6370997.00000000, 30.00000000, -75.00000000, 100000.00000000, 200000.00000000, 20.00000000, "
           "60.00000000, WGS 84, Lambert Azimuthal Equal Area, units=Meters"},
      {19, "19, 6370997.00000000, 30.00000000, -75.00000000, 100000.00000000, 200000.00000000, Van der Grinten, "
           "units=Meters"},
      {28, "28, 6370997.00000000, -75.00000000, 100000.00000000, 200000.00000000, Wagner IV, units=Meters"},
      {3, ""},
      {15, ""},
  };
  for (const auto& c : cases) {
    CCartographic g = Grid(c.projection);
    EXPECT_EQ(g.GetENVIProjectionDefinition(),
              std::string("; Projection definition for ENVI map projections file (map_proj.txt)\r\n") + c.definition +
                  "\r\n")
        << c.projection;
  }
  // An unknown projection still gets its map info and pixel size lines; the projection info braces
  // are left empty.
  CCartographic unknown = Grid(15);
  EXPECT_EQ(unknown.GetENVIHeader(),
            "map info = { Unknown, 400, 300, 0.00000000, 0.00000000, 4000.00000000, 4000.00000000, WGS 84, "
            "units=Meters }\r\nprojection info = {  }\r\npixel size = { 4000.00000000, 4000.00000000, units=Meters }\r\n");
}

// GCTP has no transform for these, or would read outside its tables: the
// navigation refuses them instead of calling a null transform.
TEST(Cartographic, UnlistedProjectionsSpheroidsAndRefusedSetUpsMapNothing) {
  // Each row departs from a usable set-up in one respect: the projection code, the spheroid, the
  // parallels or the pixel size. Parallels of 0 and 0, or of -30 and 30, make the cone constant
  // zero, so neither conic has a cone to project on.
  struct Case {
    const char* what;
    int projection, spheroid;
    double parallel1, parallel2, pixelSize;
  } cases[] = {
      {"geographic", 0, 12, 20, 60, 4},   {"UTM", 1, 12, 20, 60, 4},          {"state plane", 2, 12, 20, 60, 4},
      {"equidistant conic", 8, 12, 20, 60, 4}, {"transverse Mercator", 9, 12, 20, 60, 4},
      {"vertical perspective", 15, 12, 20, 60, 4}, {"oblique Mercator", 20, 12, 20, 60, 4},
      {"space oblique Mercator", 22, 12, 20, 60, 4}, {"interrupted Goode", 24, 12, 20, 60, 4},
      {"oblated equal area", 30, 12, 20, 60, 4}, {"user defined", 99, 12, 20, 60, 4},
      {"negative code", -5, 12, 20, 60, 4}, {"huge code", 1 << 30, 12, 20, 60, 4},
      {"negative spheroid", 5, -1, 20, 60, 4}, {"spheroid past the table", 5, 31, 20, 60, 4},
      {"Albers with its default parallels", 3, 12, 0, 0, 4},
      {"Lambert conic with opposite parallels", 4, 12, -30, 30, 4},
      {"no pixel size", 5, 12, 20, 60, 0}, {"endless pixel size", 5, 12, 20, 60, INFINITY},
  };
  for (const Case& c : cases) {
    CCartographic n = Grid(c.projection, c.spheroid);
    n.standardParallel1 = c.parallel1;
    n.standardParallel2 = c.parallel2;
    n.pixelSize = c.pixelSize;
    // The 7 and 8 must still be there after both calls, so a refusal may not leave half a result
    // behind.
    double a = 7, b = 8;
    EXPECT_FALSE(n.LatLonToImage(40.0, -80.0, &a, &b)) << c.what;
    EXPECT_FALSE(n.ImageToLatLon(10, 10, &a, &b)) << c.what;
    EXPECT_EQ(a, 7) << c.what;
    EXPECT_EQ(b, 8) << c.what;
    // This conversion ends in metres, before the pixel size comes into play, so no refusal is
    // demanded of it in the two pixel-size rows.
    if (c.pixelSize != 0 && std::isfinite(c.pixelSize)) {
      EXPECT_FALSE(n.LatLonToProjection(40.0, -80.0, &a, &b, 1)) << c.what;
    }
    double x = 0, y = 0;
    EXPECT_FALSE(n.LatLonToDisplay(40.0, -80.0, &x, &y)) << c.what;
    EXPECT_FALSE(n.DisplayToLatLon(10, 10, &x, &y)) << c.what;
  }
}

// GCTP's Robinson reads its latitude table without a bound: points past the
// poles must not reach it.
TEST(Cartographic, PointsPastThePolesMapNothing) {
  for (int projection : kListed) {
    CCartographic n = Grid(projection);
    double a = 7, b = 8;
    // One latitude is just past the pole and one is absurdly far, so the limit has to be an exact
    // range check on the input.
    EXPECT_FALSE(n.LatLonToImage(90.5, -75.0, &a, &b)) << projection;
    EXPECT_FALSE(n.LatLonToImage(-1000.0, -75.0, &a, &b)) << projection;
    EXPECT_EQ(a, 7) << projection;
  }
  CCartographic robinson = Grid(21);
  robinson.pixelSize = 1.0;
  // With 1 km pixels a quarter of the sphere's circumference is 10,007.5 lines, cut to 10007.
  // Northward lines are negative and the false northing adds 200, so line -10207 is half a
  // kilometre short of the pole and still maps, while -10209 is past it.
  const int pole = static_cast<int>(M_PI / 2 * 6370997.0 / 1000.0);  // lines from the origin, false northing 200 km
  double lat = 0, lon = 0;
  ASSERT_TRUE(robinson.ImageToLatLon(0, -(pole + 200), &lat, &lon));
  EXPECT_GT(lat, 89.9);
  EXPECT_FALSE(robinson.ImageToLatLon(0, -(pole + 202), &lat, &lon));
  EXPECT_FALSE(robinson.ImageToLatLon(-1, 1 << 20, &lat, &lon));
}

TEST(Cartographic, FalseEastingAndNorthingComeOffUnlessRaw) {
  CCartographic n = Grid(4);
  double rawX, rawY, x, y;
  // The last argument chooses raw metres: 1 keeps the false easting and northing in the result, 0
  // subtracts them.
  ASSERT_TRUE(n.LatLonToProjection(40.0, -80.0, &rawX, &rawY, 1));
  ASSERT_TRUE(n.LatLonToProjection(40.0, -80.0, &x, &y, 0));
  EXPECT_NEAR(rawX - x, 100000.0, 1e-6);
  EXPECT_NEAR(rawY - y, 200000.0, 1e-6);
  double column, line;
  ASSERT_TRUE(n.LatLonToImage(40.0, -80.0, &column, &line));
  // Image coordinates are the raw metres divided by the 4000 m pixel, false offsets included. The
  // line changes sign because lines count downwards and northings upwards.
  EXPECT_NEAR(column, rawX / 4000.0, 1e-9);
  EXPECT_NEAR(line, -rawY / 4000.0, 1e-9);
}

TEST(Cartographic, ImageAndDisplayAreTiedByTheReferencePixel) {
  CCartographic n = Grid(5);
  // At scale 2 one display pixel covers two image pixels, so the 800 x 600 grid is shown as 400 x
  // 300.
  n.SetScale(2.0);
  const struct {
    int column, line, x, y;
  } cases[] = {{0, 0, 200, 150}, {-400, -300, 0, 0}, {399, 299, 400, 300}, {-1, -1, 200, 150}};
  // Display = (image + reference) / scale, with halves rounded up: column 399 gives 799 / 2 =
  // 399.5, so 400, and -1 gives 199.5, so 200. Display (400, 300) is one past the last pixel, so
  // that call returns false, yet the position is still written.
  for (const auto& c : cases) {
    int display[2];
    const bool inside = n.ImageToDisplay(c.column, c.line, display);
    EXPECT_EQ(display[0], c.x) << c.column;
    EXPECT_EQ(display[1], c.y) << c.line;
    EXPECT_EQ(inside, c.x < 400 && c.y < 300) << c.column;
  }
  int image[2];
  // The way back multiplies first: 200 x 2 - 400 = 0 and 150 x 2 - 300 = 0.
  ASSERT_TRUE(n.DisplayToImage(200, 150, image));
  EXPECT_EQ(image[0], 0);
  EXPECT_EQ(image[1], 0);
  ASSERT_TRUE(n.DisplayToImage(0, 0, image));
  EXPECT_EQ(image[0], -400);
  EXPECT_EQ(image[1], -300);
  double x, y;
  EXPECT_TRUE(n.ImageToDisplay(-400.0, -300.0, &x, &y));
  EXPECT_EQ(x, 0.0);
  // 400 + 400 is 800, which at scale 2 is display column 400, the first one outside the width.
  EXPECT_FALSE(n.ImageToDisplay(400.0, 0.0, &x, &y));
  // A reference pixel near the end of the integer range cannot wrap.
  n.referenceColumn = INT32_MAX;
  // Adding 10 to the largest 32-bit integer would turn negative, and going back, -10 x 2 -
  // 2147483647 falls below the smallest one. Both must be refused, so the sums need a wider type
  // or a range check.
  EXPECT_FALSE(n.ImageToDisplay(10, 0, image));
  EXPECT_FALSE(n.DisplayToImage(-10, 0, image));
}

TEST(Cartographic, ArchiveRoundTripAndOlderVersion) {
  CCartographic n = Grid(4);
  n.SetOrigin(5, 6);
  // The spare values have no effect checked here but must survive the archive, or storing a loaded
  // record again would lose them.
  n.spare[2] = 1.5;
  CArchive out;
  n.Serialize(out);
  CArchive in(out.Buffer());
  auto loaded = CNavigation::Load(in);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(in.Remaining(), 0u);
  auto* map = dynamic_cast<CCartographic*>(loaded.get());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->projection, 4);
  EXPECT_EQ(map->centralMeridian, 75.0);
  EXPECT_EQ(map->falseNorthing, 200.0);
  EXPECT_EQ(map->spare[2], 1.5);
  EXPECT_EQ(map->referenceColumn, 400);
  EXPECT_EQ(map->GetOriginY(), 6);
  EXPECT_EQ(map->GetENVIHeader(), n.GetENVIHeader());

  // Version 1: no reference pixel; the grid is centred and the origins are 0.
  std::vector<std::uint8_t> bytes(out.Buffer().begin(), out.Buffer().end() - 8);
  // The fields ahead add up to 56 bytes, where this class's version number starts. Changing one
  // byte is enough because the number is small and stored low byte first. The eight bytes cut from
  // the end are the reference column and line.
  const std::size_t versionAt = 4 + 4 + 4 + 4 + 8 + 4 + 4 + 4 + 4 + 8 + 8;
  bytes[versionAt] = 1;
  CArchive old(bytes);
  auto older = CNavigation::Load(old);
  ASSERT_TRUE(older);
  auto* map1 = dynamic_cast<CCartographic*>(older.get());
  // The centre is half of 800 and half of 600, which happens to equal the reference pixel the grid
  // was stored with.
  EXPECT_EQ(map1->referenceColumn, 400);
  EXPECT_EQ(map1->referenceLine, 300);
  EXPECT_EQ(map1->GetOriginX(), 0);
  EXPECT_EQ(map1->GetOriginY(), 0);

  CCartographic copy;
  copy = n;
  EXPECT_EQ(copy.GetENVIHeader(), n.GetENVIHeader());
  EXPECT_EQ(copy.GetOriginX(), 5);
  // Reset restores the constructor's values: Mercator, a 512-pixel grid with its reference line at
  // 256, and origin 0.
  copy.Reset();
  EXPECT_EQ(copy.projection, 5);
  EXPECT_EQ(copy.referenceLine, 256);
  EXPECT_EQ(copy.GetOriginX(), 0);
}

TEST(Cartographic, DamagedRecordsLoadOrFailWithoutHarm) {
  CCartographic n = Grid(11);
  CArchive out;
  n.Serialize(out);
  // Nothing is asserted in the callback, since a damaged record may load as a different but usable
  // grid. The test is that loading, both conversions and the header text return normally whatever
  // values the fields hold.
  ForEachDamagedByte(out.Buffer(), [](CArchive& in, std::size_t) {
    auto loaded = CNavigation::Load(in);
    if (!loaded) return;
    double a, b;
    loaded->ImageToLatLon(3, 4, &a, &b);
    loaded->LatLonToImage(40.0, -80.0, &a, &b);
    loaded->GetENVIHeader();
    loaded->GetWidth();
  });
  // Steps of 7 do not line up with four- and eight-byte fields, so the cuts fall inside fields as
  // well as between them, starting from an empty archive.
  for (std::size_t cut = 0; cut < out.Buffer().size(); cut += 7) {
    CArchive in(out.Buffer().data(), cut);
    EXPECT_FALSE(CNavigation::Load(in)) << cut;
  }
}

// GCTP keeps each projection's constants in globals: two threads navigating
// different projections at once must each get their own answers.
TEST(Cartographic, ConcurrentNavigationsKeepTheirOwnProjection) {
  CCartographic a = Grid(4), b = Grid(21);
  double ax, ay, bx, by;
  ASSERT_TRUE(a.LatLonToImage(40.0, -80.0, &ax, &ay));
  ASSERT_TRUE(b.LatLonToImage(40.0, -80.0, &bx, &by));
  // The two answers must lie more than a column apart, or a thread using the other projection's
  // constants could go unnoticed.
  ASSERT_GT(std::fabs(ax - bx), 1.0);
  // Results are compared exactly, without a tolerance: the same input and the same constants must
  // give the same doubles. The 3000 rounds give the threads time to overlap.
  auto run = [](const CCartographic& n, double x, double y, int* wrong) {
    for (int i = 0; i < 3000; ++i) {
      double c, l;
      if (!n.LatLonToImage(40.0, -80.0, &c, &l) || c != x || l != y) ++*wrong;
    }
  };
  int wrongA = 0, wrongB = 0;
  // Each thread has its own counter, and the counters are read after both joins, so the test adds
  // no shared writes. The grids are passed by reference and outlive the threads.
  std::thread ta(run, std::cref(a), ax, ay, &wrongA), tb(run, std::cref(b), bx, by, &wrongB);
  ta.join();
  tb.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

// Each listed projection with the PROJ definition of the same map. GCTP
// puts the spherical projections on its 6370997 m sphere.
struct ProjCase {
  int projection;
  const char* definition;  // without axes, origin and false offsets
  // Selects how the figure of the Earth is handed to PROJ: both axes of the spheroid, or a single
  // sphere radius.
  bool ellipsoidal;
  // GCTP's Wagner IV and VII round their constants to five or six digits,
  // which moves points by up to some 20 m.
  double toleranceMetres = 0.01;
  // GCTP's Robinson comes out larger than PROJ's by one factor for the whole
  // map (about 1.16); only its shape is compared.
  bool shapeOnly = false;
};
// The latitudes repeat the shared grid's values and have to change with them. Where a projection
// takes its latitude as true scale, the row uses lat_ts (5, 6 and 17) instead of lat_0; 6 uses 60
// because the grid sets that value for it.
const ProjCase kProjCases[] = {
    {3, "+proj=aea +lat_1=20 +lat_2=60 +lat_0=30", true},
    {4, "+proj=lcc +lat_1=20 +lat_2=60 +lat_0=30", true},
    {5, "+proj=merc +lat_ts=30", true},
    {6, "+proj=stere +lat_0=90 +lat_ts=60", true},
    {7, "+proj=poly +lat_0=30", true},
    {10, "+proj=stere +lat_0=30", false},
    {11, "+proj=laea +lat_0=30", false},
    {12, "+proj=aeqd +lat_0=30", false},
    {13, "+proj=gnom +lat_0=30", false},
    {14, "+proj=ortho +lat_0=30", false},
    {16, "+proj=sinu", false},
    {17, "+proj=eqc +lat_ts=30", false},
    {18, "+proj=mill", false},
    {19, "+proj=vandg", false},
    {21, "+proj=robin", false, 0.01, true},
    {25, "+proj=moll", false},
    {27, "+proj=hammer", false},
    {28, "+proj=wag4", false, 50.0},
    {29, "+proj=wag7", false, 50.0},
};

std::string ProjDefinition(const ProjCase& c, const CCartographic& n) {
  double a, b, r;
  // The axes come from the navigation's own spheroid table, so both sides work with the same
  // figure. Central meridian and false offsets are fixed text below, in degrees east and metres,
  // and must match the grid.
  CCartographic::SpheroidAxes(n.spheroid, &a, &b, &r);
  char axes[96];
  if (c.ellipsoidal) {
    std::snprintf(axes, sizeof axes, "+a=%.6f +b=%.6f", a, b);
  } else {
    std::snprintf(axes, sizeof axes, "+R=%.6f", r);
  }
  return std::string(c.definition) + " " + axes + " +lon_0=-75 +x_0=100000 +y_0=200000 +no_defs";
}

TEST(CartographicProj, EveryListedProjectionAgreesWithProj) {
  if (!HaveProjTool()) GTEST_SKIP() << "proj (proj-bin) is not installed";
  for (const ProjCase& c : kProjCases) {
    const CCartographic n = Grid(c.projection);
    std::vector<std::pair<double, double>> points;
    std::vector<std::string> lines;
    // Five latitudes from -15 to 65 and five longitudes from -115 to -35 give 25 points, spread
    // evenly about the central meridian. PROJ expects the longitude first, so the text swaps the
    // pair.
    for (double lat = -15; lat <= 65; lat += 20)
      for (double lon = -115; lon <= -35; lon += 20) {
        points.emplace_back(lat, lon);
        char text[64];
        std::snprintf(text, sizeof text, "%.6f %.6f", lon, lat);
        lines.push_back(text);
      }
    const std::string definition = ProjDefinition(c, n);
    const auto forward = RunProjTool("-f %.6f", definition, lines);
    ASSERT_EQ(forward.size(), points.size()) << definition;
    double scale = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      double px = 0, py = 0;
      // PROJ prints something other than two numbers for a point it cannot map, and that stops the
      // test here instead of comparing against zeros.
      ASSERT_EQ(std::sscanf(forward[i].c_str(), "%lf %lf", &px, &py), 2) << definition << ": " << forward[i];
      double x = 0, y = 0;
      ASSERT_TRUE(n.LatLonToProjection(points[i].first, points[i].second, &x, &y, 0)) << definition << ": " << lines[i];
      // PROJ's output contains the false offsets, while the conversion above was asked to leave
      // them out.
      px -= 100000.0;
      py -= 200000.0;
      if (c.shapeOnly) {
        // The factor is taken once, from the first point, which lies 40 degrees west of the
        // meridian and so has a non-zero x. Later points at longitude -75 have x = 0 and could not
        // supply it. Holding it fixed makes the remaining points a test of shape.
        if (scale == 0.0) scale = x / px;
        EXPECT_NEAR(x, px * scale, 1e-4 * std::fabs(px) + 0.01) << definition << ": " << lines[i];
        EXPECT_NEAR(y, py * scale, 1e-4 * std::fabs(py) + 0.01) << definition << ": " << lines[i];
        continue;
      }
      EXPECT_NEAR(x, px, c.toleranceMetres) << definition << ": " << lines[i];
      EXPECT_NEAR(y, py, c.toleranceMetres) << definition << ": " << lines[i];
    }
    // With a different overall size, the same metres mean different places in the two programs, so
    // the inverse comparison below would say nothing.
    if (c.shapeOnly) {
      EXPECT_NEAR(scale, 1.16, 0.01) << definition;
      continue;
    }
    // The inverse at whole pixels, against PROJ's inverse of the same metres.
    std::vector<std::pair<int, int>> pixels;
    std::vector<std::string> metres;
    for (int column = -300; column <= 300; column += 150)
      for (int line = -250; line <= 250; line += 125) {
        pixels.emplace_back(column, line);
        char text[64];
        // Column 300 is 1,200,000 m east and line -250 is 1,000,000 m north; the sign flips
        // because lines run downwards. These are raw metres, the form PROJ takes with its false
        // offsets.
        std::snprintf(text, sizeof text, "%.3f %.3f", column * 4000.0, -line * 4000.0);
        metres.push_back(text);
      }
    // PROJ has no inverse Wagner VII; there the inverse is held to GCTP's
    // own forward transform only.
    for (const auto& [column, line] : pixels) {
      double lat = 0, lon = 0, backColumn = 0, backLine = 0;
      ASSERT_TRUE(n.ImageToLatLon(column, line, &lat, &lon)) << definition << ": " << column << " " << line;
      ASSERT_TRUE(n.LatLonToImage(lat, lon, &backColumn, &backLine)) << definition << ": " << column << " " << line;
      // A hundred-thousandth of a pixel is 4 cm at this pixel size.
      EXPECT_NEAR(backColumn, column, 1e-5) << definition;
      EXPECT_NEAR(backLine, line, 1e-5) << definition;
    }
    const auto inverse = RunProjTool("-I -f %.10f", definition, metres);
    // The skip comes ahead of the size check, because without an inverse the tool's output cannot
    // be relied on to have one line per pixel.
    if (c.projection == 29) continue;
    ASSERT_EQ(inverse.size(), pixels.size()) << definition;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      double plon = 0, plat = 0;
      // A line that does not parse as two numbers means PROJ finds no place on Earth for that
      // pixel, and the navigation must then refuse it as well.
      const bool projMaps = std::sscanf(inverse[i].c_str(), "%lf %lf", &plon, &plat) == 2;
      double lat = 0, lon = 0;
      const bool maps = n.ImageToLatLon(pixels[i].first, pixels[i].second, &lat, &lon);
      if (!projMaps) {
        EXPECT_FALSE(maps) << definition << ": " << metres[i];
        continue;
      }
      ASSERT_TRUE(maps) << definition << ": " << metres[i];
      // 1e-7 degrees is about 1 cm on the ground, in line with the usual tolerance. The rows
      // allowed 50 m get 1e-3 degrees, roughly 111 m.
      const double degrees = c.toleranceMetres < 1.0 ? 1e-7 : 1e-3;
      EXPECT_NEAR(lat, plat, degrees) << definition << ": " << metres[i];
      EXPECT_NEAR(lon, plon, degrees) << definition << ": " << metres[i];
    }
  }
}

}  // namespace
