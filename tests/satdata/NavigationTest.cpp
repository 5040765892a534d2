#include "satdata/Navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "satdata/GVARNavigation.h"
#include "tests/satdata/GvarFrame.h"
#include "tests/satdata/ImageSources.h"
#include "tests/satdata/RecordBytes.h"

namespace {

using AnySource = TestImageSource;

// Two navigations count as equal in these tests when their stored bytes are equal, so a field that
// Serialize leaves out would go unnoticed.
std::vector<std::uint8_t> Store(CNavigation& navigation) {
  CArchive out;
  navigation.Serialize(out);
  return out.Buffer();
}

CGVARNavigation Frame() { return GvarFrame({1000, 1999, 2000, 2999, 1500, 2500}, -75.0, 12); }

TEST(NavigationFactory, CreatesTheBuiltFamiliesOnly) {
  auto none = CNavigation::Create(NAVIGATION_NONE);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->GetType(), 0);
  auto gvar = CNavigation::Create(NAVIGATION_GVAR);
  ASSERT_TRUE(dynamic_cast<CGVARNavigation*>(gvar.get()));
  EXPECT_EQ(gvar->GetLineFactor(), 1.748);
  EXPECT_EQ(CNavigation::CreateSameType(gvar.get())->GetType(), NAVIGATION_GVAR);
  EXPECT_FALSE(CNavigation::CreateSameType(nullptr));
  // An unknown code gives null instead of a plain navigation, so a caller must check the result
  // before using it.
  for (int code : {-1, 11, 255}) EXPECT_FALSE(CNavigation::Create(code)) << code;
}

TEST(NavigationArchive, BaseLayoutAndRoundTrip) {
  CNavigation n;
  n.SetOrigin(3, -4);
  n.SetScale(2.5);
  n.SetDisplayOffset(7, 8);
  n.SetImageOffset(-9, 10);
  n.SetFactors(1.25, 0.5);
  std::vector<std::uint8_t> expected;
  // Type code 0, version 3 and the origin come first. With the scale, both offset pairs and the
  // two factors this makes 56 bytes. Nearly all values differ, so two swapped fields show up.
  for (std::int32_t v : {0, 3, 3, -4}) Append(expected, v);
  Append(expected, 2.5);
  for (std::int32_t v : {7, 8, -9, 10}) Append(expected, v);
  Append(expected, 1.25);
  Append(expected, 0.5);
  const auto bytes = Store(n);
  EXPECT_EQ(bytes, expected);

  CArchive in(bytes);
  auto loaded = CNavigation::Load(in);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(Store(*loaded), bytes);

  // An archive opened for storing has nothing to load. Load must return null and write nothing
  // into it.
  CArchive storing;
  EXPECT_FALSE(CNavigation::Load(storing));
  EXPECT_TRUE(storing.Buffer().empty());
}

TEST(NavigationArchive, OlderAndNewerSchemas) {
  struct Case {
    std::int32_t version;
    // Version 2 added the image offsets and version 3 the factors. Fields absent from an older
    // record take the neutral values 0 and 1, and version 9 is read with the version 3 layout.
    bool imageOffsets, factors;
  } cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {9, true, true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    for (std::int32_t v : {0, c.version, 1, 2}) Append(bytes, v);
    Append(bytes, 4.0);
    for (std::int32_t v : {5, 6}) Append(bytes, v);
    if (c.imageOffsets)
      for (std::int32_t v : {7, 8}) Append(bytes, v);
    if (c.factors) {
      Append(bytes, 3.0);
      Append(bytes, 1.748);
    }
    CArchive in(bytes);
    auto n = CNavigation::Load(in);
    ASSERT_TRUE(n) << c.version;
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(n->GetOriginY(), 2);
    EXPECT_EQ(n->GetScale(), 4.0);
    EXPECT_EQ(n->GetDisplayOffsetY(), 6);
    EXPECT_EQ(n->GetImageOffsetX(), c.imageOffsets ? 7 : 0);
    EXPECT_EQ(n->GetColumnFactor(), c.factors ? 3.0 : 1.0);
    EXPECT_EQ(n->GetLineFactor(), c.factors ? 1.748 : 1.0);
  }
  // Version 0 is refused, although its first fields look like those of a valid record.
  std::vector<std::uint8_t> bad;
  for (std::int32_t v : {0, 0, 1, 2}) Append(bad, v);
  CArchive in(bad);
  EXPECT_FALSE(CNavigation::Load(in));
}

