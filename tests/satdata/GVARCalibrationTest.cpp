/*
 * Checks how GVAR counts become percent albedo or brightness temperature in Celsius. The order of
 * the set-up calls matters: SetSpacecraft comes first because SetChannel picks the detector from
 * the spacecraft number, and SetDefaultCoefficients then loads the row for that pair. CountToValue
 * forms (count - B) / M and, for infrared, carries this radiance on to a temperature; Calibrate
 * adds the choice of unit and turns the marker kNoValue into a false return. Further tests cover
 * the built-in tables, archive records, copies, the lookup table and the registry.
 */
#include "satdata/GVARCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <array>
#include <vector>

#include "station/RegistryHelpers.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/RegistryFixture.h"
#include "tests/satdata/RecordBytes.h"

namespace {

CGVARCalibration Channel(int spacecraft, int channel) {
  CGVARCalibration calibration;
  // EXPECT is used because the fatal ASSERT forms do not compile in a function that returns a
  // value; a failed step is reported and the object is returned all the same.
  EXPECT_TRUE(calibration.SetSpacecraft(spacecraft));
  EXPECT_TRUE(calibration.SetChannel(channel));
  EXPECT_TRUE(calibration.SetDefaultCoefficients());
  return calibration;
}

std::vector<std::uint8_t> Record(CCalibration& calibration) {
  // Comparing these bytes covers the stored base and table parts too, so a test need not name each
  // field to show that nothing changed.
  CArchive out;
  calibration.Serialize(out);
  return out.Buffer();
}

TEST(GVARCalibration, WorkedExamples) {
  CGVARCalibration goes8 = Channel(8, 4);
  EXPECT_EQ(goes8.GetDetector(), 6);
  // The first half of the conversion on its own: (500 - 15.6854) / 5.2285 = 92.6297, the radiance
  // that the next check turns into 14.9766 degrees.
  EXPECT_NEAR((500 - goes8.GetB()) / goes8.GetM(), 92.6297, 1e-4);
  EXPECT_NEAR(goes8.CountToValue(500), 14.9766, 5e-4);
  EXPECT_NEAR(goes8.CountToTemperature(500), 14.9766, 5e-4);
  EXPECT_EQ(goes8.CountToValue(15), CGVARCalibration::kNoValue);  // below B = 15.6854

  CGVARCalibration goes15 = Channel(15, 5);
  EXPECT_EQ(goes15.GetDetector(), 10);
  EXPECT_NEAR(goes15.CountToValue(200), -58.11, 5e-3);

  CGVARCalibration visible = Channel(10, 1);
  // With M = 1 and B = 0 the count is scaled to percent of 1024: 512 gives exactly 50, and 1022
  // gives 99.805, within the tolerance of 99.8.
  EXPECT_DOUBLE_EQ(visible.CountToValue(512), 50.0);
  EXPECT_NEAR(visible.CountToValue(1022), 99.8, 0.01);
}

// The brightness temperature from the CODATA 2018 radiation constants.
double CodataCelsius(const CGVARCalibration& c, int count) {
  constexpr double h = 6.62607015e-34, speed = 299792458.0, k = 1.380649e-23;
  // The factor 1e11 comes from units: 1e6 for the cube of a wavenumber in 1/cm, 100 for radiance
  // per 1/cm and 1000 for milliwatts.
  const double c1 = 2.0 * h * speed * speed * 1e11;  // mW / (m^2 sr cm^-4)
  const double c2 = h * speed / k * 100.0;            // cm K
  const double v = c.GetV();
  const double radiance = (count - c.GetB()) / c.GetM();
  // Planck's law solved for temperature. The logarithm needs a positive radiance, which is why
  // counts at which the class gives its marker are passed over before this is called.
  const double effective = c2 * v / std::log(1.0 + c1 * v * v * v / radiance);
  // The quadratic corrects the effective temperature in kelvin, so the step to Celsius has to come
  // last.
  return c.GetAlpha() + c.GetBeta() * effective + c.GetGamma() * effective * effective - 273.15;
}

TEST(GVARCalibration, PlanckConversionAgreesWithCodataConstants) {
  int compared = 0;
  for (int spacecraft = 8; spacecraft <= 15; ++spacecraft)
    for (int detector = 1; detector <= 10; ++detector) {
      // Every detector with coefficients, the B detectors too (no channel selects them).
      CGVARCalibration c = Channel(spacecraft, 2);
      // Spacecraft 0 makes the getters use the object's own number, so this loads any detector's
      // row into an object whose channel 2 keeps it on the temperature path.
      c.SetCoefficients(c.GetRadianceScale(0, detector), c.GetRadianceBias(0, detector), c.GetWavenumber(0, detector),
                        c.GetTemperatureAlpha(0, detector), c.GetTemperatureBeta(0, detector),
                        c.GetTemperatureGamma(0, detector));
      // A zero wavenumber marks a combination without temperature coefficients, such as detector
      // 10 on spacecraft 8.
      if (c.GetV() == 0.0) continue;
      for (int count = 40; count <= 1020; count += 70) {
        const double value = c.CountToValue(count);
        // Count 40 lies below the bias of 68.2167 for detectors 1 and 2, so the marker is a proper
        // answer there.
        if (value == CGVARCalibration::kNoValue) continue;
        EXPECT_NEAR(value, CodataCelsius(c, count), 0.01) << spacecraft << " " << detector << " " << count;
        ++compared;
      }
    }
  // Without this floor the test would also pass if the two skips above had left nothing to
  // compare.
  EXPECT_GT(compared, 500);
}

// The built-in tables exactly as published, row by row; every combination
// not listed scales by 1 with bias 0 and has no temperature coefficients.
TEST(GVARCalibration, BuiltInTablesAsPublished) {
  struct ScalingRow {
    int firstSpacecraft, lastSpacecraft;
    std::vector<int> detectors;
    double m, b;
  };
  // Scaling is shared by a range of spacecraft. Detectors 3, 8 and 9 appear for 8 to 11, while 4,
  // 5 and 10 appear for 12 to 15.
  const ScalingRow scaling[] = {
      {8, 11, {0}, 1.0, 0.0},
      {8, 11, {1, 2}, 227.3889, 68.2167},
      {8, 11, {3}, 38.8383, 29.1287},
      {8, 11, {6, 7}, 5.2285, 15.6854},
      {8, 11, {8, 9}, 5.0273, 15.3332},
      {12, 15, {0}, 1.0, 0.0},
      {12, 15, {1, 2}, 227.3889, 68.2167},
      {12, 15, {4, 5}, 38.8383, 29.1287},
      {12, 15, {6, 7}, 5.2285, 15.6854},
      {12, 15, {10}, 5.5297, 16.5892},
  };
  struct CoefficientRow {
    int spacecraft;
    std::vector<int> detectors;
    double v, alpha, beta, gamma;
  };
  // Unlike the scaling, these rows belong to one spacecraft each; detectors listed together share
  // the same numbers.
  const CoefficientRow coefficients[] = {
      {8, {1}, 2556.71, -0.578526, 1.001512, -6.021442e-7},
      {8, {2}, 2558.62, -0.581853, 1.001532, -1.323758e-6},
      {8, {3}, 1481.91, -0.593903, 1.001418, -9.535221e-7},
      {8, {6}, 934.3, -0.322585, 1.001271, -3.005194e-6},
      {8, {7}, 935.38, -0.351889, 1.001293, -3.077855e-6},
      {8, {8}, 837.06, -0.422571, 1.00117, 6.026892e-7},
      {8, {9}, 837.0, -0.466954, 1.001257, 1.761416e-6},
      {9, {1, 2}, 2555.18, -0.579908, 1.000942, -1.882973e-7},
      {9, {3}, 1481.82, -0.493016, 1.001076, -1.010812e-6},
      {9, {6}, 934.59, -0.384798, 1.001293, -2.148433e-6},
      {9, {7}, 934.28, -0.363703, 1.001272, -2.584012e-6},
      {9, {8}, 834.02, -0.302995, 1.000941, -2.245684e-7},
      {9, {9}, 834.09, -0.306838, 1.000948, -6.031501e-7},
      {10, {1, 2}, 2552.9845, -0.60584483, 1.0011017, -4.2038547e-7},
      {10, {3}, 1486.2212, -0.61653805, 1.0014011, -7.3885254e-7},
      {10, {6}, 936.1026, -0.27128884, 1.0009674, -1.4981835e-6},
      {10, {7}, 935.98981, -0.27064036, 1.0009687, -2.1303556e-6},
      {10, {8}, 830.88473, -0.26505411, 1.0009087, -9.5563444e-7},
      {10, {9}, 830.89691, -0.26056452, 1.0008962, -9.3581045e-7},
      {11, {1, 2}, 2562.07, -0.64479, 1.000775, -1.002675e-7},
      {11, {3}, 1481.53, -0.543401, 1.001495, -1.171163e-6},
      {11, {6, 7}, 931.76, -0.306809, 1.001274, -3.656323e-6},
      {11, {8}, 833.67, -0.333216, 1.001, 5.000439e-8},
      {11, {9}, 833.04, -0.31511, 1.000967, 1.233306e-7},
      {12, {1, 2}, 2562.45, -0.650731, 1.00152, -1.173898e-6},
      {12, {4}, 1536.43, -4.764728, 1.01242, -7.754348e-6},
      {12, {5}, 1536.95, -4.775517, 1.012403, -7.6079e-6},
      {12, {6, 7}, 933.21, -0.360331, 1.001306, -2.667092e-6},
      {12, {10}, 751.91, -0.253449, 1.000743, 1.163496e-6},
      {13, {1, 2}, 2561.7421, -1.437204, 1.002562, -5.8203946e-7},
      {13, {4}, 1522.5182, -3.625663, 1.010018, -8.0255086e-6},
      {13, {5}, 1521.6645, -3.607841, 1.01001, -8.0755893e-6},
      {13, {6}, 937.23449, -0.386043, 1.001298, -2.0798856e-6},
      {13, {7}, 937.27498, -0.380113, 1.001285, -2.1027609e-6},
      {13, {10}, 749.83, -0.134801, 1.000482, 4.2873045e-7},
      {14, {1, 2}, 2577.3518, -1.5297091, 1.0025608, -5.8203946e-7},
      {14, {4}, 1519.3488, -3.4647892, 1.0093656, -8.0255086e-6},
      {14, {5}, 1518.561, -3.4390527, 1.0094427, -8.0755893e-6},
      {14, {6}, 933.98541, -0.29201763, 1.0012018, -2.0798856e-6},
      {14, {7}, 934.19579, -0.31824779, 1.0012303, -2.1027609e-6},
      {14, {10}, 752.85, -0.22104, 1.0006596, 4.2873045e-7},
      {15, {1, 2}, 2562.7905, -1.5693377, 1.0025034, -5.8203946e-7},
      {15, {4}, 1521.1988, -3.4706545, 1.0093296, -8.0255086e-6},
      {15, {5}, 1521.5227, -3.4755568, 1.0092838, -8.0755893e-6},
      {15, {6}, 935.89417, -0.36151367, 1.0012715, -2.0798856e-6},
      {15, {7}, 935.78158, -0.35316361, 1.001257, -2.1027609e-6},
      {15, {10}, 753.827, -0.23052, 1.0006825, 4.2873045e-7},
  };
  std::map<std::pair<int, int>, std::array<double, 6>> expected;
  // The neutral row is laid down first for a range wider than the tables, from spacecraft 5 to 18,
  // so lookups outside them are checked as well. Detector -1 is left out, being what GetDetector
  // reports when none is set.
  for (int spacecraft = 5; spacecraft <= 18; ++spacecraft)
    for (int detector = -3; detector <= 12; ++detector)
      if (detector != -1) expected[{spacecraft, detector}] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // Overwrites just the first two values. A detector with scaling but no coefficient row would
  // keep its zero wavenumber from the neutral row.
  for (const ScalingRow& row : scaling)
    for (int spacecraft = row.firstSpacecraft; spacecraft <= row.lastSpacecraft; ++spacecraft)
      for (int detector : row.detectors) {
        expected[{spacecraft, detector}][0] = row.m;
        expected[{spacecraft, detector}][1] = row.b;
      }
  for (const CoefficientRow& row : coefficients)
    for (int detector : row.detectors) {
      auto& e = expected[{row.spacecraft, detector}];
      e[2] = row.v;
      e[3] = row.alpha;
      e[4] = row.beta;
      e[5] = row.gamma;
    }

  // A fresh object is enough, since a lookup that names spacecraft and detector does not depend on
  // the object's own settings.
  const CGVARCalibration tables;
  for (const auto& [key, e] : expected) {
    const auto [spacecraft, detector] = key;
    const std::array<double, 6> got = {
        tables.GetRadianceScale(spacecraft, detector),    tables.GetRadianceBias(spacecraft, detector),
        tables.GetWavenumber(spacecraft, detector),       tables.GetTemperatureAlpha(spacecraft, detector),
        tables.GetTemperatureBeta(spacecraft, detector),  tables.GetTemperatureGamma(spacecraft, detector)};
    // Compared exactly, without a tolerance, so a single digit changed in a table entry shows up.
    EXPECT_EQ(got, e) << "GOES " << spacecraft << " detector " << detector;
  }
  // SetDefaultCoefficients loads the row of the own spacecraft and detector.
  for (int spacecraft = 8; spacecraft <= 15; ++spacecraft)
    for (int channel = 1; channel <= 5; ++channel) {
      CGVARCalibration own = Channel(spacecraft, channel);
      EXPECT_EQ((std::array<double, 6>{own.GetM(), own.GetB(), own.GetV(), own.GetAlpha(), own.GetBeta(),
                                       own.GetGamma()}),
                (expected[{spacecraft, own.GetDetector()}]))
          << "GOES " << spacecraft << " channel " << channel;
    }
}

TEST(GVARCalibration, CountsOutsideOneTo1022AreRefusedForEveryDetector) {
  for (int spacecraft = 8; spacecraft <= 15; ++spacecraft)
    for (int channel = 1; channel <= 5; ++channel) {
      CGVARCalibration c = Channel(spacecraft, channel);
      // 0 and 1023 also fit into ten bits, yet they are refused like the counts far outside.
      for (int count : {-5, 0, 1023, 4096}) EXPECT_EQ(c.CountToValue(count), CGVARCalibration::kNoValue);
    }
  CGVARCalibration unset;
  EXPECT_EQ(unset.CountToValue(500), CGVARCalibration::kNoValue);
}

TEST(GVARCalibration, ChannelSelectsDetectorBandAndSampleDescription) {
  struct Case {
    int spacecraft, channel, detector, band;
    const char* name;
  } cases[] = {
      {8, 1, 0, 0, "Channel 1 VIS"},  {9, 2, 1, 1, "Channel 2A NIR"}, {11, 3, 3, 3, "Channel 3 WV"},
      {10, 4, 6, 1, "Channel 4A IR"}, {8, 5, 8, 1, "Channel 5A IR"},  {12, 3, 4, 3, "Channel 3A WV"},
      {12, 5, 10, 1, "Channel 6 IR"}, {15, 4, 6, 1, "Channel 4A IR"},
  };
  for (const Case& c : cases) {
    CGVARCalibration calibration;
    // Must precede SetChannel: channel 5 means detector 8 on spacecraft 8 but detector 10 on
    // spacecraft 12, where it is named "Channel 6 IR".
    calibration.SetSpacecraft(c.spacecraft);
    ASSERT_TRUE(calibration.SetChannel(c.channel));
    EXPECT_EQ(calibration.GetDetector(), c.detector) << c.spacecraft << "/" << c.channel;
    EXPECT_EQ(calibration.GetBandType(), c.band);
    EXPECT_EQ(calibration.GetName(), c.name);
    // Infrared counts rise with radiance, so cold cloud tops have low counts and need inverting to
    // appear bright. The visible channel needs no such change.
    EXPECT_EQ(calibration.IsCountsInverted(), c.channel != 1);
    EXPECT_EQ(calibration.GetCountScale(), 4);
    EXPECT_EQ(calibration.GetCountOffset(), 0);
    EXPECT_EQ(calibration.GetBitsPerSample(), 10);
    EXPECT_TRUE(calibration.IsInitialised());
    // SetChannel sets this flag by itself; SetDefaultCoefficients is not called in this test.
    EXPECT_TRUE(calibration.IsCalibrated());
  }
}

TEST(GVARCalibration, RefusedChannelChangesNothing) {
  for (auto [spacecraft, channel] : {std::pair{7, 2}, std::pair{16, 2}, std::pair{8, 6}, std::pair{8, 0}}) {
    CGVARCalibration calibration = Channel(8, 4);
    // Spacecraft 7 and 16 are accepted here and refused by SetChannel, which is the call that
    // knows the supported range of 8 to 15.
    ASSERT_TRUE(calibration.SetSpacecraft(spacecraft));
    // Taken after SetSpacecraft, because that call may change the record; what follows must not.
    const auto before = Record(calibration);
    EXPECT_FALSE(calibration.SetChannel(channel));
    EXPECT_EQ(Record(calibration), before);
  }
  CGVARCalibration calibration;
  EXPECT_FALSE(calibration.SetSpacecraft(0));
  EXPECT_FALSE(calibration.SetSpacecraft(-3));
  EXPECT_EQ(calibration.GetSpacecraft(), 0);
  // There is no row to load while spacecraft and detector are unset.
  EXPECT_FALSE(calibration.SetDefaultCoefficients());
  EXPECT_TRUE(calibration.SetSpacecraft(99));  // no upper bound here
}

TEST(GVARCalibration, BuiltInTables) {
  CGVARCalibration c;
  EXPECT_DOUBLE_EQ(c.GetRadianceScale(9, 9), 5.0273);
  EXPECT_DOUBLE_EQ(c.GetRadianceBias(13, 5), 29.1287);
  EXPECT_DOUBLE_EQ(c.GetRadianceScale(13, 3), 1.0);  // the other generation's detector
  // Unknown spacecraft get the neutral scale 1 and not 0, so dividing by it leaves the count as it
  // is.
  EXPECT_DOUBLE_EQ(c.GetRadianceScale(16, 6), 1.0);
  EXPECT_DOUBLE_EQ(c.GetRadianceBias(7, 6), 0.0);
  EXPECT_DOUBLE_EQ(c.GetWavenumber(10, 7), 935.98981);
  EXPECT_DOUBLE_EQ(c.GetTemperatureAlpha(12, 5), -4.775517);
  EXPECT_DOUBLE_EQ(c.GetTemperatureBeta(11, 7), 1.001274);
  EXPECT_DOUBLE_EQ(c.GetWavenumber(8, 0), 0.0);
  EXPECT_DOUBLE_EQ(c.GetWavenumber(12, 8), 0.0);
  // Gamma is common to spacecraft 13, 14 and 15, whereas V, alpha and beta differ between them.
  for (int detector : {1, 2, 4, 5, 6, 7, 10}) {
    EXPECT_DOUBLE_EQ(c.GetTemperatureGamma(14, detector), c.GetTemperatureGamma(13, detector));
    EXPECT_DOUBLE_EQ(c.GetTemperatureGamma(15, detector), c.GetTemperatureGamma(13, detector));
  }
  CGVARCalibration own = Channel(14, 2);
  EXPECT_DOUBLE_EQ(own.GetWavenumber(), 2577.3518);
  // Spacecraft 0 stands for the object's own, here 14, while the detector is taken from the
  // argument and not from channel 2.
  EXPECT_DOUBLE_EQ(own.GetWavenumber(0, 10), 752.85);
}

TEST(GVARCalibration, CalibrateRefusesTheNoValueMarker) {
  CGVARCalibration ir = Channel(8, 4);
  double value = 123.0;
  // Count 15 is below the bias of 15.6854, so CountToValue gives its marker. Calibrate reports
  // this as false and leaves the output alone, as the unchanged 123 shows.
  EXPECT_FALSE(ir.Calibrate(15, &value, 1));
  EXPECT_FALSE(ir.Calibrate(0, &value, 0));
  EXPECT_EQ(value, 123.0);
  ASSERT_TRUE(ir.Calibrate(500, &value, 1));
  // The third argument 1 asks for Fahrenheit: 14.9766 * 1.8 + 32 is about 58.958. With 0 the value
  // stays in Celsius.
  EXPECT_NEAR(value, 14.9766 * 1.8 + 32.0, 1e-3);
  EXPECT_FALSE(ir.Calibrate(500, nullptr, 0));

  CGVARCalibration visible = Channel(8, 1);
  ASSERT_TRUE(visible.Calibrate(512, &value, 1));
  EXPECT_DOUBLE_EQ(value, 50.0);  // albedo is never converted

  // Unlike a plain table, this family converts a near infra-red band too.
  CGVARCalibration nearInfrared = Channel(8, 2);
  nearInfrared.SetBandType(BAND_NEAR_INFRARED);
  ASSERT_TRUE(nearInfrared.Calibrate(500, &value, 1));
  EXPECT_DOUBLE_EQ(value, CCalibration::CelsiusToFahrenheit(nearInfrared.CountToValue(500)));

  CGVARCalibration uncalibrated;
  uncalibrated.SetSpacecraft(8);
  // A spacecraft without a channel leaves the calibrated flag unset, and Calibrate then refuses
  // even a usable count.
  EXPECT_FALSE(uncalibrated.Calibrate(500, &value, 0));
}

TEST(GVARCalibration, UnusableScaleGivesTheMarkerNotADivision) {
  // Checking for zero alone would not do. An infinite M makes the radiance 0, which would pass for
  // a plausible 0 percent in the visible, and NaN compares unequal to everything.
  const double bad[] = {0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (int channel : {1, 4})
    for (double m : bad) {
      CGVARCalibration c = Channel(8, channel);
      c.SetCoefficients(m, c.GetB(), c.GetV(), c.GetAlpha(), c.GetBeta(), c.GetGamma());
      EXPECT_EQ(c.CountToValue(500), CGVARCalibration::kNoValue) << m;
      double value = 0.0;
      EXPECT_FALSE(c.Calibrate(500, &value, 0));
    }
}

TEST(GVARCalibration, ArchiveRecordRoundTrip) {
  CGVARCalibration c = Channel(13, 3);
  c.SetTableValue(10, -3.25);
  const auto bytes = Record(c);
  // Base 36, tabular 8 + 12, then version, spacecraft, detector and six doubles.
  ASSERT_EQ(bytes.size(), 36u + 20u + 12u + 48u);
  std::int32_t ints[3];
  // The GVAR part starts at 36 + 20 = 56.
  std::memcpy(ints, bytes.data() + 56, 12);
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], 13);
  // Channel 3 on spacecraft 13 is stored as its detector number, 4, and not as the channel.
  EXPECT_EQ(ints[2], 4);
  double doubles[6];
  // Offset 68 is not a multiple of 8, so the doubles are copied out instead of being read through
  // a pointer.
  std::memcpy(doubles, bytes.data() + 68, 48);
  EXPECT_EQ(doubles[0], 38.8383);
  EXPECT_EQ(doubles[5], -8.0255086e-6);

