/*
 * Checks how a calibration turns a count into slope * count + offset and then into albedo or
 * temperature, according to its band. The first tests set the constants by hand; the later ones
 * let the SEVIRI class find them by channel name and in a prologue built byte by byte. That path
 * runs from a written prologue file through the catalogue to InitFrom, and the calibrated flag
 * tells whether coefficients were found. Archive and registry tests pin the stored layouts, so
 * changing a field's order or width breaks them. Refused conversions must leave the caller's value
 * as it was.
 */
#include "satdata/LinearCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "satdata/xrit/MSGXRITFile.h"
#include "satdata/xrit/SEVIRICalibration.h"
#include "satdata/xrit/SEVIRIPrologue.h"
#include "satdata/xrit/SegmentCatalogue.h"
#include "station/UtcTime.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/RegistryFixture.h"
#include "tests/satdata/XRITFixtures.h"

namespace {

using namespace xritfixture;

// Sets the calibrated flag as well, since Calibrate refuses without it. The irradiance,
// wavenumber, A and B keep their defaults, so a test that needs them must set them itself.
CLinearCalibration Linear(int band, double slope, double offset) {
  CLinearCalibration c;
  c.SetBandType(band);
  c.SetCalibrated(true);
  c.slope = slope;
  c.offset = offset;
  return c;
}

// With slope 1 and offset 0 the count 10 is radiance 10, and 10 / 20 * 100 gives 50 percent in
// both solar bands.
TEST(LinearCalibration, AlbedoFromTheSolarIrradiance) {
  for (int band : {BAND_VISIBLE, BAND_NEAR_INFRARED}) {
    CLinearCalibration c = Linear(band, 1.0, 0.0);
    c.solarIrradiance = 20.0;
    double value = 0;
    ASSERT_TRUE(c.Calibrate(10, &value, 1));  // units do not matter for albedo
    EXPECT_DOUBLE_EQ(value, 50.0);
    // An irradiance of 120 gives the same 50 percent, because Calibrate first brings the field
    // down to 20 and keeps it there. The call therefore changes the object, and a second one
    // starts from 20.
    c.solarIrradiance = 120.0;
    ASSERT_TRUE(c.Calibrate(10, &value, 0));
    EXPECT_DOUBLE_EQ(value, 50.0);
    EXPECT_DOUBLE_EQ(c.solarIrradiance, 20.0);
    // On refusal the output keeps the 7 put there beforehand, so a caller can't mistake it for a
    // computed 0.
    c.solarIrradiance = 0.0;  // nothing to divide by
    value = 7;
    EXPECT_FALSE(c.Calibrate(10, &value, 0));
    EXPECT_EQ(value, 7);
  }
}

TEST(LinearCalibration, RefusesWhatItCannotConvert) {
  // Count 10 gives 0.5 * 10 - 5 = 0 and count 2 gives -4. The Planck inversion takes a logarithm
  // of 1 + c / radiance, which has no usable result for either.
  CLinearCalibration c = Linear(BAND_INFRARED, 0.5, -5.0);
  c.centralWavenumber = 930.659;
  c.conversionA = 0.9983;
  c.conversionB = 0.627;
  double value = 123.0;
  EXPECT_FALSE(c.Calibrate(10, &value, 0));  // radiance 0
  EXPECT_FALSE(c.Calibrate(2, &value, 0));   // negative radiance
  EXPECT_EQ(value, 123.0);
  EXPECT_FALSE(c.Calibrate(100, nullptr, 0));
  // Count 100 is radiance 45, which these constants could convert, so the cleared flag alone
  // causes the refusal.
  c.SetCalibrated(false);
  EXPECT_FALSE(c.Calibrate(100, &value, 0));
  // Radiance is 101 here and in the next case, so the refusals come from the band without a
  // conversion and from the missing wavenumber and A, not from the count.
  CLinearCalibration unknown = Linear(BAND_UNKNOWN, 1.0, 1.0);
  EXPECT_FALSE(unknown.Calibrate(100, &value, 0));
  CLinearCalibration noConstants = Linear(BAND_WATER_VAPOUR, 1.0, 1.0);
  EXPECT_FALSE(noConstants.Calibrate(100, &value, 0));
  EXPECT_EQ(value, 123.0);
}

TEST(LinearCalibration, InfraredWorkedExampleAndFahrenheit) {
  CLinearCalibration c = Linear(BAND_INFRARED, 1.0, 0.0);
  c.centralWavenumber = 930.659;
  c.conversionA = 0.9983;
  c.conversionB = 0.627;
  const double v = 930.659;
  // Works the inverse Planck step by hand for radiance 100, which gives an effective temperature
  // of 292.696 K. The band correction then gives (292.696 - 0.627) / 0.9983 = 292.566 K, or 19.42
  // degrees Celsius, the value expected from Calibrate below.
  EXPECT_NEAR(1.43879 * v / std::log(1.0 + 1.19106e-5 * v * v * v / 100.0), 292.696, 5e-4);
  double celsius = 0, fahrenheit = 0;
  ASSERT_TRUE(c.Calibrate(100, &celsius, 0));
  EXPECT_NEAR(celsius, 19.42, 5e-3);
  EXPECT_NEAR(c.RadianceToTemperature(100.0) - 273.15, celsius, 1e-12);
  // The last argument picks the unit for thermal bands: 0 is Celsius, 1 is Fahrenheit.
  // RadianceToTemperature, in contrast, returns kelvin.
  ASSERT_TRUE(c.Calibrate(100, &fahrenheit, 1));
  EXPECT_DOUBLE_EQ(fahrenheit, celsius * 1.8 + 32.0);
}

// The brightness temperature from the CODATA 2018 radiation constants, for
// every SEVIRI thermal channel over its range of radiances.
TEST(LinearCalibration, PlanckConversionAgreesWithCodataConstants) {
  constexpr double h = 6.62607015e-34, speed = 299792458.0, k = 1.380649e-23;
  // The 1e11 joins three conversions: 1e6 for the cube of a wavenumber in cm^-1, 100 for radiance
  // per cm^-1 instead of per m^-1, and 1000 for milliwatts.
  const double c1 = 2.0 * h * speed * speed * 1e11;  // mW / (m^2 sr cm^-4)
  const double c2 = h * speed / k * 100.0;            // cm K
  // Indices 3 to 10 are the channels with a wavenumber; 0 to 2 and 11 are solar and would give a
  // division by zero in the correction.
  for (int index = 3; index <= 10; ++index) {
    CLinearCalibration c = Linear(BAND_INFRARED, 1.0, 0.0);
    c.centralWavenumber = CSEVIRICalibration::ChannelWavenumber(index);
    c.conversionA = CSEVIRICalibration::ChannelA(index);
    c.conversionB = CSEVIRICalibration::ChannelB(index);
    const double v = c.centralWavenumber;
    for (double radiance : {0.05, 0.5, 5.0, 50.0, 150.0}) {
      // Inverts Planck's law at the central wavenumber and then undoes the linear band correction,
      // effective = A * T + B. The 0.01 K tolerance leaves room for radiation constants rounded to
      // about six digits.
      const double effective = c2 * v / std::log(1.0 + c1 * v * v * v / radiance);
      const double expected = (effective - c.conversionB) / c.conversionA - 273.15;
      EXPECT_NEAR(c.RadianceToTemperature(radiance) - 273.15, expected, 0.01) << index << " " << radiance;
    }
  }
}

TEST(LinearCalibration, ConstantsTextArchiveAndCopy) {
  CLinearCalibration c = Linear(BAND_VISIBLE, 0.0205, -1.0455);
  c.solarIrradiance = 2076.0;
  c.centralWavenumber = 930.659;
  c.conversionA = 0.9983;
  c.conversionB = 0.627;
  // The text shows the stored irradiance 2076 as 20.7600, a hundredth of it, while the archive
  // below keeps the full 2076.
  EXPECT_EQ(c.GetConstantsText(),
            "  Solirad: 20.7600,\r\n  Bconvert: 930.6590, 0.9983, 0.6270,\r\n  Radoff: -1.04550,\r\n  Radscale: 0.02050");
  CArchive out;
  c.Serialize(out);
  // The layout is 36 bytes of base fields, a 4-byte version that starts at byte 36, and six
  // doubles from byte 40, the irradiance first: 88 bytes in all.
  ASSERT_EQ(out.Buffer().size(), 9 * 4 + 4 + 6 * 8u);
  EXPECT_EQ(out.Buffer()[36], 1);
  double first = 0;
  std::memcpy(&first, out.Buffer().data() + 40, 8);
  EXPECT_EQ(first, 2076.0);
  CArchive in(out.Buffer());
  std::unique_ptr<CCalibration> read = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(read);
  // LoadFromArchive chooses the class from the stored record. The static cast is valid because
  // this record was written by a linear calibration.
  auto& linear = static_cast<CLinearCalibration&>(*read);
  EXPECT_EQ(linear.slope, 0.0205);
  EXPECT_EQ(linear.offset, -1.0455);
  EXPECT_EQ(linear.conversionB, 0.627);
  CLinearCalibration copy;
  copy.CopyFrom(&c);
  EXPECT_EQ(copy.solarIrradiance, 2076.0);
  EXPECT_TRUE(copy.IsCalibrated());
  copy.Reset();
  EXPECT_EQ(copy.slope, 0.0);
  EXPECT_FALSE(copy.IsCalibrated());
}

using LinearCalibrationRegistry = RegistryFixture;

// Values are kept as texts with eight decimals, so a number survives the registry only to that
// precision.
TEST_F(LinearCalibrationRegistry, SixValuesAsTexts) {
  const std::string key = "Software\\Brenlow\\Test\\Linear";
  CLinearCalibration c = Linear(BAND_INFRARED, 0.2, -10.2);
  c.centralWavenumber = 930.659;
  // The key is still empty, so the read keeps the object's own values and stores them, including
  // the zeros of the fields that were not set.
  ASSERT_TRUE(c.ReadFromRegistry(HKEY_CURRENT_USER, key, false));  // missing values are written back
  EXPECT_EQ(Text(key, "Slope"), "0.20000000");
  EXPECT_EQ(Text(key, "Offset"), "-10.20000000");
  EXPECT_EQ(Text(key, "Central wavenumber"), "930.65900000");
  EXPECT_EQ(Text(key, "Solar irradiance"), "0.00000000");
  EXPECT_EQ(Text(key, "A"), "0.00000000");
  CLinearCalibration other;
  // The 9.0 must give way to the stored 0.2, which shows that an existing value wins over the one
  // in the object.
  other.slope = 9.0;
  ASSERT_TRUE(other.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_DOUBLE_EQ(other.slope, 0.2);
  EXPECT_DOUBLE_EQ(other.centralWavenumber, 930.659);
  other.conversionB = 0.5;
  ASSERT_TRUE(other.WriteToRegistry(HKEY_CURRENT_USER, key));
  EXPECT_EQ(Text(key, "B"), "0.50000000");
}

TEST(SEVIRICalibration, BuiltInChannelTableAsPublished) {
  const struct {
    int index;
    const char* name;
    double irradiance, wavenumber, a, b;
  } rows[] = {
      {0, "VIS006", 20.76, 0, 0, 0},         {1, "VIS008", 23.24, 0, 0, 0},
      {2, "IR_016", 19.85, 0, 0, 0},         {3, "IR_039", 0, 2569.094, 0.9959, 3.471},
      {4, "WV_062", 0, 1598.566, 0.9963, 2.219}, {5, "WV_073", 0, 1362.142, 0.9991, 0.485},
      {6, "IR_087", 0, 1149.083, 0.9996, 0.181}, {7, "IR_097", 0, 1034.345, 0.9999, 0.06},
      {8, "IR_108", 0, 930.659, 0.9983, 0.627},  {9, "IR_120", 0, 839.661, 0.9988, 0.397},
      {10, "IR_134", 0, 752.381, 0.9981, 0.576}, {11, "HRV", 25.11, 0, 0, 0},
  };
  // A solar channel has an irradiance and zeros for the rest, a thermal one the reverse. Code that
  // reads the table can rely on 0 meaning that a constant does not apply.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CSEVIRICalibration::ChannelIndex(row.name), row.index);
    EXPECT_EQ(CSEVIRICalibration::ChannelSolarIrradiance(row.index), row.irradiance);
    EXPECT_EQ(CSEVIRICalibration::ChannelWavenumber(row.index), row.wavenumber);
    EXPECT_EQ(CSEVIRICalibration::ChannelA(row.index), row.a);
    EXPECT_EQ(CSEVIRICalibration::ChannelB(row.index), row.b);
  }
  // Names must match exactly, including case, underscore and length. An index outside the table
  // gives 0 and must not read beyond its ends.
  for (const char* other : {"", "IR108", "vis006", "HRV_", "IR_108 "}) EXPECT_EQ(CSEVIRICalibration::ChannelIndex(other), -1);
  for (int index : {-1, 12}) EXPECT_EQ(CSEVIRICalibration::ChannelWavenumber(index), 0.0);
}

TEST(SEVIRICalibration, ArchiveVersionsAndName) {
  CSEVIRICalibration c;
  c.SetBandType(BAND_INFRARED);
  c.channelName = "IR_108";
  c.slope = 0.2;
  EXPECT_EQ(c.GetName(), "IR_108");
  CArchive out;
  c.Serialize(out);
  // The linear part takes 88 bytes. The SEVIRI part adds its own 4-byte version, 2, then a length
  // byte and the six characters of the name, 99 bytes in all.
  const std::size_t linearEnd = 9 * 4 + 4 + 6 * 8;
  ASSERT_EQ(out.Buffer().size(), linearEnd + 4 + 1 + 6);
  EXPECT_EQ(out.Buffer()[linearEnd], 2);
  CArchive in(out.Buffer());
  auto read = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetName(), "IR_108");
  EXPECT_EQ(static_cast<CSEVIRICalibration&>(*read).slope, 0.2);

