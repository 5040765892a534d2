/*
 * Feeds synthetic scan lines, records and archives to three sensor calibrations and checks the
 * averages, constants and calibrated values that come out. The two line-fed classes share one
 * path: set the channel and its constants, pass the lines in order until the averages fill, call
 * InitFromImage, then calibrate counts. Records whose fields encode their own position show which
 * offset a constant was read from or written to. The third class takes its table from an archive
 * instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "satdata/AHRPTCalibration.h"
#include "satdata/AVHRRCalibrationText.h"
#include "satdata/FengYunCalibration.h"
#include "satdata/SeaWiFSCalibration.h"
#include "tests/satdata/ConstantsCellList.h"
#include "tests/satdata/ExportedText.h"
#include "tests/satdata/HRPTFrames.h"
#include "tests/satdata/ImageSources.h"
#include "tests/satdata/PlanckLaw.h"

namespace {

constexpr double kKelvin = 273.15;
constexpr int kPassLines = 301;  // 201 lines to warm up, 100 accumulated

// A refusal becomes NAN, which fails any EXPECT_NEAR, so a refused count cannot pass by accident.
double Calibrated(const CCalibration& c, int count) {
  double value = NAN;
  if (!c.Calibrate(count, &value, 0)) return NAN;
  return value;
}

// AHRPT

// A scene whose channels 3, 4 and 5 see different target and space counts,
// so that each word position shows in its own channel.
TestLine AHRPTScene(int line) {
  const int thermometers[4] = {400, 400, 400, 400};
  TestLine l;
  l.prt = HRPTReading(line, thermometers);
  l.target[0] = 300;
  l.target[1] = 400;
  l.target[2] = 500;
  l.space[0] = 980;
  l.space[1] = 990;
  l.space[2] = 1000;
  return l;
}

// Feeds lines first to first + count - 1. Callers carry the numbering on from their previous call,
// as with 0 to 249, 250 to 259 and 260 to 319 in the block length test.
void FeedAHRPT(CAHRPTACalibration& c, int first, int count, std::size_t blockSize = CAHRPTACalibration::kLineBlockSize,
               bool select = false) {
  for (int line = first; line < first + count; ++line) {
    const std::vector<std::uint8_t> block = AHRPTLineBlock(AHRPTScene(line), blockSize);
    TAHRPTLine record;
    record.lineBlock = block;
    c.ProcessLine(line, &record, select ? 1 : 0);
  }
}

// The scene's reading of 400 gives 270 + 0.05 * 400 = 290 K on each thermometer, and four weights
// of 0.25 keep that average. The conversion 0.5 + 1.0 * 290 then makes the expected target
// temperature 290.5 K.
CAHRPTACalibration AHRPTChannel(int channel) {
  CAHRPTACalibration c;
  c.channel = channel;
  for (int k = 0; k < 4; ++k) {
    c.ir.prtCoefficients[k][0] = 270.0f;
    c.ir.prtCoefficients[k][1] = 0.05f;
    c.ir.prtWeights[k] = 0.25f;
  }
  c.ir.temperatureConversion[0] = 927.2f;
  c.ir.temperatureConversion[1] = 0.5f;
  c.ir.temperatureConversion[2] = 1.0f;
  return c;
}

TEST(AHRPTACalibration, CalibratesFromThePackedWordsOfEachLine) {
  for (int channel : {2, 3, 4}) {
    CAHRPTACalibration c = AHRPTChannel(channel);
    FeedAHRPT(c, 0, kPassLines);
    EXPECT_EQ(c.GetFrameCount(), 100);
    EXPECT_EQ(c.channel3B, 1);  // no select flag: channel 3B
    EXPECT_NEAR(c.targetTemperature, 290.5, 1e-4) << channel;
    // Channel index 2 sees the scene's target[0] and space[0], so indices 2, 3 and 4 expect
    // targets of 300, 400 and 500 against space counts of 980, 990 and 1000.
    EXPECT_EQ(c.targetCount, 100.0f * (channel + 1)) << channel;
    EXPECT_EQ(c.spaceCount, 980.0f + 10 * (channel - 2)) << channel;
    TestImageSource source(BAND_INFRARED, 10, true);
    ASSERT_TRUE(c.InitFromImage(&source)) << channel;
    // At the target's own count the target's temperature must come back, in Celsius and with the
    // 0.5 of the conversion taken off again: 290.5 - 273.15 - 0.5 = 16.85.
    EXPECT_NEAR(Calibrated(c, 100 * (channel + 1)), 290.5 - kKelvin - 0.5, 0.01) << channel;
  }
  // Lines that carry the select flag make channel 3 the visible 3A.
  CAHRPTACalibration selected = AHRPTChannel(2);
  FeedAHRPT(selected, 0, kPassLines, CAHRPTACalibration::kLineBlockSize, true);
  // Equals the accumulated lines, not the 301 that were fed with the flag.
  EXPECT_EQ(selected.channel3ALines, 100);
  EXPECT_EQ(selected.channel3B, 0);
  EXPECT_EQ(selected.ChannelToBand(2), BAND_VISIBLE);
}

// A line block of any other length counts the line but reads nothing: it
// adds no samples and no channel-3A line.
TEST(AHRPTACalibration, LinesWithoutAWholeBlockAddNothing) {
  // No block at all, then one byte less and one byte more than the whole 12944.
  for (std::size_t size : {std::size_t{0}, std::size_t{12943}, std::size_t{12945}}) {
    CAHRPTACalibration c = AHRPTChannel(3);
    FeedAHRPT(c, 0, 250);
    // 250 lines less the 201 of the warm-up leave 49.
    EXPECT_EQ(c.GetFrameCount(), 49) << size;
    FeedAHRPT(c, 250, 10, size, true);
    EXPECT_EQ(c.GetFrameCount(), 49) << size;
    EXPECT_EQ(c.GetLineCount(), 260) << size;
    EXPECT_EQ(c.channel3ALines, 0) << size;
    // 49 + 60 would be 109, but the frame count stops at 100, while the averages show no trace of
    // the ten unread lines.
    FeedAHRPT(c, 260, 60);
    EXPECT_EQ(c.GetFrameCount(), 100) << size;
    EXPECT_EQ(c.targetCount, 400.0f) << size;
    EXPECT_EQ(c.spaceCount, 990.0f) << size;
  }
  CAHRPTACalibration c = AHRPTChannel(3);
  FeedAHRPT(c, 0, 10);
  // The cast selects the overload for line records.
  EXPECT_FALSE(c.ProcessLine(10, static_cast<const TAHRPTLine*>(nullptr), 0));
  // Minor frames are not this stream's: they restart the count.
  const TestMinorFrame frame{TestLine()};
  const THRPTMinorFrame f = frame.Frame();
  EXPECT_FALSE(c.ProcessLine(10, &f));
  EXPECT_EQ(c.GetLineCount(), 0);
  EXPECT_FALSE(c.ExportText(stdout, "NOAA 19", std::vector<std::uint8_t>(HRPTRecord::kSize).data()));
}

// FengYun

std::vector<std::uint8_t> CHRPTPositionRecord() {
  std::vector<std::uint8_t> record(CHRPTRecord::kSize, 0);
  // Each 4-byte field holds its index plus one half: the field at byte 12 holds 3.5. The half
  // keeps the field at byte 0 from being zero too, so that zero can stand for "not written" when a
  // record is compared later.
  for (std::size_t at = 0; at + 4 <= record.size(); at += 4) PutRecordFloat(record.data(), at, at / 4 + 0.5f);
  return record;
}

// The integer division comes first, so position must be a multiple of 4: At(45956) is 11489 + 0.5.
float At(std::size_t position) { return position / 4 + 0.5f; }

TEST(FengYunCalibration, ChannelsTakeTheirConstantsFromTheCHRPTRecord) {
  const auto record = CHRPTPositionRecord();
  CFengYunCalibration c;
  c.channel = 6;  // channel 7
  // The first argument is the number that the text export prints for the satellite, 101 for FY-1C
  // and 102 for FY-1D. 15 is neither and is refused although the record is whole.
  EXPECT_FALSE(c.ReadFromRecord(15, record.data()));
  ASSERT_TRUE(c.ReadFromRecord(101, record.data()));
  // Channel index 6 takes the second of the five gains that start at 45952 and the second of the
  // five offsets that start at 45992.
  EXPECT_EQ(c.visible.gain, At(45956));
  EXPECT_EQ(c.visible.offset, At(45996));
  c.channel = 1;
  ASSERT_TRUE(c.ReadFromRecord(102, record.data()));
  EXPECT_EQ(c.visible.gain, At(12));
  EXPECT_EQ(c.visible.offset, At(36));
  const struct {
    int channel;
    std::size_t thermometers;
  } infrared[] = {{2, 84}, {3, 46052}, {4, 46132}};
  for (const auto& k : infrared) {
    CFengYunCalibration fy;
    fy.channel = k.channel;
    ASSERT_TRUE(fy.ReadFromRecord(101, record.data()));
    // The first five coefficients lie in rows of 20 bytes, so row 2, column 3 is 40 + 12 bytes in:
    // for channel 2 that is byte 136, which holds 34.5.
    EXPECT_EQ(fy.infrared.prtCoefficients[2][3], At(k.thermometers + 40 + 12)) << k.channel;
    // The sixth coefficient lies apart from the other five, in a row of four floats for each
    // channel: channel 2 has bytes 204 to 216, channel 3 has 220 to 232 and channel 4 has 236 to
    // 248.
    EXPECT_EQ(fy.infrared.prtCoefficients[2][5], At(172 + 4 * (2 + 4 * k.channel))) << k.channel;
    EXPECT_EQ(fy.infrared.prtWeights[3], At(176)) << k.channel;
    EXPECT_EQ(fy.infrared.spaceRadiance, At(172 + 4 * k.channel)) << k.channel;
    EXPECT_EQ(fy.infrared.temperatureConversion[1], At(664 + 12 * k.channel + 4)) << k.channel;
    // Starting from zeros, the nonzero fields are those that WriteToRecord touched. The loop
    // checks that each went back to the offset it was read from, and the count that none was left
    // out or added.
    std::vector<std::uint8_t> written(CHRPTRecord::kSize, 0);
    ASSERT_TRUE(fy.WriteToRecord(written.data()));
    int fields = 0;
    for (std::size_t at = 0; at < written.size(); at += 4)
      if (RecordInt(written.data(), at) != 0) {
        EXPECT_EQ(RecordFloat(written.data(), at), At(at)) << k.channel << " at " << at;
        ++fields;
      }
    // Four thermometers with six coefficients, four weights, one space radiance and three
    // conversion constants make 32.
    EXPECT_EQ(fields, 24 + 4 + 1 + 3) << k.channel;
  }
  // Indices run from 0 to 9 for the ten channels, so 10 is the first beyond them.
  c.channel = 10;
  EXPECT_FALSE(c.ReadFromRecord(101, record.data()));
  EXPECT_FALSE(c.ReadFromRecord(101, nullptr));
}

TEST(FengYunCalibration, ChannelSevenIsVisibleWithItsOwnGainAndOffset) {
  CFengYunCalibration c;
  c.channel = 6;
  c.visible = {0.25f, -10.0f};
  c.lineCount = 300;
  TestImageSource source(BAND_INFRARED, 10, false);  // the channel decides the band
  ASSERT_TRUE(c.InitFromImage(&source));
  EXPECT_EQ(c.GetBandType(), BAND_VISIBLE);
  EXPECT_EQ(c.GetName(), "Channel 7");
  // The albedo is 0.25 * count - 10, held between 0 and 100: count 0 gives -10 and becomes 0, 100
  // gives 15, 440 gives exactly 100, and 1023 gives 245.75 and becomes 100.
  const struct {
    int count;
    double albedo;
  } cases[] = {{0, 0.0}, {40, 0.0}, {100, 15.0}, {440, 100.0}, {1023, 100.0}};
  for (const auto& k : cases) EXPECT_NEAR(Calibrated(c, k.count), k.albedo, 1e-5) << k.count;
}

// Reading n of the 100 belongs to thermometer n mod 4; the black body uses
// all six coefficients and the channel's A and B.
TEST(FengYunCalibration, InfraRedFromTheTenChannelFrames) {
  // Different counts and unequal weights make a reading credited to the wrong thermometer change
  // the black body temperature.
  const int counts[4] = {200, 400, 600, 800};
  const float weights[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  CFengYunCalibration c;
  c.channel = 4;
  for (int k = 0; k < 4; ++k) {
    c.infrared.prtCoefficients[k][0] = 270.0f;
    c.infrared.prtCoefficients[k][1] = 0.05f;
    c.infrared.prtCoefficients[k][5] = 1e-15f;
    c.infrared.prtWeights[k] = weights[k];
  }
  c.infrared.temperatureConversion[0] = 837.5f;
  c.infrared.temperatureConversion[1] = 0.5f;
  c.infrared.temperatureConversion[2] = 0.99f;
  FeedFrames(c, 0, kPassLines, [&counts](int line) {
    TestLine l;
    l.prt = counts[(line - 201 + 400) % 4];
    l.target[2] = 450;
    l.space[2] = 1000;
    return TestMinorFrame(l, true);
  });
  EXPECT_EQ(c.GetFrameCount(), 100);
  // The linear terms give 280, 290, 300 and 310 K, weighted to 300 K. The fifth-power terms add
  // about 0.156 K, far more than the tolerance of 1e-4, so leaving out the sixth coefficient would
  // fail the check.
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) sum += weights[k] * (270.0 + 0.05 * counts[k] + 1e-15 * std::pow(counts[k], 5));
  const double blackBody = 0.5 + 0.99 * sum;
  EXPECT_NEAR(c.targetTemperature, blackBody, 1e-4);
  EXPECT_EQ(c.targetCount, 450.0f);
  EXPECT_EQ(c.spaceCount, 1000.0f);
  TestImageSource source(BAND_INFRARED, 10, true);
  ASSERT_TRUE(c.InitFromImage(&source));
  // The expected value goes to Celsius before the 0.5 is taken off and the rest divided by 0.99,
  // which gives about 24.25. Changing that order would change the result.
  EXPECT_NEAR(Calibrated(c, 450), (blackBody - kKelvin - 0.5) / 0.99, 0.01);
  const Planck planck(837.5);
  // 725 is halfway between the target's 450 and space's 1000, and radiance is linear in the count,
  // so half the black body's radiance is expected.
  EXPECT_NEAR(Calibrated(c, 725), (planck.Temperature(planck.Radiance(blackBody) / 2) - kKelvin - 0.5) / 0.99, 0.05);

  // HRPT-sized blocks are not CHRPT's: nothing is accumulated.
  CFengYunCalibration hrpt;
  hrpt.channel = 4;
  FeedFrames(hrpt, 0, kPassLines, [](int) { return TestMinorFrame(TestLine()); });
  EXPECT_EQ(hrpt.GetFrameCount(), 0);
  EXPECT_EQ(hrpt.GetLineCount(), kPassLines);
}

TEST(FengYunCalibration, CHRPTTextAndConstantsList) {
  auto record = CHRPTPositionRecord();
  // Whole numbers replace the position floats in three fields here and five below, because the
  // export prints these as integers, in the lines checked at indices 14 and 66.
  for (std::size_t at = 56; at < 68; at += 4) PutRecordInt(record.data(), at, 500);
  for (std::size_t at = CHRPTRecord::kExtraBreakpoints; at < CHRPTRecord::kExtraBreakpoints + 20; at += 4)
    PutRecordInt(record.data(), at, 7);
  CFengYunCalibration c;
  const std::vector<std::string> lines = Lines(ExportedText(c, "FY-1C", record));
  ASSERT_EQ(lines.size(), 78u);
  EXPECT_EQ(lines[0], "// CHRPT Enhanced Calibration File");
  EXPECT_EQ(lines[1], "// Satellite - FY-1C");
  EXPECT_EQ(lines[2], "101");
  EXPECT_EQ(lines[4], "1");
  EXPECT_EQ(lines[6], "2000");
  EXPECT_EQ(lines[14], " 500  500  500");
  EXPECT_EQ(lines[16], "1.0 1.0");
  EXPECT_EQ(lines[18], "0.0 0.0");
  EXPECT_EQ(lines[19], "// PRT1..PRT4  coefficients (all IR channels or channel 3 only for CHRPT)");
  EXPECT_EQ(lines[30], "// Channel 4 correction table - target temp, internal=10, 15, 20");
  EXPECT_EQ(lines[31], "5.15000e+01 5.25000e+01 5.35000e+01 5.45000e+01");  // positions 204 to 216
  EXPECT_EQ(lines[33], "5.95000e+01 6.05000e+01 6.15000e+01 6.25000e+01");  // 236 to 248
  EXPECT_EQ(lines[34], "0.0 0.0 0.0 0.0");
  EXPECT_EQ(lines[35], "// Channel 5 correction table - target temp, internal=10, 15, 20");
  EXPECT_EQ(lines[49], "0.0 0.0 0.0 0.0");
  EXPECT_EQ(lines[50], "// Radiance corrections (by coefficient) - C,B,A or a0,a1,a2");
  EXPECT_EQ(lines[58], "// *** Additional CHRPT elements ***");
  EXPECT_EQ(lines[59], "// Take off cal gain coeffs (single-slope ch6-ch10, or dual-slope)");
  EXPECT_EQ(lines[60], "11488.50000000 11489.50000000 11490.50000000 11491.50000000 11492.50000000");
  EXPECT_EQ(lines[62], "// Take off cal offsets (single-slope ch6-ch10, or dual-slope)");
  EXPECT_EQ(lines[63], "11498.50000000 11499.50000000 11500.50000000 11501.50000000 11502.50000000");
  EXPECT_EQ(lines[66], "   7    7    7    7    7");
  EXPECT_EQ(lines[67], "// PRT1..PRT4  coefficients (channel 4)");
  EXPECT_EQ(lines[68], "11513.500 11514.5000000 11515.500000000 1.15165e+04 1.15175e+04");  // at 46052
  EXPECT_EQ(lines[72], "// PRT1..PRT4  coefficients (channel 5)");
  EXPECT_EQ(lines[77], "END");
  // The satellite's name alone changes the number to 102 on the same record; the raw text ends its
  // lines with CR LF.
  EXPECT_NE(CHRPTCalibrationText("FY-1D", record.data()).find("FY-1D\r\n102\r\n"), std::string::npos);

  CellList list;
  c.channel = 3;
  c.infrared.prtCoefficients[0][5] = 3e-15f;
  ASSERT_TRUE(c.FillConstantsList(&list));
  EXPECT_EQ(list.columns,
            (std::vector<std::string>{"Constant", "Coeff#0", "Coeff#1", "Coeff#2", "Coeff#3", "Coeff#4", "Coeff#5"}));
  EXPECT_EQ(list.GetItemText(0, 0), "THERMAL CHANNEL:");
  EXPECT_EQ(list.GetItemText(1, 6), "3.000000e-15");
  EXPECT_EQ(list.GetItemText(7, 0), "Temperature conversion:");
  // Row 1 is the first thermometer, below the heading, and column 6 its sixth coefficient, as
  // column 0 holds the names. The edited text must reach the field through ReadConstantsList.
  list.SetItemText(1, 6, "4e-15");
  ASSERT_TRUE(c.ReadConstantsList(&list));
  EXPECT_EQ(c.infrared.prtCoefficients[0][5], 4e-15f);
  CellList visibleList;
  c.channel = 8;
  ASSERT_TRUE(c.FillConstantsList(&visibleList));
  EXPECT_EQ(visibleList.GetItemText(0, 0), "VISIBLE CHANNEL:");
  EXPECT_EQ(visibleList.GetItemText(1, 0), "Slope offset:");
  EXPECT_EQ(visibleList.GetItemText(2, 0), "Slope scale:");
  EXPECT_EQ(visibleList.GetItemText(2, 1), "1.0000");
}

// SeaWiFS

TEST(SeaWiFSCalibration, TableComesFromTheArchiveOnly) {
  CSeaWiFSCalibration c;
  c.channel = 1;
  c.SetBandType(BAND_VISIBLE);
  // One tenth of the count, so that count 500 must still read 50.0 after the round trip.
  for (int count = 0; count < 1024; ++count) c.SetTableValue(count, count / 10.0);
  c.SetCalibrated(true);
  CArchive out;
  c.Serialize(out);
  CArchive in(out.Buffer());
  // Loaded through the base class, so the archive itself must tell which class to create; nothing
  // remaining shows that reading consumed exactly what Serialize wrote.
  auto loaded = CCalibration::LoadFromArchive(in);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_NEAR(Calibrated(*loaded, 500), 50.0, 1e-12);
  EXPECT_FALSE(loaded->ReadFromRecord(0, out.Buffer().data()));

  // Initialising builds a table of zeros, and only from 300 counted lines.
  auto& seawifs = dynamic_cast<CSeaWiFSCalibration&>(*loaded);
  TestImageSource source(BAND_VISIBLE, 10, false);
  // One line short of the minimum: the call fails and the object is not calibrated afterwards, yet
  // the loaded table keeps its values.
  seawifs.lineCount = 299;
  EXPECT_FALSE(seawifs.InitFromImage(&source));
  EXPECT_FALSE(seawifs.IsCalibrated());
  EXPECT_NEAR(seawifs.GetTable().at(500), 50.0, 1e-12);
  // The source says visible both times, but channel index 3 still comes out infrared: the channel
  // decides the band.
  for (int channel : {1, 3}) {
    seawifs.lineCount = 300;
    seawifs.channel = channel;
    ASSERT_TRUE(seawifs.InitFromImage(&source)) << channel;
    EXPECT_EQ(seawifs.GetBandType(), channel == 1 ? BAND_VISIBLE : BAND_INFRARED);
    ASSERT_EQ(seawifs.GetTable().size(), 1024u);
    for (const auto& [count, value] : seawifs.GetTable()) EXPECT_EQ(value, 0.0) << count;
  }
  CellList list;
  // Filling succeeds without adding a column, as this class has no constants to show.
  ASSERT_TRUE(seawifs.FillConstantsList(&list));
  EXPECT_TRUE(list.columns.empty());
  EXPECT_TRUE(list.enabled);
}

}  // namespace
