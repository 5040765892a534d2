// The pass map of a polar-orbiter track and what its engine computes beside
// the track: the full-disk view, the Sun, the satellite's brightness and
// the Sun seen from the satellite, each against a computation nobody here
// wrote (PROJ, PyEphem, python3-sgp4, emf2svg).
#include "satdata/PassMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/Metafile.h"
#include "satdata/PredSGP4.h"
#include "satdata/overlays/OverlayVectorFile.h"
#include "tests/platform/MetafileSupport.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/ProjTool.h"
#include "tests/satdata/PythonReference.h"

namespace {


const char* const kPassLine1 = "1 33591U 09005A   24001.50000000  .00000120  00000-0  89000-4 0  9990";
const char* const kPassLine2 = "2 33591  99.1350  90.0000 0014000 120.0000 240.1000 14.12500000770000";
constexpr double kPassMapDegree = M_PI / 180.0;

// Builds the track of a pass of 1200 lines starting at `startMs` of
// 2024-01-01, recording its pass map when a file is given.
bool PassTrack(double startMs, TOrbitTrack* track, const char* mapFile = nullptr,
               const TPassMapSettings* settings = nullptr) {
  CSatelliteElements e;
  if (!e.ReadTwoLineElements(kPassLine1, kPassLine2)) return false;
  TOrbitRequest request;
  if (!e.GetSGP4Elements(&request)) return false;
  request.pixels = 2048;
  request.lines = 1200;
  request.passFlags = 1;
  TStationBlock station;
  TDateBlock date;
  std::strcpy(date.year, "2024");
  std::strcpy(date.month, " 1");
  std::strcpy(date.day, " 1");
  date.imageStart = startMs;
  CPredSGP4 engine;
  if (engine.SetElements(station, &request, &date) != 0) return false;
  for (int i = 0; i < request.lines; ++i) engine.SetLineTime(i, static_cast<std::int32_t>(startMs + i * 1000.0 / 6));
  track->kind = 2;
  track->lines = request.lines;
  track->pixels = request.pixels;
  return engine.ComputeTrack(request, track, mapFile, settings);
}

// Milliseconds of 2024-01-01 at which the sub-satellite point first lies
// within a degree of a latitude and within 20 degrees of a longitude.
double StartOver(double latitude, double longitude) {
  CSatelliteElements e;
  e.ReadTwoLineElements(kPassLine1, kPassLine2);
  TOrbitRequest r;
  e.GetSGP4Elements(&r);
  CPredSGP4 engine;
  engine.Initialise(r);
  const double day = (CPredSGP4::JulianDayNumber(2024, 1, 1) - 0.5) * 1440.0;
  for (double minute = 0; minute < 1440; minute += 0.1) {
    Sgp4State s;
    engine.Propagate(day + minute - engine.EpochMinutes(), &s);
    double lat, lon;
    CPredSGP4::SubSatellitePoint(s.position, day + minute, &lat, &lon, nullptr);
    if (std::fabs(lat - latitude) < 1.0 && std::fabs(std::remainder(lon - longitude, 360.0)) < 20.0)
      return minute * 60000.0;
  }
  return 0.0;
}

// PROJ's definition of each map and how its coordinates compare with ours.
struct PassMapCase {
  const char* what;
  int projection;
  const char* definition;  // %g: centre latitude, then longitude
};

const PassMapCase kPassMaps[] = {
    {"orthographic", TPassMapSettings::orthographic, "+proj=ortho +R=6378134.765625 +lat_0=%.12g +lon_0=%.12g"},
    {"stereographic", TPassMapSettings::stereographic, "+proj=stere +R=6378134.765625 +lat_0=%.12g +lon_0=%.12g"},
    {"spherical Mercator", TPassMapSettings::sphericalMercator, "+proj=merc +R=6378134.765625 +lat_ts=0 +lon_0=%.0s%.12g"},
    {"ellipsoidal Mercator", TPassMapSettings::ellipsoidalMercator,
     "+proj=merc +a=6378134.765625 +es=0.006694317809860517 +lat_ts=0 +lon_0=%.0s%.12g"},
    // The GVAR view: 42164 km from the earth's centre, angles in the
    // equatorial plane first (PROJ's y sweep).
    {"full disk", TPassMapSettings::fullDisk,
     "+proj=geos +h=35785865 +a=6378135 +b=6356750.304921595 +sweep=y +lon_0=%.0s%.12g"},
};

std::string ProjDefinitionOf(const PassMapCase& c, double latitude, double longitude) {
  char text[256];
  if (std::strstr(c.definition, "%.0s"))
    std::snprintf(text, sizeof text, c.definition, "", longitude);
  else
    std::snprintf(text, sizeof text, c.definition, latitude, longitude);
  return text;
}

// The corners of each map's window project where PROJ puts them, for a map
// at middle latitudes and one near the pole (whose window is wider).
TEST(PassMap, WindowCornersProjectAsProjDoes) {
  if (!HaveProjTool()) GTEST_SKIP() << "proj (proj-bin) is not installed";
  const double centres[][2] = {{50.0, 10.0}, {-35.0, 200.0}, {75.0, -100.0}};
  for (const PassMapCase& c : kPassMaps)
    for (const auto& centre : centres) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(centre[0]) + " " + std::to_string(centre[1]));
      TPassMapSettings settings;
      settings.projection = c.projection;
      settings.scale = c.projection == TPassMapSettings::fullDisk ? 1.0 : 10.0;
      CPassMapNavigation map;
      ASSERT_TRUE(map.Setup(centre[0], centre[1], settings));
      const bool polar = std::fabs(centre[0]) >= 70.0;
      EXPECT_DOUBLE_EQ(map.LatitudeLow(), std::max(-89.0, centre[0] - (polar ? 45 : 30)));
      EXPECT_DOUBLE_EQ(map.LatitudeHigh(), std::min(89.0, centre[0] + (polar ? 45 : 30)));
      EXPECT_DOUBLE_EQ(map.LongitudeWest(), std::fmod(centre[1] - (polar ? 90 : 60) + 720.0, 360.0));
      EXPECT_DOUBLE_EQ(map.LongitudeEast(), std::fmod(centre[1] + (polar ? 90 : 60) + 720.0, 360.0));
      std::vector<std::string> input;
      std::vector<std::pair<double, double>> corners;
      for (double lat : {map.LatitudeLow(), map.LatitudeHigh()})
        for (double lon : {map.LongitudeWest(), map.LongitudeEast()}) {
          // The full disk shows only what lies within 90 degrees of its centre.
          const double shown = c.projection == TPassMapSettings::fullDisk && polar
                                   ? centre[1] + (lon == map.LongitudeWest() ? -80.0 : 80.0)
                                   : lon;
          corners.emplace_back(lat, shown);
          char line[64];
          std::snprintf(line, sizeof line, "%.12g %.12g", std::remainder(shown, 360.0), lat);
          input.push_back(line);
        }
      const auto output = RunProjTool("-f %.6f", ProjDefinitionOf(c, map.LatitudeLow() * 0 + centre[0],
                                                            std::remainder(centre[1], 360.0)),
                                      input);
      ASSERT_EQ(output.size(), corners.size());
      for (std::size_t i = 0; i < corners.size(); ++i) {
        double px = 0, py = 0;
        const bool projMaps = std::sscanf(output[i].c_str(), "%lf %lf", &px, &py) == 2;
        double x = 0, y = 0;
        const bool ours = map.Project(corners[i].first, corners[i].second, &x, &y);
        ASSERT_EQ(ours, projMaps) << input[i] << ": " << output[i];
        if (!ours) continue;
        if (c.projection == TPassMapSettings::fullDisk) {
          // Disk pixels: PROJ's metres over the height, in 2 pi / 50000 rad.
          const double unit = 35785865.0 * 2.0 * M_PI / 50000.0;
          EXPECT_NEAR(x, CPdusnav::kCentre + px / unit, 1e-4) << input[i];
          EXPECT_NEAR(-y, CPdusnav::kCentre - py / unit, 1e-4) << input[i];
        } else {
          EXPECT_NEAR(x, px, 0.01) << input[i];
          EXPECT_NEAR(y, py, 0.01) << input[i];
        }
      }
    }
  TPassMapSettings bad;
  CPassMapNavigation map;
  bad.projection = 7;
  EXPECT_FALSE(map.Setup(50, 10, bad));
  bad.projection = 0;
  bad.scale = 0.0;
  EXPECT_FALSE(map.Setup(50, 10, bad));
  bad.scale = 0.001;  // a map of millions of pixels a side
  EXPECT_FALSE(map.Setup(50, 10, bad));
}