  CArchive in(bytes);
  auto loaded = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(loaded);
  auto* gvar = dynamic_cast<CGVARCalibration*>(loaded.get());
  ASSERT_TRUE(gvar);
  // Writing the loaded object again must give the same bytes, which covers the fields that are not
  // checked one by one.
  EXPECT_EQ(Record(*gvar), bytes);
  EXPECT_EQ(gvar->CountToValue(600), c.CountToValue(600));
  EXPECT_EQ(gvar->GetName(), "Channel 3A WV");
}

// A record whose base part is the older version 1 (no calibrated flag) is read
// through the tabular and GVAR parts that follow it.
TEST(GVARCalibration, RecordWithAnOlderBaseReadsTheWholeChain) {
  for (bool initialised : {false, true}) {
    CGVARCalibration c = Channel(12, 4);
    c.SetTableValue(7, 1.25);
    c.SetInitialised(initialised);
    std::vector<std::uint8_t> bytes = Record(c);
    const std::int32_t version1 = 1;
    // Bytes 4 to 7 hold the version of the base part.
    std::memcpy(bytes.data() + 4, &version1, 4);
    // Drops the last four bytes of the 36-byte base part, where the newer version keeps its
    // calibrated flag. The tabular part then starts at offset 32.
    bytes.erase(bytes.begin() + 32, bytes.begin() + 36);

    CArchive in(bytes);
    auto loaded = CCalibration::LoadFromArchive(in);
    auto* gvar = dynamic_cast<CGVARCalibration*>(loaded.get());
    ASSERT_TRUE(gvar);
    // Nothing left over shows that the parts after the shorter base were read from the right
    // offsets.
    EXPECT_EQ(in.Remaining(), 0u);
    // The older version has no calibrated flag of its own, so the initialised flag decides.
    EXPECT_EQ(gvar->IsCalibrated(), initialised);
    EXPECT_EQ(gvar->GetTable().size(), 1u);
    EXPECT_EQ(gvar->GetSpacecraft(), 12);
    EXPECT_EQ(gvar->GetDetector(), 6);
    EXPECT_EQ(gvar->GetGamma(), -2.667092e-6);
    double value = 0.0;
    EXPECT_EQ(gvar->Calibrate(600, &value, 0), initialised);
    if (initialised) {
      EXPECT_EQ(value, c.CountToValue(600));
    }
  }
}

