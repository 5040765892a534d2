#include "satdata/SGP4Navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"
#include "tests/satdata/PythonReference.h"
#include "tests/satdata/RecordBytes.h"
#include "tests/satdata/RegistryFixture.h"

namespace {

// A NOAA 19 pass over Europe received at a station in England.
const char* const kLine1 = "1 33591U 09005A   24001.50000000  .00000120  00000-0  89000-4 0  9990";
const char* const kLine2 = "2 33591  99.1350  90.0000 0014000 120.0000 240.1000 14.12500000770000";

class PassSource : public IPolarOrbiterSource {
 public:
  explicit PassSource(int lines = 2400, int flags = 1) : m_lines(lines), m_flags(flags) {
    m_elements.ReadTwoLineElements(kLine1, kLine2);
  }
  int GetBandType() const override { return 0; }
  int GetBitsPerPixel() const override { return 10; }
  bool IsThermalChannel() const override { return false; }
  int GetColumns() const override { return 2048; }
  int GetLines() const override { return m_lines; }
  void GetAcquisitionDate(int* y, int* m, int* d) const override {
    *y = 2024;
    *m = 1;
    *d = 1;
  }
  double GetLineStartTime() const override { return m_start; }
  const CSatelliteElements& GetElements() const override { return m_elements; }
  int GetElementKind() const override { return 0; }
  void GetStation(double* height, double* longitude, double* latitude) const override {
    *height = 100.0;
    *longitude = 1.5;  // west
    *latitude = 52.0;
  }
  int GetPassFlags() const override { return m_flags; }
  CSatelliteElements m_elements;
  double m_start = 0.0;