TEST(NavigationArchive, EveryTruncationOfAGVARRecordGivesNull) {
  CGVARNavigation n = Frame();
  const auto bytes = Store(n);
  // A GVAR record is the 56 bytes of the base followed by 64 of its own. Cuts at 0 to 119 bytes
  // therefore fall in both parts, including the middle of a number.
  ASSERT_EQ(bytes.size(), 56u + 64u);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    CArchive in(bytes.data(), size);
    EXPECT_FALSE(CNavigation::Load(in)) << size;
  }
  std::vector<std::uint8_t> unknown;
  Append(unknown, std::int32_t{11});
  Append(unknown, std::int32_t{3});
  CArchive in(unknown);
  EXPECT_FALSE(CNavigation::Load(in));
  EXPECT_EQ(in.Remaining(), 4u);  // nothing read past the type code
}

TEST(NavigationDisplay, RoundingOfTheDisplayMapping) {
  CNavigation n;
  n.SetScale(2.0);
  int out[2] = {-1, -1};
  n.ImageToDisplay(5, 0, out);
  EXPECT_EQ(out[0], 3);  // ceiling of 2.5
  // The two directions are not inverses for whole pixels: column 5 goes to 3, and 3 comes back as
  // 3 * 2 = 6.
  ASSERT_TRUE(n.DisplayToImage(3, 0, out));
  EXPECT_EQ(out[0], 6);
  EXPECT_FALSE(n.DisplayToImage(3, 0, nullptr));
  EXPECT_FALSE(n.ImageToDisplay(5, 0, nullptr));

  CGVARNavigation frame = Frame();
  frame.SetScale(3.0);
  frame.SetFactors(1.0, 1.0);
  EXPECT_EQ(frame.GetRawWidth(), 1000);
  // 1000 / 3 is 333.3, and the width drops the incomplete last pixel.
  EXPECT_EQ(frame.GetWidth(), 333);
}

// A navigation whose axes may run against the display, as families of other
// satellites have them, with a fixed earth mapping.
class ReversibleNavigation : public CNavigation {
 public:
  ReversibleNavigation(bool columns, bool lines) : m_columns(columns), m_lines(lines) {}
  bool IsColumnReversed() const override { return m_columns; }
  bool IsLineReversed() const override { return m_lines; }
  int GetRawWidth() const override { return 300; }
  int GetRawHeight() const override { return 300; }
  // Passes latitude through as the column and longitude as the line, so a test can choose the
  // exact numbers to be rounded. Latitudes strictly between 90 and 100 stand for a point the
  // satellite can't see; 1e300 passes here, which leaves its refusal to the integer overload.
  bool LatLonToImage(double latitude, double longitude, double* column, double* line) const override {
    if (latitude > 90 && latitude < 100) return false;
    *column = latitude;
    *line = longitude;
    return true;
  }
  using CNavigation::LatLonToImage;

 private:
  bool m_columns, m_lines;
};

TEST(NavigationDisplay, ReversedAxesRoundTheOtherWay) {
  struct Case {
    bool columns, lines;
    // On a normal axis 3 * 1.5 = 4.5 rounds down to 4, and 5 / 1.5 = 3.33 rounds up to 4. A
    // reversed axis swaps the directions and gives 5 and 3. Each axis follows its own flag, as the
    // mixed cases show.
    int imageColumn, imageLine;      // DisplayToImage of (3, 3): 4.5 each
    int displayColumn, displayLine;  // ImageToDisplay of (5, 5): 3.33 each
  } cases[] = {
      {false, false, 4, 4, 4, 4}, {true, false, 5, 4, 3, 4}, {false, true, 4, 5, 4, 3}, {true, true, 5, 5, 3, 3}};
  for (const Case& c : cases) {
    ReversibleNavigation n(c.columns, c.lines);
    n.SetScale(1.5);
    int out[2] = {0, 0};
    ASSERT_TRUE(n.DisplayToImage(3, 3, out));
    EXPECT_EQ(out[0], c.imageColumn) << c.columns << c.lines;
    EXPECT_EQ(out[1], c.imageLine) << c.columns << c.lines;
    ASSERT_TRUE(n.ImageToDisplay(5, 5, out));
    EXPECT_EQ(out[0], c.displayColumn) << c.columns << c.lines;
    EXPECT_EQ(out[1], c.displayLine) << c.columns << c.lines;
  }
}

