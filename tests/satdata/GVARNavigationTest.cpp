/*
 * Checks the mappings of CGVARNavigation between display pixels, image columns and lines, and
 * latitude and longitude in a geostationary view. The cases that need a valid object start from
 * Frame(), whose reference pixel lies under the satellite, and alter fields from there. Expected
 * values come from hand-worked numbers, from ForwardAfresh, a plain recomputation that has to
 * agree to the last bit, and from the proj command-line tool, whose cases are skipped when it is
 * not installed. The archive cases fix the byte layout, the reading of older schemas and what a
 * damaged record may yield.
 */
#include "satdata/GVARNavigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"
#include "tests/satdata/GvarFrame.h"
#include "tests/satdata/ProjTool.h"
#include "tests/satdata/ImageSources.h"
#include "tests/satdata/RecordBytes.h"

namespace {

using AnySource = TestImageSource;

CGVARNavigation Frame(double subSatelliteLongitude = -75.0) {
  return GvarFrame({3000, 27000, 1000, 9000, 15000, 5000}, subSatelliteLongitude, 13);
}

TEST(GVARNavigation, SubSatellitePointIsTheReferencePixel) {
  CGVARNavigation n = Frame();
  double column = 0, line = 0;
  ASSERT_TRUE(n.LatLonToImage(0.0, -75.0, &column, &line));
  EXPECT_EQ(column, 15000.0);
  EXPECT_EQ(line, 5000.0);
  double lat = 1, lon = 1;
  ASSERT_TRUE(n.ImageToLatLon(15000, 5000, &lat, &lon));
  EXPECT_EQ(lat, 0.0);
  EXPECT_EQ(lon, -75.0);
}

TEST(GVARNavigation, HiddenAndOffDiscPointsAreRefused) {
  CGVARNavigation n = Frame();
  // The starting values have to survive the refused calls: on false, LatLonToImage and
  // ImageToLatLon leave their outputs alone.
  double column = 7, line = 8;
  // Longitude 105 is -75 + 180, the point opposite the satellite. The next one is only 90 degrees
  // away, but the limb is already passed at about 81.3.
  EXPECT_FALSE(n.LatLonToImage(0.0, 105.0, &column, &line));
  EXPECT_FALSE(n.LatLonToImage(0.0, -75.0 + 90.0, &column, &line));
  EXPECT_EQ(column, 7);
  EXPECT_EQ(line, 8);
  double lat = 7, lon = 8;
  // 10000 columns times kColumnRadians is about 0.160 radians, while the disc ends near asin(6378
  // / 42164), about 0.152. Each of the 6000 lines below counts for 1.748 columns, which gives
  // about 0.168 radians, so both pixels look past the Earth.
  EXPECT_FALSE(n.ImageToLatLon(15000 + 10000, 5000, &lat, &lon));
  EXPECT_FALSE(n.ImageToLatLon(15000, 5000 - 6000, &lat, &lon));
  EXPECT_EQ(lat, 7);
  EXPECT_EQ(lon, 8);

  double x = 5, y = 6;
  // A first argument of 2 is refused before the outputs are touched, so x stays 5. A hidden point
  // under argument 1 is refused after they were set to 0. The longitude here is relative to the
  // satellite, so 180 is the far side.
  EXPECT_FALSE(CGVARNavigation::GeostationaryTransform(2, 0, 0, &x, &y));
  EXPECT_EQ(x, 5);
  EXPECT_FALSE(CGVARNavigation::GeostationaryTransform(1, 0, 180, &x, &y));
  EXPECT_EQ(x, 0);  // the transform zeroes its own outputs
  EXPECT_EQ(y, 0);
}

TEST(GVARNavigation, LongitudeIsWrappedIntoPlusMinus180) {
  // With the satellite at 170, column offset 4500 lies about 24.3 degrees further east. The sum of
  // 194.3 has to come back as -165.7. The frame centred on longitude 0 supplies that offset
  // without any wrapping.
  for (double subLon : {-135.0, 170.0, -179.5}) {
    CGVARNavigation n = Frame(subLon);
    CGVARNavigation centred = Frame(0.0);
    for (int offset : {-4500, -2000, 2000, 4500}) {
      double lat, lon, lat0, lon0;
      ASSERT_TRUE(n.ImageToLatLon(15000 + offset, 5000, &lat, &lon));
      ASSERT_TRUE(centred.ImageToLatLon(15000 + offset, 5000, &lat0, &lon0));
      EXPECT_GE(lon, -180.0);
      EXPECT_LE(lon, 180.0);
      double expected = subLon + lon0;
      if (expected > 180) expected -= 360;
      if (expected < -180) expected += 360;
      EXPECT_NEAR(lon, expected, 1e-9) << subLon << " " << offset;
      EXPECT_EQ(offset > 0, lon0 > 0);  // columns grow eastward
    }
  }
}

// The forward view computed afresh for every point, as it was before the
// terms of one angle were kept along a line.
bool ForwardAfresh(double latitude, double longitude, double* x, double* y) {
  // kAB2 is the squared ratio of the equatorial to the polar radius, and kE2 equals 1 - 1 / kAB2,
  // so the two have to change together. Lengths are in kilometres.
  constexpr double kH = 42164.0, kB = 6356.750304921595, kAB2 = 1.006739501819473;
  constexpr double kE2 = 0.006694384999587986, kAngleUnit = 0.00012566370614359174;
  constexpr double kRadiansPerDegree = 0.017453292519943295;
  double r1 = 0.0, r2 = 0.0;
  bool ok = false;
  const double lambda = longitude * kRadiansPerDegree;
  // Turns geographic into geocentric latitude without calling atan, cos and sin: tan(C) is t /
  // kAB2, and the hypotenuse gives its cosine and sine. At 45 degrees t is 1 and C comes out near
  // 44.8 degrees.
  const double t = std::tan(latitude * kRadiansPerDegree);
  const double hypotenuse = std::sqrt(t * t + kAB2 * kAB2);
  const double cosC = kAB2 / hypotenuse, sinC = t / hypotenuse;
  const double rl = kB / std::sqrt(1.0 - kE2 * cosC * cosC);
  // The vector from the satellite to the point: v1 towards the Earth's centre, v2 negative for
  // points to the east, v3 to the north.
  const double v1 = kH - rl * cosC * std::cos(lambda);
  const double v2 = -rl * cosC * std::sin(lambda);
  const double v3 = rl * sinC;
  const double rn = std::sqrt(v1 * v1 + v2 * v2 + v3 * v3);
  const double ratio = v3 / rn;
  const double cosX = v1 / std::sqrt(v1 * v1 + v2 * v2);
  const double cosY = std::sqrt(1.0 - ratio * ratio);
  // Below the satellite this is 42164 - 35785.865 = 6378.135, and on the equator it falls to 0
  // where the line of sight just touches the Earth. The limit of 85 therefore cuts off a thin ring
  // inside the limb. A NaN fails the comparison too, so both results stay 0 and the point is
  // refused.
  const double visibility = kH * cosX * cosY - (kAB2 * ratio * ratio + cosY * cosY) * rn;
  if (visibility >= 85.0) {
    r1 = std::atan2(v2, v1) / kAngleUnit;
    r2 = std::asin(ratio) / kAngleUnit;
    ok = true;
  }
  *x = r1;
  *y = r2;
  return ok && std::isfinite(r1) && std::isfinite(r2);
}

// Comparing bit patterns tells -0.0 from 0.0 and lets two identical NaNs match; == would do
// neither.
std::uint64_t Bits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(GVARNavigation, ForwardViewGivesTheSameBitsAsComputedAfreshForEveryPoint) {
  // Points in the orders the overlays ask for them (meridians, parallels,
  // coast-like wanderings) and the awkward ones: the limb, the poles, the far
  // side, signed zeros, infinities and NaN.
  std::vector<std::pair<double, double>> points;
  // Here the longitude stays put while the latitude runs, and the next pair of loops swaps the
  // roles. Terms kept for one angle are thus reused many times and then have to be replaced at the
  // next outer step.
  for (double lon = -180.0; lon <= 180.0; lon += 2.5)
    for (double lat = -90.0; lat <= 90.0; lat += 0.1) points.emplace_back(lat, lon);
  for (double lat = -90.0; lat <= 90.0; lat += 2.5)
    for (double lon = -180.0; lon <= 180.0; lon += 0.1) points.emplace_back(lat, lon);
  std::srand(36);
  for (int i = 0; i < 200000; ++i) {
    const double lat = (std::rand() / double(RAND_MAX)) * 180.0 - 90.0;
    const double lon = (std::rand() / double(RAND_MAX)) * 360.0 - 180.0;
    points.emplace_back(lat, lon);
    if (i % 3 == 0) points.emplace_back(lat, lon + 1e-9);  // the same latitude again
    if (i % 5 == 0) points.emplace_back(lat * 0.5, lon);   // the same longitude again
  }
  // Across the limb (about 81.3 degrees from the sub-satellite point) in fine steps.
  for (double lon = 75.0; lon <= 90.0; lon += 0.0007) points.emplace_back(0.0, lon), points.emplace_back(10.0, lon);
  for (double lat = 75.0; lat <= 90.0; lat += 0.0007) points.emplace_back(lat, 0.0), points.emplace_back(lat, -20.0);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Each pair is added in both orders, so every awkward value serves once as latitude and once as
  // longitude.
  for (double a : {0.0, -0.0, 90.0, -90.0, 180.0, -180.0, 270.0, 1e300, inf, -inf, nan})
    for (double b : {0.0, -0.0, 45.0, -45.0, 90.0, -90.0, 180.0, inf, nan}) {
      points.emplace_back(a, b);
      points.emplace_back(b, a);
    }

  int mapped = 0, differing = 0;
  for (const auto& [lat, lon] : points) {
    // The two sides start from different values, so an output that is never written shows up as a
    // difference.
    double x = 1, y = 1, ex = 2, ey = 2;
    const bool got = CGVARNavigation::GeostationaryTransform(1, lat, lon, &x, &y);
    const bool expected = ForwardAfresh(lat, lon, &ex, &ey);
    mapped += expected;
    if (got != expected || Bits(x) != Bits(ex) || Bits(y) != Bits(ey)) {
      if (++differing <= 10) ADD_FAILURE() << lat << ", " << lon << ": " << x << " " << y << " for " << ex << " " << ey;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(mapped, int(points.size()) / 4);  // the visible side is well covered
  EXPECT_LT(mapped, int(points.size()) * 3 / 4);
}

TEST(GVARNavigation, InvalidNavigationMapsNothing) {
  CGVARNavigation n = Frame();
  // Every other field still describes a usable frame, so the refusals below can only come from
  // this flag.
  n.valid = 0;
  int out[2] = {0, 0};
  double a = 0, b = 0;
  int first = 0, last = 0;
  EXPECT_EQ(n.GetRawWidth(), 0);
  EXPECT_EQ(n.GetRawHeight(), 0);
  EXPECT_EQ(n.GetWidth(), 0);
  EXPECT_FALSE(n.GetColumnRange(&first, &last));
  EXPECT_FALSE(n.GetLineRange(&first, &last));
  EXPECT_FALSE(n.IsColumnInImage(15000));
  EXPECT_FALSE(n.IsLineInImage(5000));
  EXPECT_FALSE(n.DisplayToImage(1, 1, out));
  EXPECT_FALSE(n.ImageToDisplay(15000, 5000, out));
  EXPECT_FALSE(n.ImageToDisplay(15000.0, 5000.0, &a, &b));
  EXPECT_FALSE(n.ImageToLatLon(15000, 5000, &a, &b));
  EXPECT_FALSE(n.LatLonToImage(0.0, -75.0, &a, &b));
  EXPECT_FALSE(n.LatLonToDisplay(0.0, -75.0, &a, &b));
  EXPECT_FALSE(n.DisplayToLatLon(10, 10, &a, &b));
}

TEST(GVARNavigation, FrameExtents) {
  CGVARNavigation n = Frame();
  // Both ends of the window count: 27000 - 3000 + 1.
  EXPECT_EQ(n.GetRawWidth(), 24001);
  EXPECT_EQ(n.GetRawHeight(), 8001);
  EXPECT_EQ(n.GetHeight(), static_cast<int>(8001 * 1.748 + 0.5));
  int first = 0, last = 0;
  ASSERT_TRUE(n.GetColumnRange(&first, nullptr));
  EXPECT_EQ(first, 3000);
  ASSERT_TRUE(n.GetLineRange(nullptr, &last));
  EXPECT_EQ(last, 9000);
  EXPECT_TRUE(n.IsColumnInImage(27000));
  EXPECT_FALSE(n.IsColumnInImage(27001));
  EXPECT_TRUE(n.IsLineInImage(1000));
  EXPECT_FALSE(n.IsLineInImage(999));
}

// The display mapping of this class as it stands: DisplayToImage scales by 4
// only above image format 1, the integer ImageToDisplay always divides by 4,
// and the double form never does.
TEST(GVARNavigation, DisplayMappingAndItsFactorOfFour) {
  CGVARNavigation n = Frame();
  int out[2] = {0, 0};
  n.imageFormat = 2;
  ASSERT_TRUE(n.DisplayToImage(10, 10, out));
  EXPECT_EQ(out[0], 3000 + 40);
  EXPECT_EQ(out[1], 1000 + 20);  // 10 / 1.748 floors to 5, times 4
  // The same array supplies the arguments and takes the result. Row 10 comes back as 9: (1020 -
  // 1000) / 4 is 5, and 5 x 1.748 = 8.74 is rounded up. The two directions are therefore not exact
  // inverses for rows.
  ASSERT_TRUE(n.ImageToDisplay(out[0], out[1], out));
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 9);  // ceiling of 5 x 1.748
  double x = 0, y = 0;
  ASSERT_TRUE(n.ImageToDisplay(3040.0, 1020.0, &x, &y));
  EXPECT_DOUBLE_EQ(x, 40.0);
  EXPECT_DOUBLE_EQ(y, 20 * 1.748);
  // So on such a plane an overlay drawn with LatLonToDisplay lands four times
  // as far from the corner as the pixel whose position DisplayToLatLon reads.
  CGVARNavigation central = n;
  central.firstColumn = 14990;
  central.firstLine = 4990;
  double lat = 0, lon = 0;
  ASSERT_TRUE(central.DisplayToLatLon(10, 10, &lat, &lon));
  ASSERT_TRUE(central.LatLonToDisplay(lat, lon, &x, &y));
  EXPECT_NEAR(x, 40.0, 1e-6);
  EXPECT_NEAR(y, 20 * 1.748, 1e-6);

  n.imageFormat = 1;
  ASSERT_TRUE(n.DisplayToImage(40, 10, out));
  EXPECT_EQ(out[0], 3000 + 40);
  EXPECT_EQ(out[1], 1000 + 5);
  ASSERT_TRUE(n.ImageToDisplay(out[0], out[1], out));
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 2);  // ceiling of (5 / 4 = 1) x 1.748
}

TEST(GVARNavigation, ArchiveRoundTripKeepsEveryField) {
  CGVARNavigation n = Frame(-135.25);
  n.subSatelliteLatitude = 0.125;
  n.documentationValue1 = 0x1234;
  n.documentationValue2 = 0xfedc;
  n.imageFormat = 4;
  n.SetScale(2.0);
  n.SetOrigin(11, 12);
  CArchive out;
  n.Serialize(out);
  const auto bytes = out.Buffer();
  // The base part takes 56 bytes, ending with the line factor at 48. The GVAR part takes 64: its
  // version at 56, the valid flag, six window and reference values from 64, two doubles, then four
  // more integers.
  ASSERT_EQ(bytes.size(), 120u);
  std::int32_t head[2];
  std::memcpy(head, bytes.data(), 8);
  EXPECT_EQ(head[0], NAVIGATION_GVAR);
  EXPECT_EQ(head[1], 3);
  double lineFactor = 0;
  std::memcpy(&lineFactor, bytes.data() + 48, 8);
  EXPECT_EQ(lineFactor, 1.748);
  std::int32_t version = 0, firstLine = 0;
  std::memcpy(&version, bytes.data() + 56, 4);
  std::memcpy(&firstLine, bytes.data() + 64, 4);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(firstLine, 1000);

  CArchive in(bytes);
  auto loaded = CNavigation::Load(in);
  ASSERT_TRUE(loaded);
  auto* gvar = dynamic_cast<CGVARNavigation*>(loaded.get());
  ASSERT_TRUE(gvar);
  CArchive again;
  gvar->Serialize(again);
  EXPECT_EQ(again.Buffer(), bytes);
  EXPECT_EQ(gvar->subSatelliteLongitude, -135.25);
  EXPECT_EQ(gvar->documentationValue2, 0xfedc);

  // Reset brings back the GVAR line factor of 1.748 and clears the valid flag, while Initialise
  // below sets the factor to 1.0. The order of the two calls decides which factor remains.
  gvar->Reset();
  EXPECT_EQ(gvar->GetLineFactor(), 1.748);
  EXPECT_EQ(gvar->GetScale(), 1.0);
  EXPECT_EQ(gvar->valid, 0);
  EXPECT_EQ(gvar->referenceColumn, 0);
  AnySource source;
  EXPECT_TRUE(gvar->Initialise(&source, nullptr));
  EXPECT_EQ(gvar->GetLineFactor(), 1.0);  // the base Initialise resets only base fields
}

// Records written before the base gained image offsets (schema 1) and axis
// factors (schema 2) still carry the GVAR fields after the shorter base part;
// their line factor is the default 1.0, not 1.748.
TEST(GVARNavigation, OlderBaseSchemasAreRead) {
  for (std::int32_t schema : {1, 2}) {
    std::vector<std::uint8_t> bytes;
    for (std::int32_t v : {6, schema, 3, 4}) Append(bytes, v);
    Append(bytes, 2.0);
    for (std::int32_t v : {5, 6}) Append(bytes, v);
    if (schema == 2)
      for (std::int32_t v : {7, 8}) Append(bytes, v);
    // Version and valid flag come first, then lines before columns: first and last line, first and
    // last column, reference line, reference column. GvarFrameWindow has the columns first, so its
    // order cannot be copied here.
    for (std::int32_t v : {1, 1, 1000, 9000, 3000, 27000, 5000, 15000}) Append(bytes, v);
    Append(bytes, 0.0);
    Append(bytes, -75.0);
    for (std::int32_t v : {0x1234, 0x5678, 13, 2}) Append(bytes, v);

    CArchive in(bytes);
    auto loaded = CNavigation::Load(in);
    auto* n = dynamic_cast<CGVARNavigation*>(loaded.get());
    ASSERT_TRUE(n) << schema;
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(n->GetScale(), 2.0);
    EXPECT_EQ(n->GetImageOffsetY(), schema == 2 ? 8 : 0);
    EXPECT_EQ(n->GetLineFactor(), 1.0);
    EXPECT_EQ(n->lastColumn, 27000);
    EXPECT_EQ(n->referenceColumn, 15000);
    EXPECT_EQ(n->subSatelliteLongitude, -75.0);
    EXPECT_EQ(n->documentationValue2, 0x5678);
    EXPECT_EQ(n->imageFormat, 2);
    double lat = 1, lon = 1;
    ASSERT_TRUE(n->ImageToLatLon(15000, 5000, &lat, &lon));
    EXPECT_EQ(lon, -75.0);
  }
}

// Any single damaged byte of a stored navigation gives null or a navigation
// whose every mapping stays defined (the sanitiser build checks the rest).
TEST(GVARNavigation, DamagedRecordsStayDefined) {
  CGVARNavigation source = Frame();
  source.imageFormat = 3;
  CArchive out;
  source.Serialize(out);
  const std::vector<std::uint8_t> original = out.Buffer();
  ForEachDamagedByte(original, [](CArchive& in, std::size_t at) {
    auto n = CNavigation::Load(in);
    if (!n) return;
    int pixel[2] = {0, 0};
    double a = 0, b = 0;
    // The results are dropped on purpose, because the calls only have to run without undefined
    // behaviour on whatever fields the damaged byte produced.
    n->GetWidth();
    n->GetHeight();
    n->DisplayToImage(100, 100, pixel);
    n->ImageToDisplay(16000, 6000, pixel);
    n->ImageToDisplay(16000.0, 6000.0, &a, &b);
    n->LatLonToImage(10.0, -60.0, pixel);
    n->LatLonToDisplay(10.0, -60.0, &a, &b);
    if (n->ImageToLatLon(16000, 6000, &a, &b)) {
      EXPECT_TRUE(std::isfinite(a)) << at;
      // This also catches a NaN longitude, since a comparison with NaN is false.
      EXPECT_LE(std::fabs(b), 180.0) << at;
    }
    if (n->DisplayToLatLon(100, 100, &a, &b)) {
      EXPECT_LE(std::fabs(b), 180.0) << at;
    }
  });
}

// --- PROJ's geostationary view as the reference -----------------------------

constexpr double kHeight = 35785865.0;  // metres above the equator: H - a
// The angle one column covers, about 1.6e-5 radians. Times kHeight that is roughly 573 metres on
// the projection plane; a line covers 1.748 times as much.
constexpr double kColumnRadians = 0.00012566370614359174 * 0.127420998980632;
// The two operational positions: GOES East and GOES West, whose disc crosses
// the date line.
constexpr double kSubSatelliteLongitudes[] = {-75.0, -135.0};

// Brings a longitude into -180 to 180: the western satellite's -135 - 65 = -200 becomes 160.
double Wrap(double longitude) { return std::remainder(longitude, 360.0); }

double ArcFromSubSatellitePoint(double lat, double lon, double subLon) {
  return std::acos(std::cos(lat * M_PI / 180) * std::cos((lon - subLon) * M_PI / 180)) * 180 / M_PI;
}

// Runs proj with the GVAR view over the given input lines; one output line
// per input line.
std::vector<std::string> RunProj(const std::string& options, double subLon, const std::vector<std::string>& lines) {
  char projection[160];
  std::snprintf(projection, sizeof projection,
                "+proj=geos +h=35785865 +a=6378135 +b=6356750.304921595 +lon_0=%.3f +sweep=y", subLon);
  return RunProjTool(options + " -f %.10f", projection, lines);
}

TEST(GVARNavigationProj, ForwardAgreesWithProjAcrossTheDisc) {
  if (!HaveProjTool()) GTEST_SKIP() << "proj (proj-bin) is not installed";
  for (double subLon : kSubSatelliteLongitudes) {
    CGVARNavigation n = Frame(subLon);
    std::vector<std::pair<double, double>> points;
    std::vector<std::string> lines;
    for (double lat = -65; lat <= 65; lat += 10)
      for (double dlon = -65; dlon <= 65; dlon += 10) {
        if (ArcFromSubSatellitePoint(lat, subLon + dlon, subLon) > 70) continue;  // keep away from the limb
        const double lon = Wrap(subLon + dlon);
        points.emplace_back(lat, lon);
        char text[64];
        std::snprintf(text, sizeof text, "%.6f %.6f", lon, lat);
        lines.push_back(text);
      }
    const auto output = RunProj("", subLon, lines);
    ASSERT_EQ(output.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      double x = 0, y = 0;
      ASSERT_EQ(std::sscanf(output[i].c_str(), "%lf %lf", &x, &y), 2) << output[i];
      double column = 0, line = 0;
      ASSERT_TRUE(n.LatLonToImage(points[i].first, points[i].second, &column, &line));
      // PROJ gives metres on a plane at satellite height. Dividing by the height yields the view
      // angle, and dividing by kColumnRadians yields columns from the reference pixel.
      EXPECT_NEAR(column, 15000 + x / kHeight / kColumnRadians, 1e-3) << subLon << ": " << lines[i];
      // PROJ's y grows to the north and lines grow to the south, hence the minus sign.
      EXPECT_NEAR(line, 5000 - y / kHeight / kColumnRadians / 1.748, 1e-3) << subLon << ": " << lines[i];
    }
  }
}

TEST(GVARNavigationProj, InverseAgreesWithProjAndBothMissOffTheDisc) {
  if (!HaveProjTool()) GTEST_SKIP() << "proj (proj-bin) is not installed";
  for (double subLon : kSubSatelliteLongitudes) {
    CGVARNavigation n = Frame(subLon);
    std::vector<std::pair<int, int>> pixels;
    std::vector<std::string> lines;
    // The grid reaches past the disc on all sides and past the line window as well, down to line
    // -1000. ImageToLatLon has to agree with PROJ there too, so the window does not limit it.
    for (int dc = -11000; dc <= 11000; dc += 1000)
      for (int dl = -6000; dl <= 6000; dl += 750) {
        pixels.emplace_back(15000 + dc, 5000 + dl);
        char text[128];
        std::snprintf(text, sizeof text, "%.6f %.6f", dc * kColumnRadians * kHeight,
                      -dl * 1.748 * kColumnRadians * kHeight);
        lines.push_back(text);
      }
    const auto output = RunProj("-I", subLon, lines);
    ASSERT_EQ(output.size(), pixels.size());
    int compared = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      double lat = 0, lon = 0;
      const bool mapped = n.ImageToLatLon(pixels[i].first, pixels[i].second, &lat, &lon);
      double projLon = 0, projLat = 0;
      // A point that PROJ cannot map is printed without numbers, so the scan fails and counts as a
      // miss.
      const bool projMapped = std::sscanf(output[i].c_str(), "%lf %lf", &projLon, &projLat) == 2;
      if (!mapped || !projMapped) {
        EXPECT_EQ(mapped, projMapped) << subLon << ": " << lines[i] << " -> " << output[i];
        continue;
      }
      // Stay away from the limb, where a column spans many kilometres.
      if (ArcFromSubSatellitePoint(lat, lon, subLon) > 75) continue;
      EXPECT_NEAR(lat, projLat, 1e-6) << subLon << ": " << lines[i];
      // Wrapping the difference keeps 179.9999999 and -179.9999999 from looking 360 degrees apart.
      EXPECT_NEAR(Wrap(lon - projLon), 0.0, 1e-6) << subLon << ": " << lines[i];
      EXPECT_LE(std::fabs(lon), 180.0);
      ++compared;
    }
    EXPECT_GT(compared, 100);
  }
}

}  // namespace
