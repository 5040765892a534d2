/*
 * Exercises the calibration factory, the shared base behaviour and the table-lookup family. Much
 * of it rests on one record layout: nine 32-bit integers for the base part, followed by whatever
 * the family adds. Records are either produced by Serialize or assembled by hand, then passed to
 * LoadFromArchive, which picks the class from the leading type code and answers a bad record with
 * null. Conversions report failure through their return value and leave the output untouched,
 * which is why outputs are preset to recognisable numbers.
 */
#include "satdata/Calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "satdata/GVARCalibration.h"
#include "satdata/TabularCalibration.h"
#include "tests/satdata/ImageSources.h"

namespace {

// Values are copied in the machine's own byte order, four bytes each, so nine of them make the
// 36-byte base record.
std::vector<std::uint8_t> Ints(std::initializer_list<std::int32_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::int32_t v : values) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  return bytes;
}

using FakeImage = TestImageSource;

TEST(CalibrationFactory, CreatesTheBuiltFamiliesAndNothingForOtherCodes) {
  struct Case {
    int code;
    const char* instrument;
  } built[] = {{CALIBRATION_NONE, "(none)"}, {CALIBRATION_TABULAR, "(none)"}, {CALIBRATION_GVAR, "GVAR"}};
  for (const Case& c : built) {
    auto calibration = CCalibration::Create(c.code);
    ASSERT_TRUE(calibration) << c.code;
    EXPECT_EQ(calibration->GetTypeCode(), c.code);
    EXPECT_EQ(calibration->GetInstrumentName(), c.instrument);
    EXPECT_EQ(CCalibration::CreateSameType(calibration.get())->GetTypeCode(), c.code);
  }
  // These codes have no class behind them, and the factory answers with null instead of falling
  // back to the plain calibration.
  for (int code : {-1, 3, 4, 5, 6, 7, 8, 9, 10, 28, 1000})
    EXPECT_FALSE(CCalibration::Create(code)) << code;
  EXPECT_FALSE(CCalibration::CreateSameType(nullptr));
}

TEST(CalibrationBase, PlainCalibrationConvertsNothing) {
  auto none = CCalibration::Create(0);
  // The preset 7.0 must survive the failed conversion.
  double value = 7.0;
  EXPECT_FALSE(none->Calibrate(100, &value, 0));
  EXPECT_EQ(value, 7.0);
  EXPECT_EQ(none->GetName(), "(unknown)");
  EXPECT_EQ(none->GetBandType(), -1);
  EXPECT_EQ(none->GetCountScale(), 1);
  // The names are indexed by band + 1, so band -1 reads the first entry and band 3 the fifth.
  // Bands 4 and 5 lie past the named ones and give the same text as -1.
  const char* names[] = {"(unknown)", "Visible", "Infra-red", "Near infra-red", "Water vapour", "(unknown)", "(unknown)"};
  for (int band = -1; band <= 5; ++band) EXPECT_EQ(CCalibration::BandName(band), names[band + 1]);
  // -40 is where both scales meet (-40 x 1.8 + 32 = -40), while 100 gives 180 + 32 = 212.
  EXPECT_DOUBLE_EQ(CCalibration::CelsiusToFahrenheit(-40.0), -40.0);
  EXPECT_DOUBLE_EQ(CCalibration::CelsiusToFahrenheit(100.0), 212.0);
}

TEST(CalibrationBase, ArchiveRecordVersion2IsByteExact) {
  CCalibration calibration;
  calibration.SetBandType(BAND_WATER_VAPOUR);
  calibration.SetSampleDescription(5, 4, 10, true);
  calibration.SetInitialised(true);
  CArchive out;
  calibration.Serialize(out);
  // In order: type code 0, record version 2, band 3, count offset 5, count scale 4, bits 10,
  // inverted 1, initialised 1, calibrated 0.
  EXPECT_EQ(out.Buffer(), Ints({0, 2, 3, 5, 4, 10, 1, 1, 0}));

  CArchive in(out.Buffer());
  auto loaded = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(loaded->GetBandType(), 3);
  EXPECT_EQ(loaded->GetCountOffset(), 5);
  EXPECT_EQ(loaded->GetCountScale(), 4);
  EXPECT_EQ(loaded->GetBitsPerSample(), 10);
  EXPECT_TRUE(loaded->IsCountsInverted());
  EXPECT_TRUE(loaded->IsInitialised());
  EXPECT_FALSE(loaded->IsCalibrated());
}

TEST(CalibrationBase, Version1RecordTakesCalibratedFromInitialised) {
  for (int initialised : {0, 1}) {
    // A version 1 record has eight integers and stops at the initialised flag, so the loader must
    // not try to read a ninth.
    CArchive in(Ints({0, 1, 1, 0, 4, 10, 1, initialised}));
    auto loaded = CCalibration::LoadFromArchive(in);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(loaded->IsCalibrated(), initialised == 1);
  }
}

