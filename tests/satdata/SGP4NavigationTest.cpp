#include "satdata/SGP4Navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"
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

// The start of a pass over Europe: the first moment of 2024-01-01
// at which the satellite crosses 45 degrees north within 25 degrees of
// the zero meridian.
double PassStart() {
  CSatelliteElements e;
  e.ReadTwoLineElements(kLine1, kLine2);
  TOrbitRequest r;
  e.GetSGP4Elements(&r);
  CPredSGP4 engine;
  engine.Initialise(r);
  const double day = (CPredSGP4::JulianDayNumber(2024, 1, 1) - 0.5) * 1440.0;
  for (double minute = 0; minute < 1440; minute += 0.25) {
    Sgp4State s;
    engine.Propagate(day + minute - engine.EpochMinutes(), &s);
    double lat, lon;
    CPredSGP4::SubSatellitePoint(s.position, day + minute, &lat, &lon, nullptr);
    if (std::fabs(lat - 45.0) < 1.0 && std::fabs(lon) < 25.0) return minute * 60000.0;
  }
  return 0.0;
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