// Any single damaged byte of a stored calibration gives null or a calibration
// that answers only finite values or the marker.
TEST(GVARCalibration, DamagedRecordsNeverGiveAFalseValue) {
  CGVARCalibration source = Channel(13, 4);
  source.SetTableValue(500, 12.5);
  const std::vector<std::uint8_t> original = Record(source);
  ForEachDamagedByte(original, [](CArchive& in, std::size_t at) {
    auto loaded = CCalibration::LoadFromArchive(in);
    auto* c = dynamic_cast<CGVARCalibration*>(loaded.get());
    // Covers both outcomes at once: a null from the loader, and a record whose damage made it
    // another class.
    if (!c) return;
    // The counts sit on both sides of the limits 1 and 1022, and 15 lies just under this
    // detector's bias of 15.6854.
    for (int count : {-1, 0, 1, 15, 500, 1022, 1023}) {
      const double value = c->CountToValue(count);
      EXPECT_TRUE(value == CGVARCalibration::kNoValue || std::isfinite(value)) << at;
      double calibrated = 0.0;
      // A true return is a promise: the number is finite and did not come from the marker.
      if (c->Calibrate(count, &calibrated, 1)) {
        EXPECT_TRUE(std::isfinite(calibrated)) << at;
        EXPECT_NE(value, CGVARCalibration::kNoValue) << at;
      }
    }
    // The detector may be out of range after the damage, so the name lookup has to cope with it;
    // the text itself does not matter here.
    c->GetName();
    CGVARCalibration copy;
    copy.CopyFrom(c);
    // Comparing bytes instead of doubles works for a damaged coefficient that has become NaN,
    // which would never equal itself.
    EXPECT_EQ(Record(copy), Record(*c)) << at;
  });
}