TEST(PassMap, TheFullDiskViewIsTheGvarView) {
  const CPdusnav disk(-75.0);
  double line = 0, pixel = 0, lat = 0, lon = 0;
  ASSERT_TRUE(disk.LatLonToLinePixel(0.0, -75.0, &line, &pixel));
  EXPECT_NEAR(line, 1250.0, 1e-9);
  EXPECT_NEAR(pixel, 1250.0, 1e-9);
  ASSERT_TRUE(disk.LatLonToLinePixel(40.0, -60.0, &line, &pixel));
  EXPECT_LT(line, 1250.0);   // north is up
  EXPECT_GT(pixel, 1250.0);  // east is right
  ASSERT_TRUE(disk.LinePixelToLatLon(line, pixel, &lat, &lon));
  EXPECT_NEAR(lat, 40.0, 1e-9);
  EXPECT_NEAR(lon, -60.0, 1e-9);
  EXPECT_FALSE(disk.LatLonToLinePixel(0.0, 105.0, &line, &pixel));  // the far side
  EXPECT_FALSE(disk.LinePixelToLatLon(1250.0, 1250.0 + 3000.0, &lat, &lon));  // off the disk
}

// The map records a real metafile: emf2svg reads it, its frame is the map,
// a red pixel marks each corner, the grid, the track, both swath edges and
// the overlay files are drawn, and an overlay segment is drawn only when
// both of its ends lie on the map.
TEST(PassMap, RecordsAMetafileThatEmf2svgReads) {
  const double start = StartOver(50.0, 5.0);
  ASSERT_GT(start, 0.0);
  TempFolder tmp;
  // One outline inside the window over Europe, one that leaves it.
  const std::vector<DWF_POINT> inside = {{48.0f, 2.0f}, {50.0f, 4.0f}, {52.0f, 6.0f}};
  const std::vector<DWF_POINT> leaving = {{45.0f, 10.0f}, {46.0f, 12.0f}, {45.0f, 150.0f}, {47.0f, 14.0f}};
  {
    std::vector<std::uint8_t> bytes;
    COverlayVectorFile::AppendRecord(&bytes, 0, inside.data(), inside.size());
    std::ofstream(tmp / "coast.dwf", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            std::streamsize(bytes.size()));
    bytes.clear();
    COverlayVectorFile::AppendRecord(&bytes, 0, leaving.data(), leaving.size());
    std::ofstream(tmp / "border.dwf", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             std::streamsize(bytes.size()));
  }
  for (const PassMapCase& c : kPassMaps) {
    SCOPED_TRACE(c.what);
    TPassMapSettings settings;
    settings.projection = c.projection;
    settings.scale = c.projection == TPassMapSettings::fullDisk ? 0.5 : 8.0;
    settings.overlayFolder = tmp.path();
    settings.overlays[0] = {true, "coast", RGB(0, 255, 0)};
    settings.overlays[1] = {true, "border", RGB(255, 0, 255)};
    settings.overlays[2] = {false, "coast", RGB(0, 0, 128)};  // not enabled
    settings.overlays[3] = {true, "missing", RGB(0, 0, 64)};  // no such file
    const std::string emf = tmp / (std::string("map") + std::to_string(c.projection) + ".emf");
    TOrbitTrack track;
    ASSERT_TRUE(PassTrack(start, &track, emf.c_str(), &settings));

    float centreLat = 0, centreLon = 0;
    ASSERT_TRUE(CPredSGP4::PixelToLatLon(1024, 600, track, &centreLat, &centreLon));
    CPassMapNavigation map;
    ASSERT_TRUE(map.Setup(centreLat, -centreLon, settings));
    const int w = map.GetRawWidth(), h = map.GetRawHeight();

    HENHMETAFILE m = GetEnhMetaFile(emf.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetEnhMetaFileDescriptionTexts(m), std::vector<std::string>{"Brenlow(UK)"});
    const std::vector<BYTE> bytes = metafile_test::Bytes(m);
    DeleteEnhMetaFile(m);
    EmfParsed parsed;
    ASSERT_TRUE(ParseEnhMetaFile(bytes.data(), bytes.size(), &parsed, nullptr));
    EXPECT_EQ(parsed.header.rclBounds.left, 0);
    EXPECT_EQ(parsed.header.rclBounds.top, 0);
    EXPECT_EQ(parsed.header.rclBounds.right, w - 1);
    EXPECT_EQ(parsed.header.rclBounds.bottom, h - 1);
    std::vector<std::pair<int, int>> red;
    for (const EmfRecordView& r : parsed.records)
      if (r.type == EMR_SETPIXELV) {
        EMRSETPIXELV p;
        std::memcpy(&p, bytes.data() + r.offset, sizeof p);
        if (p.crColor == RGB(255, 0, 0)) red.emplace_back(p.ptlPixel.x, p.ptlPixel.y);
      }
    EXPECT_EQ(red, (std::vector<std::pair<int, int>>{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}));

    const std::vector<metafile_test::SvgPath> paths = metafile_test::Emf2SvgPaths(emf, tmp / "map.svg");
    ASSERT_FALSE(paths.empty()) << "emf2svg-conv did not read the map";
    auto points = [&](const char* stroke) {
      std::vector<std::pair<double, double>> all;
      for (const metafile_test::SvgPath& p : paths)
        if (p.stroke == stroke) all.insert(all.end(), p.points.begin(), p.points.end());
      return all;
    };
    EXPECT_GT(points("#FFFF00").size(), 100u) << "track";     // RGB 255, 255, 0
    EXPECT_GT(points("#00FFFF").size(), 200u) << "swath";     // both edges
    EXPECT_GT(points("#808080").size(), 10u) << "grid";
    EXPECT_TRUE(points("#000080").empty()) << "a disabled overlay";
    const auto coast = points("#00FF00");
    ASSERT_EQ(coast.size(), inside.size());
    for (std::size_t i = 0; i < inside.size(); ++i) {
      double x = 0, y = 0;
      ASSERT_TRUE(map.LatLonToDisplay(inside[i].latitude, inside[i].longitude, &x, &y));
      EXPECT_EQ(coast[i].first, int(x));
      EXPECT_EQ(coast[i].second, int(y));
    }
    // Of the border, the first segment; the point far outside ends it and
    // the last point alone makes no segment.
    const auto border = points("#FF00FF");
    ASSERT_GE(border.size(), 2u);
    double x = 0, y = 0;
    ASSERT_TRUE(map.LatLonToDisplay(leaving[1].latitude, leaving[1].longitude, &x, &y));
    EXPECT_EQ(border[1], std::make_pair(double(int(x)), double(int(y))));
    for (const auto& p : border) EXPECT_TRUE(p.first >= 0 && p.first < w && p.second >= 0 && p.second < h);
    EXPECT_LE(border.size(), 3u);
  }
}

