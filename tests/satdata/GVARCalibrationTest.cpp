#include "satdata/GVARCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "station/RegistryHelpers.h"
#include "tests/platform/TempFolder.h"

namespace {

CGVARCalibration Channel(int spacecraft, int channel) {
  CGVARCalibration calibration;
  EXPECT_TRUE(calibration.SetSpacecraft(spacecraft));
  EXPECT_TRUE(calibration.SetChannel(channel));
  EXPECT_TRUE(calibration.SetDefaultCoefficients());
  return calibration;
}

std::vector<std::uint8_t> Record(CCalibration& calibration) {
  CArchive out;
  calibration.Serialize(out);
  return out.Buffer();
}

TEST(GVARCalibration, WorkedExamples) {
  CGVARCalibration goes8 = Channel(8, 4);
  EXPECT_EQ(goes8.GetDetector(), 6);
  EXPECT_NEAR((500 - goes8.GetB()) / goes8.GetM(), 92.6297, 1e-4);
  EXPECT_NEAR(goes8.CountToValue(500), 14.9766, 5e-4);
  EXPECT_NEAR(goes8.CountToTemperature(500), 14.9766, 5e-4);
  EXPECT_EQ(goes8.CountToValue(15), CGVARCalibration::kNoValue);  // below B = 15.6854

  CGVARCalibration goes15 = Channel(15, 5);
  EXPECT_EQ(goes15.GetDetector(), 10);
  EXPECT_NEAR(goes15.CountToValue(200), -58.11, 5e-3);

  CGVARCalibration visible = Channel(10, 1);
  EXPECT_DOUBLE_EQ(visible.CountToValue(512), 50.0);
  EXPECT_NEAR(visible.CountToValue(1022), 99.8, 0.01);
}

// The brightness temperature from the CODATA 2018 radiation constants.
double CodataCelsius(const CGVARCalibration& c, int count) {
  constexpr double h = 6.62607015e-34, speed = 299792458.0, k = 1.380649e-23;
  const double c1 = 2.0 * h * speed * speed * 1e11;  // mW / (m^2 sr cm^-4)
  const double c2 = h * speed / k * 100.0;            // cm K
  const double v = c.GetV();
  const double radiance = (count - c.GetB()) / c.GetM();
  const double effective = c2 * v / std::log(1.0 + c1 * v * v * v / radiance);
  return c.GetAlpha() + c.GetBeta() * effective + c.GetGamma() * effective * effective - 273.15;
}

TEST(GVARCalibration, PlanckConversionAgreesWithCodataConstants) {
  for (int spacecraft = 8; spacecraft <= 15; ++spacecraft)
    for (int channel = 2; channel <= 5; ++channel) {
      CGVARCalibration c = Channel(spacecraft, channel);
      for (int count = 100; count <= 1000; count += 150) {
        const double value = c.CountToValue(count);
        if (value == CGVARCalibration::kNoValue) continue;
        EXPECT_NEAR(value, CodataCelsius(c, count), 0.01) << spacecraft << " " << channel << " " << count;
      }
    }
}

TEST(GVARCalibration, CountsOutsideOneTo1022AreRefusedForEveryDetector) {
  for (int spacecraft = 8; spacecraft <= 15; ++spacecraft)
    for (int channel = 1; channel <= 5; ++channel) {
      CGVARCalibration c = Channel(spacecraft, channel);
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
    calibration.SetSpacecraft(c.spacecraft);
    ASSERT_TRUE(calibration.SetChannel(c.channel));
    EXPECT_EQ(calibration.GetDetector(), c.detector) << c.spacecraft << "/" << c.channel;
    EXPECT_EQ(calibration.GetBandType(), c.band);
    EXPECT_EQ(calibration.GetName(), c.name);
    EXPECT_EQ(calibration.IsCountsInverted(), c.channel != 1);
    EXPECT_EQ(calibration.GetCountScale(), 4);
    EXPECT_EQ(calibration.GetCountOffset(), 0);
    EXPECT_EQ(calibration.GetBitsPerSample(), 10);
    EXPECT_TRUE(calibration.IsInitialised());
    EXPECT_TRUE(calibration.IsCalibrated());
  }
}

TEST(GVARCalibration, RefusedChannelChangesNothing) {
  for (auto [spacecraft, channel] : {std::pair{7, 2}, std::pair{16, 2}, std::pair{8, 6}, std::pair{8, 0}}) {
    CGVARCalibration calibration = Channel(8, 4);
    ASSERT_TRUE(calibration.SetSpacecraft(spacecraft));
    const auto before = Record(calibration);
    EXPECT_FALSE(calibration.SetChannel(channel));
    EXPECT_EQ(Record(calibration), before);
  }
  CGVARCalibration calibration;
  EXPECT_FALSE(calibration.SetSpacecraft(0));
  EXPECT_FALSE(calibration.SetSpacecraft(-3));
  EXPECT_EQ(calibration.GetSpacecraft(), 0);
  EXPECT_FALSE(calibration.SetDefaultCoefficients());
  EXPECT_TRUE(calibration.SetSpacecraft(99));  // no upper bound here
}

TEST(GVARCalibration, BuiltInTables) {
  CGVARCalibration c;
  EXPECT_DOUBLE_EQ(c.GetRadianceScale(9, 9), 5.0273);
  EXPECT_DOUBLE_EQ(c.GetRadianceBias(13, 5), 29.1287);
  EXPECT_DOUBLE_EQ(c.GetRadianceScale(13, 3), 1.0);  // the other generation's detector
  EXPECT_DOUBLE_EQ(c.GetRadianceScale(16, 6), 1.0);
  EXPECT_DOUBLE_EQ(c.GetRadianceBias(7, 6), 0.0);
  EXPECT_DOUBLE_EQ(c.GetWavenumber(10, 7), 935.98981);
  EXPECT_DOUBLE_EQ(c.GetTemperatureAlpha(12, 5), -4.775517);
  EXPECT_DOUBLE_EQ(c.GetTemperatureBeta(11, 7), 1.001274);
  EXPECT_DOUBLE_EQ(c.GetWavenumber(8, 0), 0.0);
  EXPECT_DOUBLE_EQ(c.GetWavenumber(12, 8), 0.0);
  for (int detector : {1, 2, 4, 5, 6, 7, 10}) {
    EXPECT_DOUBLE_EQ(c.GetTemperatureGamma(14, detector), c.GetTemperatureGamma(13, detector));
    EXPECT_DOUBLE_EQ(c.GetTemperatureGamma(15, detector), c.GetTemperatureGamma(13, detector));
  }
  CGVARCalibration own = Channel(14, 2);
  EXPECT_DOUBLE_EQ(own.GetWavenumber(), 2577.3518);
  EXPECT_DOUBLE_EQ(own.GetWavenumber(0, 10), 752.85);
}

TEST(GVARCalibration, CalibrateRefusesTheNoValueMarker) {
  CGVARCalibration ir = Channel(8, 4);
  double value = 123.0;
  EXPECT_FALSE(ir.Calibrate(15, &value, 1));
  EXPECT_FALSE(ir.Calibrate(0, &value, 0));
  EXPECT_EQ(value, 123.0);
  ASSERT_TRUE(ir.Calibrate(500, &value, 1));
  EXPECT_NEAR(value, 14.9766 * 1.8 + 32.0, 1e-3);
  EXPECT_FALSE(ir.Calibrate(500, nullptr, 0));

  CGVARCalibration visible = Channel(8, 1);
  ASSERT_TRUE(visible.Calibrate(512, &value, 1));
  EXPECT_DOUBLE_EQ(value, 50.0);  // albedo is never converted

  CGVARCalibration uncalibrated;
  uncalibrated.SetSpacecraft(8);
  EXPECT_FALSE(uncalibrated.Calibrate(500, &value, 0));
}

TEST(GVARCalibration, UnusableScaleGivesTheMarkerNotADivision) {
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
  std::memcpy(ints, bytes.data() + 56, 12);
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], 13);
  EXPECT_EQ(ints[2], 4);
  double doubles[6];
  std::memcpy(doubles, bytes.data() + 68, 48);
  EXPECT_EQ(doubles[0], 38.8383);
  EXPECT_EQ(doubles[5], -8.0255086e-6);

  CArchive in(bytes);
  auto loaded = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(loaded);
  auto* gvar = dynamic_cast<CGVARCalibration*>(loaded.get());
  ASSERT_TRUE(gvar);
  EXPECT_EQ(Record(*gvar), bytes);
  EXPECT_EQ(gvar->CountToValue(600), c.CountToValue(600));
  EXPECT_EQ(gvar->GetName(), "Channel 3A WV");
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
  bool IsThermalChannel() const override { return m_band == 1; }

 private:
  int m_band;
};

