/*
 * Checks the DMSP and GOES ABI calibrations, which turn an image's raw counts into Celsius,
 * Fahrenheit or percent. Most tests set constants on a calibration, start it from a stand-alone
 * image source, and compare what Calibrate returns with values worked out by hand or from Planck's
 * law. The order of those steps differs: DMSP constants go in before InitFromImage, which builds
 * the table from them, while ABI constants go in after it, because it clears them. The rest send a
 * calibration through an archive, a copy, the registry or a constants list and check which parts
 * survive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "satdata/DMSPCalibration.h"
#include "satdata/GOESABICalibration.h"
#include "tests/satdata/ConstantsCellList.h"
#include "tests/satdata/ImageSources.h"
#include "tests/satdata/PlanckLaw.h"
#include "tests/satdata/RecordBytes.h"
#include "tests/satdata/RegistryFixture.h"

namespace {

// Each type code must lead to its own class, both when created by code and when created from an
// existing object.
TEST(CalibrationFactory, CreatesTheDMSPAndABIFamilies) {
  const struct {
    int code;
    const char* instrument;
  } cases[] = {{CALIBRATION_DMSP, "DMSP"}, {CALIBRATION_GOES_ABI, "Advanced Baseline Imager"}};
  for (const auto& c : cases) {
    auto calibration = CCalibration::Create(c.code);
    ASSERT_TRUE(calibration) << c.code;
    EXPECT_EQ(calibration->GetTypeCode(), c.code);
    EXPECT_EQ(calibration->GetInstrumentName(), c.instrument);
    EXPECT_EQ(CCalibration::CreateSameType(calibration.get())->GetTypeCode(), c.code);
  }
  // A code and a name could match on the wrong class, so the class itself is checked. The cast
  // result is only tested for null, since the created object does not outlive the statement.
  EXPECT_TRUE(dynamic_cast<CDMSPCalibration*>(CCalibration::Create(CALIBRATION_DMSP).get()));
  EXPECT_TRUE(dynamic_cast<CGOESABICalibration*>(CCalibration::Create(CALIBRATION_GOES_ABI).get()));
}

// Each row gives the sample size, the constants and one count with its expected value. With offset
// 0 and scale 1, smooth thermal runs downwards: count 0 is 255 K and count 255 is 0 K. Fine
// thermal runs upwards: 180 + 2 * 63 = 306 K.
TEST(DMSPCalibration, TablesOfFineAndSmoothData) {
  struct Case {
    const char* what;
    int band, bits;
    void (*set)(CDMSPCalibration&);
    std::size_t entries;
    int count;
    double value;  // Celsius or percent
  } cases[] = {
      {"smooth thermal, count 255", BAND_INFRARED, 8, [](CDMSPCalibration&) {}, 256, 255, -273.15},
      {"smooth thermal, count 0", BAND_INFRARED, 8, [](CDMSPCalibration&) {}, 256, 0, -18.15},
      {"fine thermal", BAND_INFRARED, 6,
       [](CDMSPCalibration& c) {
         c.fineThermalScale = 2.0;
         c.fineThermalOffset = 180.0;
       },
       64, 63, 306.0 - 273.15},
      {"fine albedo", BAND_VISIBLE, 6,
       [](CDMSPCalibration& c) {
         // 5 + 1.5 * 40 = 65. The highest count, 63, gives 99.5, so all 64 counts stay within 0 to
         // 100 and keep their entries.
         c.fineAlbedoScale = 1.5;
         c.fineAlbedoOffset = 5.0;
       },
       64, 40, 65.0},
      {"smooth albedo past 100 is left out", BAND_VISIBLE, 8,
       [](CDMSPCalibration& c) {
         // -10 + 0.5 * count lies within 0 to 100 for counts 20 to 220, which makes 201 entries
         // out of 256.
         c.smoothAlbedoScale = 0.5;
         c.smoothAlbedoOffset = -10.0;
       },
       201, 220, 100.0},
      {"any other sample size is smooth", BAND_VISIBLE, 10, [](CDMSPCalibration&) {}, 101, 100, 100.0},
  };
  for (const Case& c : cases) {
    CDMSPCalibration calibration;
    // The constants must be in place before InitFromImage, because the table size checked below
    // depends on them.
    c.set(calibration);
    TestImageSource source(c.band, c.bits, false);
    ASSERT_TRUE(calibration.InitFromImage(&source)) << c.what;
    EXPECT_TRUE(calibration.IsCalibrated()) << c.what;
    EXPECT_EQ(calibration.GetTable().size(), c.entries) << c.what;
    double value = 0;
    ASSERT_TRUE(calibration.Calibrate(c.count, &value, 0)) << c.what;
    EXPECT_NEAR(value, c.value, 1e-9) << c.what;
    EXPECT_EQ(calibration.IsCountsInverted(), c.band == BAND_INFRARED) << c.what;
  }
  // Albedos below 0 and above 100 have no entry.
  CDMSPCalibration visible;
  // Count 19 gives -0.5 and count 221 gives 100.5, each half a percent outside the range, while
  // count 20 gives exactly 0.
  visible.smoothAlbedoScale = 0.5;
  visible.smoothAlbedoOffset = -10.0;
  TestImageSource source(BAND_VISIBLE, 8, false);
  ASSERT_TRUE(visible.InitFromImage(&source));
  // Starts at a value no case expects, so the later check for 0 proves that Calibrate wrote its
  // result.
  double value = 7;
  EXPECT_FALSE(visible.Calibrate(19, &value, 0));
  EXPECT_TRUE(visible.Calibrate(20, &value, 0));
  EXPECT_EQ(value, 0.0);
  EXPECT_FALSE(visible.Calibrate(221, &value, 0));
  // Fahrenheit for thermal data only.
  CDMSPCalibration thermal;
  TestImageSource ir(BAND_INFRARED, 8, false);
  ASSERT_TRUE(thermal.InitFromImage(&ir));
  // The last argument, 1, asks for Fahrenheit: 255 K is -18.15 Celsius, or about -0.67 Fahrenheit.
  ASSERT_TRUE(thermal.Calibrate(0, &value, 1));
  EXPECT_NEAR(value, -18.15 * 1.8 + 32, 1e-9);
  // An albedo ignores the Fahrenheit request; converted, 100 would have come back as 212.
  ASSERT_TRUE(visible.Calibrate(220, &value, 1));
  EXPECT_EQ(value, 100.0);
}

// DMSP handles only the visible and infra-red bands. For the others initialisation fails and
// leaves an empty table and no calibrated state.
TEST(DMSPCalibration, OtherBandsAndNoSourceBuildNothing) {
  // Unknown, near infra-red, water vapour, classification, chart.
  for (int band : {-1, 2, 3, 4, 5}) {
    CDMSPCalibration c;
    TestImageSource source(band, 8, false);
    EXPECT_FALSE(c.InitFromImage(&source)) << band;
    EXPECT_FALSE(c.IsCalibrated()) << band;
    EXPECT_TRUE(c.GetTable().empty()) << band;
  }
  CDMSPCalibration c;
  EXPECT_FALSE(c.InitFromImage(nullptr));
  EXPECT_FALSE(c.InitFrom(nullptr, nullptr, nullptr));
  TestImageSource ir(BAND_INFRARED, 6, false);
  // The image source in the second argument is enough; the other two may be null.
  EXPECT_TRUE(c.InitFrom(nullptr, &ir, nullptr));
}

TEST(DMSPCalibration, ArchiveCopyAndReset) {
  CDMSPCalibration c;
  c.smoothThermalOffset = 190.0;
  c.smoothThermalScale = 0.5;
  c.fineAlbedoScale = 1.25;
  c.satelliteType = "F15";
  TestImageSource ir(BAND_INFRARED, 8, true);
  ASSERT_TRUE(c.InitFromImage(&ir));
  CArchive out;
  c.Serialize(out);
  // Base (9 int32), table (version, count, 256 pairs), own record.
  EXPECT_EQ(out.Buffer().size(), 36u + 8u + 256u * 12u + 4u + 64u);
  // A copy is taken so that one byte can be altered. Offset 24 starts the seventh of the nine base
  // integers, and the loaded object must still report inverted counts after it is zeroed.
  std::vector<std::uint8_t> bytes = out.Buffer();
  // A stored infra-red band is read back inverted whatever was stored.
  bytes[4 * 6] = 0;
  CArchive in(bytes);
  auto loaded = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(loaded);
  // Nothing may be left over: loading has to consume exactly what Serialize wrote, or a record
  // that followed would be read from the wrong place.
  EXPECT_EQ(in.Remaining(), 0u);
  auto* dmsp = dynamic_cast<CDMSPCalibration*>(loaded.get());
  ASSERT_TRUE(dmsp);
  EXPECT_TRUE(dmsp->IsCountsInverted());
  EXPECT_EQ(dmsp->smoothThermalOffset, 190.0);
  EXPECT_EQ(dmsp->fineAlbedoScale, 1.25);
  EXPECT_EQ(dmsp->satelliteType, "DMSP");  // the archive keeps no type text
  double a = 0, b = 0;
  ASSERT_TRUE(dmsp->Calibrate(55, &a, 0));
  ASSERT_TRUE(c.Calibrate(55, &b, 0));
  EXPECT_EQ(a, b);

  // Unlike the archive, CopyFrom carries the type text. Resetting the copy afterwards must not
  // reach the original, which still has its scale of 0.5.
  CDMSPCalibration copy;
  copy.CopyFrom(&c);
  EXPECT_EQ(copy.satelliteType, "F15");
  EXPECT_EQ(copy.smoothThermalScale, 0.5);
  EXPECT_EQ(copy.GetTable().size(), 256u);
  copy.Reset();
  EXPECT_EQ(copy.satelliteType, "DMSP");
  EXPECT_EQ(copy.smoothThermalScale, 1.0);
  EXPECT_TRUE(copy.GetTable().empty());
  EXPECT_FALSE(copy.IsCalibrated());
  EXPECT_EQ(c.smoothThermalScale, 0.5);

  // Sixty bytes cover the 36 of the base, the 8 of the table's version and count, and 16 bytes of
  // pairs, so the table also ends in the middle of its second pair. No result is checked; loading
  // only has to return.
  ForEachDamagedByte(std::vector<std::uint8_t>(out.Buffer().begin(), out.Buffer().begin() + 60),
                     [](CArchive& damaged, std::size_t) { CCalibration::LoadFromArchive(damaged); });
}

using DMSPCalibrationRegistry = RegistryFixture;

TEST_F(DMSPCalibrationRegistry, ConstantsAreTakenOnlyAsSixtyFourBinaryBytes) {
  const std::string key = "Software\\Brenlow\\Test\\DMSP";
  CDMSPCalibration c;
  c.smoothThermalOffset = 150.0;
  c.satelliteType = "F13";
  ASSERT_TRUE(c.WriteToRegistry(HKEY_CURRENT_USER, key));
  std::vector<std::uint8_t> data;
  EXPECT_EQ(Value(key, "Constants", &data), static_cast<DWORD>(REG_BINARY));
  ASSERT_EQ(data.size(), 64u);
  // The value is eight raw doubles, and their order is part of the stored format: index 4 is the
  // smooth thermal offset, and the checks further down fix the fine thermal offset as first and
  // the smooth albedo scale as last.
  double stored[8];
  std::memcpy(stored, data.data(), 64);
  EXPECT_EQ(stored[4], 150.0);
  EXPECT_EQ(stored[5], 1.0);
  EXPECT_EQ(Text(key, "Type"), "F13");
  EXPECT_EQ(Value(key, "Version", &data), static_cast<DWORD>(REG_DWORD));

  CDMSPCalibration other;
  ASSERT_TRUE(other.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(other.smoothThermalOffset, 150.0);
  EXPECT_EQ(other.satelliteType, "F13");

  // A value of the wrong size or type leaves the constants as they are.
  const double constants[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The first row has the right type and is one byte short; the second has the right size and the
  // wrong type. Each condition is therefore tested by itself.
  struct Damage {
    const char* what;
    DWORD type;
    std::size_t size;
  } damages[] = {{"63 bytes", REG_BINARY, 63}, {"a string", REG_SZ, 64}, {"a DWORD", REG_DWORD, 4}};
  for (const Damage& d : damages) {
    // Overwrites the constants stored above, so an offset of 0 and a scale of 1 below are the
    // defaults of a new object. The read still succeeds, as bad constants are skipped and not
    // treated as a failure.
    Set(key, "Constants", d.type, constants, d.size);
    CDMSPCalibration fresh;
    ASSERT_TRUE(fresh.ReadFromRegistry(HKEY_CURRENT_USER, key, true)) << d.what;
    EXPECT_EQ(fresh.smoothThermalOffset, 0.0) << d.what;
    EXPECT_EQ(fresh.fineThermalScale, 1.0) << d.what;
  }
  // The same bytes with the right type and size are accepted, which shows that only type and size
  // caused the refusals above.
  Set(key, "Constants", REG_BINARY, constants, 64);
  CDMSPCalibration fresh;
  ASSERT_TRUE(fresh.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(fresh.fineThermalOffset, 1.0);
  EXPECT_EQ(fresh.smoothAlbedoScale, 8.0);

  // A first read writes the version and the type back.
  const std::string empty = "Software\\Brenlow\\Test\\DMSP empty";
  CDMSPCalibration first;
  ASSERT_TRUE(first.ReadFromRegistry(HKEY_CURRENT_USER, empty, true));
  ASSERT_EQ(Value(empty, "Version", &data), static_cast<DWORD>(REG_DWORD));
  // The version is the DWORD 1, stored with its low byte first.
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(Text(empty, "Type"), "DMSP");
  // A null root key makes both reading and writing return false.
  EXPECT_FALSE(first.ReadFromRegistry(nullptr, key, true));
  EXPECT_FALSE(first.WriteToRegistry(nullptr, key));
}

// Offsets are shown with one decimal and scales with four. Row 2 has no text, so the smooth
// constants start at row 3.
TEST(DMSPCalibration, ConstantsListShowsAndReadsTheEightConstants) {
  CDMSPCalibration c;
  c.fineThermalOffset = 180.25;
  c.smoothAlbedoScale = 0.39216;
  CellList list;
  ASSERT_TRUE(c.FillConstantsList(&list));
  EXPECT_EQ(list.columns, (std::vector<std::string>{"Constant", "Offset", "Scale"}));
  EXPECT_TRUE(list.enabled);
  EXPECT_EQ(list.GetItemText(0, 0), "Fine thermal (\u00b0K):");
  EXPECT_EQ(list.GetItemText(1, 0), "Fine albedo (%):");
  EXPECT_EQ(list.GetItemText(2, 0), "");
  EXPECT_EQ(list.GetItemText(3, 0), "Smooth thermal (\u00b0K):");
  EXPECT_EQ(list.GetItemText(4, 0), "Smooth albedo (%):");
  EXPECT_EQ(list.GetItemText(0, 1), "180.2");
  EXPECT_EQ(list.GetItemText(0, 2), "1.0000");
  EXPECT_EQ(list.GetItemText(4, 2), "0.3922");
  // One cell gets a valid number and one gets text that cannot be parsed. The first is taken; the
  // second leaves the scale at 1.0, the value a new object has.
  list.SetItemText(3, 1, "200.5");
  list.SetItemText(3, 2, "not a number");
  CDMSPCalibration read;
  ASSERT_TRUE(read.ReadConstantsList(&list));
  EXPECT_EQ(read.smoothThermalOffset, 200.5);
  EXPECT_EQ(read.smoothThermalScale, 1.0);
  // Reading takes the rounded text, so 0.39216 comes back as 0.3922: a trip through the list loses
  // digits.
  EXPECT_EQ(read.smoothAlbedoScale, 0.3922);
  EXPECT_FALSE(read.FillConstantsList(nullptr));
  EXPECT_FALSE(read.ReadConstantsList(nullptr));
}

// Makes a calibration ready for its constants. InitFromImage has to come first, because it resets
// the band and the calibrated state that are set after it. Bands up to 6 use a visible source and
// higher ones an infra-red source; callers fill in the constants on the returned object.
CGOESABICalibration AbiBand(int band) {
  CGOESABICalibration c;
  TestImageSource source(band <= 6 ? BAND_VISIBLE : BAND_INFRARED, 12, band > 6);
  c.InitFromImage(&source);
  c.bandId = static_cast<std::uint8_t>(band);
  c.SetCalibrated(true);
  return c;
}

TEST(GOESABICalibration, ReflectanceBands) {
  CGOESABICalibration c = AbiBand(3);
  // Count 100 gives a radiance of 100 * 1 + 0 = 100; times 0.002 that is 0.2, reported as 20
  // percent.
  c.reflectanceFactor = 0.002f;
  c.radianceScale = 1.0f;
  double value = 0;
  ASSERT_TRUE(c.Calibrate(100, &value, 0));
  EXPECT_NEAR(value, 20.0, 1e-5);
  ASSERT_TRUE(c.Calibrate(100, &value, 1));  // reflectance is never Fahrenheit
  EXPECT_NEAR(value, 20.0, 1e-5);
  EXPECT_EQ(c.GetName(), "Band 3");
  // Valid bands are 1 to 16, so these are the values just outside on both sides and the largest a
  // byte can hold. A refused call must leave the output as it was.
  for (int band : {0, 17, 255}) {
    CGOESABICalibration other = AbiBand(band);
    other.reflectanceFactor = 0.002f;
    other.radianceScale = 1.0f;
    value = 7;
    EXPECT_FALSE(other.Calibrate(100, &value, 0)) << band;
    EXPECT_EQ(value, 7) << band;
  }
  // A band and a scale are not enough: without the calibrated state Calibrate refuses.
  CGOESABICalibration uncalibrated;
  uncalibrated.bandId = 3;
  uncalibrated.radianceScale = 1.0f;
  EXPECT_FALSE(uncalibrated.Calibrate(100, &value, 0));
  EXPECT_FALSE(c.Calibrate(100, nullptr, 0));
}

TEST(GOESABICalibration, BrightnessTemperatureFollowsPlanck) {
  // Band 14 (11.2 micrometres) with a band correction.
  const Planck planck(894.0);
  // The band correction is linear: Planck's law is applied to offset + scale * kelvin, and the
  // inverse subtracts the offset and divides by the scale.
  const double offset = 0.0774, scale = 0.99975;
  CGOESABICalibration c = AbiBand(14);
  c.planckK1 = static_cast<float>(planck.k1);
  c.planckK2 = static_cast<float>(planck.k2);
  c.bandOffset = static_cast<float>(offset);
  c.bandScale = static_cast<float>(scale);
  c.radianceScale = 0.06145332f;
  c.radianceOffset = -1.6055f;
  // The constants published for that band.
  EXPECT_NEAR(planck.k1, 8510.22, 1.0);
  EXPECT_NEAR(planck.k2, 1286.27, 0.1);
  // Goes from temperature to radiance to count, then lets Calibrate come back. For 290 K the
  // corrected temperature is about 290.005 K, the radiance about 102.06 and the count about 1687.
  for (double kelvin : {200.0, 250.0, 290.0, 320.0}) {
    const double radiance = planck.Radiance(offset + scale * kelvin);
    const int count = static_cast<int>(std::lround((radiance - c.radianceOffset) / c.radianceScale));
    // The expected value starts from the radiance of the rounded count, not the exact one.
    // Rounding error is thus kept out of the tight 2e-3 check and appears only in the 0.1 degree
    // comparison with the true temperature.
    const float stored = static_cast<float>(count) * c.radianceScale + c.radianceOffset;
    double expected = (planck.k2 / std::log(planck.k1 / stored + 1.0) - offset) / scale;
    double value = 0;
    ASSERT_TRUE(c.Calibrate(count, &value, 0)) << kelvin;
    EXPECT_NEAR(value, expected - 273.15, 2e-3) << kelvin;
    EXPECT_NEAR(value, kelvin - 273.15, 0.1) << kelvin;  // one count from the true temperature
    ASSERT_TRUE(c.Calibrate(count, &value, 1));
    EXPECT_NEAR(value, (expected - 273.15) * 1.8 + 32.0, 4e-3) << kelvin;
  }
  // No radiance, or a damaged band scale, gives no temperature.
  double value = 7;
  // 1.6055 / 0.06145332 is about 26.1, so this is count 25, whose radiance of about -0.07 has no
  // temperature.
  const int zero = static_cast<int>(std::lround(-c.radianceOffset / c.radianceScale)) - 1;
  EXPECT_FALSE(c.Calibrate(zero, &value, 0));
  EXPECT_FALSE(c.Calibrate(-100, &value, 0));
  // The correction divides by the band scale, so zero must be refused even though count 2000 has a
  // positive radiance.
  c.bandScale = 0.0f;
  EXPECT_FALSE(c.Calibrate(2000, &value, 0));
  EXPECT_EQ(value, 7);
}

TEST(GOESABICalibration, ArchiveCopyAndInitialisation) {
  CGOESABICalibration c = AbiBand(13);
  c.reflectanceFactor = 0.5f;
  c.unusedConstant1 = 1.5f;
  c.unusedConstant2 = 2.5f;
  c.planckK1 = 10803.3f;
  c.planckK2 = 1392.74f;
  c.bandOffset = 0.07f;
  c.bandScale = 0.9998f;
  c.radianceScale = 0.0615f;
  c.radianceOffset = -1.64f;
  CArchive out;
  c.Serialize(out);
  // The parts are the base, a version, nine floats and one byte for the band, which comes last.
  EXPECT_EQ(out.Buffer().size(), 36u + 4u + 36u + 1u);
  EXPECT_EQ(out.Buffer().back(), 13);
  CArchive in(out.Buffer());
  auto loaded = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(loaded);
  auto* abi = dynamic_cast<CGOESABICalibration*>(loaded.get());
  ASSERT_TRUE(abi);
  EXPECT_EQ(abi->unusedConstant2, 2.5f);
  EXPECT_EQ(abi->bandId, 13);
  EXPECT_EQ(abi->GetName(), "Band 13");
  double a = 0, b = 0;
  ASSERT_TRUE(abi->Calibrate(1500, &a, 0));
  ASSERT_TRUE(c.Calibrate(1500, &b, 0));
  EXPECT_EQ(a, b);

  // CreateSameType supplies an object of the right class, and CopyFrom then brings over the
  // constants, the band and the calibrated state.
  auto copy = CCalibration::CreateSameType(&c);
  copy->CopyFrom(&c);
  auto* abiCopy = dynamic_cast<CGOESABICalibration*>(copy.get());
  EXPECT_EQ(abiCopy->planckK2, 1392.74f);
  EXPECT_EQ(abiCopy->unusedConstant1, 1.5f);
  EXPECT_TRUE(abiCopy->IsCalibrated());
  abiCopy->Reset();
  EXPECT_EQ(abiCopy->bandId, 0);
  EXPECT_EQ(abiCopy->planckK1, 0.0f);
  EXPECT_FALSE(abiCopy->IsCalibrated());

  // Initialising from an image clears the constants and leaves it
  // uncalibrated: they come only from an archive or a copy.
  TestImageSource source(BAND_INFRARED, 12, true);
  // Succeeds and counts as initialised, yet not as calibrated. The two states are separate here,
  // whereas a DMSP calibration is calibrated as soon as its table is built.
  ASSERT_TRUE(c.InitFromImage(&source));
  EXPECT_EQ(c.bandId, 0);
  EXPECT_EQ(c.radianceScale, 0.0f);
  EXPECT_TRUE(c.IsInitialised());
  EXPECT_FALSE(c.IsCalibrated());
  EXPECT_TRUE(c.InitFrom(nullptr, &source, nullptr));
  EXPECT_FALSE(c.InitFromImage(nullptr));
}

}  // namespace