// The Sun against PyEphem's apparent geocentric position of date: the
// engine's short series, without aberration and nutation, keeps within
// two hundredths of a degree.
TEST(PassMap, TheSunIsWherePyEphemPutsIt) {
  if (!python_reference::HaveModule("ephem")) GTEST_SKIP() << "python3-ephem is not installed";
  const double dates[] = {2451545.0, 2460310.5, 2460390.625, 2460482.9, 2460600.25, 2462000.1, 2447000.3};
  std::ostringstream program;
  program.precision(17);
  program << "import ephem, math\n";
  for (double jd : dates)
    program << "s = ephem.Sun(ephem.Date(" << jd - 2415020.0 << "))\n"
            << "print(math.cos(s.g_dec) * math.cos(s.g_ra), math.cos(s.g_dec) * math.sin(s.g_ra), math.sin(s.g_dec))\n";
  const auto reference = python_reference::Run(program.str());
  ASSERT_EQ(reference.size(), std::size(dates));
  for (std::size_t i = 0; i < std::size(dates); ++i) {
    double r[3];
    ASSERT_EQ(std::sscanf(reference[i].c_str(), "%lf %lf %lf", &r[0], &r[1], &r[2]), 3);
    double sun[3];
    CPredSGP4::SunPosition(dates[i] * 1440.0, sun);
    const double length = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    EXPECT_NEAR(length, 1.0, 0.02) << dates[i];  // astronomical units
    const double cosine = (sun[0] * r[0] + sun[1] * r[1] + sun[2] * r[2]) / length;
    EXPECT_LT(std::acos(std::min(1.0, cosine)) / kPassMapDegree, 0.02) << dates[i];
  }
}