TEST(GVARCalibration, CopiesByValueAndThroughCopyFrom) {
  CGVARCalibration source = Channel(12, 5);
  CGVARCalibration byValue = source;
  CGVARCalibration assigned;
  assigned = source;
  CGVARCalibration copied;
  copied.CopyFrom(&source);
  for (CGVARCalibration* c : {&byValue, &assigned, &copied}) {
    EXPECT_EQ(Record(*c), Record(source));
    EXPECT_EQ(c->CountToValue(300), source.CountToValue(300));
  }
  // Reset clears the copy's settings but not its type code, and must not reach back into the
  // source.
  copied.Reset();
  EXPECT_EQ(copied.GetSpacecraft(), 0);
  EXPECT_EQ(copied.GetDetector(), -1);
  EXPECT_EQ(copied.GetM(), 0.0);
  EXPECT_EQ(copied.GetTypeCode(), CALIBRATION_GVAR);
  EXPECT_EQ(source.GetSpacecraft(), 12);
}

class Image : public IReceivedImage {
 public:
  explicit Image(int band) : m_band(band) {}
  int GetBandType() const override { return m_band; }
  int GetBitsPerPixel() const override { return 10; }
  // Says thermal for band 1, the number the infrared rows of the channel test expect from
  // GetBandType.
  bool IsThermalChannel() const override { return m_band == 1; }

