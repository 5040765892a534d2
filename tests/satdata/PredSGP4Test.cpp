/*
 * Checks the orbit code in stages, from two text lines to points on the ground.
 * ReadTwoLineElements parses the lines, GetSGP4Elements turns them into a request in radians and
 * minutes, Initialise accepts or refuses that request, and Propagate then gives position and
 * velocity for a time in minutes from the epoch. Parsing, refusals and calendar sums are held to
 * fixed numbers. Propagation and geometry are held to Python programs that the tests write and run
 * with the same element lines, and those tests are skipped when the modules they need cannot be
 * imported.
 */
#include "satdata/PredSGP4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/satdata/PythonReference.h"

namespace {

constexpr const char* kVerificationFile = "/usr/lib/python3/dist-packages/sgp4/SGP4-VER.TLE";

bool HavePyorbital() { return python_reference::HaveModule("pyorbital.orbital"); }

// Both are needed: Python uses the module, while NearEarthCases reads the element file directly in
// this process.
bool HavePythonSgp4() { return python_reference::HaveModule("sgp4.api") && std::ifstream(kVerificationFile).good(); }

std::vector<std::string> RunPython(const std::string& program) { return python_reference::Run(program); }

struct ElementSet {
  std::string line1, line2;
  double start, stop, step;  // the span the set is verified over, minutes
};

// The near-earth cases of the published verification set (periods below
// 225 minutes), by catalogue number.
std::map<int, ElementSet> NearEarthCases() {
  std::ifstream file(kVerificationFile);
  std::map<int, ElementSet> cases;
  std::string line, first;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("1 ", 0) == 0) first = line;
    // A second line counts only straight after a stored first line. Clearing `first` below keeps a
    // later stray second line from being paired with an old one.
    if (line.rfind("2 ", 0) == 0 && !first.empty()) {
      CSatelliteElements e;
      double start = 0, stop = 0, step = 0;
      // The elements fill the first 69 columns and the verified span follows them. Mean motion is
      // in revolutions per day, so 1440 / 16.058 gives a period of about 89.7 minutes, well under
      // the limit. A step of zero must be dropped here, because the Python loop that adds it to
      // the time would never end.
      if (e.ReadTwoLineElements(first, line.substr(0, 69)) && 1440.0 / e.meanMotion < 225.0 &&
          std::sscanf(line.c_str() + 69, "%lf %lf %lf", &start, &stop, &step) == 3 && step > 0)
        cases[e.catalogueNumber] = {first, line.substr(0, 69), start, stop, step};
      first.clear();
    }
  }
  return cases;
}

TEST(SatelliteElements, ReadsTwoLineElementsAndFillsTheRequest) {
  CSatelliteElements e;
  ASSERT_TRUE(e.ReadTwoLineElements("1 88888U          80275.98708465  .00073094  13844-3  66816-4 0    8",
                                    "2 88888  72.8435 115.9689 0086731  52.6988 110.5714 16.05824518  105"));
  EXPECT_EQ(e.catalogueNumber, 88888);
  EXPECT_DOUBLE_EQ(e.epoch, 80275.98708465);
  EXPECT_DOUBLE_EQ(e.meanMotionDerivative, 0.00073094);
  // The field 13844-3 has an implied leading decimal point and a power of ten: 0.13844 times
  // 10^-3. The eccentricity 0086731 has the implied point too, but no exponent.
  EXPECT_NEAR(e.secondTerm, 0.13844e-3, 1e-12);
  EXPECT_NEAR(e.dragTerm, 0.66816e-4, 1e-12);
  EXPECT_DOUBLE_EQ(e.inclination, 72.8435);
  EXPECT_NEAR(e.eccentricity, 0.0086731, 1e-12);
  EXPECT_DOUBLE_EQ(e.meanMotion, 16.05824518);
  TOrbitRequest r;
  ASSERT_TRUE(e.GetSGP4Elements(&r));
  EXPECT_EQ(r.newElements, 1);
  EXPECT_EQ(r.timeWindow[1], 1439);
  // The request holds angles in radians and time in minutes. The factor 0.00436332 is 2 pi / 1440,
  // so 16.058 revolutions per day become about 0.0701 radians per minute; the derivative's factor
  // is 2 pi / 1440^2.
  EXPECT_DOUBLE_EQ(r.inclination, 72.8435 / 57.29577951308232);
  EXPECT_DOUBLE_EQ(r.meanMotion, 16.05824518 * 0.004363323129985824);
  EXPECT_DOUBLE_EQ(r.meanMotionDerivative, 0.00073094 * 3.0300855069346e-6);
  EXPECT_DOUBLE_EQ(r.secondTerm, e.secondTerm / 0.004363323129985824);
  // The two lines carry no line rate, so this value does not come from the parsed text.
  EXPECT_EQ(r.lineRate, 6);
  EXPECT_FALSE(e.GetSGP4Elements(nullptr));

  // Not element sets: the record is left as it was.
  const struct {
    const char* what;
    const char* line1;
    const char* line2;
  } bad[] = {
      {"swapped lines", "2 88888  72.8435 115.9689 0086731  52.6988 110.5714 16.05824518  105",
       "1 88888U          80275.98708465  .00073094  13844-3  66816-4 0    8"},
      {"short line", "1 88888U          80275.98708465", "2 88888  72.8435 115.9689 0086731  52.6988 110.5714 16.05824518  105"},
      {"letters for a number", "1 88888U          80275.98708465  .00073094  13844-3  66816-4 0    8",
       "2 88888  72.8435 115.9689 0086731  52.6988 110.5714 16.0582451x  105"},
      {"not a finite number", "1 88888U          80275.98708465  .00073094  13844-3  66816-4 0    8",
       "2 88888  72.8435 115.9689 0086731  52.6988 110.5714         nan  105"},
      {"epoch past two-digit years", "1 88888U          8.02759870e+05  .00073094  13844-3  66816-4 0    8",
       "2 88888  72.8435 115.9689 0086731  52.6988 110.5714 16.05824518  105"},
      {"negative epoch", "1 88888U          -80275.9870846  .00073094  13844-3  66816-4 0    8",
       "2 88888  72.8435 115.9689 0086731  52.6988 110.5714 16.05824518  105"},
      {"catalogue number too large", "1 9e+99U          80275.98708465  .00073094  13844-3  66816-4 0    8",
       "2 88888  72.8435 115.9689 0086731  52.6988 110.5714 16.05824518  105"},
  };
  for (const auto& b : bad) {
    // Each bad pair is read into a fresh copy of the good record, so `e` stays the baseline and
    // one failure cannot affect the next case.
    CSatelliteElements kept = e;
    EXPECT_FALSE(kept.ReadTwoLineElements(b.line1, b.line2)) << b.what;
    EXPECT_EQ(kept.meanMotion, e.meanMotion) << b.what;
  }
}