 private:
  int m_lines, m_flags;
};

// Milliseconds of 2024-01-01 at which the satellite first crosses a
// latitude going north (or south), within `lonWindow` degrees of
// `longitude`.
double Crossing(double latitude, bool northward, double longitude = 0.0, double lonWindow = 180.0) {
  CSatelliteElements e;
  e.ReadTwoLineElements(kLine1, kLine2);
  TOrbitRequest r;
  e.GetSGP4Elements(&r);
  CPredSGP4 engine;
  engine.Initialise(r);
  const double day = (CPredSGP4::JulianDayNumber(2024, 1, 1) - 0.5) * 1440.0;
  double before = NAN;
  for (double minute = 0; minute < 1440; minute += 1.0 / 60.0) {
    Sgp4State s;
    engine.Propagate(day + minute - engine.EpochMinutes(), &s);
    double lat, lon;
    CPredSGP4::SubSatellitePoint(s.position, day + minute, &lat, &lon, nullptr);
    const bool crossed = northward ? (before < latitude && lat >= latitude) : (before > latitude && lat <= latitude);
    if (crossed && std::fabs(std::remainder(lon - longitude, 360.0)) < lonWindow) return minute * 60000.0;
    before = lat;
  }
  return 0.0;
}

// The start of a pass over Europe: the satellite crosses 45 degrees north
// within 25 degrees of the zero meridian.
double PassStart() {
  static const double start = Crossing(45.0, false, 0.0, 25.0);
  return start;
}

CSGP4Navigation Pass(int lines = 2400, int flags = 1) {
  PassSource source(lines, flags);
  source.m_start = PassStart();
  CSGP4Navigation n;
  EXPECT_TRUE(n.Initialise(&source, nullptr));
  return n;
}

TEST(SGP4Navigation, InitialisesTheTrackOfAPass) {
  ASSERT_GT(PassStart(), 0.0);
  CSGP4Navigation n = Pass();
  EXPECT_EQ(n.GetType(), NAVIGATION_SGP4);
  EXPECT_EQ(n.GetRawWidth(), 2048);
  EXPECT_EQ(n.GetRawHeight(), 2400);
  EXPECT_EQ(n.track.kind, 2);
  EXPECT_EQ(n.mirror, 0);  // element kind 0 gives track kind 2 without mirroring
  EXPECT_STREQ(n.station.height, "0.1000");
  EXPECT_STREQ(n.station.latitude, "52.0000");
  EXPECT_STREQ(n.date.year, "2024");
  EXPECT_STREQ(n.date.month, " 1");
  EXPECT_GT(n.date.satelliteHeight, 800);
  EXPECT_LT(n.date.satelliteHeight, 900);
  // Nadir of the first lines lies near the pass start, and a line every
  // sixth of a second moves the point about 1.1 km along the track.
  double lat = 0, lon = 0, lat2 = 0, lon2 = 0;
  ASSERT_TRUE(n.ImageToLatLon(1024, 1, &lat, &lon));
  ASSERT_TRUE(n.ImageToLatLon(1024, 601, &lat2, &lon2));
  const double km = std::hypot(lat2 - lat, (lon2 - lon) * std::cos(lat * M_PI / 180)) * 111.2;
  EXPECT_NEAR(km, 600 * 6.6 / 6.0, 40.0);
  // The swath spans some 2800 km across.
  double w1, w2, e1, e2;
  ASSERT_TRUE(n.ImageToLatLon(0, 1200, &w1, &w2));
  ASSERT_TRUE(n.ImageToLatLon(2047, 1200, &e1, &e2));
  const double across = std::hypot(e1 - w1, (e2 - w2) * std::cos(e1 * M_PI / 180)) * 111.2;
  EXPECT_GT(across, 2000.0);
  EXPECT_LT(across, 3500.0);
  double a = 7, b = 8;
  EXPECT_FALSE(n.ImageToLatLon(-1, 10, &a, &b));
  EXPECT_FALSE(n.ImageToLatLon(2048, 10, &a, &b));
  EXPECT_FALSE(n.ImageToLatLon(10, 2400, &a, &b));
  EXPECT_EQ(a, 7);
}

// The ground points of a scan against an independent computation: the
// satellite from python3-sgp4 (WGS-72, the model's constants), turned into
// earth-fixed axes with its own sidereal time; the nadir is the geodetic
// sub-satellite point, and a pixel at scan angle a lies where the ray from
// the satellite, turned from the nadir by a to the left of the orbital
// motion, meets the WGS-72 ellipsoid. Input: one line "milliseconds angle..."
// per image line; output: per image line, latitude and longitude of the
// nadir, then of each angle.
constexpr const char* kScanReference = R"(
import math, sys
from sgp4.api import Satrec, WGS72, jday
from sgp4.propagation import gstime
A = 6378.135
F = 1.0 / 298.26
E2 = F * (2.0 - F)
B = A * (1.0 - F)
sat = Satrec.twoline2rv(LINE1, LINE2, WGS72)

def geodetic(p):
    r = math.hypot(p[0], p[1])
    lat = math.atan2(p[2], r)
    for _ in range(20):
        s = math.sin(lat)
        n = A / math.sqrt(1.0 - E2 * s * s)
        lat = math.atan2(p[2] + n * E2 * s, r)
    return math.degrees(lat), math.degrees(math.atan2(p[1], p[0]))

def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]

def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]

for line in CASES:
    ms, angles = line[0], line[1:]
    jd, fr = jday(2024, 1, 1, 0, 0, 0)
    fr += ms / 86400000.0
    error, r, v = sat.sgp4(jd, fr)
    theta = gstime(jd + fr)
    c, s = math.cos(theta), math.sin(theta)
    turn = lambda p: [p[0] * c + p[1] * s, -p[0] * s + p[1] * c, p[2]]
    position, velocity = turn(r), turn(v)
    lat, lon = geodetic(position)
    out = [lat, lon]
    la, lo = math.radians(lat), math.radians(lon)
    up = [math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la)]
    left = unit(cross(up, velocity))
    for angle in angles:
        a = math.radians(angle)
        d = [-math.cos(a) * u + math.sin(a) * l for u, l in zip(up, left)]
        w = [1.0 / A, 1.0 / A, 1.0 / B]
        dd = sum((d[i] * w[i]) ** 2 for i in range(3))
        pd = sum(position[i] * d[i] * w[i] * w[i] for i in range(3))
        pp = sum((position[i] * w[i]) ** 2 for i in range(3))
        rho = (-pd - math.sqrt(pd * pd - dd * (pp - 1.0))) / dd
        out += geodetic([position[i] + rho * d[i] for i in range(3)])
    print(' '.join('%.9f' % x for x in out))
)";