// The Sun's elevation over the horizon the satellite sees, against one
// computed with python3-sgp4's satellite and PyEphem's Sun; whole degrees.
TEST(PassMap, TheSunSeenFromTheSatellite) {
  if (!python_reference::HaveModule("ephem") || !python_reference::HaveModule("sgp4.api"))
    GTEST_SKIP() << "python3-ephem or python3-sgp4 is not installed";
  std::ostringstream program;
  program << "import ephem, math\nfrom sgp4.api import Satrec, WGS72, jday\n"
          << "sat = Satrec.twoline2rv('" << kPassLine1 << "', '" << kPassLine2 << "', WGS72)\n"
          << "for minute in range(0, 1440, 13):\n"
             "    jd, fr = jday(2024, 1, 1, 0, 0, 0)\n"
             "    fr += minute / 1440.0\n"
             "    e, r, v = sat.sgp4(jd, fr)\n"
             "    s = ephem.Sun(ephem.Date(jd + fr - 2415020.0))\n"
             "    sun = [math.cos(s.g_dec) * math.cos(s.g_ra), math.cos(s.g_dec) * math.sin(s.g_ra), math.sin(s.g_dec)]\n"
             "    n = math.sqrt(sum(c * c for c in r))\n"
             "    h = n / 6378.135 - 1.0\n"
             "    elevation = math.asin(sum(a * b for a, b in zip(r, sun)) / n) + math.atan(math.sqrt((h + 2.0) * h))\n"
             "    print(minute, math.degrees(elevation))\n";
  const auto reference = python_reference::Run(program.str());
  ASSERT_GT(reference.size(), 100u);
  CSatelliteElements e;
  ASSERT_TRUE(e.ReadTwoLineElements(kPassLine1, kPassLine2));
  TOrbitRequest request;
  ASSERT_TRUE(e.GetSGP4Elements(&request));
  CPredSGP4 engine;
  ASSERT_TRUE(engine.Initialise(request));
  const double day = (CPredSGP4::JulianDayNumber(2024, 1, 1) - 0.5) * 1440.0;
  int sunlit = 0, dark = 0;
  for (const auto& line : reference) {
    int minute = 0;
    double elevation = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf", &minute, &elevation), 2);
    Sgp4State state;
    ASSERT_TRUE(engine.Propagate(day + minute - engine.EpochMinutes(), &state));
    double sun[3];
    CPredSGP4::SunPosition(day + minute, sun);
    const int ours = CPredSGP4::SunElevationFromSatellite(state.position, sun);
    EXPECT_LE(std::fabs(ours - std::trunc(elevation)), 1.0) << minute << ": " << elevation;
    (elevation > 0 ? sunlit : dark)++;
  }
  EXPECT_GT(sunlit, 10);
  EXPECT_GT(dark, 10);
}

