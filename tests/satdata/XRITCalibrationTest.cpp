/*
 * Tests the calibrations that turn a pixel count into a temperature or an albedo. The tabular
 * families take their table from the data definition text in an image file's header, while the
 * Meteosat family computes one from coefficients found in a separate segment file through the
 * catalogue. Objects are made by type code with CCalibration::Create, initialised from an image
 * and then asked for values with Calibrate. Initialising can succeed without giving a table, so
 * IsCalibrated is checked apart from the return value. Archive and registry round trips cover how
 * the results are stored.
 */
#include "satdata/xrit/XRITCalibrations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "satdata/xrit/MSGXRITFile.h"
#include "satdata/xrit/SegmentCatalogue.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/RegistryFixture.h"
#include "tests/satdata/XRITFixtures.h"

namespace {

using namespace xritfixture;

// Builds an image file in memory, with the definition in header record 3. An empty definition
// leaves that record out altogether, which is a different case from a record with useless text.
std::unique_ptr<CMSGXRITFile> ImageWith(const std::string& definition, const std::string& channel = "IR_108") {
  std::vector<Bytes> records = {ImageStructure(10, 100, 10, 0),
                                Text(4, MsgName('H', "MSG1", "MSG1", channel, "000001", "200801011200"))};
  if (!definition.empty()) records.push_back(Text(3, definition));
  const Bytes bytes = File(0, records);
  auto file = std::make_unique<CMSGXRITFile>();
  EXPECT_TRUE(file->OpenFromBytes(bytes.data(), bytes.size()));
  return file;
}

// The start value lies far from any expected result, so a refused count also fails the caller's
// comparison instead of passing by chance.
double Value(const CCalibration& calibration, int count) {
  double value = -1e300;
  EXPECT_TRUE(calibration.Calibrate(count, &value, 0)) << count;
  return value;
}

// The object must report the code it was made from, as a stored calibration is rebuilt by its
// type. A new one has no table yet and so is not calibrated.
TEST(XRITCalibrationFactory, CreatesEveryFamilyByItsCode) {
  const struct {
    int code;
    const char* instrument;
  } cases[] = {{CALIBRATION_GOES_LRIT, "Imager"},          {CALIBRATION_JMA_XRIT, "Imager"},
               {CALIBRATION_MSG_XRIT_GOES, "Imager"},      {CALIBRATION_MSG_XRIT_METEOSAT, "Imager"},
               {CALIBRATION_COMS_XRIT, "MI imager"},        {CALIBRATION_ELECTRO_XRIT, "MSU-GS radiometer"},
               {CALIBRATION_GOES_HRIT, "Advanced Baseline Imager"}, {CALIBRATION_LINEAR, "(none)"},
               {CALIBRATION_SEVIRI, "SEVIRI"}};
  for (const auto& c : cases) {
    std::unique_ptr<CCalibration> calibration = CCalibration::Create(c.code);
    ASSERT_TRUE(calibration) << c.code;
    EXPECT_EQ(calibration->GetTypeCode(), c.code);
    EXPECT_EQ(calibration->GetInstrumentName(), c.instrument);
    EXPECT_FALSE(calibration->IsCalibrated());
  }
}

// Entries only at 0 and 1023 (330 K and 180 K): the families that fill
// gaps draw a line, the others hold the last value.
TEST(XRITCalibration, TablesFromAKelvinDataDefinition) {
  const std::string definition =
      "$HALFTONE:=10\r\n_NAME:=calibrated infrared\r\n_UNIT:=KELVIN\r\n0:=330\r\n1023:=180\r\n";
  auto file = ImageWith(definition);
  // These families interpolate between the two entries. The table is kept in Celsius with an
  // offset of 273, so 330 K becomes 57 and 180 K becomes -93.
  for (int code : {CALIBRATION_JMA_XRIT, CALIBRATION_MSG_XRIT_GOES, CALIBRATION_COMS_XRIT}) {
    SCOPED_TRACE(code);
    auto calibration = CCalibration::Create(code);
    ASSERT_TRUE(calibration->InitFromImage(file.get()));
    EXPECT_TRUE(calibration->IsCalibrated());
    EXPECT_EQ(calibration->GetBandType(), BAND_INFRARED);
    EXPECT_EQ(calibration->GetBitsPerSample(), 10);
    // Count 512, for example, gives 57 - 150 * 512 / 1023, about -18.07.
    for (int count : {0, 1, 300, 512, 1022, 1023})
      EXPECT_NEAR(Value(*calibration, count), 57.0 - 150.0 * count / 1023.0, 1e-9);
    // Ten bits end at count 1023. The next count is refused and the caller's value stays as it
    // was.
    double untouched = 5.0;
    EXPECT_FALSE(calibration->Calibrate(1024, &untouched, 0));
    EXPECT_EQ(untouched, 5.0);
    // Unit 1 asks for Fahrenheit: 57 degrees Celsius become 134.6.
    double fahrenheit = 0;
    ASSERT_TRUE(calibration->Calibrate(0, &fahrenheit, 1));
    EXPECT_NEAR(fahrenheit, 57.0 * 1.8 + 32.0, 1e-9);
  }
  auto goesLrit = CCalibration::Create(CALIBRATION_GOES_LRIT);
  ASSERT_TRUE(goesLrit->InitFromImage(file.get()));
  // Without interpolation the entry at 0 holds up to 1022, and the next entry takes over only at
  // its own count.
  for (int count : {0, 1, 500, 1022}) EXPECT_EQ(Value(*goesLrit, count), 57.0);
  EXPECT_EQ(Value(*goesLrit, 1023), -93.0);
}

// Covers which sub-image of a definition is used, how its unit scales the values and how counts
// without an entry are filled. The rules differ by family, so each case names its code.
TEST(XRITCalibration, SubImageChoiceUnitsAndGaps) {
  struct Case {
    const char* what;
    int code;
    std::string definition;
    std::vector<std::pair<int, double>> values;  // empty: no table
  };
  // Families that interpolate treat the counts before the first entry as a line rising from 0 at
  // count -1. With the first entry 20 at count 2 the step is 20 / 3, so counts 0 and 1 get 20 / 3
  // and 40 / 3; with 10 at count 1 the step is 5. After the last entry the value is held. The ABI
  // family instead leaves 0 before its first entry. Bits per pixel set the number of counts, so
  // zero, negative and oversized values must be turned down before a table is sized from them.
  const Case cases[] = {
      {"albedo fraction becomes percent", CALIBRATION_GOES_HRIT,
       "$HALFTONE:=8\r\n_NAME:=Albedo\r\n_UNIT:=1\r\n0:=0.5\r\n", {{0, 50.0}, {255, 50.0}}},
      {"temperature in k", CALIBRATION_GOES_HRIT,
       "$HALFTONE:=8\r\n_NAME:=Brightness Temperature\r\n_UNIT:=K\r\n2:=300\r\n", {{0, 0.0}, {1, 0.0}, {2, 27.0}, {255, 27.0}}},
      {"kelvin spelled otherwise is left alone by the ABI family", CALIBRATION_GOES_HRIT,
       "$HALFTONE:=8\r\n_NAME:=temperature\r\n_UNIT:=KELVIN\r\n0:=300\r\n", {{0, 300.0}}},
      {"a halftone without the word is skipped", CALIBRATION_GOES_LRIT,
       "$HALFTONE:=8\r\n_NAME:=raw\r\n0:=1\r\n$HALFTONE:=8\r\n_NAME:=Calibrated\r\n_UNIT:=PERCENT\r\n0:=2\r\n",
       {{0, 2.0}, {255, 2.0}}},
      {"discrete sub-images are passed over", CALIBRATION_JMA_XRIT,
       "$DISCRETE:=8\r\n0:=9\r\n$HALFTONE:=2\r\n_UNIT:=ALBEDO(%)\r\n1:=10\r\n3:=30\r\n", {{0, 5.0}, {1, 10.0}, {2, 20.0}, {3, 30.0}}},
      {"no qualifying sub-image", CALIBRATION_GOES_HRIT, "$HALFTONE:=8\r\n_NAME:=counts\r\n0:=1\r\n", {}},
      {"entries outside the counts and texts that are no number are left out", CALIBRATION_MSG_XRIT_GOES,
       "$HALFTONE:=2\r\n-1:=100\r\n1:=n/a\r\n2:=20\r\n9:=90\r\n", {{0, 20.0 / 3}, {1, 40.0 / 3}, {2, 20.0}, {3, 20.0}}},
      {"no bits per pixel", CALIBRATION_JMA_XRIT, "$HALFTONE:=0\r\n0:=1\r\n", {}},
      {"more bits than a count holds", CALIBRATION_JMA_XRIT, "$HALFTONE:=17\r\n0:=1\r\n", {}},
      {"huge bits per pixel", CALIBRATION_GOES_LRIT, "$HALFTONE:=2147483647\r\n_NAME:=calibrated\r\n0:=1\r\n", {}},
      {"negative bits per pixel", CALIBRATION_COMS_XRIT, "$HALFTONE:=-4\r\n0:=1\r\n", {}},
      {"text that is no data definition", CALIBRATION_COMS_XRIT, "just words", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = ImageWith(c.definition);
    auto calibration = CCalibration::Create(c.code);
    // Initialising succeeds even when no sub-image qualifies; the missing table shows in
    // IsCalibrated alone.
    EXPECT_TRUE(calibration->InitFromImage(file.get()));
    EXPECT_EQ(calibration->IsCalibrated(), !c.values.empty());
    for (const auto& [count, value] : c.values) EXPECT_NEAR(Value(*calibration, count), value, 1e-9) << count;
    if (c.values.empty()) {
      EXPECT_TRUE(static_cast<CTabularCalibration&>(*calibration).GetTable().empty());
    }
  }
}

TEST(XRITCalibration, FileWithoutDataDefinitionGivesNoTable) {
  auto file = ImageWith("");
  for (int code : {CALIBRATION_GOES_LRIT, CALIBRATION_JMA_XRIT, CALIBRATION_MSG_XRIT_GOES, CALIBRATION_COMS_XRIT,
                   CALIBRATION_GOES_HRIT, CALIBRATION_ELECTRO_XRIT}) {
    auto calibration = CCalibration::Create(code);
    // An image without a definition is no error: the object counts as initialised but refuses to
    // calibrate. A null image, below, is an error.
    EXPECT_TRUE(calibration->InitFromImage(file.get()));
    EXPECT_TRUE(calibration->IsInitialised());
    EXPECT_FALSE(calibration->IsCalibrated());
    double value = 0;
    EXPECT_FALSE(calibration->Calibrate(0, &value, 0));
    EXPECT_FALSE(calibration->InitFromImage(nullptr));
  }
  // A second image replaces the first image's table entirely.
  auto calibration = CCalibration::Create(CALIBRATION_JMA_XRIT);
  // Four bits cover 16 counts and one bit covers two, so a size of 2 shows that no entry of the
  // wider table is left behind.
  auto wide = ImageWith("$HALFTONE:=4\r\n0:=1\r\n");
  ASSERT_TRUE(calibration->InitFromImage(wide.get()));
  auto narrow = ImageWith("$HALFTONE:=1\r\n0:=1\r\n");
  ASSERT_TRUE(calibration->InitFromImage(narrow.get()));
  EXPECT_EQ(static_cast<CTabularCalibration&>(*calibration).GetTable().size(), 2u);
}

// Writes each family's record, checks its size, then reads it back through the base class, which
// has to find the right family from the archive alone.
TEST(XRITCalibration, ArchiveRecordsOfEveryFamily) {
  auto file = ImageWith("$HALFTONE:=1\r\n_NAME:=calibrated\r\n_UNIT:=K\r\n0:=1.5\r\n1:=2.5\r\n");
  for (int code : {CALIBRATION_GOES_LRIT, CALIBRATION_JMA_XRIT, CALIBRATION_MSG_XRIT_GOES, CALIBRATION_COMS_XRIT,
                   CALIBRATION_ELECTRO_XRIT, CALIBRATION_GOES_HRIT, CALIBRATION_MSG_XRIT_METEOSAT}) {
    SCOPED_TRACE(code);
    auto calibration = CCalibration::Create(code);
    // The result is not checked because the Meteosat family does not accept an image without a
    // catalogue, while its record is still worth testing.
    calibration->InitFromImage(file.get());
    // Gives each family at least one entry, at a count outside the one-bit range, so that no round
    // trip runs on an empty table.
    static_cast<CTabularCalibration&>(*calibration).SetTableValue(7, 3.25);
    CArchive out;
    calibration->Serialize(out);
    const std::vector<std::uint8_t>& bytes = out.Buffer();
    // Base record (9 int32), tabular version, count, entries, then the family's version.
    const std::size_t entries = static_cast<CTabularCalibration&>(*calibration).GetTable().size();
    // An entry takes 12 bytes, a 4-byte count and an 8-byte value. Three entries put the family's
    // part at 36 + 8 + 36 = 80.
    const std::size_t familyAt = 9 * 4 + 8 + entries * 12;
    // The Meteosat part adds two 32-bit integers and four doubles to its version, the room its
    // spacecraft, channel, two temperature constants, coefficient and space count need.
    const std::size_t familySize = code == CALIBRATION_MSG_XRIT_METEOSAT ? 4 + 8 + 32 : 4;
    ASSERT_EQ(bytes.size(), familyAt + familySize);
    EXPECT_EQ(bytes[familyAt], 1);
    CArchive in(bytes);
    std::unique_ptr<CCalibration> read = CCalibration::LoadFromArchive(in);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetTypeCode(), code);
    // Nothing may be left over, or whatever follows in a larger archive would be read from the
    // wrong place.
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(static_cast<CTabularCalibration&>(*read).GetTable(), static_cast<CTabularCalibration&>(*calibration).GetTable());
    // Copies through base pointers: first an empty object of the same family, then its contents.
    auto copy = CCalibration::CreateSameType(read.get());
    copy->CopyFrom(read.get());
    EXPECT_EQ(static_cast<CTabularCalibration&>(*copy).GetTable().at(7), 3.25);
  }
}

TEST(MSGXRITMeteosatCalibration, BuiltInTemperatureConstantsAsPublished) {
  const struct {
    int spacecraft, channel;
    double a, b;
  } rows[] = {{5, 1, 6.7348, -1272.2},  {5, 2, 9.2361, -2266.7},    {6, 1, 6.7615, -1267.2},
              {6, 2, 9.1124, -2264.9},  {7, 1, 6.9618, -1255.5465}, {7, 2, 9.2477, -2233.4882}};
  // Compared exactly, since these are constants handed out and not computed results.
  for (const auto& row : rows) {
    EXPECT_EQ(CMSGXRITMeteosatCalibration::TemperatureA(row.spacecraft, row.channel), row.a);
    EXPECT_EQ(CMSGXRITMeteosatCalibration::TemperatureB(row.spacecraft, row.channel), row.b);
  }
  // Spacecraft or channels outside the table give 0 for both constants instead of reading past its
  // ends.
  for (int spacecraft : {0, 4, 8})
    for (int channel : {-1, 0, 1, 2, 3}) {
      if (spacecraft >= 5 && spacecraft <= 7 && (channel == 1 || channel == 2)) continue;
      EXPECT_EQ(CMSGXRITMeteosatCalibration::TemperatureA(spacecraft, channel), 0.0);
      EXPECT_EQ(CMSGXRITMeteosatCalibration::TemperatureB(spacecraft, channel), 0.0);
    }
  for (int channel : {0, 3}) EXPECT_EQ(CMSGXRITMeteosatCalibration::TemperatureB(7, channel), 0.0);
}

// A Meteosat 7 image relayed through MSG, and the product's segment file of
// file type 128 that holds its coefficient and space count as text.
struct MeteosatScene {
  // Declared first and so destroyed last: the folder outlives the catalogue, whose entry names the
  // segment file inside it.
  TempFolder folder;
  std::unique_ptr<CMSGXRITFile> image;
  CAvailableDataCatalogue catalogue;