// The model has no deep-space terms: such orbits and invalid elements are
// refused rather than propagated wrongly.
TEST(SatelliteElements, RefusesWhatTheNearEarthModelCannotPropagate) {
  const struct {
    const char* what;
    double eccentricity, meanMotion;
    int lineRate;
    bool accepted;
  } cases[] = {
      {"NOAA orbit", 0.0014, 14.26, 6, true},
      {"circular", 0.0, 14.26, 6, true},
      {"period just below 225 minutes", 0.01, 1440.0 / 224.9, 6, true},
      {"period of 225 minutes", 0.01, 1440.0 / 225.0, 6, false},
      {"geostationary", 0.0002, 1.0027, 6, false},
      {"eccentricity 1", 1.0, 14.0, 6, false},
      {"negative eccentricity", -0.001, 14.0, 6, false},
      {"no mean motion", 0.001, 0.0, 6, false},
      {"negative mean motion", 0.001, -14.0, 6, false},
      {"no line rate", 0.001, 14.26, 0, false},
      {"not a number", NAN, 14.26, 6, false},
  };
  for (const auto& c : cases) {
    CSatelliteElements e;
    e.eccentricity = c.eccentricity;
    e.meanMotion = c.meanMotion;
    e.lineRate = c.lineRate;
    e.epoch = 24001.5;
    TOrbitRequest r;
    EXPECT_EQ(e.GetSGP4Elements(&r), c.accepted) << c.what;
    // The request is filled by hand because GetSGP4Elements may have refused the record. That way
    // the engine's own checks are tested apart from the converter's.
    r.eccentricity = c.eccentricity;
    r.meanMotion = c.meanMotion * 0.004363323129985824;
    CPredSGP4 engine;
    // A missing line rate stops only the conversion; the engine can propagate such an orbit. The
    // limit itself is excluded: 1440 / 225 = 6.4 revolutions per day is refused, while a period of
    // 224.9 minutes passes.
    EXPECT_EQ(engine.Initialise(r), c.accepted || c.lineRate == 0) << c.what;
  }
}