// The standard magnitude is that of the satellite 1000 km away, half lit;
// fully lit it is brighter, and with the Sun behind it the station sees
// its dark side.
TEST(PassMap, BrightnessFollowsRangeAndPhase) {
  const double station[3] = {6378.135, 0.0, 0.0};
  const struct {
    const char* what;
    double height;   // km above the station
    double sun[3];   // astronomical units
    double expected; // magnitude for a standard magnitude of 3
  } cases[] = {
      {"1000 km, half lit", 1000.0, {0.0, 1.0, 0.0}, 3.0},
      {"1000 km, fully lit", 1000.0, {-1.0, 0.0, 0.0}, 3.0 - 2.5 * std::log10(2.0)},
      {"2000 km, half lit", 2000.0, {0.0, 0.0, 1.0}, 3.0 + 5.0 * std::log10(2.0)},
      {"the Sun behind it", 1000.0, {1.0, 0.0, 0.0}, INFINITY},
  };
  for (const auto& c : cases) {
    const double position[3] = {station[0] + c.height, 0.0, 0.0};
    const double m = CPredSGP4::Brightness(position, station, c.sun, 3.0);
    if (std::isinf(c.expected))
      EXPECT_TRUE(std::isinf(m)) << c.what;
    else
      EXPECT_NEAR(m, c.expected, 0.005) << c.what;  // 4.02 is 1000 km in earth radii to two places
  }
}

}  // namespace