 private:
  int m_band;
};

TEST(GVARCalibration, InitFromImageBuildsTheTable) {
  // The image does not name a band, so the bands checked below have to come from the calibration's
  // own channel.
  Image image(BAND_UNKNOWN);
  CGVARCalibration visible;
  visible.SetSpacecraft(8);
  visible.SetChannel(1);
  ASSERT_TRUE(visible.InitFromImage(&image));
  EXPECT_EQ(visible.GetBandType(), BAND_VISIBLE);
  EXPECT_TRUE(visible.IsCalibrated());
  // The visible table has an entry for each ten-bit count, 0 and 1023 included, although
  // CountToValue refuses those two.
  ASSERT_EQ(visible.GetTable().size(), 1024u);
  EXPECT_DOUBLE_EQ(visible.GetTable().at(512), 512.0);  // (count - B) / M, not percent

  CGVARCalibration ir;
  ir.SetSpacecraft(8);
  ir.SetChannel(4);
  ASSERT_TRUE(ir.InitFromImage(&image));
  EXPECT_EQ(ir.GetBandType(), BAND_INFRARED);
  EXPECT_EQ(ir.GetTable().count(15), 0u);  // below B: no temperature
  EXPECT_NEAR(ir.GetTable().at(500), 14.9766, 5e-4);
  double value = 0.0;
  ASSERT_TRUE(ir.Calibrate(500, &value, 0));  // Calibrate does not consult the table
  EXPECT_NEAR(value, 14.9766, 5e-4);

  // Rebuilt for another channel, the visible entries below B are gone.
  ASSERT_TRUE(visible.SetChannel(4));
  // The table must be emptied before it is filled again. Infrared leaves out counts below the
  // bias, so the old visible entries there would otherwise survive.
  ASSERT_TRUE(visible.InitFromImage(&image));
  EXPECT_EQ(visible.GetTable(), ir.GetTable());

  CGVARCalibration bare;
  // Without spacecraft and channel the call still succeeds and marks the object initialised, but
  // there are no coefficients to fill a table with.
  ASSERT_TRUE(bare.InitFromImage(&image));
  EXPECT_TRUE(bare.IsInitialised());
  EXPECT_FALSE(bare.IsCalibrated());
  EXPECT_TRUE(bare.GetTable().empty());
  EXPECT_FALSE(bare.InitFromImage(nullptr));
}