TEST(PredSGP4, EpochsAndCalendar) {
  const struct {
    double epoch;
    double julianDay;
  } cases[] = {{99001.5, 2451180.0}, {1.5, 2451545.0}, {57001.0, 2435839.5}, {56366.0, 2472363.5},
               {24001.0, 2460310.5}, {80275.98708465, 2444514.48708465}};
  // An epoch is a two-digit year followed by the day of the year, with 1 January as day 1. So 1.5
  // is noon on 1 January 2000, and the century turns between 56 (2056) and 57 (1957). The
  // tolerance of 1e-5 minutes is 0.6 milliseconds.
  for (const auto& c : cases) EXPECT_NEAR(CPredSGP4::EpochToMinutes(c.epoch), c.julianDay * 1440.0, 1e-5) << c.epoch;
  // The whole number belongs to noon of the date, so midnight is half a day less. From 1 January
  // to 1 March 2000 it grows by 60: 31 days and then 29.
  EXPECT_EQ(CPredSGP4::JulianDayNumber(2000, 1, 1), 2451545);
  EXPECT_EQ(CPredSGP4::JulianDayNumber(2000, 3, 1), 2451605);  // 2000 is a leap year
  EXPECT_EQ(CPredSGP4::JulianDayNumber(1900, 3, 1), 2415080);  // 1900 is not
  EXPECT_EQ(CPredSGP4::JulianDayNumber(2024, 12, 31), 2460676);
  // At J2000.0 the sidereal angle is 280.46 degrees.
  EXPECT_NEAR(CPredSGP4::SiderealAngle(2451545.0 * 1440.0) * 57.29577951308232, 280.46, 0.01);
}

// Positions and velocities of every near-earth case of the published
// verification set against python3-sgp4's implementation, over each case's
// own verified time span. The two differ in details of the model (the
// reference carries later corrections), which stays below ten metres.
TEST(PredSGP4, AgreesWithTheVerificationSetForNearEarthOrbits) {
  if (!HavePythonSgp4()) GTEST_SKIP() << "python3-sgp4 is not installed";
  const auto cases = NearEarthCases();
  // A fixed count makes the test fail if the parser drops cases, instead of passing with fewer
  // comparisons.
  ASSERT_EQ(cases.size(), 9u);
  std::ostringstream program;
  // The reference must use the WGS72 constants, since other gravity constants would shift the
  // positions by themselves.
  program << "from sgp4.api import Satrec, WGS72\n"
             "import sys\n"
             "cases = [\n";
  for (const auto& [number, set] : cases)
    program << "  (" << number << ", '" << set.line1 << "', '" << set.line2 << "', " << set.start << ", " << set.stop
            << ", " << set.step << "),\n";
  // Times the reference itself reports as an error are not printed, so they never reach the
  // comparison.
  program << "]\n"
             "for number, l1, l2, start, stop, step in cases:\n"
             "  s = Satrec.twoline2rv(l1, l2, WGS72)\n"
             "  t = start\n"
             "  while t <= stop:\n"
             "    e, r, v = s.sgp4_tsince(t)\n"
             "    if e == 0:\n"
             "      print(number, t, *r, *v)\n"
             "    t += step\n";
  const auto lines = RunPython(program.str());
  ASSERT_GT(lines.size(), cases.size() * 5);
  double worst = 0.0;
  int compared = 0;
  for (const auto& line : lines) {
    int number = 0;
    double t, r[3], v[3];
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf", &number, &t, &r[0], &r[1], &r[2], &v[0], &v[1],
                    &v[2]) != 8)
      continue;
    // The engine is built anew for each output line, so no result can depend on an earlier
    // propagation.
    CSatelliteElements e;
    ASSERT_TRUE(e.ReadTwoLineElements(cases.at(number).line1, cases.at(number).line2));
    TOrbitRequest request;
    ASSERT_TRUE(e.GetSGP4Elements(&request));
    CPredSGP4 engine;
    ASSERT_TRUE(engine.Initialise(request));
    Sgp4State state;
    if (!engine.Propagate(t, &state)) continue;  // decayed here, where the reference still answers
    // Positions are in kilometres and velocities in kilometres per second, so the limits below are
    // 10 metres and 1 centimetre per second.
    const double d = std::hypot(state.position[0] - r[0], state.position[1] - r[1], state.position[2] - r[2]);
    const double dv = std::hypot(state.velocity[0] - v[0], state.velocity[1] - v[1], state.velocity[2] - v[2]);
    worst = std::max(worst, d);
    EXPECT_LT(d, 0.01) << number << " at " << t << " minutes";
    EXPECT_LT(dv, 1e-5) << number << " at " << t << " minutes";
    ++compared;
  }
  // Guards against an engine that reports decay too readily: skipped times do not fail by
  // themselves, but they lower this count.
  EXPECT_GT(compared, 80);
  RecordProperty("worst_position_difference_m", static_cast<int>(worst * 1000.0));
}