  // A version 1 record ends right after its version number and has no channel name. It must still
  // load, leave no bytes over, and fall back to the name of the band.
  std::vector<std::uint8_t> version1(out.Buffer().begin(), out.Buffer().begin() + linearEnd);
  version1.insert(version1.end(), {1, 0, 0, 0});
  CArchive old(version1);
  auto oldRead = CCalibration::LoadFromArchive(old);
  ASSERT_TRUE(oldRead);
  EXPECT_EQ(oldRead->GetName(), "Infra-red");
  EXPECT_EQ(old.Remaining(), 0u);
  EXPECT_FALSE(oldRead->InitFromImage(nullptr));
}

// An MSG repeat cycle: the prologue segment with its radiometric
// calibration table, and one image segment of a channel.
struct SeviriScene {
  TempFolder folder;
  CAvailableDataCatalogue catalogue;
  std::unique_ptr<CMSGXRITFile> image;
  std::string prologuePath;

  // The parameters let a test spoil one condition at a time: the slope, the prologue length, the
  // channel name or the product. The same time goes into both file names, so the two segments
  // belong to one repeat cycle.
  SeviriScene(const std::string& channel, double slope, double offset, std::size_t prologueBytes,
              const std::string& product = "MSG2") {
    const std::string time = "200806151200";
    Bytes prologue(CSEVIRIPrologue::kFileBytes, 0);
    // An unknown channel has index -1, which would put the write in front of the table; it uses
    // slot 0 instead.
    const int index = std::max(0, CSEVIRICalibration::ChannelIndex(channel));
    // Each channel has 16 bytes, the slope and then the offset, both big-endian doubles. For
    // IR_108, index 8, the pair starts 128 bytes into the table.
    for (int i = 0; i < 2; ++i) {
      const double value = i == 0 ? slope : offset;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &value, 8);
      for (int b = 0; b < 8; ++b)
        prologue[CSEVIRIPrologue::kCalibrationOffset - 1 + 16 * index + 8 * i + b] =
            static_cast<std::uint8_t>(bits >> (56 - 8 * b));
    }
    // Cutting comes after the coefficients are written, so a short prologue loses whatever lies
    // beyond the cut.
    prologue.resize(prologueBytes);
    prologuePath = folder / "prologue";
    EXPECT_TRUE(WriteFile(prologuePath, File(128, {Text(4, MsgName('H', product, "MSG2", "", "PRO", time))}, prologue)));
    CMSGXRITFile pro;
    EXPECT_TRUE(pro.Open(prologuePath, false));
    // Only the prologue goes into the catalogue. The image segment is handed to InitFrom directly,
    // which must find its prologue through the catalogue.
    catalogue.AddReceivedFile(pro);
    const Bytes imageBytes = File(0, {ImageStructure(10, 3712, 464, 0), Text(4, MsgName('H', product, "MSG2", channel, "000001", time))});
    image = std::make_unique<CMSGXRITFile>();
    EXPECT_TRUE(image->OpenFromBytes(imageBytes.data(), imageBytes.size()));
  }
};