using GVARCalibrationRegistry = RegistryFixture;

TEST_F(GVARCalibrationRegistry, FirstReadWritesTheCurrentCoefficients) {
  const std::string key = "Software\\Brenlow\\GVAR\\Test";
  CGVARCalibration c = Channel(8, 4);
  // The key holds no values yet, so the read stores the object's own coefficients as text.
  ASSERT_TRUE(c.ReadFromRegistry(HKEY_CURRENT_USER, key, false));
  EXPECT_EQ(c.GetM(), 5.2285);  // kept exactly, not re-read from the text
  EXPECT_EQ(Text(key, "Radiance M"), "5.22850000");
  EXPECT_EQ(Text(key, "Radiance B"), "15.68540000");
  EXPECT_EQ(Text(key, "Temperature V"), "934.30000000");
  EXPECT_EQ(Text(key, "Temperature alpha"), "-0.32258500");
  EXPECT_EQ(Text(key, "Temperature beta"), "1.00127100");
  // Eight decimals leave three significant digits of -3.005194e-6, so a later reader gets the
  // rounded number back.
  EXPECT_EQ(Text(key, "Temperature gamma"), "-0.00000301");

  // A second object reads the stored texts; reset first clears spacecraft and detector only.
  CGVARCalibration other = Channel(15, 5);
  // Starting from another spacecraft's coefficients shows that the values below come from the
  // stored text.
  ASSERT_TRUE(other.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(other.GetSpacecraft(), 0);
  EXPECT_EQ(other.GetDetector(), -1);
  EXPECT_TRUE(other.IsCalibrated());
  EXPECT_DOUBLE_EQ(other.GetM(), 5.2285);
  EXPECT_DOUBLE_EQ(other.GetV(), 934.3);
  EXPECT_DOUBLE_EQ(other.GetGamma(), -0.00000301);
}

TEST_F(GVARCalibrationRegistry, KeyThatCannotBeOpenedReadsAndWritesNothing) {
  CGVARCalibration c = Channel(9, 3);
  EXPECT_FALSE(c.ReadFromRegistry(nullptr, "Software\\Brenlow\\GVAR\\Test", true));
  EXPECT_FALSE(c.WriteToRegistry(nullptr, "Software\\Brenlow\\GVAR\\Test"));
  // The call asked for a reset first, yet nothing is cleared, so the key has to be opened before
  // the object is touched.
  EXPECT_EQ(c.GetSpacecraft(), 9);  // not reset either
  EXPECT_EQ(c.GetM(), 38.8383);
}

TEST_F(GVARCalibrationRegistry, WriteThenReadWithAnOpenKeyAndDamagedText) {
  const std::string subkey = "Software\\Brenlow\\GVAR\\Open";
  HKEY key = nullptr;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, subkey, &key, nullptr, true), ERROR_SUCCESS);
  CGVARCalibration c = Channel(12, 4);
  // With an open key passed in, the root may be null and the path empty, because neither is
  // needed.
  ASSERT_TRUE(c.WriteToRegistry(nullptr, std::string(), key));
  RegistryWriteString(key, "Temperature V", "not a number");
  RegistryWriteString(key, "Radiance B", " 12.5");
  RegistryWriteDword(key, "Temperature beta", 7);   // a value of the wrong type
  // Beyond the range of a double, so it counts as unreadable text and not as infinity.
  RegistryWriteString(key, "Temperature gamma", "1e999");
  CGVARCalibration read = Channel(12, 4);
  // Six different numbers, so a coefficient that was kept can be told from one that was read: V
  // stays 3, beta 5 and gamma 6.
  read.SetCoefficients(1, 2, 3, 4, 5, 6);
  ASSERT_TRUE(read.ReadFromRegistry(nullptr, std::string(), false, key));
  EXPECT_DOUBLE_EQ(read.GetM(), 5.2285);
  // The leading space in the stored text does no harm.
  EXPECT_DOUBLE_EQ(read.GetB(), 12.5);
  EXPECT_DOUBLE_EQ(read.GetV(), 3.0);  // unreadable text keeps the coefficient
  EXPECT_DOUBLE_EQ(read.GetAlpha(), -0.360331);
  EXPECT_DOUBLE_EQ(read.GetBeta(), 5.0);  // unreadable like a missing value: kept, and written back
  // The integer stored under this name has been replaced by text, so a following read finds a
  // usable value.
  EXPECT_EQ(Text(subkey, "Temperature beta"), "5.00000000");
  EXPECT_DOUBLE_EQ(read.GetGamma(), 6.0);
  // The caller's key stays open and usable.
  EXPECT_TRUE(RegistryValueExists(key, "Temperature gamma"));
  // The read and write calls leave a key they were given open, so closing it is up to the caller.
  RegCloseKey(key);
}

}  // namespace