// Sub-satellite points and the view from a station over a day of a NOAA
// orbit against pyorbital, whose propagator, sidereal time and geodesy are
// its own. pyorbital takes WGS-84's ellipsoid where we keep SGP4's WGS-72,
// and its sidereal time from another series: together they stay below
// 0.001 degree in latitude and longitude, 0.1 km in height, and 0.005
// degree in azimuth and elevation while the satellite is above the horizon
// (about 0.00002 and 0.00015 degree were seen).
TEST(PredSGP4, SubSatellitePointsAndLookAnglesAgreeWithPyorbital) {
  if (!HavePyorbital()) GTEST_SKIP() << "python3-pyorbital is not installed";
  const std::string line1 = "1 33591U 09005A   24001.50000000  .00000120  00000-0  89000-4 0  9991";
  const std::string line2 = "2 33591  99.1350  90.0000 0014000 120.0000 240.1000 14.12500000770001";
  // Degrees and kilometres, with east longitude positive, so the station lies 1.5 degrees west.
  // Both sides get the same values.
  const double stationLatitude = 52.0, stationLongitude = -1.5, stationHeight = 0.1;
  std::ostringstream program;
  // Steps of 7 minutes from 0 to 1435 give 206 samples. The reference prints longitude before
  // latitude, the reverse of SubSatellitePoint's arguments.
  program << "from datetime import datetime, timedelta\n"
             "from pyorbital.orbital import Orbital\n"
             "o = Orbital('NOAA 19', line1='"
          << line1 << "', line2='" << line2
          << "')\n"
             "for minute in range(0, 1440, 7):\n"
             "  t = datetime(2024, 1, 1) + timedelta(minutes=minute)\n"
             "  lon, lat, alt = o.get_lonlatalt(t)\n"
             "  az, el = o.get_observer_look(t, "
          << stationLongitude << ", " << stationLatitude << ", " << stationHeight
          << ")\n"
             "  print(minute, float(lon), float(lat), float(alt), float(az), float(el))\n";
  const auto lines = RunPython(program.str());
  ASSERT_GT(lines.size(), 200u);
  CSatelliteElements e;
  ASSERT_TRUE(e.ReadTwoLineElements(line1, line2));
  TOrbitRequest request;
  ASSERT_TRUE(e.GetSGP4Elements(&request));
  CPredSGP4 engine;
  ASSERT_TRUE(engine.Initialise(request));
  // Midnight at the start of the day, in Julian minutes: (2460311 - 0.5) * 1440.
  const double day = (CPredSGP4::JulianDayNumber(2024, 1, 1) - 0.5) * 1440.0;
  double worstPoint = 0.0, worstLook = 0.0;
  int visible = 0;
  for (const auto& line : lines) {
    int minute = 0;
    double lon, lat, alt, az, el;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf", &minute, &lon, &lat, &alt, &az, &el), 6) << line;
    Sgp4State state;
    // Propagate wants minutes from the epoch, whereas the geometry calls below want absolute
    // Julian minutes. The epoch is noon, so minute 0 is propagated backwards by 720 minutes.
    ASSERT_TRUE(engine.Propagate(day + minute - engine.EpochMinutes(), &state));
    double ourLat, ourLon, ourHeight, ourAz, ourEl, range;
    CPredSGP4::SubSatellitePoint(state.position, day + minute, &ourLat, &ourLon, &ourHeight);
    CPredSGP4::LookAngles(state.position, day + minute, stationLatitude, stationLongitude, stationHeight, &ourAz,
                          &ourEl, &range);
    // Wraps the difference across the date line: 179.9999 against -179.9999 gives 359.9998, which
    // becomes -0.0002.
    const double dLon = std::remainder(ourLon - lon, 360.0);
    EXPECT_NEAR(ourLat, lat, 0.001) << minute;
    EXPECT_NEAR(dLon, 0.0, 0.001) << minute;
    EXPECT_NEAR(ourHeight, alt, 0.1) << minute;
    worstPoint = std::max({worstPoint, std::fabs(ourLat - lat), std::fabs(dLon)});
    EXPECT_NEAR(ourEl, el, 0.005) << minute;
    // Elevation is compared for every sample, but azimuth only above the horizon. Azimuth needs
    // the same wrapping, because 359.999 and 0.001 are neighbours at north.
    if (el > 0.0) {
      ++visible;
      const double dAz = std::remainder(ourAz - az, 360.0);
      EXPECT_NEAR(dAz, 0.0, 0.005) << minute;
      worstLook = std::max({worstLook, std::fabs(dAz), std::fabs(ourEl - el)});
    }
  }
  // Without a minimum, a day with no sample above the horizon would pass with no azimuth compared.
  EXPECT_GT(visible, 5);
  // Degrees times a million, cut to a whole number: 0.00002 degree is recorded as 20.
  RecordProperty("worst_subsatellite_difference_microdeg", static_cast<int>(worstPoint * 1e6));
  RecordProperty("worst_look_angle_difference_microdeg", static_cast<int>(worstLook * 1e6));
}

}  // namespace