TEST(SEVIRICalibration, CoefficientsFromTheRepeatCyclePrologue) {
  SeviriScene ir("IR_108", 0.2, -10.2, CSEVIRIPrologue::kFileBytes);
  CSEVIRICalibration c;
  ASSERT_TRUE(c.InitFrom(ir.image.get(), ir.image.get(), &ir.catalogue));
  EXPECT_TRUE(c.IsCalibrated());
  EXPECT_EQ(c.GetName(), "IR_108");
  EXPECT_EQ(c.slope, 0.2);
  EXPECT_EQ(c.offset, -10.2);
  EXPECT_EQ(c.centralWavenumber, 930.659);
  EXPECT_EQ(c.conversionA, 0.9983);
  EXPECT_EQ(c.conversionB, 0.627);
  double value = 0;
  // 551 * 0.2 - 10.2 is radiance 100, so the temperature matches the worked infrared example.
  ASSERT_TRUE(c.Calibrate(551, &value, 0));  // radiance 100
  EXPECT_NEAR(value, 19.42, 5e-3);

  SeviriScene vis("VIS006", 0.0205, -1.0455, CSEVIRIPrologue::kFileBytes);
  CSEVIRICalibration visible;
  ASSERT_TRUE(visible.InitFrom(vis.image.get(), vis.image.get(), &vis.catalogue));
  ASSERT_TRUE(visible.IsCalibrated());
  std::int64_t created = 0;
  ASSERT_TRUE(GetFileCreationTime(vis.prologuePath, &created));
  // The day comes from the creation time of the prologue file, not from the 2008 date in its name,
  // so the expected value depends on when the test runs.
  const int day = DayOfYear(CUtcTime(created), false);
  // The distance to the sun in astronomical units, smallest on day 3. There d is 0.9833, and the
  // irradiance rises from 20.76 to about 21.47.
  const double d = 1.0 - 0.0167 * std::cos(2.0 * M_PI * (day - 3) / 365.0);
  EXPECT_NEAR(visible.solarIrradiance, 20.76 / (d * d), 1e-12);
  ASSERT_TRUE(visible.Calibrate(512, &value, 0));
  EXPECT_NEAR(value, (512 * 0.0205 - 1.0455) / (20.76 / (d * d)) * 100.0, 1e-9);
}