TEST(GVARCalibration, InitFromImageBuildsTheTable) {
  Image image(BAND_UNKNOWN);
  CGVARCalibration visible;
  visible.SetSpacecraft(8);
  visible.SetChannel(1);
  ASSERT_TRUE(visible.InitFromImage(&image));
  EXPECT_EQ(visible.GetBandType(), BAND_VISIBLE);
  EXPECT_TRUE(visible.IsCalibrated());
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

  CGVARCalibration bare;
  ASSERT_TRUE(bare.InitFromImage(&image));
  EXPECT_TRUE(bare.IsInitialised());
  EXPECT_FALSE(bare.IsCalibrated());
  EXPECT_TRUE(bare.GetTable().empty());
  EXPECT_FALSE(bare.InitFromImage(nullptr));
}

class RegistryFixture : public ::testing::Test {
 protected:
  RegistryFixture() : m_env("XDG_CONFIG_HOME", m_folder.path()) { RegistryReopenStore(); }
  ~RegistryFixture() override { RegistryReopenStore(); }
  std::string Text(const std::string& subkey, const std::string& name) {
    HKEY key = nullptr;
    if (RegistryOpenKey(HKEY_CURRENT_USER, subkey, &key, nullptr, false) != ERROR_SUCCESS) return "<no key>";
    std::string text;
    LONG rc = RegistryReadString(key, name, &text, "<missing>");
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? text : "<missing>";
  }