// Great-circle distance in km, near enough for differences of a few km.
double DistanceKm(double lat1, double lon1, double lat2, double lon2) {
  const double r = M_PI / 180.0;
  const double h = std::pow(std::sin((lat2 - lat1) * r / 2), 2) +
                   std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lon2 - lon1) * r / 2), 2);
  return 2.0 * 6371.0 * std::asin(std::sqrt(h));
}

// Every image line's nadir pixel lies on the satellite's geodetic
// sub-satellite point of that line's time, and the swath edges where the
// scan angle puts them, in both hemispheres, ascending and descending, with
// lines in forward and in reverse time order, and over a pole's turn.
TEST(SGP4Navigation, ImageTrackLiesUnderTheSatelliteAtEachLinesTime) {
  if (!python_reference::HaveModule("sgp4.api")) GTEST_SKIP() << "python3-sgp4 is not installed";
  const struct {
    const char* what;
    double latitude;
    bool northward;
    int flags;
  } passes[] = {
      {"north, ascending, lines forward", 44.0, true, 1},
      {"north, descending, lines reversed", 60.0, false, 0},
      {"equator, ascending, lines reversed", -10.0, true, 0},
      {"south, descending, lines forward", -25.0, false, 1},
      {"south, ascending, lines forward", -70.0, true, 1},
      {"over the north pole's turn", 74.0, true, 1},
      {"over the south pole's turn", -74.0, false, 0},
  };
  const int kLines = 2400, kSampled[] = {1, 400, 1200, 2000, 2399};
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.what);
    PassSource source(kLines, pass.flags);
    source.m_start = Crossing(pass.latitude, pass.northward);
    ASSERT_GT(source.m_start, 0.0);
    CSGP4Navigation n;
    ASSERT_TRUE(n.Initialise(&source, nullptr));
    const int half = n.track.pixels / 2;
    const double swath = n.request.swath;
    // Column c scans at angle swath x offset / half to the left of the
    // motion, the offset counted from the nadir column.
    const int nadir = pass.flags & 1 ? half : half - 1;
    const int columns[] = {0, 512, n.GetRawWidth() - 1};
    std::ostringstream program;
    program.precision(17);
    program << "LINE1 = '" << kLine1 << "'\nLINE2 = '" << kLine2 << "'\nCASES = [\n";
    for (int line : kSampled) {
      program << "  [" << static_cast<std::int32_t>(source.m_start + line * (1000.0 / source.m_elements.lineRate));
      for (int c : columns) program << ", " << swath * (nadir - c) / half;
      program << "],\n";
    }
    program << "]\n" << kScanReference;
    const auto reference = python_reference::Run(program.str());
    ASSERT_EQ(reference.size(), std::size(kSampled));
    for (std::size_t i = 0; i < std::size(kSampled); ++i) {
      std::istringstream fields(reference[i]);
      double lat, lon;
      ASSERT_TRUE(fields >> lat >> lon) << reference[i];
      double ourLat, ourLon;
      ASSERT_TRUE(n.ImageToLatLon(nadir, kSampled[i], &ourLat, &ourLon));
      EXPECT_LT(DistanceKm(ourLat, ourLon, lat, lon), 1.0)
          << "nadir of line " << kSampled[i] << " at " << lat << " " << lon << ", ours " << ourLat << " " << ourLon;
      for (int c : columns) {
        ASSERT_TRUE(fields >> lat >> lon) << reference[i];
        ASSERT_TRUE(n.ImageToLatLon(c, kSampled[i], &ourLat, &ourLon));
        EXPECT_LT(DistanceKm(ourLat, ourLon, lat, lon), 2.0)
            << "column " << c << " of line " << kSampled[i] << " at " << lat << " " << lon << ", ours " << ourLat
            << " " << ourLon;
      }
    }
    // Earth to image is the exact inverse, to half a pixel, across the
    // swath (up to the four columns at each edge that it refuses).
    for (int line = 3; line < kLines - 3; line += 397)
      for (int c : {5, 300, nadir - 1, nadir, nadir + 1, 1500, n.GetRawWidth() - 6}) {
        double lat, lon, column, back;
        ASSERT_TRUE(n.ImageToLatLon(c, line, &lat, &lon));
        ASSERT_TRUE(n.LatLonToImage(lat, lon, &column, &back)) << c << " " << line;
        EXPECT_NEAR(column, c, 0.5) << c << " " << line;
        EXPECT_NEAR(back, line, 0.5) << c << " " << line;
      }
  }
}