TEST(SEVIRICalibration, NoCoefficientsWithoutAWholePrologue) {
  const struct {
    const char* what;
    std::string channel;
    double slope;
    std::size_t bytes;
    std::string product;
  } cases[] = {
      {"prologue cut before its calibration table", "IR_108", 0.2, 300000, "MSG2"},
      {"prologue cut after it", "IR_108", 0.2, CSEVIRIPrologue::kFileBytes - 10, "MSG2"},
      {"slope 0", "IR_108", 0.0, CSEVIRIPrologue::kFileBytes, "MSG2"},
      {"not a SEVIRI channel", "IR_999", 0.2, CSEVIRIPrologue::kFileBytes, "MSG2"},
      {"not disseminated by MSG", "IR_108", 0.2, CSEVIRIPrologue::kFileBytes, "MET7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeviriScene scene(c.channel, c.slope, 1.0, c.bytes, c.product);
    CSEVIRICalibration calibration;
    // Missing coefficients are no failure of InitFrom: the object is initialised and knows its
    // channel, but stays uncalibrated and refuses to convert. Callers have to check IsCalibrated
    // as well as the return value.
    ASSERT_TRUE(calibration.InitFrom(scene.image.get(), scene.image.get(), &scene.catalogue));
    EXPECT_TRUE(calibration.IsInitialised());
    EXPECT_FALSE(calibration.IsCalibrated());
    EXPECT_EQ(calibration.channelName, c.channel);
    double value = 0;
    EXPECT_FALSE(calibration.Calibrate(100, &value, 0));
  }
  SeviriScene scene("IR_108", 0.2, 1.0, CSEVIRIPrologue::kFileBytes);
  CSEVIRICalibration alone;
  // Without a catalogue the call still succeeds, but even the channel name stays empty. A null
  // second image makes it fail.
  ASSERT_TRUE(alone.InitFrom(scene.image.get(), scene.image.get(), nullptr));
  EXPECT_FALSE(alone.IsCalibrated());
  EXPECT_TRUE(alone.channelName.empty());
  EXPECT_FALSE(alone.InitFrom(scene.image.get(), nullptr, &scene.catalogue));
}

}  // namespace