 private:
  TempFolder m_folder;
  ScopedEnv m_env;
};

using GVARCalibrationRegistry = RegistryFixture;

TEST_F(GVARCalibrationRegistry, FirstReadWritesTheCurrentCoefficients) {
  const std::string key = "Software\\Brenlow\\GVAR\\Test";
  CGVARCalibration c = Channel(8, 4);
  ASSERT_TRUE(c.ReadFromRegistry(HKEY_CURRENT_USER, key, false));
  EXPECT_EQ(c.GetM(), 5.2285);  // kept exactly, not re-read from the text
  EXPECT_EQ(Text(key, "Radiance M"), "5.22850000");
  EXPECT_EQ(Text(key, "Radiance B"), "15.68540000");
  EXPECT_EQ(Text(key, "Temperature V"), "934.30000000");
  EXPECT_EQ(Text(key, "Temperature alpha"), "-0.32258500");
  EXPECT_EQ(Text(key, "Temperature beta"), "1.00127100");
  EXPECT_EQ(Text(key, "Temperature gamma"), "-0.00000301");

  // A second object reads the stored texts; reset first clears spacecraft and detector only.
  CGVARCalibration other = Channel(15, 5);
  ASSERT_TRUE(other.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(other.GetSpacecraft(), 0);
  EXPECT_EQ(other.GetDetector(), -1);
  EXPECT_TRUE(other.IsCalibrated());
  EXPECT_DOUBLE_EQ(other.GetM(), 5.2285);
  EXPECT_DOUBLE_EQ(other.GetV(), 934.3);
  EXPECT_DOUBLE_EQ(other.GetGamma(), -0.00000301);
}

TEST_F(GVARCalibrationRegistry, WriteThenReadWithAnOpenKeyAndDamagedText) {
  const std::string subkey = "Software\\Brenlow\\GVAR\\Open";
  HKEY key = nullptr;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, subkey, &key, nullptr, true), ERROR_SUCCESS);
  CGVARCalibration c = Channel(12, 4);
  ASSERT_TRUE(c.WriteToRegistry(nullptr, std::string(), key));
  RegistryWriteString(key, "Temperature V", "not a number");
  RegistryWriteString(key, "Radiance B", " 12.5");
  CGVARCalibration read = Channel(12, 4);
  read.SetCoefficients(1, 2, 3, 4, 5, 6);
  ASSERT_TRUE(read.ReadFromRegistry(nullptr, std::string(), false, key));
  EXPECT_DOUBLE_EQ(read.GetM(), 5.2285);
  EXPECT_DOUBLE_EQ(read.GetB(), 12.5);
  EXPECT_DOUBLE_EQ(read.GetV(), 3.0);  // unreadable text keeps the coefficient
  EXPECT_DOUBLE_EQ(read.GetAlpha(), -0.360331);
  // The caller's key stays open and usable.
  EXPECT_TRUE(RegistryValueExists(key, "Temperature gamma"));
  RegCloseKey(key);
}

}  // namespace
