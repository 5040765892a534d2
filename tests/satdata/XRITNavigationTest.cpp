/*
 * Checks how image navigations are set up from file records, and how they map between display
 * positions, pixel indices, image coordinates and latitude and longitude. Tests build a file in
 * memory from header records, let Initialise read it and then ask for single mappings; others set
 * the fields by hand, go through an archive or compare with the proj program. For geostationary
 * images the coordinates count from the sub-satellite point, and with positive factors they fall
 * as the display column or line grows, which explains many expected signs below.
 */
#include "satdata/xrit/XRITNavigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "satdata/xrit/MSGXRITFile.h"
#include "satdata/xrit/SEVIRIPrologue.h"
#include "satdata/xrit/SegmentCatalogue.h"
#include "satdata/xrit/XRITSubNavigations.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/ProjTool.h"
#include "tests/satdata/RecordBytes.h"
#include "tests/satdata/XRITFixtures.h"

namespace {

using namespace xritfixture;

constexpr std::int32_t kFactor = 13642337;  // MSG VIS/IR full disc, 3712 columns

// Uses EXPECT because the ASSERT macros only work in functions returning void; after a failed
// parse the caller still gets a non-null file object.
std::unique_ptr<CMSGXRITFile> Open(const Bytes& bytes) {
  auto file = std::make_unique<CMSGXRITFile>();
  EXPECT_TRUE(file->OpenFromBytes(bytes.data(), bytes.size()));
  return file;
}

// The format pads the longitude to six characters with its sign, so -75 becomes "GEOS(-075.0)" and
// 0 becomes "GEOS(+000.0)"; the archive test relies on that spelling. The file is destroyed on
// return, so the navigation handed back has to work without it.
CXRITNavigation Geos(double longitude, std::int32_t cfac = kFactor, std::int32_t lfac = kFactor) {
  char name[40];
  std::snprintf(name, sizeof name, "GEOS(%+06.1f)", longitude);
  auto file = Open(File(0, {ImageStructure(10, 3712, 3712, 0), ImageNavigation(name, cfac, lfac, 1856, 1856)}));
  CXRITNavigation navigation;
  EXPECT_TRUE(navigation.Initialise(file.get(), nullptr));
  return navigation;
}

TEST(XRITNavigation, ProjectionNames) {
  const struct {
    const char* name;
    int kind;
    double longitude;
    int pole;
  } cases[] = {
      {"GEOS(-75.0)", 1, -75.0, 0},      {"GEOS(140.7)", 1, 140.7, 0},     {"GEOS<+000.0>", 1, 0.0, 0},
      {"GEOS", 1, 0.0, 0},               {"POLAR(S,-45.0)", 2, -45.0, 1}, {"POLAR<N,10>", 2, 10.0, 0},
      {"MERCATOR", 3, 0.0, 0},           {"geos(10)", 0, 0.0, 0},         {"LAMBERT(1,2)", 0, 0.0, 0},
      {"", 0, 0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start at -1, a value no case expects, so the parser has to write all three even
    // for a name it does not know. The lower-case "geos(10)" shows this: the result is kind 0 and
    // longitude 0, not 10.
    std::int32_t kind = -1, pole = -1;
    double longitude = -1;
    CXRITNavigation::ParseProjectionName(c.name, &kind, &longitude, &pole);
    EXPECT_EQ(kind, c.kind);
    EXPECT_DOUBLE_EQ(longitude, c.longitude);
    EXPECT_EQ(pole, c.pole);
  }
}

TEST(XRITNavigation, InitialisationFromTheFileRecords) {
  CXRITNavigation geos = Geos(-75.0);
  EXPECT_TRUE(geos.IsValid());
  EXPECT_EQ(geos.projectionKind, CXRITNavigation::projectionGEOS);
  EXPECT_EQ(geos.projectionLongitude, -75.0);
  EXPECT_EQ(geos.GetRawWidth(), 3712);
  EXPECT_EQ(geos.GetWidth(), 3712);

  // Without a navigation record: COFF and LOFF at the far corner, factors 1,
  // no projection and so no earth mapping.
  auto bare = Open(File(0, {ImageStructure(8, 300, 200, 0)}));
  CXRITNavigation navigation;
  ASSERT_TRUE(navigation.Initialise(bare.get(), nullptr));
  EXPECT_FALSE(navigation.IsValid());
  EXPECT_EQ(navigation.imageNavigation.headerType, 2);
  EXPECT_EQ(navigation.imageNavigation.recordLength, 51);
  EXPECT_EQ(navigation.imageNavigation.columnOffset, 300);
  EXPECT_EQ(navigation.imageNavigation.lineOffset, 200);
  EXPECT_EQ(navigation.imageNavigation.columnScalingFactor, 1);
  double lat = 0, lon = 0;
  EXPECT_FALSE(navigation.ImageToLatLon(10, 10, &lat, &lon));
  EXPECT_FALSE(navigation.LatLonToImage(0.0, 0.0, &lat, &lon));

  // An image structure record is required, unlike the navigation record, whose absence is made up
  // for with defaults above.
  auto noStructure = Open(File(0, {ImageNavigation("GEOS(0.0)", 1, 1, 1, 1)}));
  EXPECT_FALSE(navigation.Initialise(noStructure.get(), nullptr));
  EXPECT_FALSE(navigation.Initialise(nullptr, nullptr));
}

TEST(XRITNavigation, DisplayAndImageCoordinates) {
  // With positive factors display position 0 is image coordinate 1856 and the last one is 1856 -
  // 3711 = -1855. Negative factors turn the range round: it starts at -1855, ends at 1856 and the
  // columns count as reversed.
  for (std::int32_t sign : {1, -1}) {
    SCOPED_TRACE(sign);
    CXRITNavigation n = Geos(0.0, sign * kFactor, sign * kFactor);
    int image[2] = {0, 0};
    ASSERT_TRUE(n.DisplayToImage(0, 0, image));
    const int first = sign > 0 ? 1856 : 1856 - 3712 + 1;
    EXPECT_EQ(image[0], first);
    EXPECT_EQ(image[1], first);
    int display[2] = {-1, -1};
    EXPECT_TRUE(n.ImageToDisplay(first, first, display));
    EXPECT_EQ(display[0], 0);
    EXPECT_EQ(display[1], 0);
    int firstColumn = 0, lastColumn = 0;
    ASSERT_TRUE(n.GetColumnRange(&firstColumn, &lastColumn));
    EXPECT_EQ(firstColumn, first);
    EXPECT_EQ(lastColumn, sign > 0 ? 1856 - 3711 : 1856);
    EXPECT_EQ(n.IsColumnReversed(), sign < 0);
  }
  CXRITNavigation n = Geos(0.0);
  int index = -1;
  EXPECT_TRUE(n.PixelToIndex(1856, 1856, &index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(n.PixelToIndex(1856 - 3712, 1856, &index));
  EXPECT_TRUE(n.PixelToIndex(1856 - 3711, 1856 - 3711, &index));
  EXPECT_EQ(index, 3712 * 3712 - 1);
  int pixel[2] = {0, 0};
  ASSERT_TRUE(n.IndexToPixel(3712 * 5 + 7, pixel));
  EXPECT_EQ(pixel[0], 1856 - 7);
  EXPECT_EQ(pixel[1], 1856 - 5);
  ASSERT_TRUE(n.PixelToIndex(pixel[0], pixel[1], &index));
  EXPECT_EQ(index, 3712 * 5 + 7);
  // The range test is one wider than the index mapping: column -1856 passes here although
  // PixelToIndex refuses it above.
  EXPECT_TRUE(n.IsColumnInImage(1856 - 3712));
  EXPECT_FALSE(n.IsColumnInImage(1857));
  EXPECT_TRUE(n.IsLineInImage(1856));
}

TEST(XRITNavigation, ScaleAgainstAnotherNavigationOfItsType) {
  // The second navigation has three times the resolution and an opposite line direction. The scale
  // is a magnitude, so the lines give 3 and not -3, and the mapped pixel keeps its signs: (10,
  // -20) becomes (30, -60).
  CXRITNavigation full = Geos(0.0), high = Geos(0.0, 3 * kFactor, -3 * kFactor);
  double columns = 0, lines = 0;
  ASSERT_TRUE(full.GetScaleRelativeTo(&high, &columns, &lines));
  EXPECT_DOUBLE_EQ(columns, 3.0);
  EXPECT_DOUBLE_EQ(lines, 3.0);
  int out[2] = {0, 0};
  ASSERT_TRUE(full.MapPixelFrom(10, -20, &high, out));
  EXPECT_EQ(out[0], 30);
  EXPECT_EQ(out[1], -60);
  // A navigation of another class is refused, even one that also describes an XRIT image.
  CMSGXRITNavigation other;
  EXPECT_FALSE(full.GetScaleRelativeTo(&other, &columns, &lines));
}

// A factor of 0 read from a file or an archive makes the navigation map
// nothing instead of dividing by it.
TEST(XRITNavigation, ZeroFactorsAreNotNavigable) {
  // One zero factor is enough to refuse everything, so each axis is tried alone. The scale is
  // asked of the navigation against itself, which puts the zero on both sides of the ratio.
  for (auto factors : {std::pair{0, kFactor}, std::pair{kFactor, 0}}) {
    CXRITNavigation n = Geos(0.0, factors.first, factors.second);
    double lat = 0, lon = 0, column = 0, line = 0;
    EXPECT_FALSE(n.ImageToLatLon(0, 0, &lat, &lon));
    EXPECT_FALSE(n.LatLonToImage(0.0, 0.0, &column, &line));
    EXPECT_FALSE(n.GetScaleRelativeTo(&n, &column, &line));
    int out[2];
    EXPECT_FALSE(n.MapPixelFrom(1, 1, &n, out));
  }
  // This one never went through Initialise; only its kind is set. The mappings have to notice that
  // there is no usable geometry behind a valid kind.
  CXRITNavigation polar;
  polar.projectionKind = CXRITNavigation::projectionPolar;
  double lat = 0, lon = 0;
  EXPECT_FALSE(polar.ImageToLatLon(1, 1, &lat, &lon));
  int out[2];
  EXPECT_FALSE(polar.IndexToPixel(5, out));
}

TEST(XRITNavigation, GeostationaryLimbsAndWrap) {
  CXRITNavigation n = Geos(140.7);
  double column = 0, line = 0;
  EXPECT_FALSE(n.LatLonToImage(0.0, 140.7 + 180.0, &column, &line));  // far side
  // At the equator the limb seen from geostationary orbit lies about 81.3 degrees from the
  // sub-satellite point, so 85 degrees is hidden though it is still on the near half of the globe.
  EXPECT_FALSE(n.LatLonToImage(0.0, 140.7 + 85.0, &column, &line));
  ASSERT_TRUE(n.LatLonToImage(0.0, 140.7, &column, &line));
  EXPECT_NEAR(column, 0.0, 1e-9);
  EXPECT_NEAR(line, 0.0, 1e-9);
  double lat = 0, lon = 0;
  // Negative columns lie east of the sub-satellite point. The longitude has to come back within
  // 180 even though the centre, 140.7, is close to the date line.
  ASSERT_TRUE(n.ImageToLatLon(-1000, 0, &lat, &lon));
  EXPECT_GT(lon, 140.7);
  EXPECT_LE(lon, 180.0);
  // -170 is the same meridian as 190, which is 49.3 degrees east of 140.7 and therefore visible at
  // a negative column.
  ASSERT_TRUE(n.LatLonToImage(10.0, -170.0, &column, &line));  // east of 180 is west
  EXPECT_LT(column, 0.0);
  // Column 1856 is a scan angle of 1856 * 65536 / 13642337, about 8.92 degrees, while the earth's
  // edge is at about 8.7.
  EXPECT_FALSE(n.ImageToLatLon(1856, 0, &lat, &lon));  // off the disc
  // Past the pole: 100 degrees north on the far meridian is 80 north on the near one.
  ASSERT_TRUE(n.LatLonToImage(100.0, 140.7 - 180.0, &column, &line));
  double column80 = 0, line80 = 0;
  ASSERT_TRUE(n.LatLonToImage(80.0, 140.7, &column80, &line80));
  EXPECT_NEAR(column, column80, 1e-6);
  EXPECT_NEAR(line, line80, 1e-9);
  // On the near meridian, 100 degrees north comes down on the far side at 80 north, out of the
  // satellite's sight.
  EXPECT_FALSE(n.LatLonToImage(100.0, 140.7, &column, &line));
}

TEST(XRITNavigation, PolarAndMercatorInvertEachOther) {
  for (const char* name : {"POLAR(N,0.0)", "POLAR(S,-45.0)", "MERCATOR"}) {
    SCOPED_TRACE(name);
    // The record's factors carry 16 fractional bits, so 600 << 16 stands for a factor of 600.
    auto file = Open(File(0, {ImageStructure(8, 2000, 2000, 0), ImageNavigation(name, 600 << 16, 600 << 16, 1000, 1000)}));
    CXRITNavigation n;
    ASSERT_TRUE(n.Initialise(file.get(), nullptr));
    const bool south = std::string(name).find("S,") != std::string::npos;
    for (double lat : {10.0, 35.0, 60.0, 80.0})
      for (double lon : {-170.0, -60.0, -1.0, 30.0, 120.0}) {
        // The latitudes fit the projection: negated for the southern pole, and moved from 10..80
        // to -30..40 for Mercator so that both hemispheres are covered.
        const double latitude = south ? -lat : (std::string(name) == "MERCATOR" ? lat - 40.0 : lat);
        double column = 0, line = 0;
        ASSERT_TRUE(n.LatLonToImage(latitude, lon, &column, &line));
        // Back from the nearest whole pixels is close; from the exact point, exact.
        double backLat = 0, backLon = 0;
        ASSERT_TRUE(n.ImageToLatLon(static_cast<int>(std::lround(column)), static_cast<int>(std::lround(line)),
                                    &backLat, &backLon));
        EXPECT_NEAR(backLat, latitude, 0.2) << lon;
        // Taking the remainder by 360 makes 190 and -170 compare as equal. The tolerance grows as
        // the meridians draw together: at latitude 80 it is 0.2 / 0.174, about 1.15 degrees.
        EXPECT_NEAR(std::remainder(backLon - lon, 360.0), 0.0, 0.2 / std::cos(latitude * M_PI / 180.0)) << latitude;
      }
  }
}

TEST(XRITNavigation, EnviHeaderForGeostationaryImages) {
  CXRITNavigation n = Geos(-75.0);
  // The whole text is compared, so the number of decimals, the field order and the CRLF line ends
  // are all fixed by this test. Projections other than the geostationary one, such as the Mercator
  // below, give an empty header.
  EXPECT_EQ(n.GetENVIHeader(),
            "map info = {Normalized Geostationary Satellite, 1, -1, -1863.00000000, 1857.00000000, 1.00000000, "
            "1.00000000, WGS-84, units=Meters}\r\nprojection info = {99, 6378137.00000000, 6356752.30000000, "
            "0.00000000, -75.00000000, 0.00000000, 0.00000000, 3712.0, 3712.0, 1856.0, 1856.0, 13642337.00000000, "
            "13642337.00000000, Normalized Geostationary Satellite, WGS-84, Geostationary, units=Meters}\r\n");
  auto file = Open(File(0, {ImageStructure(8, 10, 10, 0), ImageNavigation("MERCATOR", 1, 1, 1, 1)}));
  CXRITNavigation mercator;
  ASSERT_TRUE(mercator.Initialise(file.get(), nullptr));
  EXPECT_EQ(mercator.GetENVIHeader(), "");
}

// Serialising to an archive writes the type code first. Reading is not symmetrical:
// CNavigation::Load takes the type code to choose the class, and Serialize then starts behind it,
// which is why the older records below are cut at byte 4 before they are passed to Serialize
// directly.
std::vector<std::uint8_t> Stored(CNavigation& navigation) {
  CArchive out;
  navigation.Serialize(out);
  return out.Buffer();
}

TEST(XRITNavigation, ArchiveRecordLayoutAndOlderVersions) {
  CXRITNavigation n = Geos(-75.0);
  n.SetImageOffset(3, -4);
  const std::vector<std::uint8_t> bytes = Stored(n);
  // The base part comes to 56 bytes and the XRIT part to 86, so the record has 142. The XRIT
  // version is at byte 56, the structure record at 60, the navigation record at 69 and its column
  // factor at 73, after three header bytes and one of padding.
  const std::size_t base = 4 + 4 + 2 * 4 + 8 + 4 * 4 + 2 * 8;  // type code, base schema 3
  ASSERT_EQ(bytes.size(), base + 4 + 9 + 3 + 1 + 16 + 4 + 8 + 4 + 24 + 1 + 12);
  EXPECT_EQ(bytes[base], 5);
  EXPECT_EQ(bytes[base + 4], 1);                           // image structure header type
  EXPECT_EQ(bytes[base + 4 + 9], 2);                       // navigation header type
  EXPECT_EQ(bytes[base + 4 + 9 + 3], 0);                   // padding
  std::int32_t cfac = 0;
  std::memcpy(&cfac, &bytes[base + 4 + 9 + 4], 4);
  EXPECT_EQ(cfac, kFactor);

  CArchive in(bytes);
  std::unique_ptr<CNavigation> read = CNavigation::Load(in);
  ASSERT_TRUE(read);
  auto& back = static_cast<CXRITNavigation&>(*read);
  EXPECT_EQ(back.imageNavigation.ProjectionName(), "GEOS(-075.0)");
  EXPECT_EQ(back.GetImageOffsetY(), -4);
  EXPECT_EQ(Stored(back), bytes);

  // Version 3: the projection name is rebuilt from the kind.
  std::vector<std::uint8_t> v3(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size()) - 13);
  // Without the type code the version byte moves from 56 to 52. The 13 bytes cut from the end are
  // the last two items of the size sum, 1 + 12, which version 3 does not have; nothing may remain
  // unread.
  v3[base - 4] = 3;
  CXRITNavigation old;
  CArchive in3(v3);
  old.Serialize(in3);
  EXPECT_EQ(in3.Remaining(), 0u);
  // The rebuilt name has no zero padding, unlike the stored "GEOS(-075.0)", and is filled with
  // spaces to 32 characters: 11 + 21.
  EXPECT_EQ(old.imageNavigation.ProjectionName(), "GEOS(-75.0)" + std::string(21, ' '));
  // Version 1: no projection; radii from the defaults.
  std::vector<std::uint8_t> v1(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(base + 4 + 9 + 4 + 16));
  // The same object is read into again, so the kind and name left by version 3 have to be cleared,
  // not just left alone.
  v1[base - 4] = 1;
  CArchive in1(v1);
  old.Serialize(in1);
  EXPECT_EQ(old.projectionKind, 0);
  EXPECT_EQ(old.imageNavigation.ProjectionName(), "");
  EXPECT_EQ(old.satelliteDistance, 42164.0);

  // Nothing is expected of the result: Load may return null, and whatever it does return has to
  // get through a mapping call without crashing.
  ForEachDamagedByte(bytes, [](CArchive& damaged, std::size_t) {
    std::unique_ptr<CNavigation> any = CNavigation::Load(damaged);
    double lat, lon;
    if (any) any->DisplayToLatLon(5, 5, &lat, &lon);
  });
}

TEST(XRITNavigation, EveryFamilyStoresAndCopiesItsOwnFields) {
  // Each family gets values that differ from its defaults in the fields it adds, because a field
  // left at its default would compare equal even if a copy or a load dropped it.
  CGOESLRITNavigation goes;
  goes.segment.headerType = 128;
  goes.segment.recordLength = 17;
  goes.segment.values[3] = 301;
  CJMAXRITNavigation jma;
  jma.segment = {128, 7, 2, 10, 551};
  CCOMSXRITNavigation coms;
  coms.segment = {128, 7, 3, 10, 1101};
  CElectroXRITNavigation electro;
  electro.segment.recordLength = 13;
  electro.segment.segmentNumber = 4;
  electro.lineShift = -77;
  CMSGXRITNavigation msg;
  msg.imageDescriptionPresent = 1;
  msg.imageDescription[100] = 0x5A;
  msg.hrvSplitLine = 42;
  msg.hrvColumnShift = -9;
  msg.hrvSplitActive = 1;
  CXRITNavigation plain = Geos(0.0);
  // The two arrays run in parallel; a new family needs an entry at the same position in both and a
  // higher loop bound.
  CNavigation* all[] = {&plain, &msg, &goes, &jma, &coms, &electro};
  const int types[] = {NAVIGATION_XRIT, NAVIGATION_MSG_XRIT, NAVIGATION_GOES_LRIT, NAVIGATION_JMA_XRIT,
                       NAVIGATION_COMS_XRIT, NAVIGATION_ELECTRO_XRIT};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(types[i]);
    EXPECT_EQ(all[i]->GetType(), types[i]);
    std::unique_ptr<CNavigation> created = CNavigation::Create(types[i]);
    ASSERT_TRUE(created);
    created->CopyFrom(all[i]);
    // Equality is judged on the stored bytes, so a member that Serialize does not write would go
    // unnoticed here. The same comparison shows that Reset brings a loaded object back to the
    // state of a newly created one.
    const std::vector<std::uint8_t> bytes = Stored(*all[i]);
    EXPECT_EQ(Stored(*created), bytes);
    CArchive in(bytes);
    std::unique_ptr<CNavigation> read = CNavigation::Load(in);
    ASSERT_TRUE(read);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(Stored(*read), bytes);
    read->Reset();
    EXPECT_EQ(Stored(*read), Stored(*CNavigation::Create(types[i])));
  }
  // A GOES LRIT record of an older XRIT part or of sub-version 1 has no segment.
  std::vector<std::uint8_t> bytes = Stored(goes);
  // The segment is the last 17 bytes: a type byte, a two-byte length and seven two-byte values.
  // Once it is gone the record ends with the four-byte sub-version, lowest byte first, which is
  // set to 1 here.
  bytes.resize(bytes.size() - 17);
  bytes.back() = 0;
  bytes[bytes.size() - 4] = 1;
  CArchive in(bytes);
  std::unique_ptr<CNavigation> read = CNavigation::Load(in);
  ASSERT_TRUE(read);
  EXPECT_EQ(static_cast<CGOESLRITNavigation&>(*read).segment.recordLength, 0);
}

TEST(XRITNavigation, SegmentRecordsShiftTheLines) {
  Bytes jmaSegment{128, 0, 7, 3, 10, 0x02, 0x27};  // segment 3 of 10, first line 551
  auto jmaFile = Open(File(0, {ImageStructure(8, 2200, 275, 0), ImageNavigation("GEOS(140.7)", 40932549, 40932549, 1100, 1100), jmaSegment}));
  CJMAXRITNavigation jma;
  ASSERT_TRUE(jma.Initialise(jmaFile.get(), nullptr));
  EXPECT_EQ(jma.segment.firstLine, 551);
  int image[2];
  ASSERT_TRUE(jma.DisplayToImage(0, 0, image));
  EXPECT_EQ(image[1], 1100 - 550);
  int display[2];
  EXPECT_TRUE(jma.ImageToDisplay(image[0], image[1], display));
  EXPECT_EQ(display[1], 0);
  int index = 0;
  ASSERT_TRUE(jma.PixelToIndex(1100, 1100 - 550, &index));
  EXPECT_EQ(index, 0);
  int pixel[2];
  // Index 2200 * 2 is the start of the third line of the segment, so the segment shift and the
  // line within the segment add up: 1100 - 550 - 2 = 548.
  ASSERT_TRUE(jma.IndexToPixel(2200 * 2, pixel));
  EXPECT_EQ(pixel[1], 1100 - 550 - 2);

  // The same file serves both classes: COMS reads the segment record alike but turns the sign of
  // the line factor.
  CCOMSXRITNavigation coms;
  ASSERT_TRUE(coms.Initialise(jmaFile.get(), nullptr));
  EXPECT_EQ(coms.imageNavigation.lineScalingFactor, -40932549);
  EXPECT_EQ(coms.segment.firstLine, 551);

  // The MSG segment record read by the MSG reader serves Electro.
  auto electroFile = Open(File(0, {ImageStructure(8, 2784, 232, 0), ImageNavigation("GEOS(076.0)", 1, 1, 1392, 1392),
                                   SegmentIdentification(1, 1, 3, 1, 12, 0)}));
  CElectroXRITNavigation electro;
  ASSERT_TRUE(electro.Initialise(electroFile.get(), nullptr));
  EXPECT_EQ(electro.segment.segmentNumber, 3);
  EXPECT_EQ(electro.lineShift, 232 * 2 + 1392 - 232 * 12 / 2);
  ASSERT_TRUE(electro.DisplayToImage(0, 0, image));
  EXPECT_EQ(image[1], 1392 - electro.lineShift);

  // A GOES LRIT segment record (17 bytes) kept beside the MSG records.
  Bytes goesSegment{128, 0, 17};
  for (std::uint16_t v : {1, 2, 0, 301, 5, 6, 7}) Be(goesSegment, v, 2);
  auto goesFile = Open(File(0, {ImageStructure(8, 1000, 100, 0), ImageNavigation("GEOS(-75.0)", 1, 1, 500, 500),
                                Text(4, MsgName('H', "MSG1", "MSG1", "IR_108", "000001", "200801011200")), goesSegment}));
  CGOESLRITNavigation goes;
  ASSERT_TRUE(goes.Initialise(goesFile.get(), nullptr));
  EXPECT_EQ(goes.segment.values[3], 301);
  EXPECT_EQ(goes.GetLineFactor(), 1.748);
  ASSERT_TRUE(goes.DisplayToImage(0, 0, image));
  // The fourth value, 301, is the first line counted from 1, so 300 lines are skipped.
  EXPECT_EQ(image[1], 500 - 300);
}

// A repeat cycle's prologue with the HRV windows of its image description.
TEST(MSGXRITNavigation, HRVWindowsFromThePrologue) {
  TempFolder folder;
  const std::string time = "200806151200";
  Bytes prologue(CSEVIRIPrologue::kFileBytes, 0);
  // Writes the value with its highest byte first: 11136 is stored as 00 00 2B 80. The offsets are
  // the ones that DescriptionInt32 and DescriptionByte take, and the position in the prologue is
  // one less than the sum of the two offsets.
  auto put = [&](std::size_t descriptionOffset, std::int32_t value) {
    for (int b = 0; b < 4; ++b)
      prologue[CSEVIRIPrologue::kImageDescriptionOffset - 1 + descriptionOffset + b] =
          static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (24 - 8 * b));
  };
  put(22, 11136);   // HRV grid lines
  put(26, 11136);   // HRV grid columns
  prologue[CSEVIRIPrologue::kImageDescriptionOffset - 1 + 38] = 2;  // grid origin
  put(55, 1);       // lower window south line
  put(67, 5568);    // lower west column
  put(71, 8064);    // upper south line
  put(83, 7000);    // upper west column
  ASSERT_TRUE(WriteFile(folder / "pro", File(128, {Text(4, MsgName('H', "MSG2", "MSG2", "", "PRO", time))}, prologue)));
  CMSGXRITFile pro;
  ASSERT_TRUE(pro.Open(folder / "pro", false));
  CAvailableDataCatalogue catalogue;
  catalogue.AddReceivedFile(pro);

  auto hrv = Open(File(0, {ImageStructure(10, 5568, 464, 0), ImageNavigation("GEOS(+000.0)", -40927014, -40927014, 5566, 1000),
                           Text(4, MsgName('H', "MSG2", "MSG2", "HRV", "000001", time))}));
  CMSGXRITNavigation n;
  ASSERT_TRUE(n.Initialise(hrv.get(), &catalogue));
  EXPECT_EQ(n.imageDescriptionPresent, 1);
  EXPECT_EQ(n.DescriptionInt32(26), 11136);
  EXPECT_EQ(n.DescriptionByte(38), 2);
  // The split line comes to -2495 and the column shift to 1432. The segment covers the lines
  // between 536 and 1000, so the split falls outside it and the next check expects an inactive
  // split.
  EXPECT_EQ(n.hrvSplitLine, 11136 - 8064 - 5568 + 1);
  EXPECT_EQ(n.hrvColumnShift, 7000 - 5568);
  EXPECT_EQ(n.hrvSplitActive, 1000 - 464 < n.hrvSplitLine && n.hrvSplitLine < 1000);

  // Without the catalogue, or with a cut prologue, there is no description.
  CMSGXRITNavigation alone;
  ASSERT_TRUE(alone.Initialise(hrv.get(), nullptr));
  EXPECT_EQ(alone.imageDescriptionPresent, 0);
  EXPECT_EQ(alone.hrvSplitActive, 0);
}

TEST(MSGXRITNavigation, HRVColumnShiftAboveTheSplitLine) {
  CMSGXRITNavigation n;
  n.imageStructure.columns = 100;
  n.imageStructure.lines = 100;
  n.imageNavigation.columnOffset = 100;
  n.imageNavigation.lineOffset = 100;
  n.imageNavigation.columnScalingFactor = n.imageNavigation.lineScalingFactor = 1;
  n.hrvSplitActive = 1;
  n.hrvSplitLine = 50;
  n.hrvColumnShift = 10;
  int index = 0;
  ASSERT_TRUE(n.PixelToIndex(80, 60, &index));
  EXPECT_EQ(index, 100 + 100 * 40 - 90);
  int pixel[2];
  ASSERT_TRUE(n.IndexToPixel(index, pixel));
  EXPECT_EQ(pixel[0], 80);
  EXPECT_EQ(pixel[1], 60);
  ASSERT_TRUE(n.PixelToIndex(80, 40, &index));
  EXPECT_EQ(index, 100 + 100 * 60 - 80);
}

TEST(MSGXRITNavigation, MeteosatOffsetsBeforeAndAfterTheDisseminationChange) {
  struct Case {
    const char* what;
    std::string product, satellite, channel, time;
    std::int32_t coff, loff, cfac;
    int offsetX, offsetY;
  };
  // The file has 5000 columns and ten segments of 250 lines, so the image centre is 2500, 1250.
  // The MTP cases expect offsets measured from there, such as 2500 - 100 = 2400 and 1250 - 200 + 1
  // = 1051, some with a correction for satellite and channel, and a factor multiplied by 65536.
  // The later cases keep offsets and factor as read, except that zero offsets become the centre.
  const Case cases[] = {
      {"old MET7 visible", "MTP", "MET7", "VIS006", "200510251100", 5000 / 2 - 100, 2500 / 2 - 200 + 1, 65536 * 3, 21, 1},
      {"old MET7 water vapour", "MTP", "MET7", "WV_073", "200501011200", 2500 - 100 + 8, 1250 - 200 + 1 - 1, 65536 * 3,
       21, -3},
      {"old MET5 infra-red", "MTP", "MET5", "IR_120", "200401011200", 2500 - 100 + 9, 1250 - 200 + 1 + 1, 65536 * 3, 8, 1},
      {"old MET6", "MTP", "MET6", "IR_115", "200401011200", 2500 - 100, 1250 - 200 + 1, 65536 * 3, 0, 0},
      {"new MET7", "MSG1", "MET7", "00_7", "200510251200", 100, 200, 3, 32, 0},
      {"new MET7 through MSG2, COFF 0", "MSG2", "MET7", "06_4", "200601011200", 2500, 0 + 1250, 3, 15, -31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The description also selects the input: a case whose text contains "COFF 0" gets zero
    // offsets in its record, so rewording it changes what is tested.
    const bool coffZero = std::string(c.what).find("COFF 0") != std::string::npos;
    auto file = Open(File(0, {ImageStructure(8, 5000, 250, 0),
                              ImageNavigation("GEOS(+000.0)", 3, 3, coffZero ? 0 : 100, coffZero ? 0 : 200),
                              Text(4, MsgName('L', c.product, c.satellite, c.channel, "000001", c.time)),
                              SegmentIdentification(1, 1, 1, 1, 10, 0)}));
    CMSGXRITNavigation n;
    ASSERT_TRUE(n.Initialise(file.get(), nullptr));
    EXPECT_EQ(n.imageNavigation.columnOffset, c.coff);
    EXPECT_EQ(n.imageNavigation.lineOffset, c.loff);
    EXPECT_EQ(n.imageNavigation.columnScalingFactor, c.cfac);
    EXPECT_EQ(n.GetImageOffsetX(), c.offsetX);
    EXPECT_EQ(n.GetImageOffsetY(), c.offsetY);
  }
}

// Checks against PROJ's geostationary projection (sweep y, the CGMS
// convention), on the navigation's own ellipsoid and orbit.
std::vector<std::string> RunProj(double longitude, const std::string& options, const std::vector<std::string>& lines) {
  char projection[200];
  // The height and the equatorial radius add up to 42164000 m, the default satellite distance of
  // 42164 that the archive test expects.
  std::snprintf(projection, sizeof projection,
                "+proj=geos +h=35785863 +a=6378137 +b=6356752.3 +lon_0=%.3f +sweep=y", longitude);
  // Without the -f format proj prints inverse results in degrees, minutes and seconds, which the
  // sscanf calls below could not read as plain numbers.
  return RunProjTool(options + " -f %.10f", projection, lines);
}

constexpr double kHeight = 35785863.0;
constexpr double kDegrees = 57.29577951308232;

TEST(XRITNavigationProj, ForwardAgreesWithProjAcrossTheDisc) {
  if (!HaveProjTool()) GTEST_SKIP() << "proj (proj-bin) is not installed";
  for (double subLon : {0.0, -75.0, 140.7}) {
    CXRITNavigation n = Geos(subLon, kFactor, -kFactor);
    std::vector<std::string> input;
    std::vector<std::pair<double, double>> points;
    for (double lat = -70; lat <= 70; lat += 17.5)
      for (double dLon = -70; dLon <= 70; dLon += 17.5) {
        points.emplace_back(lat, subLon + dLon);
        // proj takes longitude before latitude, the reverse of the order kept in points.
        input.push_back(std::to_string(subLon + dLon) + " " + std::to_string(lat));
      }
    const std::vector<std::string> output = RunProj(subLon, "", input);
    ASSERT_EQ(output.size(), input.size());
    int compared = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      double x = 0, y = 0;
      // For a hidden point proj prints asterisks instead of numbers. The corner at 70 degrees in
      // both directions is one, about 83 degrees from the sub-satellite point. Such points are
      // skipped, so only those that PROJ maps are compared here.
      if (std::sscanf(output[i].c_str(), "%lf %lf", &x, &y) != 2) continue;  // hidden for PROJ
      double column = 0, line = 0;
      ASSERT_TRUE(n.LatLonToImage(points[i].first, points[i].second, &column, &line)) << input[i];
      // PROJ gives metres, the scan angle in radians times the height. Dividing by the height,
      // turning to degrees and multiplying by factor / 65536, about 208.17 pixels a degree, gives
      // pixels; the sign is negative because columns fall towards the east.
      EXPECT_NEAR(column, -kFactor / 65536.0 * (x / kHeight) * kDegrees, 1e-6) << input[i];
      EXPECT_NEAR(line, -kFactor / 65536.0 * (y / kHeight) * kDegrees, 1e-6) << input[i];
      ++compared;
    }
    // Keeps the test from passing when proj's output cannot be parsed and every one of the 81
    // points is skipped.
    EXPECT_GT(compared, 50);
  }
}

TEST(XRITNavigationProj, InverseAgreesWithProjAndBothMissOffTheDisc) {
  if (!HaveProjTool()) GTEST_SKIP() << "proj (proj-bin) is not installed";
  for (double subLon : {0.0, 140.7}) {
    CXRITNavigation n = Geos(subLon);
    std::vector<std::pair<int, int>> pixels;
    std::vector<std::string> input;
    for (int column = -1900; column <= 1900; column += 190)
      for (int line = -1900; line <= 1900; line += 380) {
        pixels.emplace_back(column, line);
        // The forward formula solved for metres. This navigation has a positive line factor, so
        // lines rise towards the north and only x changes its sign.
        const double x = -column / (kFactor / 65536.0) / kDegrees * kHeight;
        const double y = line / (kFactor / 65536.0) / kDegrees * kHeight;
        char text[80];
        std::snprintf(text, sizeof text, "%.6f %.6f", x, y);
        input.push_back(text);
      }
    const std::vector<std::string> output = RunProj(subLon, "-I", input);
    ASSERT_EQ(output.size(), input.size());
    int mappedBoth = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      double lat = 0, lon = 0, projLon = 0, projLat = 0;
      const bool mapped = n.ImageToLatLon(pixels[i].first, pixels[i].second, &lat, &lon);
      const bool projMapped = std::sscanf(output[i].c_str(), "%lf %lf", &projLon, &projLat) == 2;
      // Hits and misses have to agree as well: the grid reaches 1900 pixels, about 9.1 degrees,
      // and so goes past the earth's edge on all sides.
      EXPECT_EQ(mapped, projMapped) << input[i] << " -> " << output[i];
      if (!mapped || !projMapped) continue;
      EXPECT_NEAR(lat, projLat, 1e-7) << input[i];
      EXPECT_NEAR(std::remainder(lon - projLon, 360.0), 0.0, 1e-7) << input[i];
      ++mappedBoth;
    }
    EXPECT_GT(mappedBoth, 100);
  }
}

}  // namespace