  // The image and the segment file share product, satellite, channel and time, and differ in file
  // type. The segment is written to disk and registered, because the calibration gets it by way of
  // the catalogue.
  MeteosatScene(const std::string& channel, const std::string& coefficients, const std::string& product = "MSG1") {
    const std::string time = "200601011200";
    const Bytes imageBytes = File(0, {ImageStructure(8, 100, 10, 0), Text(4, MsgName('L', product, "MET7", channel, "000001", time))});
    image = std::make_unique<CMSGXRITFile>();
    EXPECT_TRUE(image->OpenFromBytes(imageBytes.data(), imageBytes.size()));
    Bytes data(1389 + 55, ' ');
    // The text begins at byte 1389 of the data, or 55 bytes later, at 1444, when the product name
    // starts with MSG. The filler is cut to that length and the coefficients are added at its end,
    // so a short text also ends the file early.
    const std::size_t at = product.rfind("MSG", 0) == 0 ? 1389 + 55 : 1389;
    data.resize(at);
    data.insert(data.end(), coefficients.begin(), coefficients.end());
    const Bytes segment = File(128, {Text(4, MsgName('L', product, "MET7", channel, "000001", time))}, data);
    EXPECT_TRUE(WriteFile(folder / "segment", segment));
    CMSGXRITFile segmentFile;
    EXPECT_TRUE(segmentFile.Open(folder / "segment", false));
    EXPECT_TRUE(catalogue.AddReceivedFile(segmentFile));
  }
};

// Runs once for each of the two text positions. Satellite and channel come from the image's name,
// MET7 and WV_064 giving spacecraft 7 and channel 2, and these pick the temperature constants.
TEST(MSGXRITMeteosatCalibration, CoefficientsFromTheSegmentFileAndPlanck) {
  for (const std::string product : {"MSG1", "MTP"}) {
    SCOPED_TRACE(product);
    // The first five digits are the coefficient in units of 0.00001 and the last three the space
    // count in tenths: 00812 and 052.
    MeteosatScene scene("WV_064", "00812052", product);  // 0.00812, space count 5.2
    CMSGXRITMeteosatCalibration calibration;
    ASSERT_TRUE(calibration.InitFrom(scene.image.get(), scene.image.get(), &scene.catalogue));
    EXPECT_EQ(calibration.spacecraft, 7);
    EXPECT_EQ(calibration.channel, 2);
    EXPECT_DOUBLE_EQ(calibration.coefficient, 0.00812);
    EXPECT_DOUBLE_EQ(calibration.spaceCount, 5.2);
    EXPECT_EQ(calibration.temperatureA, 9.2477);
    EXPECT_EQ(calibration.temperatureB, -2233.4882);
    EXPECT_TRUE(calibration.IsCalibrated());
    // Counts at and below the space count have no radiance: no entry.
    double value = 0;
    for (int count : {0, 5}) EXPECT_FALSE(calibration.Calibrate(count, &value, 0)) << count;
    for (int count : {6, 40, 128, 255}) {
      const double radiance = (count - 5.2) * 0.00812;
      // The inverse of ln(radiance) = A + B / T, taken to Celsius with 273.15, not the 273 of the
      // tables above. Count 128 has radiance 122.8 * 0.00812 = 0.997136, which gives about 241.44
      // K or -31.71 degrees.
      EXPECT_NEAR(Value(calibration, count), -2233.4882 / (std::log(radiance) - 9.2477) - 273.15, 1e-9);
    }
    // Counts 6 to 255 have a positive radiance, which makes 250 entries; the logarithm has no
    // value for the others.
    EXPECT_EQ(static_cast<const CTabularCalibration&>(calibration).GetTable().size(), 250u);
  }
}

// The return value stays true in these cases, so a caller has to ask IsCalibrated. A visible
// channel still keeps its coefficient, though it has no temperature table.
TEST(MSGXRITMeteosatCalibration, UnusableCoefficientsGiveNoTable) {
  const struct {
    const char* what;
    std::string channel, text;
    bool read;
  } cases[] = {
      {"zero coefficient", "IR_115", "00000052", false},
      {"not a number", "IR_115", "0x81 052", false},
      {"visible channel: read, no table", "VIS007", "00812052", true},
      {"cut short", "IR_115", "0081", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MeteosatScene scene(c.channel, c.text);
    CMSGXRITMeteosatCalibration calibration;
    ASSERT_TRUE(calibration.InitFrom(scene.image.get(), scene.image.get(), &scene.catalogue));
    EXPECT_FALSE(calibration.IsCalibrated());
    EXPECT_TRUE(calibration.GetTable().empty());
    // The coefficient stays 0 unless the text was usable, which tells a failed read from a channel
    // that merely has no table.
    EXPECT_EQ(calibration.coefficient != 0.0, c.read);
  }
  // Without a catalogue, or for a satellite without a number, nothing is read.
  MeteosatScene scene("IR_115", "00812052");
  CMSGXRITMeteosatCalibration calibration;
  // A missing catalogue is accepted and leaves the coefficient at 0, whereas a missing first image
  // is refused.
  EXPECT_TRUE(calibration.InitFrom(scene.image.get(), scene.image.get(), nullptr));
  EXPECT_EQ(calibration.coefficient, 0.0);
  EXPECT_FALSE(calibration.InitFrom(nullptr, scene.image.get(), &scene.catalogue));
  // The image alone is not enough for this family, so the one-argument form reports failure.
  EXPECT_FALSE(calibration.InitFromImage(scene.image.get()));
}

using MeteosatCalibrationRegistry = RegistryFixture;

// The four numbers are stored as texts with eight decimals, and reading must bring back the same
// doubles.
TEST_F(MeteosatCalibrationRegistry, CoefficientsAsTexts) {
  const std::string key = "Software\\Brenlow\\Test\\Meteosat";
  CMSGXRITMeteosatCalibration written;
  written.coefficient = 0.00812;
  written.spaceCount = 5.2;
  written.temperatureA = 9.2477;
  written.temperatureB = -2233.4882;
  ASSERT_TRUE(written.WriteToRegistry(HKEY_CURRENT_USER, key));
  EXPECT_EQ(Text(key, "Calibration coefficient"), "0.00812000");
  EXPECT_EQ(Text(key, "Space count"), "5.20000000");
  EXPECT_EQ(Text(key, "Temperature A"), "9.24770000");
  EXPECT_EQ(Text(key, "Temperature B"), "-2233.48820000");

  CMSGXRITMeteosatCalibration read;
  // Filled in beforehand to show what reading resets: spacecraft and channel go back to 0 and -1,
  // while the calibrated flag survives.
  read.spacecraft = 7;
  read.channel = 2;
  read.SetCalibrated(true);
  ASSERT_TRUE(read.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(read.spacecraft, 0);
  EXPECT_EQ(read.channel, -1);
  EXPECT_TRUE(read.IsCalibrated());
  EXPECT_DOUBLE_EQ(read.coefficient, 0.00812);
  EXPECT_DOUBLE_EQ(read.temperatureB, -2233.4882);
  // Without a root key there is nothing to read from, and the call reports failure.
  EXPECT_FALSE(read.ReadFromRegistry(nullptr, key, true));
}

}  // namespace