TEST(NavigationDisplay, IntegerLatLonToImageRoundsDown) {
  ReversibleNavigation n(false, false);
  int out[2] = {7, 7};
  // Rounding goes towards minus infinity: -2.5 becomes -3, where a plain cast to int would give
  // -2.
  ASSERT_TRUE(n.LatLonToImage(-2.5, 3.7, out));
  EXPECT_EQ(out[0], -3);
  EXPECT_EQ(out[1], 3);
  out[0] = out[1] = 7;
  EXPECT_FALSE(n.LatLonToImage(91.0, 0.0, out));
  EXPECT_FALSE(n.LatLonToImage(1e300, 0.0, out));  // no int holds the column
  EXPECT_EQ(out[0], 7);
}

TEST(NavigationDisplay, PlainNavigationMapsNoEarthPoint) {
  CNavigation n;
  double x = 1, y = 2;
  // Both calls fail without touching x and y, so the caller's earlier values survive.
  EXPECT_FALSE(n.LatLonToDisplay(0, 0, &x, &y));
  EXPECT_FALSE(n.DisplayToLatLon(0, 0, &x, &y));
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  int out[2];
  EXPECT_FALSE(n.LatLonToImage(0.0, 0.0, out));
  AnySource source;
  EXPECT_TRUE(n.Initialise(&source, nullptr));
  EXPECT_FALSE(n.Initialise(nullptr, nullptr));
}

TEST(NavigationDisplay, LatLonToDisplayInsideAndJustOutside) {
  CGVARNavigation n = Frame();
  n.SetDisplayOffset(5, 6);
  n.SetOrigin(1, 2);
  double lat = 0, lon = 0;
  // Just east of the last column, half way down.
  ASSERT_TRUE(n.ImageToLatLon(n.lastColumn + 1, 2500, &lat, &lon));
  double x = 0, y = 0;
  // A point outside the frame returns false but still gets coordinates. They leave out the display
  // offset of 5 and 6, so they can't be compared directly with those of a point inside.
  EXPECT_FALSE(n.LatLonToDisplay(lat, lon, &x, &y));
  EXPECT_NEAR(x, 1000.0 - 1, 1e-6);  // the display column less the origin only
  EXPECT_NEAR(y, 500 * 1.748 - 2, 1e-6);

  ASSERT_TRUE(n.ImageToLatLon(1200, 2100, &lat, &lon));
  ASSERT_TRUE(n.LatLonToDisplay(lat, lon, &x, &y));
  EXPECT_NEAR(x, 200.0 - 1 - 5, 1e-6);
  EXPECT_NEAR(y, 100 * 1.748 - 2 - 6, 1e-6);

  double back = 0, backLon = 0;
  // Display (194, 167) shifted by offset and origin is display pixel (200, 175): column 1200, line 2100.
  ASSERT_TRUE(n.DisplayToLatLon(194, 167, &back, &backLon));
  EXPECT_NEAR(back, lat, 1e-9);
  EXPECT_NEAR(backLon, lon, 1e-9);
}