TEST(SGP4Navigation, EarthToImageAndBack) {
  CSGP4Navigation n = Pass();
  int checked = 0;
  for (int line = 200; line < 2300; line += 300)
    for (int column = 200; column < 1900; column += 300) {
      double lat, lon;
      ASSERT_TRUE(n.ImageToLatLon(column, line, &lat, &lon));
      double c = 0, l = 0;
      ASSERT_TRUE(n.LatLonToImage(lat, lon, &c, &l)) << column << " " << line;
      EXPECT_NEAR(c, column, 3.0) << column << " " << line;
      EXPECT_NEAR(l, line, 3.0) << column << " " << line;
      ++checked;
    }
  EXPECT_GT(checked, 30);
  double c = 7, l = 8;
  EXPECT_FALSE(n.LatLonToImage(-45.0, 120.0, &c, &l));  // the other side of the earth
  EXPECT_EQ(c, 7);
  double lat, lon;
  ASSERT_TRUE(n.ImageToLatLon(1024, 1200, &lat, &lon));
  EXPECT_FALSE(n.LatLonToImage(lat, lon + 25.0, &c, &l));  // beyond the swath
}

TEST(SGP4Navigation, RefusesSourcesItCannotNavigate) {
  CSGP4Navigation n;
  EXPECT_FALSE(n.Initialise(nullptr, nullptr));
  struct Other : IReceivedImage {
    int GetBandType() const override { return 0; }
    int GetBitsPerPixel() const override { return 8; }
    bool IsThermalChannel() const override { return false; }
  } other;
  EXPECT_FALSE(n.Initialise(&other, nullptr));
  PassSource deep;
  deep.m_elements.meanMotion = 1.0027;  // geostationary
  EXPECT_FALSE(n.Initialise(&deep, nullptr));
  PassSource noRate;
  noRate.m_elements.lineRate = 0;
  EXPECT_FALSE(n.Initialise(&noRate, nullptr));
  PassSource longPass(12000);
  longPass.m_start = PassStart();
  ASSERT_TRUE(n.Initialise(&longPass, nullptr));
  EXPECT_EQ(n.GetRawHeight(), kMaxTrackLines);
}