TEST(CalibrationBase, LoadRefusesStoringArchivesUnknownCodesAndDamage) {
  // An archive opened for storing has nothing to read; the call must refuse without writing to it.
  CArchive storing;
  EXPECT_FALSE(CCalibration::LoadFromArchive(storing));
  EXPECT_TRUE(storing.Buffer().empty());

  // The record has its full nine integers and a known version, which leaves type code 5 as the
  // reason for the refusal.
  CArchive unknown(Ints({5, 2, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(CCalibration::LoadFromArchive(unknown));

  // Every truncation of a full GVAR record gives null, never a half-read object.
  CGVARCalibration gvar;
  gvar.SetSpacecraft(13);
  gvar.SetChannel(4);
  gvar.SetDefaultCoefficients();
  // One table entry makes the record longer, so the cuts below also fall inside the table data.
  gvar.SetTableValue(3, 1.5);
  CArchive full;
  gvar.Serialize(full);
  const auto& bytes = full.Buffer();
  // The lengths run from 0, an empty archive, to one byte short of the complete record.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    CArchive cut(bytes.data(), n);
    EXPECT_FALSE(CCalibration::LoadFromArchive(cut)) << n;
  }
}

TEST(CalibrationBase, InitFromImageTakesTheSampleDescription) {
  CCalibration calibration;
  EXPECT_FALSE(calibration.InitFromImage(nullptr));
  FakeImage image(BAND_INFRARED, 10, true);
  ASSERT_TRUE(calibration.InitFromImage(&image));
  EXPECT_EQ(calibration.GetBandType(), 1);
  EXPECT_EQ(calibration.GetBitsPerSample(), 10);
  EXPECT_TRUE(calibration.IsCountsInverted());
  EXPECT_TRUE(calibration.IsInitialised());
  // Knowing the sample format makes the object initialised, not calibrated; the two flags are
  // separate.
  EXPECT_FALSE(calibration.IsCalibrated());

  // This image knows its band but reports 0 bits per sample. Alone it is refused; with the second
  // image the band (3) comes from the first argument and the depth (10) from the second.
  FakeImage band(BAND_WATER_VAPOUR, 0, false);
  EXPECT_FALSE(calibration.InitFrom(&band, nullptr, nullptr));
  ASSERT_TRUE(calibration.InitFrom(&band, &image, nullptr));
  EXPECT_EQ(calibration.GetBandType(), 3);
  EXPECT_EQ(calibration.GetBitsPerSample(), 10);
}

// Appends each call to one string, so a test compares the order of the calls as well as their
// arguments. The client width of 321 is an unusual number that should reappear as the column width
// if the caller asks the list for it.
class RecordingList : public IConstantsList {
 public:
  void DeleteAllColumns() override { log += "clear;"; }
  void Enable(bool enable) override { log += enable ? "enable;" : "disable;"; }
  int GetClientWidth() const override { return 321; }
  void InsertColumn(int index, const std::string& heading, int width) override {
    log += "column " + std::to_string(index) + " '" + heading + "' " + std::to_string(width) + ";";
  }
  void InsertRow(int index, const std::string& text) override { log += "row " + std::to_string(index) + " " + text + ";"; }
  std::string log;
};

TEST(CalibrationBase, ConstantsListSaysThereIsNothingToEdit) {
  CCalibration calibration;
  EXPECT_FALSE(calibration.FillConstantsList(nullptr));
  RecordingList list;
  ASSERT_TRUE(calibration.FillConstantsList(&list));
  EXPECT_EQ(list.log, "clear;disable;column 0 '' 321;row 0 This calibration has no editable constants.;");
}

TEST(CalibrationBase, CopyKeepsTypeCodeAndName) {
  CGVARCalibration gvar;
  gvar.SetSpacecraft(11);
  CCalibration plain;
  plain.SetBandType(BAND_VISIBLE);
  plain.SetCalibrated(true);
  // Copying from a plain calibration brings over the band and the calibrated flag, while the type
  // code and instrument name stay those of the receiving class. Reset keeps that identity as well.
  gvar.CopyFrom(&plain);
  EXPECT_EQ(gvar.GetTypeCode(), CALIBRATION_GVAR);
  EXPECT_EQ(gvar.GetInstrumentName(), "GVAR");
  EXPECT_EQ(gvar.GetBandType(), 0);
  EXPECT_TRUE(gvar.IsCalibrated());
  EXPECT_EQ(gvar.GetSpacecraft(), 11);  // another class gives only the base fields
  gvar.Reset();
  EXPECT_EQ(gvar.GetTypeCode(), CALIBRATION_GVAR);
  EXPECT_FALSE(gvar.IsCalibrated());
}

// --- Tabular calibration ---------------------------------------------------

CTabularCalibration FullTable(int band) {
  CTabularCalibration table;
  table.SetBandType(band);
  // Without this flag Calibrate refuses even when the table is full. The table then holds 1024
  // entries, each worth a tenth of its count: 500 gives 50.0 and 1023 gives 102.3.
  table.SetCalibrated(true);
  for (int count = 0; count <= 1023; ++count) table.SetTableValue(count, count / 10.0);
  return table;
}

TEST(TabularCalibration, LooksUpOnlyCountsInTheTable) {
  CTabularCalibration table = FullTable(BAND_VISIBLE);
  double value = -1.0;
  EXPECT_TRUE(table.Calibrate(1023, &value, 0));
  EXPECT_DOUBLE_EQ(value, 102.3);
  value = -1.0;
  // Counts just outside either end are refused, not clamped to the nearest entry, and the preset
  // -1.0 stays.
  EXPECT_FALSE(table.Calibrate(1024, &value, 0));
  EXPECT_FALSE(table.Calibrate(-1, &value, 0));
  EXPECT_EQ(value, -1.0);
  EXPECT_FALSE(table.Calibrate(5, nullptr, 0));
}

TEST(TabularCalibration, FahrenheitOnlyForTemperatureBands) {
  struct Case {
    int band;
    // The last argument of Calibrate asks for Fahrenheit. Count 500 is 50.0, which becomes 50 x
    // 1.8 + 32 = 122 in the two bands that hold temperatures; the other two ignore the request.
    double expected;
  } cases[] = {{BAND_VISIBLE, 50.0}, {BAND_NEAR_INFRARED, 50.0}, {BAND_INFRARED, 122.0}, {BAND_WATER_VAPOUR, 122.0}};
  for (const Case& c : cases) {
    CTabularCalibration table = FullTable(c.band);
    double value = 0.0;
    ASSERT_TRUE(table.Calibrate(500, &value, 1));
    EXPECT_DOUBLE_EQ(value, c.expected) << c.band;
    ASSERT_TRUE(table.Calibrate(500, &value, 0));
    EXPECT_DOUBLE_EQ(value, 50.0);
  }
}

TEST(TabularCalibration, ArchiveRoundTripAndUncalibratedRecordRefuses) {
  CTabularCalibration table = FullTable(BAND_INFRARED);
  CArchive out;
  table.Serialize(out);
  // Base record (36 bytes), version, count, then count/value pairs.
  ASSERT_EQ(out.Buffer().size(), 36u + 8u + 1024u * 12u);
  std::int32_t head[2];
  std::memcpy(head, out.Buffer().data() + 36, 8);
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(head[1], 1024);

  CArchive in(out.Buffer());
  auto loaded = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(loaded);
  auto* tabular = dynamic_cast<CTabularCalibration*>(loaded.get());
  ASSERT_TRUE(tabular);
  EXPECT_EQ(tabular->GetTable(), table.GetTable());

  // The same record with calibrated 0 keeps its table but converts nothing.
  std::vector<std::uint8_t> bytes = out.Buffer();
  // Byte 32 is the ninth integer of the base record (8 x 4), the calibrated flag.
  std::memset(bytes.data() + 32, 0, 4);
  CArchive off(bytes);
  auto refused = CCalibration::LoadFromArchive(off);
  ASSERT_TRUE(refused);
  double value = 0.0;
  EXPECT_EQ(dynamic_cast<CTabularCalibration*>(refused.get())->GetTable().size(), 1024u);
  EXPECT_FALSE(refused->Calibrate(500, &value, 0));
}

TEST(TabularCalibration, EmptyTableAndLaterDuplicateEntries) {
  CTabularCalibration empty;
  CArchive out;
  empty.Serialize(out);
  // An empty table still writes its version and a count of 0, so the family part is eight bytes
  // long.
  EXPECT_EQ(std::vector<std::uint8_t>(out.Buffer().begin() + 36, out.Buffer().end()), Ints({1, 0}));
  CArchive in(out.Buffer());
  auto loaded = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(dynamic_cast<CTabularCalibration*>(loaded.get())->GetTable().empty());

  // Entries in any order; a later entry for a count replaces the earlier one.
  std::vector<std::uint8_t> bytes = Ints({11, 2, 1, 0, 1, 10, 0, 1, 1, 1, 2});
  // The bytes so far end with table version 1 and an entry count of 2. Each entry is a four-byte
  // count and an eight-byte double; both entries are for count 7, and the second value, 2.5, must
  // win.
  for (auto [count, value] : {std::pair{7, 1.0}, std::pair{7, 2.5}}) {
    auto c = Ints({count});
    bytes.insert(bytes.end(), c.begin(), c.end());
    std::uint8_t v[8];
    std::memcpy(v, &value, 8);
    bytes.insert(bytes.end(), v, v + 8);
  }
  CArchive twice(bytes);
  auto duplicate = CCalibration::LoadFromArchive(twice);
  ASSERT_TRUE(duplicate);
  double value = 0.0;
  ASSERT_TRUE(duplicate->Calibrate(7, &value, 0));
  EXPECT_EQ(value, 2.5);
}

TEST(TabularCalibration, ImpossibleEntryCountIsRefused) {
  // One integer follows the entry count, so four bytes remain. A count of 2 needs 24, and
  // 0x7fffffff needs 25,769,803,764, a product that would overflow 32-bit arithmetic; -1 is not a
  // size at all.
  for (std::int32_t count : {-1, 2, 0x7fffffff}) {
    std::vector<std::uint8_t> bytes = Ints({11, 2, 1, 0, 1, 10, 0, 1, 1, 1, count, 5});
    CArchive in(bytes);
    EXPECT_FALSE(CCalibration::LoadFromArchive(in)) << count;
  }
}

}  // namespace