TEST(NavigationDisplay, UnusableScaleOrFactorsMapNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double scale, columnFactor, lineFactor;
  } cases[] = {{0.0, 1, 1.748}, {nan, 1, 1.748}, {inf, 1, 1.748}, {1, 0.0, 1.748}, {1, 1, 0.0}, {1e-300, 1, 1}};
  for (const Case& c : cases) {
    CGVARNavigation n = Frame();
    n.SetScale(c.scale);
    n.SetFactors(c.columnFactor, c.lineFactor);
    int out[2] = {0, 0};
    double x = 0, y = 0, lat = 0, lon = 0;
    // Calls without an expectation may return anything; they are here to run the conversions to
    // int with NaN, infinite or huge values.
    n.GetWidth();
    n.GetHeight();
    EXPECT_FALSE(n.ImageToDisplay(1500, 2500, out)) << c.scale;
    n.ImageToDisplay(1500.0, 2500.0, &x, &y);
    EXPECT_FALSE(n.LatLonToDisplay(10.0, -70.0, &x, &y));
    n.DisplayToImage(100, 100, out);
    n.DisplayToLatLon(100, 100, &lat, &lon);
    n.LatLonToImage(10.0, -70.0, out);
  }
  // Extreme extents and offsets from a damaged record stay defined too.
  CGVARNavigation n = Frame();
  // The true width, 2^32 columns, does not fit an int, and GetRawWidth answers 0.
  n.firstColumn = INT32_MIN;
  n.lastColumn = INT32_MAX;
  n.firstLine = INT32_MAX;
  n.SetDisplayOffset(INT32_MAX, INT32_MIN);
  n.SetOrigin(INT32_MAX, INT32_MAX);
  n.subSatelliteLongitude = 1e300;
  int out[2];
  double lat, lon;
  EXPECT_EQ(n.GetRawWidth(), 0);
  n.ImageToDisplay(INT32_MIN, INT32_MAX, out);
  n.DisplayToImage(INT32_MAX, INT32_MAX, out);
  n.DisplayToLatLon(INT32_MAX, INT32_MIN, &lat, &lon);
  // Success is optional with such a sub-satellite longitude, but a longitude that is returned must
  // be wrapped into -180 to 180.
  if (n.ImageToLatLon(1500, 2500, &lat, &lon)) {
    EXPECT_LE(std::fabs(lon), 180.0);
  }
}

// A plain navigation copy-constructed from a GVAR one would carry type code 6
// and store a record that reads back as a GVAR navigation without its fields.
static_assert(!std::is_copy_constructible_v<CNavigation>);
// The GVAR class stays copyable, which the by-value copy below needs.
static_assert(std::is_copy_constructible_v<CGVARNavigation>);

TEST(NavigationCopy, CopyFromAnotherClassCopiesTheBaseFieldsOnly) {
  CGVARNavigation gvar = Frame();
  CNavigation plain;
  plain.SetScale(4.0);
  plain.SetOrigin(9, 9);
  gvar.CopyFrom(&plain);
  EXPECT_EQ(gvar.GetType(), NAVIGATION_GVAR);
  EXPECT_EQ(gvar.GetScale(), 4.0);
  // The base fields include the factors, so the plain navigation's 1.0 replaces the GVAR line
  // factor 1.748. The type code is not copied.
  EXPECT_EQ(gvar.GetLineFactor(), 1.0);
  EXPECT_EQ(gvar.firstColumn, 1000);  // the GVAR fields stay
  EXPECT_EQ(gvar.valid, 1);

  CNavigation target;
  // Assigning a GVAR navigation to a plain one takes its factors but keeps type code 0, so the
  // target still stores a plain record.
  target = Frame();
  EXPECT_EQ(target.GetType(), NAVIGATION_NONE);
  EXPECT_EQ(target.GetLineFactor(), 1.748);

  // By value and by assignment, every field comes along.
  CGVARNavigation source = Frame();
  source.SetScale(2.0);
  CGVARNavigation byValue = source;
  CGVARNavigation assigned;
  assigned = source;
  // The clone is held through a base pointer, yet the assignment must bring the GVAR fields too.
  // It therefore has to act on the object's real class, not on the pointer's type.
  auto clone = CNavigation::CreateSameType(&source);
  *clone = source;
  EXPECT_EQ(Store(byValue), Store(source));
  EXPECT_EQ(Store(assigned), Store(source));
  EXPECT_EQ(Store(*clone), Store(source));
}

}  // namespace