TEST(SGP4Navigation, ArchiveCountsAndOlderSchemas) {
  CSGP4Navigation n = Pass(600);
  CArchive out;
  n.Serialize(out);
  CArchive in(out.Buffer());
  auto loaded = CNavigation::Load(in);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(in.Remaining(), 0u);
  double lat1, lon1, lat2, lon2;
  ASSERT_TRUE(n.ImageToLatLon(500, 300, &lat1, &lon1));
  ASSERT_TRUE(loaded->ImageToLatLon(500, 300, &lat2, &lon2));
  EXPECT_EQ(lat1, lat2);
  EXPECT_EQ(lon1, lon2);
  double c1, l1, c2, l2;
  ASSERT_TRUE(n.LatLonToImage(lat1, lon1, &c1, &l1));
  ASSERT_TRUE(loaded->LatLonToImage(lat1, lon1, &c2, &l2));
  EXPECT_EQ(c1, c2);
  auto* polar = dynamic_cast<CSGP4Navigation*>(loaded.get());
  EXPECT_STREQ(polar->station.latitude, "52.0000");
  EXPECT_EQ(polar->request.meanMotion, n.request.meanMotion);

  // A position table of 11000 entries: the first 10920 are kept, the rest
  // read and dropped; schema 2 has no line rate.
  const std::vector<std::uint8_t>& bytes = out.Buffer();
  const std::size_t base = 56, afterHeader = base + 4 + 8 + 8;
  std::vector<std::uint8_t> longer(bytes.begin(), bytes.begin() + afterHeader);
  Append<std::int32_t>(longer, 11000);
  longer.insert(longer.end(), bytes.begin() + afterHeader + 4, bytes.begin() + afterHeader + 4 + 10920 * 24);
  for (int i = 0; i < 80 * 3; ++i) Append<double>(longer, 1e9);
  longer.insert(longer.end(), bytes.begin() + afterHeader + 4 + 10920 * 24, bytes.end() - 4);
  longer[base] = 2;  // schema 2: no line rate at the end
  CArchive old(longer);
  auto older = CNavigation::Load(old);
  ASSERT_TRUE(older);
  EXPECT_EQ(old.Remaining(), 0u);
  auto* olderPolar = dynamic_cast<CSGP4Navigation*>(older.get());
  EXPECT_EQ(olderPolar->lineRate, 6);
  EXPECT_EQ(olderPolar->track.positions[100], n.track.positions[100]);
  ASSERT_TRUE(older->ImageToLatLon(500, 300, &lat2, &lon2));
  EXPECT_EQ(lat1, lat2);

  CSGP4Navigation copy;
  copy = n;
  ASSERT_TRUE(copy.ImageToLatLon(500, 300, &lat2, &lon2));
  EXPECT_EQ(lat1, lat2);
  copy.Reset();
  EXPECT_EQ(copy.GetRawWidth(), 0);
  EXPECT_EQ(copy.lineRate, 6);
  EXPECT_FALSE(copy.ImageToLatLon(500, 300, &lat2, &lon2));
}

TEST(PredSGP4, LineTimesAreClampedToTheTable) {
  CPredSGP4 engine;
  engine.SetLineTime(20000, 111);
  engine.SetLineTime(-5, 222);
  EXPECT_EQ(engine.GetLineTime(kMaxTrackLines - 1), 111);
  EXPECT_EQ(engine.GetLineTime(0), 222);
  engine.ClearLineTimes();
  EXPECT_EQ(engine.GetLineTime(0), 0);
}

using SwathRegistry = RegistryFixture;

TEST_F(SwathRegistry, TheTrackingProgramsSwathIsReadOnlyWhenAskedFor) {
  const std::string key = "Software\\Brenlow\\KorratState\\General";
  EXPECT_EQ(CPredSGP4::GetSwathWidth(55.4, 2, 0), 55.4);
  std::vector<std::uint8_t> data;
  EXPECT_EQ(Value(key, "SwatheHRPT", &data), static_cast<DWORD>(REG_NONE));  // not touched
  EXPECT_EQ(CPredSGP4::GetSwathWidth(55.4, 2, 1), 55.4);  // defaults written, not used
  ASSERT_EQ(Value(key, "SwatheHRPT", &data), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0xf4, 0x4e, 0x08, 0x00}));  // 544500
  const DWORD one = 1;
  Set(key, "UseSwatheHRPT", REG_DWORD, &one, 4);
  EXPECT_NEAR(CPredSGP4::GetSwathWidth(55.4, 2, 1), 54.45, 1e-9);
  Set(key, "UseSwatheAPT", REG_DWORD, &one, 4);
  EXPECT_NEAR(CPredSGP4::GetSwathWidth(55.4, 1, 1), 56.5, 1e-9);
  const DWORD none = 0xFFFFFFFFu;
  Set(key, "SwatheAPT", REG_DWORD, &none, 4);
  EXPECT_EQ(CPredSGP4::GetSwathWidth(55.4, 1, 1), 55.4);
}

}  // namespace
