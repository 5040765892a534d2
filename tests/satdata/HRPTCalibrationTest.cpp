/*
 * Checks the AVHRR family of calibrations, which turn raw counts into albedo or temperature. Most
 * in-flight cases feed a synthetic pass through FeedFrames, after which the object holds mean
 * target and space counts and the black body's temperature; InitFromImage then builds the table
 * that Calibrate reads. Planck's law and hand-worked numbers supply the expected values. The
 * remaining cases follow the constants through their storage forms: archive, registry, coefficient
 * record, exported text and the editable list. The order of a pass matters throughout: 201 lines
 * of warm-up, then 100 accumulated, without a gap.
 */
#include "satdata/HRPTCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "satdata/AHRPTCalibration.h"
#include "satdata/FengYunCalibration.h"
#include "satdata/SeaWiFSCalibration.h"
#include "tests/satdata/ConstantsCellList.h"
#include "tests/satdata/ExportedText.h"
#include "tests/satdata/HRPTFrames.h"
#include "tests/satdata/ImageSources.h"
#include "tests/satdata/PlanckLaw.h"
#include "tests/satdata/RecordBytes.h"
#include "tests/satdata/RegistryFixture.h"

namespace {

constexpr double kKelvin = 273.15;
// Lines of a pass after which 100 lines are accumulated and the table can
// be built: 201 to warm up, 100 accumulated.
constexpr int kPassLines = 301;
const int kThermometers[4] = {400, 400, 400, 400};

// The black body of these scenes: every thermometer reads count 400, which
// the coefficients 270 + 0.05 x count turn into 290 K.
void SetThermometers(TAVHRRInfraredConstants& ir) {
  // The four weights add up to 1, so the weighted mean is the 290 K that each thermometer gives:
  // 270 + 0.05 x 400. The higher coefficients keep their default of 0.
  for (int k = 0; k < 4; ++k) {
    ir.prtCoefficients[k][0] = 270.0f;
    ir.prtCoefficients[k][1] = 0.05f;
    ir.prtWeights[k] = 0.25f;
  }
}

// Frames of a pass: the thermometers in turn, target counts of 400 and
// space counts of 990 in every infra-red channel.
TestMinorFrame PassFrame(int line) {
  TestLine l;
  l.prt = HRPTReading(line, kThermometers);
  return TestMinorFrame(l);
}

// A KLM channel 4 (index 3) seeing a black body of 290.5 K (A = 0.5).
CHRPTKLMCalibration KLMChannel4() {
  // The conversion constants are the wavenumber, A and B. The target temperature becomes A + B x T
  // = 0.5 + 1.0 x 290 = 290.5, and the way back to a scene temperature takes the 0.5 off again.
  // That is why expected values in this file subtract it.
  CHRPTKLMCalibration c;
  c.channel = 3;
  SetThermometers(c.ir);
  c.ir.temperatureConversion[0] = 927.2f;
  c.ir.temperatureConversion[1] = 0.5f;
  c.ir.temperatureConversion[2] = 1.0f;
  return c;
}

// A refused count becomes NaN, which fails every EXPECT_EQ and EXPECT_NEAR, so callers need no
// separate check of the return value. The last argument 0 asks for Celsius and 1 for Fahrenheit.
double Calibrated(const CCalibration& c, int count) {
  double value = NAN;
  if (!c.Calibrate(count, &value, 0)) return NAN;
  return value;
}

TEST(AVHRRCalibrationFactory, CreatesEveryMemberByItsTypeCode) {
  const struct {
    int code;
    const char* instrument;
    int telemetryKind;
  } cases[] = {{17, "AVHRR", 0}, {18, "AVHRR", 0}, {19, "AVHRR", 0},
               {20, "CAVHRR", 1}, {22, "SeaWiFS", 2}, {23, "AVHRR", 3}};
  for (const auto& c : cases) {
    auto calibration = CCalibration::Create(c.code);
    ASSERT_TRUE(calibration) << c.code;
    auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(calibration.get());
    ASSERT_TRUE(avhrr) << c.code;
    EXPECT_EQ(avhrr->GetTypeCode(), c.code);
    EXPECT_EQ(avhrr->GetInstrumentName(), c.instrument);
    // A new object has channel -1, and the name shows the index plus one, hence Channel 0.
    EXPECT_EQ(avhrr->GetName(), "Channel 0");
    avhrr->channel = 3;
    EXPECT_EQ(avhrr->GetName(), "Channel 4");
    // Kinds -1 and 4 lie outside the known range, so each member has to answer yes to exactly one
    // kind and no to both neighbours of the range.
    for (int kind = -1; kind <= 4; ++kind) EXPECT_EQ(avhrr->IsTelemetryKind(kind), kind == c.telemetryKind) << c.code;
    EXPECT_EQ(CCalibration::CreateSameType(avhrr)->GetTypeCode(), c.code);
  }
  EXPECT_TRUE(dynamic_cast<CHRPT12Calibration*>(CCalibration::Create(17).get()));
  EXPECT_TRUE(dynamic_cast<CHRPT14Calibration*>(CCalibration::Create(18).get()));
  EXPECT_TRUE(dynamic_cast<CAHRPTACalibration*>(CCalibration::Create(23).get()));
}

TEST(AVHRRCalibrationFactory, ChannelsToBands) {
  const int V = BAND_VISIBLE, I = BAND_INFRARED, U = BAND_UNKNOWN;
  const struct {
    int code;
    int bands[11];  // channels -1 to 9
  } cases[] = {
      {17, {U, V, V, I, I, I, U, U, U, U, U}},
      {18, {U, V, V, I, I, I, U, U, U, U, U}},
      {19, {U, V, V, V, I, I, U, U, U, U, U}},  // channel 3A until 3B is seen
      {20, {U, V, V, I, I, I, V, V, V, V, V}},
      {22, {U, V, V, I, I, I, U, U, U, U, U}},
      {23, {U, V, V, V, I, I, U, U, U, U, U}},
  };
  for (const auto& c : cases) {
    auto calibration = CCalibration::Create(c.code);
    auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(calibration.get());
    for (int channel = -1; channel <= 9; ++channel)
      EXPECT_EQ(avhrr->ChannelToBand(channel), c.bands[channel + 1]) << c.code << " channel " << channel;
  }
  // Index 2 is the one channel whose band depends on the data: the flag alone moves it from
  // visible to infra-red, with no frames needed.
  CHRPTKLMCalibration klm;
  klm.channel3B = 1;
  EXPECT_EQ(klm.ChannelToBand(2), BAND_INFRARED);
}

// The in-flight calibration of a KLM infra-red channel: a count at the
// internal target's level is the black body's temperature, and one halfway
// to space (of radiance 0) has half its radiance by Planck's law.
TEST(HRPTKLMCalibration, CalibratesTheInfraRedFromTheBlackBody) {
  CHRPTKLMCalibration c = KLMChannel4();
  FeedFrames(c, 0, kPassLines, PassFrame);
  EXPECT_EQ(c.GetFrameCount(), 100);
  EXPECT_EQ(c.GetLineCount(), kPassLines);
  EXPECT_NEAR(c.targetTemperature, 290.5, 1e-4);
  EXPECT_EQ(c.targetCount, 400.0f);
  EXPECT_EQ(c.spaceCount, 990.0f);
  TestImageSource source(BAND_INFRARED, 10, true);
  ASSERT_TRUE(c.InitFromImage(&source));
  EXPECT_TRUE(c.IsCalibrated());
  EXPECT_EQ(c.GetBandType(), BAND_INFRARED);
  const Planck planck(927.2);
  // 290.5 - 273.15 - 0.5 gives 16.85 degrees Celsius.
  EXPECT_NEAR(Calibrated(c, 400), 290.5 - kKelvin - 0.5, 0.01);
  // 695 is the middle between the target's 400 and space's 990. The relation between count and
  // radiance is linear, so the radiance halves, but the temperature does not.
  EXPECT_NEAR(Calibrated(c, 695), planck.Temperature(planck.Radiance(290.5) / 2) - kKelvin - 0.5, 0.05);
  double fahrenheit = 0;
  ASSERT_TRUE(c.Calibrate(400, &fahrenheit, 1));
  EXPECT_NEAR(fahrenheit, (290.5 - kKelvin - 0.5) * 1.8 + 32, 0.02);
  // Colder towards space; past it the radiance is negative and nothing is
  // tabled. What is tabled stays within -99.9 to 99.9.
  EXPECT_GT(Calibrated(c, 300), Calibrated(c, 400));
  // Count 985 is 5 of the 590 counts between space and target, so it carries under one percent of
  // the target's radiance. That is far colder than -99.9, the value at which the table stops.
  EXPECT_DOUBLE_EQ(Calibrated(c, 985), -99.9);
  // Past the space count of 990 there is no entry at all, so Calibrate returns false instead of a
  // limited value.
  EXPECT_FALSE(c.Calibrate(1000, &fahrenheit, 0));
  for (const auto& [count, value] : c.GetTable()) {
    EXPECT_GE(value, -99.9) << count;
    EXPECT_LE(value, 99.9) << count;
  }
}

TEST(HRPTKLMCalibration, RadianceCorrectionAndChannel3Selection) {
  // b0 adds to the linear radiance: a count at the target reads warmer.
  CHRPTKLMCalibration c = KLMChannel4();
  FeedFrames(c, 0, kPassLines, PassFrame);
  const Planck planck(927.2);
  // Set after the pass and used at once: CountToTemperature reads the correction on each call, so
  // neither the frames nor the table have to be redone.
  c.ir.radianceCorrection[0] = 5.0f;
  EXPECT_NEAR(c.CountToTemperature(400), planck.Temperature(planck.Radiance(290.5) + 5.0) - kKelvin - 0.5, 0.05);

  // Channel 3 (index 2) is 3B unless at least 51 accumulated lines carry the
  // select bit.
  for (int selected : {0, 50, 51, 100}) {
    CHRPTKLMCalibration klm = KLMChannel4();
    klm.channel = 2;
    FeedFrames(klm, 0, kPassLines, [selected](int line) {
      TestLine l;
      l.prt = HRPTReading(line, kThermometers);
      l.select = line >= 201 && line < 201 + selected;
      return TestMinorFrame(l);
    });
    const bool threeB = selected < 51;
    EXPECT_EQ(klm.channel3B, threeB ? 1 : 0) << selected;
    TestImageSource source(BAND_UNKNOWN, 10, false);
    ASSERT_TRUE(klm.InitFromImage(&source)) << selected;
    EXPECT_EQ(klm.GetBandType(), threeB ? BAND_INFRARED : BAND_VISIBLE) << selected;
    // When channel 3 turns out to be 3A it is treated as visible, and the infra-red slope stays at
    // 0.
    EXPECT_EQ(klm.irSlope != 0.0f, threeB) << selected;
  }
}

TEST(HRPTKLMCalibration, DualSlopeAlbedoStaysWithinRange) {
  CHRPTKLMCalibration c;
  c.channel = 0;
  // The order is slope A, slope B, intercept A, intercept B, break point. Count 499 still uses the
  // first line, 49.9 - 2 = 47.9, while 500 already uses the second, 100 - 50 = 50. Count 10 would
  // give -1 and is raised to 0; count 800 would give 110 and is lowered to 100.
  c.visible = {0.1f, 0.2f, -2.0f, -50.0f, 500};
  // The line count is set directly to the 300 that InitFromImage asks for, since a visible KLM
  // channel needs nothing from the frames themselves.
  c.lineCount = 300;
  TestImageSource source(BAND_VISIBLE, 10, false);
  ASSERT_TRUE(c.InitFromImage(&source));
  EXPECT_EQ(c.GetTable().size(), 1024u);
  const struct {
    int count;
    double albedo;
  } cases[] = {{0, 0.0}, {10, 0.0}, {100, 8.0}, {499, 47.9}, {500, 50.0}, {600, 70.0}, {800, 100.0}, {1023, 100.0}};
  for (const auto& k : cases) EXPECT_NEAR(Calibrated(c, k.count), k.albedo, 1e-4) << k.count;
  for (const auto& [count, value] : c.GetTable()) {
    EXPECT_GE(value, 0.0) << count;
    EXPECT_LE(value, 100.0) << count;
  }
}

TEST(HRPTKLMCalibration, LineScheduleAndItsBreaks) {
  // Fewer than 300 consecutive lines build no table.
  CHRPTKLMCalibration c = KLMChannel4();
  TestImageSource source(BAND_INFRARED, 10, true);
  // One line short of the 300 that are needed.
  FeedFrames(c, 0, 299, PassFrame);
  EXPECT_FALSE(c.InitFromImage(&source));
  EXPECT_TRUE(c.GetTable().empty());
  EXPECT_FALSE(c.IsCalibrated());

  // A break before all 100 lines are in clears what was accumulated.
  CHRPTKLMCalibration broken = KLMChannel4();
  FeedFrames(broken, 0, 250, PassFrame);
  EXPECT_EQ(broken.GetFrameCount(), 49);
  FeedFrames(broken, 251, 1, PassFrame);
  EXPECT_EQ(broken.GetFrameCount(), 0);
  EXPECT_EQ(broken.GetLineCount(), 1);

  // A break after them keeps them and lets the table be built at once.
  CHRPTKLMCalibration kept = KLMChannel4();
  FeedFrames(kept, 0, 320, PassFrame);
  // The count falls from 320 to 302 instead of 1. That is still above the 300 that InitFromImage
  // requires, so the 100 frames already held remain usable.
  FeedFrames(kept, 400, 1, PassFrame);
  EXPECT_EQ(kept.GetFrameCount(), 100);
  EXPECT_EQ(kept.GetLineCount(), 302);
  EXPECT_TRUE(kept.InitFromImage(&source));
  // The cast picks the overload that takes a minor frame, as a bare nullptr does not say which one
  // is meant.
  EXPECT_FALSE(kept.ProcessLine(401, static_cast<const THRPTMinorFrame*>(nullptr)));
  EXPECT_FALSE(kept.RestartLineCount());
  EXPECT_EQ(kept.GetLineCount(), 0);
}

// A frame whose telemetry, target or space block is missing or short
// counts as a line but adds nothing: the means are those of the whole
// frames alone.
TEST(HRPTKLMCalibration, FramesWithShortBlocksAddNothingToTheMeans) {
  // Each entry changes a block by one word or empties it, because a block is accepted only at its
  // exact length. One entry is too long instead of too short.
  const struct {
    const char* what;
    void (*damage)(TestMinorFrame&);
  } damages[] = {
      {"short telemetry", [](TestMinorFrame& f) { f.telemetry.resize(9); }},
      {"no target block", [](TestMinorFrame& f) { f.target.clear(); }},
      {"short space block", [](TestMinorFrame& f) { f.space.resize(49); }},
      {"long target block", [](TestMinorFrame& f) { f.target.resize(31); }},
  };
  for (const auto& d : damages) {
    CHRPTKLMCalibration c = KLMChannel4();
    int damaged = 0;
    FeedFrames(c, 0, 360, [&](int line) {
      TestLine l;
      l.prt = HRPTReading(line, kThermometers);
      TestMinorFrame f(l);
      // Whole telemetry cycles are damaged, so that the thermometers keep
      // their phase in what is accumulated.
      if (line > 200 && (line / 5) % 4 == 3) {
        // A damaged frame whose remaining words would drag the means.
        std::fill(f.target.begin(), f.target.end(), std::uint16_t{0});
        std::fill(f.space.begin(), f.space.end(), std::uint16_t{0});
        std::fill(f.telemetry.begin(), f.telemetry.end(), std::uint16_t{0});
        // The words are zeroed before the lengths change. If such a frame were accepted after all,
        // its zeros would pull the means well away from 400 and 990.
        d.damage(f);
        if (c.GetFrameCount() < 100) ++damaged;
      }
      return f;
    });
    // Guards the case itself: without damaged frames among those considered for the means, the
    // checks below would prove nothing.
    EXPECT_GT(damaged, 10) << d.what;
    EXPECT_EQ(c.GetFrameCount(), 100) << d.what;
    EXPECT_EQ(c.GetLineCount(), 360) << d.what;
    EXPECT_EQ(c.targetCount, 400.0f) << d.what;
    EXPECT_EQ(c.spaceCount, 990.0f) << d.what;
    EXPECT_NEAR(c.targetTemperature, 290.5, 1e-4) << d.what;
  }
}

TEST(HRPTKLMCalibration, ThermometerPhaseAndTooFewReadings) {
  const struct {
    const char* what;
    int (*reading)(int line);
    bool computed;
  } cases[] = {
      {"reference every fifth line", [](int line) { return HRPTReading(line, kThermometers); }, true},
      {"a zero reading between the thermometers", [](int line) { return line % 5 == 0 ? 0 : 400; }, true},
      // Four-line cycles never reach the fourth thermometer.
      {"fourth thermometer missing", [](int line) { return line % 4 == 0 ? 5 : 400; }, false},
      {"no reference reading", [](int) { return 400; }, false},
      // Each thermometer is read 14 times at most.
      {"reference late in the pass", [](int line) { return line < 231 ? 5 : HRPTReading(line, kThermometers); }, false},
  };
  for (const auto& k : cases) {
    CHRPTKLMCalibration c = KLMChannel4();
    FeedFrames(c, 0, kPassLines, [&k](int line) {
      TestLine l;
      l.prt = k.reading(line);
      return TestMinorFrame(l);
    });
    EXPECT_EQ(c.ComputeCoefficients(0), k.computed) << k.what;
    // c2nu is still 0 after a refusal, so a failed computation leaves no half-set coefficients to
    // be mistaken for real ones in this field.
    EXPECT_EQ(c.c2nu != 0.0f, k.computed) << k.what;
    if (!k.computed) {
      // Without coefficients nothing can be tabled.
      TestImageSource source(BAND_INFRARED, 10, true);
      // The return value is not looked at, because what matters is that no table entries appear.
      c.InitFromImage(&source);
      EXPECT_TRUE(c.GetTable().empty()) << k.what;
    }
  }
  CHRPTKLMCalibration early = KLMChannel4();
  FeedFrames(early, 0, 99, PassFrame);
  EXPECT_FALSE(early.ComputeCoefficients(0));
}

// NOAA 12 and 14

TEST(HRPT14Calibration, VisibleGainFollowsTheDayOfTheTimeCode) {
  const double kTwoPi = 6.283185307179586;
  for (bool withTimeCode : {true, false}) {
    CHRPT14Calibration c;
    c.channel = 0;
    SetThermometers(c.ir);
    c.visible.gain = 0.1f;
    c.visible.offset = -1.0f;
    c.visible.stress = 1.0f;
    c.visible.decay = 0.02f;
    FeedFrames(c, 0, kPassLines, [withTimeCode](int line) {
      TestMinorFrame f = PassFrame(line);
      // 0x2D 0x01: day 150.
      if (withTimeCode && line > 210) f.timeCode = {0x2D, 0x01, 0, 0, 0, 0, 0, 0};
      return f;
    });
    const int day = withTimeCode ? 150 : 183;
    EXPECT_EQ(c.dayOfYear, day);
    EXPECT_EQ(c.coefficientsComputed, 1);
    // The gain follows the Sun's distance over the year. For day 150 the term is about 0.986, and
    // f is 1.02 / 0.972, about 1.05.
    const double sun = 1.0 + 0.0167 * std::cos(kTwoPi * day / 365.0);
    const double f = 1.02 / (sun * sun);
    TestImageSource source(BAND_VISIBLE, 10, false);
    ASSERT_TRUE(c.InitFromImage(&source));
    // Gain and offset are both scaled by f, so count 500 gives (50 - 1) x f, about 51.4 for day
    // 150. Count 5 gives -0.5 x f and is raised to 0, and count 1023 passes 100 and is cut there.
    EXPECT_NEAR(Calibrated(c, 500), 0.1 * f * 500 - f, 1e-4) << withTimeCode;
    EXPECT_EQ(Calibrated(c, 5), 0.0) << withTimeCode;
    EXPECT_EQ(Calibrated(c, 1023), 100.0) << withTimeCode;
  }
}

TEST(HRPT14Calibration, RadianceCorrectionOfTheLinearRadiance) {
  CHRPT14Calibration c;
  c.channel = 3;
  SetThermometers(c.ir);
  c.ir.centralWavenumber = 927.2f;
  // The pass is fed once for all cases. The corrections are changed afterwards, which works
  // because CountToTemperature applies them on each call.
  FeedFrames(c, 0, kPassLines, PassFrame);
  EXPECT_NEAR(c.targetTemperature, 290.0, 1e-4);
  const Planck planck(927.2);
  // Here the target is 290.0 and not 290.5, as this model uses the central wavenumber without the
  // A and B conversion.
  const double n = planck.Radiance(290.0);
  const struct {
    float a[3];
    double radiance;
  } cases[] = {{{0, 1, 0}, n}, {{2, 1, 0}, n + 2}, {{0, 1, 0.001f}, n + 0.001 * n * n}, {{0, 0.5f, 0}, n / 2}};
  // The three terms are a constant, a factor and a square: a0 + a1 x n + a2 x n x n. The first
  // case, {0, 1, 0}, leaves the radiance as it is.
  for (const auto& k : cases) {
    std::copy(k.a, k.a + 3, c.ir.radianceCorrection);
    EXPECT_NEAR(c.CountToTemperature(400), planck.Temperature(k.radiance) - kKelvin, 0.05) << k.a[0] << k.a[1] << k.a[2];
  }
}

// NOAA 12 corrects the temperature by its table, interpolated between the
// rows around it and between the columns around the internal target's
// temperature.
TEST(HRPT12Calibration, LinearisationTable) {
  // Row and column are both interpolated. At 285 K the scene lies halfway between rows 3 (290 K)
  // and 4 (280 K), which gives 13.5 in the 10-degree column. The target is at 11.85 degrees, 1.85
  // of the 5 towards the next column, which adds 3.7. Below 10 and above 20 degrees the outer
  // column is used unchanged, and a scene outside the rows gets no correction.
  const struct {
    const char* what;
    float firstRow;        // target temperature of row 0; rows fall by 10 K
    int thermometerCount;  // black body 270 + 0.05 x count
    double correction;
  } cases[] = {
      // Corrections of row r are 10 + r at 10 degrees, 20 + r at 15 and
      // 30 + r at 20; the scene is the black body, so the internal target
      // has the scene's temperature.
      {"below 10 degrees", 320.0f, 100, 14.5},                          // 275 K, halfway between rows 4 and 5
      {"from 10 to 15 degrees", 320.0f, 300, 13.5 + 10.0 * 1.85 / 5},   // 285 K, between rows 3 and 4
      {"from 15 to 20 degrees", 320.0f, 400, 23.0 + 10.0 * 1.85 / 5},   // 290 K, row 3
      {"above 20 degrees", 320.0f, 600, 32.0},                          // 300 K, row 2
      {"below the table", 440.0f, 400, 0.0},                            // rows 440 to 310
      {"above the table", 280.0f, 400, 0.0},                            // rows 280 to 150
  };
  for (const auto& k : cases) {
    CHRPT12Calibration c;
    c.channel = 3;
    SetThermometers(c.ir);
    c.ir.centralWavenumber = 927.2f;
    // All 14 rows are filled and their temperatures fall, which is the order the table is written
    // in for NOAA 12 throughout this file.
    for (int r = 0; r < 14; ++r) c.linearisation[r] = {k.firstRow - 10.0f * r, {10.0f + r, 20.0f + r, 30.0f + r}};
    const int counts[4] = {k.thermometerCount, k.thermometerCount, k.thermometerCount, k.thermometerCount};
    FeedFrames(c, 0, kPassLines, [&counts](int line) {
      TestLine l;
      l.prt = HRPTReading(line, counts);
      return TestMinorFrame(l);
    });
    const double blackBody = 270.0 + 0.05 * k.thermometerCount;
    ASSERT_NEAR(c.targetTemperature, blackBody, 1e-4) << k.what;
    // The limit matches that of the table. No case here reaches it; the warmest is 300 + 32 -
    // 273.15 = 58.85.
    const double expected = std::min(99.9, blackBody + k.correction - kKelvin);
    EXPECT_NEAR(c.CountToTemperature(400), expected, 0.01) << k.what;
  }
}

// Stored records

struct ArchiveCase {
  int code;
  std::size_t ownBytes;  // the family's record after the shared AVHRR record
};

// Gives the shared fields values that differ from their defaults, with some at the far end of
// their arrays, so that a field that is skipped or shifted changes the bytes. The size check in
// the test counts on exactly two table entries.
void FillForArchive(CBaseAVHRRCalibration& c) {
  c.channel = 3;
  c.lineCount = 321;
  c.SetTableValue(5, -12.5);
  c.SetTableValue(6, -13.0);
  c.SetBandType(BAND_INFRARED);
  c.SetCalibrated(true);
  c.ir.prtCoefficients[3][4] = 1e-9f;
  c.ir.prtWeights[2] = 0.3f;
  c.ir.spaceRadiance = -3.84f;
  c.ir.radianceCorrection[2] = 0.00033f;
  c.ir.temperatureConversion[1] = 0.5f;
  c.ir.centralWavenumber = 927.2f;
  c.c1nu3 = 9489.0f;
  c.irIntercept = 170.0f;
}

TEST(AVHRRCalibrationArchive, EveryMemberReadsBackItsRecord) {
  // Code 17 has 224 bytes more than code 18, which is its linearisation table: 14 rows of four
  // floats.
  const ArchiveCase cases[] = {{17, 424}, {18, 200}, {19, 188}, {20, 172}, {22, 4}, {23, 188}};
  for (const ArchiveCase& k : cases) {
    auto made = CCalibration::Create(k.code);
    auto& c = dynamic_cast<CBaseAVHRRCalibration&>(*made);
    FillForArchive(c);
    // The casts add values that only one family has, so its own part of the record is tested with
    // something other than defaults.
    if (auto* hrpt12 = dynamic_cast<CHRPT12Calibration*>(&c)) {
      hrpt12->linearisation[1].targetTemperature = 310.0f;
      hrpt12->linearisation[0].correction[1] = 2.5f;
    }
    if (auto* klm = dynamic_cast<CHRPTKLMCalibration*>(&c)) {
      klm->visible.breakpoint = 498;
      klm->channel3B = 1;
    }
    if (auto* fy = dynamic_cast<CFengYunCalibration*>(&c)) fy->infrared.prtCoefficients[1][5] = 2e-12f;
    CArchive out;
    c.Serialize(out);
    // Base, table of two entries, the shared record (version, channel, lines).
    const std::size_t shared = 36 + 8 + 2 * 12 + 12;
    ASSERT_EQ(out.Buffer().size(), shared + k.ownBytes) << k.code;
    CArchive in(out.Buffer());
    auto loaded = CCalibration::LoadFromArchive(in);
    ASSERT_TRUE(loaded) << k.code;
    EXPECT_EQ(in.Remaining(), 0u) << k.code;
    CArchive again;
    loaded->Serialize(again);
    // Comparing the bytes of a second write covers all stored fields at once, including those with
    // no check of their own.
    EXPECT_EQ(again.Buffer(), out.Buffer()) << k.code;
    auto& back = dynamic_cast<CBaseAVHRRCalibration&>(*loaded);
    EXPECT_EQ(back.channel, 3) << k.code;
    EXPECT_EQ(back.lineCount, 321) << k.code;
    EXPECT_EQ(Calibrated(back, 6), -13.0) << k.code;
    // Every shorter record fails to load and harms nothing.
    for (std::size_t size = 0; size < out.Buffer().size(); size += 3) {
      // Steps of three bytes make the cuts fall inside fields as well as between them.
      CArchive cut(std::vector<std::uint8_t>(out.Buffer().begin(), out.Buffer().begin() + size));
      EXPECT_FALSE(CCalibration::LoadFromArchive(cut)) << k.code << " cut at " << size;
    }
  }
}

TEST(AVHRRCalibrationArchive, FieldOrderOfTheNOAA12AndKLMRecords) {
  // The family's part begins at byte 56: 36 for the base, 8 for the table without entries and 12
  // for the shared AVHRR record.
  const std::size_t own = 36 + 8 + 12;  // empty table
  auto floatAt = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto intAt = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  CHRPT12Calibration noaa12;
  noaa12.visible = {144, 1991, 0.1f, 0.2f, 1.5f, 0.05f};
  noaa12.ir.prtCoefficients[1][0] = 276.6f;
  noaa12.ir.prtWeights[1] = 0.25f;
  noaa12.ir.radianceCorrection[0] = 7.0f;
  noaa12.ir.temperatureConversion[0] = 8.0f;
  noaa12.linearisation[1].targetTemperature = 310.0f;
  noaa12.linearisation[0].correction[1] = 2.5f;
  noaa12.coefficientsComputed = 1;
  noaa12.irIntercept = 9.0f;
  CArchive out12;
  noaa12.Serialize(out12);
  const auto& b = out12.Buffer();
  EXPECT_EQ(intAt(b, own), 1);  // version
  EXPECT_EQ(intAt(b, own + 4), 144);
  EXPECT_EQ(intAt(b, own + 8), 1991);
  EXPECT_EQ(floatAt(b, own + 20), 1.5f);                 // stress
  // In the archive each thermometer's five coefficients are followed by its weight, so a
  // thermometer takes 24 bytes. The registry block has all 20 coefficients first and then the
  // weights.
  EXPECT_EQ(floatAt(b, own + 28 + 24), 276.6f);          // thermometer 2, d0
  EXPECT_EQ(floatAt(b, own + 28 + 44), 0.25f);           // its weight
  // Radiance corrections and temperature conversions alternate in the archive, so neither can be
  // copied as one run of three floats.
  EXPECT_EQ(floatAt(b, own + 124 + 4), 7.0f);            // radiance correction 0
  EXPECT_EQ(floatAt(b, own + 124 + 8), 8.0f);            // then temperature conversion 0
  // The table is stored by columns: 14 target temperatures in 56 bytes, then the corrections for
  // 10, 15 and 20 degrees, 56 bytes each. In memory it is an array of rows.
  const std::size_t table = own + 156;
  EXPECT_EQ(floatAt(b, table + 4), 310.0f);              // target temperatures first
  EXPECT_EQ(floatAt(b, table + 56 + 56), 2.5f);          // then the 15-degree column
  EXPECT_EQ(intAt(b, table + 224 + 24), 1);              // coefficients computed
  EXPECT_EQ(floatAt(b, b.size() - 4), 9.0f);             // irIntercept last

  CHRPTKLMCalibration klm;
  klm.visible = {0.1f, 0.2f, -1.0f, -2.0f, 498};
  klm.channel3B = 1;
  CArchive outKlm;
  klm.Serialize(outKlm);
  const auto& k = outKlm.Buffer();
  EXPECT_EQ(floatAt(k, own + 4), 0.1f);   // slope A, intercept A, slope B, intercept B
  EXPECT_EQ(floatAt(k, own + 8), -1.0f);
  EXPECT_EQ(floatAt(k, own + 12), 0.2f);
  EXPECT_EQ(floatAt(k, own + 16), -2.0f);
  EXPECT_EQ(intAt(k, own + 20), 498);
  // Behind the 24 bytes of version and visible constants and the 128 bytes of infra-red constants.
  EXPECT_EQ(intAt(k, own + 24 + 128 + 16), 1);  // channel 3B after the target values
}

// Registry values

using AVHRRCalibrationRegistry = RegistryFixture;

TEST_F(AVHRRCalibrationRegistry, ConstantBlocksAreTakenOnlyWhenBinaryAndOfTheirSize) {
  const std::string key = "Software\\Brenlow\\Test\\AVHRR";
  CHRPTKLMCalibration c;
  c.channel = 2;  // both the visible and the infra-red block
  c.satelliteType = "NOAA 18";
  c.visible = {0.11f, 0.22f, -3.0f, -4.0f, 496};
  c.ir.spaceRadiance = -4.5f;
  c.ir.temperatureConversion[0] = 2687.0f;
  ASSERT_TRUE(c.WriteToRegistry(HKEY_CURRENT_USER, key));
  std::vector<std::uint8_t> data;
  EXPECT_EQ(Value(key, "Visible", &data), static_cast<DWORD>(REG_BINARY));
  // Five fields of four bytes. The size doubles as a check when the block is read back, as the
  // damaged entries below show.
  EXPECT_EQ(data.size(), 20u);
  EXPECT_EQ(Value(key, "Infrared", &data), static_cast<DWORD>(REG_BINARY));
  // 32 floats: 20 coefficients, 4 weights, the space radiance, three radiance corrections, three
  // conversion constants and the central wavenumber.
  ASSERT_EQ(data.size(), 128u);
  float f;
  std::memcpy(&f, data.data() + 96, 4);
  EXPECT_EQ(f, -4.5f);  // space radiance after 20 coefficients and 4 weights
  EXPECT_EQ(Text(key, "Type"), "NOAA 18");
  EXPECT_EQ(Value(key, "Version", &data), static_cast<DWORD>(REG_DWORD));

  CHRPTKLMCalibration read;
  read.channel = 2;
  ASSERT_TRUE(read.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(read.visible.breakpoint, 496);
  EXPECT_EQ(read.visible.interceptB, -4.0f);
  EXPECT_EQ(read.ir.spaceRadiance, -4.5f);
  EXPECT_EQ(read.ir.temperatureConversion[0], 2687.0f);
  EXPECT_EQ(read.satelliteType, "NOAA 18");

  // Channel 4 reads no visible block, channel 1 no infra-red block.
  CHRPTKLMCalibration ir;
  ir.channel = 3;
  ASSERT_TRUE(ir.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(ir.visible.breakpoint, 0);
  EXPECT_EQ(ir.ir.spaceRadiance, -4.5f);
  CHRPTKLMCalibration vis;
  vis.channel = 0;
  ASSERT_TRUE(vis.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(vis.visible.breakpoint, 496);
  EXPECT_EQ(vis.ir.spaceRadiance, 0.0f);

  // The filler is not zero, so if a block of the wrong size or type were taken, the fields would
  // visibly differ from their defaults.
  const std::vector<std::uint8_t> bytes(200, 0x41);
  const struct {
    const char* what;
    const char* name;
    DWORD type;
    std::size_t size;
  } damages[] = {{"19-byte visible block", "Visible", REG_BINARY, 19},
                 {"21-byte visible block", "Visible", REG_BINARY, 21},
                 {"visible block as a string", "Visible", REG_SZ, 20},
                 {"127-byte infra-red block", "Infrared", REG_BINARY, 127},
                 {"infra-red block as a DWORD", "Infrared", REG_DWORD, 4}};
  for (const auto& d : damages) {
    // Writing the sound values again undoes the damage of the previous round, so each entry is
    // tested alone.
    ASSERT_TRUE(c.WriteToRegistry(HKEY_CURRENT_USER, key));
    Set(key, d.name, d.type, bytes.data(), d.size);
    CHRPTKLMCalibration fresh;
    fresh.channel = 2;
    // A value other than the default of 0 shows that the rejected block leaves the field as it was
    // and does not clear it.
    fresh.ir.spaceRadiance = 1.0f;
    // A rejected block does not fail the whole read. The other block is still taken, which the
    // checks below confirm.
    ASSERT_TRUE(fresh.ReadFromRegistry(HKEY_CURRENT_USER, key, true)) << d.what;
    if (std::string(d.name) == "Visible") {
      EXPECT_EQ(fresh.visible.breakpoint, 0) << d.what;  // defaults stay
      EXPECT_EQ(fresh.visible.slopeA, 1.0f) << d.what;
      EXPECT_EQ(fresh.ir.spaceRadiance, -4.5f) << d.what;
    } else {
      EXPECT_EQ(fresh.ir.spaceRadiance, 1.0f) << d.what;
      EXPECT_EQ(fresh.visible.breakpoint, 496) << d.what;
    }
  }
  EXPECT_FALSE(c.ReadFromRegistry(nullptr, key, true));
  EXPECT_FALSE(c.WriteToRegistry(nullptr, key));
}

TEST_F(AVHRRCalibrationRegistry, NOAA12TableAndFengYunBlocks) {
  const std::string key = "Software\\Brenlow\\Test\\AVHRR 12";
  CHRPT12Calibration c;
  c.channel = 0;
  c.visible.launchDay = 144;
  c.linearisation[13] = {190.0f, {1.0f, 2.0f, 3.0f}};
  ASSERT_TRUE(c.WriteToRegistry(HKEY_CURRENT_USER, key));
  std::vector<std::uint8_t> data;
  EXPECT_EQ(Value(key, "Visible", &data), static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data.size(), 24u);
  EXPECT_EQ(Value(key, "Linearisation", &data), static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data.size(), 224u);
  // Channel 0 is visible, so no infra-red block is written and the value does not exist.
  EXPECT_EQ(Value(key, "Infrared", &data), static_cast<DWORD>(REG_NONE));
  CHRPT12Calibration read;
  read.channel = 0;
  ASSERT_TRUE(read.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(read.visible.launchDay, 144);
  EXPECT_EQ(read.linearisation[13].correction[2], 3.0f);
  Set(key, "Linearisation", REG_BINARY, data.data(), 223);
  CHRPT12Calibration shortTable;
  ASSERT_TRUE(shortTable.ReadFromRegistry(HKEY_CURRENT_USER, key, true));
  EXPECT_EQ(shortTable.linearisation[13].correction[2], 0.0f);

  const std::string fyKey = "Software\\Brenlow\\Test\\FengYun";
  // One channel from each side of the band and the infra-red one: indices 1 and 6 use the
  // two-float visible block, index 3 the 128-byte infra-red block.
  for (int channel : {1, 3, 6}) {
    CFengYunCalibration fy;
    fy.channel = channel;
    fy.visible = {0.5f, -1.5f};
    fy.infrared.prtCoefficients[3][5] = 4e-15f;
    fy.infrared.temperatureConversion[2] = 0.99f;
    ASSERT_TRUE(fy.WriteToRegistry(HKEY_CURRENT_USER, fyKey + std::to_string(channel)));
    const bool infrared = channel == 3;
    EXPECT_EQ(Value(fyKey + std::to_string(channel), infrared ? "Infrared" : "Visible", &data),
              static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data.size(), infrared ? 128u : 8u);
    CFengYunCalibration back;
    back.channel = channel;
    ASSERT_TRUE(back.ReadFromRegistry(HKEY_CURRENT_USER, fyKey + std::to_string(channel), true));
    // The constants of the band that was not read keep their defaults, a gain of 1 and
    // coefficients of 0.
    EXPECT_EQ(back.visible.gain, infrared ? 1.0f : 0.5f) << channel;
    EXPECT_EQ(back.infrared.prtCoefficients[3][5], infrared ? 4e-15f : 0.0f) << channel;
    EXPECT_EQ(back.infrared.temperatureConversion[2], infrared ? 0.99f : 0.0f) << channel;
  }
}

// Coefficient records and the calibration texts

// An HRPT coefficient record whose every float is its own position / 4 +
// 0.5 (the int32 fields hold their position), so each field shows where it
// was taken from.
std::vector<std::uint8_t> PositionRecord(std::size_t size) {
  std::vector<std::uint8_t> record(size, 0);
  for (std::size_t at = 0; at + 4 <= size; at += 4) PutRecordFloat(record.data(), at, at / 4 + 0.5f);
  // These positions hold integers, so they overwrite the floats just written: launch day, launch
  // year and the three break points.
  for (std::size_t at : {0u, 4u, 56u, 60u, 64u}) PutRecordInt(record.data(), at, static_cast<std::int32_t>(at));
  return record;
}

float At(std::size_t position) { return position / 4 + 0.5f; }

TEST(HRPTCalibrationRecords, ChannelsTakeTheirConstantsFromTheRecord) {
  const auto record = PositionRecord(HRPTRecord::kSize);
  CHRPTKLMCalibration klm;
  // The KLM class takes kinds 15 to 19 at their ends and refuses 14 and 20 next to them.
  EXPECT_FALSE(klm.ReadFromRecord(14, record.data()));
  EXPECT_FALSE(klm.ReadFromRecord(20, record.data()));
  klm.channel = 1;
  EXPECT_FALSE(klm.ReadFromRecord(15, nullptr));
  ASSERT_TRUE(klm.ReadFromRecord(19, record.data()));
  // Visible constants lie in groups of three floats, one per channel, so channel 1 sits 4 bytes
  // into each group: slope A at 8 + 4, slope B at 20 + 4, and the intercepts at 32 + 4 and 44 + 4.
  EXPECT_EQ(klm.visible.slopeA, At(12));
  EXPECT_EQ(klm.visible.slopeB, At(24));
  EXPECT_EQ(klm.visible.interceptA, At(36));
  EXPECT_EQ(klm.visible.interceptB, At(48));
  EXPECT_EQ(klm.visible.breakpoint, 60);
  klm.channel = 4;
  ASSERT_TRUE(klm.ReadFromRecord(15, record.data()));
  EXPECT_EQ(klm.ir.prtCoefficients[3][4], At(84 + 76));
  EXPECT_EQ(klm.ir.prtWeights[0], At(164));
  // Infra-red constants are indexed from channel 2, so channel 4 is the third of its group: 180 +
  // 2 x 4. The corrections take 12 bytes per channel, hence 652 + 2 x 12 = 676 below.
  EXPECT_EQ(klm.ir.spaceRadiance, At(188));
  EXPECT_EQ(klm.ir.centralWavenumber, At(200));
  EXPECT_EQ(klm.ir.radianceCorrection[0], At(676));
  EXPECT_EQ(klm.ir.temperatureConversion[2], At(720));
  klm.channel = 5;
  EXPECT_FALSE(klm.ReadFromRecord(15, record.data()));
  EXPECT_FALSE(klm.WriteToRecord(std::vector<std::uint8_t>(HRPTRecord::kSize).data()));

  // What a channel writes back is what it read.
  for (int code : {17, 18, 19}) {
    for (int channel = 0; channel <= 4; ++channel) {
      auto made = CCalibration::Create(code);
      auto& c = dynamic_cast<CBaseAVHRRCalibration&>(*made);
      c.channel = channel;
      const int kind = code == 17 ? 12 : code == 18 ? 14 : 16;
      ASSERT_TRUE(c.ReadFromRecord(kind, record.data())) << code << " " << channel;
      std::vector<std::uint8_t> written(HRPTRecord::kSize, 0);
      ASSERT_TRUE(c.WriteToRecord(written.data()));
      // The buffer starts out as zeros, so a word that is not zero was written by this channel and
      // has to equal the word at the same place in the source. Words left at zero are not
      // compared.
      for (std::size_t at = 0; at < written.size(); at += 4) {
        if (RecordInt(written.data(), at) != 0) {
          EXPECT_EQ(RecordInt(written.data(), at), RecordInt(record.data(), at)) << code << " " << channel << " at " << at;
        }
      }
    }
  }
  CHRPT12Calibration noaa12;
  noaa12.channel = 4;
  ASSERT_TRUE(noaa12.ReadFromRecord(12, record.data()));
  // The linearisation table for index 4 starts at 428, which is 224 bytes after the one for index
  // 3. Each row takes 16 bytes, so row 1 is at 428 + 16.
  EXPECT_EQ(noaa12.linearisation[1].targetTemperature, At(428 + 16));
  EXPECT_EQ(noaa12.linearisation[1].correction[2], At(428 + 28));
  EXPECT_EQ(noaa12.ir.spaceRadiance, At(188));
  CHRPT14Calibration noaa14;
  noaa14.channel = 0;
  ASSERT_TRUE(noaa14.ReadFromRecord(14, record.data()));
  EXPECT_EQ(noaa14.visible.launchDay, 0);
  EXPECT_EQ(noaa14.visible.launchYear, 4);
  EXPECT_EQ(noaa14.visible.gain, At(8));
  EXPECT_EQ(noaa14.visible.offset, At(32));
  EXPECT_EQ(noaa14.visible.stress, At(68));
  EXPECT_EQ(noaa14.visible.decay, At(76));
  // NOAA 14's model needs its channel's radiance correction too.
  noaa14.channel = 3;
  ASSERT_TRUE(noaa14.ReadFromRecord(14, record.data()));
  EXPECT_EQ(noaa14.ir.radianceCorrection[1], At(664 + 4));
  CAHRPTACalibration ahrpt;
  ahrpt.channel = 0;
  EXPECT_FALSE(ahrpt.ReadFromRecord(15, record.data()));
  EXPECT_TRUE(ahrpt.ReadFromRecord(13, record.data()));
  EXPECT_EQ(ahrpt.visible.slopeB, At(20));
  EXPECT_FALSE(ahrpt.WriteToRecord(std::vector<std::uint8_t>(HRPTRecord::kSize).data()));
}

// Builds a record with plausible constants for the text export. Launch day and year stay 0, and
// the correction table is filled for channel 4 only, so that the channel 5 table reads as empty.
std::vector<std::uint8_t> KLMRecord() {
  std::vector<std::uint8_t> r(HRPTRecord::kSize, 0);
  // The position advances by four bytes for each float, so a list has to follow the record's
  // layout without gaps. The first call fills four groups of three, from byte 8 up to the break
  // points at 56.
  auto put = [&r](std::size_t at, std::initializer_list<float> values) {
    for (float v : values) {
      PutRecordFloat(r.data(), at, v);
      at += 4;
    }
  };
  put(8, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, -1, -2, -3, -4, -5, -6});
  for (int i = 0; i < 3; ++i) PutRecordInt(r.data(), 56 + 4 * i, 500 + i);
  put(68, {1.0f, 1.02f, 0.05f, 0.1f});
  for (int k = 0; k < 4; ++k) put(84 + 20 * k, {276.6f + k, 0.05f, 1e-6f, 2e-9f, 0.0f});
  put(164, {0.25f, 0.25f, 0.25f, 0.25f, -4.5f, -3.84f, -2.3f, 2687.0f, 927.2f, 837.5f});
  for (int row = 0; row < 14; ++row) put(204 + 16 * row, {320.0f - 10 * row, 1.5f, 2.5f, 3.5f});
  put(652, {0, 0, 0, 5.7f, -0.11187f, 0.00033f, 3.72f, -0.0548f, 0.0002f});
  put(688, {2687.0f, 1.738973f, 0.996354f, 927.2f, 0.321838f, 0.998942f, 837.5f, 0.048343f, 0.999473f});
  return r;
}

TEST(HRPTCalibrationText, KLMTextFromTheRecord) {
  CHRPTKLMCalibration c;
  // The KLM text does not show everything in the record. Launch date, stress, decay and the
  // correction tables appear as fixed values, although the record holds a stress of 1.02 and a
  // filled channel 4 table.
  const std::string expected =
      "// HRPT Enhanced Calibration File\r\n"
      "// Satellite - NOAA 18\r\n"
      "18\r\n"
      "// Julian date of launch\r\n"
      "1\r\n"
      "// Year of launch\r\n"
      "2000\r\n"
      "// Take off cal gain coeffs (single-slope ch1,2 or dual-slope ch1,2,3A)\r\n"
      "0.10000 0.20000 0.30000\r\n"
      "0.40000 0.50000 0.60000\r\n"
      "// Take off cal offsets (single-slope ch1,2 or dual-slope ch1,2,3A)\r\n"
      "-1.00000 -2.00000 -3.00000\r\n"
      "-4.00000 -5.00000 -6.00000\r\n"
      "// Dual-slope break points\r\n"
      " 500  501  502\r\n"
      "// Take off stress for calibration offsets\r\n"
      "1.0 1.0\r\n"
      "// Yearly decay (%) of calibration coeffs\r\n"
      "0.0 0.0\r\n"
      "// PRT1..PRT4  coefficients\r\n"
      "276.600 0.0500000 0.000001000 2.00000e-09 0.00000e+00\r\n"
      "277.600 0.0500000 0.000001000 2.00000e-09 0.00000e+00\r\n"
      "278.600 0.0500000 0.000001000 2.00000e-09 0.00000e+00\r\n"
      "279.600 0.0500000 0.000001000 2.00000e-09 0.00000e+00\r\n"
      "// PRT Weightings\r\n"
      "0.25 0.25 0.25 0.25\r\n"
      "// Space radiance - ch3,4,5\r\n"
      "-4.50 -3.84 -2.30\r\n"
      "// Wave numbers - ch3,4,5 (270-310 degrees value)\r\n"
      "2687.0000 927.2000 837.5000\r\n"
      "// Channel 4 correction table - target temp, internal=10, 15, 20\r\n"
      "0.0 0.0 0.0 0.0\r\n"
      "// Channel 5 correction table - target temp, internal=10, 15, 20\r\n"
      "0.0 0.0 0.0 0.0\r\n"
      "// Radiance corrections (by coefficient) - C,B,A or a0,a1,a2\r\n"
      "0.00 0.00000 0.00000000\r\n"
      "5.70 -0.11187 0.00033000\r\n"
      "3.72 -0.05480 0.00020000\r\n"
      "// Temperature conversion constants\r\n"
      "2687.0000 1.73897 0.996354\r\n"
      "927.2000 0.32184 0.998942\r\n"
      "837.5000 0.04834 0.999473\r\n"
      "END\r\n";
  EXPECT_EQ(ExportedText(c, "NOAA 18", KLMRecord()), expected);
  const struct {
    const char* name;
    const char* number;
  } names[] = {{"NOAA-19", "19"}, {"NOAA15", "15"}, {"NOAA 12", "15"}, {"METOP-A", "15"}, {"NOAA", "15"}};
  // The number comes from the satellite's name, with or without a separator. Names that yield no
  // KLM satellite, NOAA 12 among them, give 15.
  for (const auto& n : names) EXPECT_EQ(Lines(ExportedText(c, n.name, KLMRecord())).at(2), n.number) << n.name;
  EXPECT_EQ(ExportedText(c, "NOAA 18", {}), "<refused>");
  EXPECT_FALSE(c.ExportText(nullptr, "NOAA 18", KLMRecord().data()));
}

TEST(HRPTCalibrationText, NOAA12And14Texts) {
  auto record = KLMRecord();
  PutRecordInt(record.data(), 0, 144);
  PutRecordInt(record.data(), 4, 1991);
  CHRPT12Calibration noaa12;
  const auto lines12 = Lines(ExportedText(noaa12, "NOAA 12", record));
  // NOAA 12 prints 14 rows for each of its two correction tables where NOAA 14 prints one row of
  // zeros. That is the difference between 69 and 43 lines: 2 x 13.
  ASSERT_EQ(lines12.size(), 69u);
  EXPECT_EQ(lines12[2], "12");
  EXPECT_EQ(lines12[4], "144");
  EXPECT_EQ(lines12[6], "1991");
  EXPECT_EQ(lines12[16], "1.00 1.02");
  EXPECT_EQ(lines12[18], "0.05 0.10");
  EXPECT_EQ(lines12[30], "// Channel 4 correction table - target temp, internal=10, 15, 20");
  EXPECT_EQ(lines12[31], "320.0  1.50  2.50  3.50");
  EXPECT_EQ(lines12[44], "190.0  1.50  2.50  3.50");
  EXPECT_EQ(lines12[45], "// Channel 5 correction table - target temp, internal=10, 15, 20");
  EXPECT_EQ(lines12[46], "  0.0  0.00  0.00  0.00");  // the record's channel 5 table is empty
  EXPECT_EQ(lines12.back(), "END");
  CHRPT14Calibration noaa14;
  // The name has no influence here: the NOAA 14 class writes its own number.
  const auto lines14 = Lines(ExportedText(noaa14, "whatever", record));
  ASSERT_EQ(lines14.size(), 43u);
  EXPECT_EQ(lines14[2], "14");
  EXPECT_EQ(lines14[31], "0.0 0.0 0.0 0.0");
}

// Constants list

TEST(HRPTCalibrationConstants, ListShowsAndReadsTheChannelsConstants) {
  CHRPTKLMCalibration c;
  c.channel = 2;  // channel 3 has both sections
  c.visible = {0.11f, 0.22f, -3.0f, -4.0f, 496};
  c.ir.prtCoefficients[1][0] = 276.6f;
  c.ir.prtCoefficients[1][3] = 2e-9f;
  c.ir.spaceRadiance = -3.84f;
  c.ir.temperatureConversion[1] = 0.321838f;
  CellList list;
  ASSERT_TRUE(c.FillConstantsList(&list));
  EXPECT_TRUE(list.enabled);
  EXPECT_EQ(list.columns,
            (std::vector<std::string>{"Constant", "Coeff#0", "Coeff#1", "Coeff#2", "Coeff#3", "Coeff#4"}));
  const std::vector<std::string> labels = {
      "VISIBLE CHANNEL:",     "Slope A offset:",     "Slope A scale:",       "Slope B offset:",
      "Slope B scale:",       "Breakpoint:",         "THERMAL CHANNEL:",     "PRT-1 coefficients:",
      "PRT-2 coefficients:",  "PRT-3 coefficients:", "PRT-4 coefficients:", "PRT weightings:",
      "Space radiance:",      "Radiance correction:", "Temperature conversion:"};
  for (std::size_t r = 0; r < labels.size(); ++r) EXPECT_EQ(list.GetItemText(static_cast<int>(r), 0), labels[r]);
  EXPECT_EQ(list.GetItemText(1, 1), "-3.0000");
  EXPECT_EQ(list.GetItemText(5, 1), "496");
  // The nearest float to 276.6 shows its rounding at five decimals. The list displays what is
  // stored and not what was typed.
  EXPECT_EQ(list.GetItemText(8, 1), "276.60001");
  EXPECT_EQ(list.GetItemText(8, 4), "2.000000e-09");
  EXPECT_EQ(list.GetItemText(12, 1), "-3.840");
  EXPECT_EQ(list.GetItemText(14, 2), "0.321838");
  // Two valid edits and two invalid ones. ReadConstantsList takes the valid cells and leaves the
  // fields of the others as they were, while still returning true.
  list.SetItemText(5, 1, "512");
  list.SetItemText(12, 1, "-4.25");
  list.SetItemText(2, 1, "not a number");
  list.SetItemText(8, 5, "1e99");  // more than a float holds
  ASSERT_TRUE(c.ReadConstantsList(&list));
  EXPECT_EQ(c.visible.breakpoint, 512);
  EXPECT_EQ(c.ir.spaceRadiance, -4.25f);
  EXPECT_EQ(c.visible.slopeA, 0.11f);
  EXPECT_EQ(c.ir.prtCoefficients[1][4], 0.0f);

  CHRPT12Calibration noaa12;
  noaa12.channel = 3;
  noaa12.linearisation[0] = {320.0f, {1.5f, 2.5f, 3.5f}};
  list = CellList();
  ASSERT_TRUE(noaa12.FillConstantsList(&list));
  EXPECT_EQ(list.GetItemText(0, 0), "THERMAL CHANNEL:");
  const int table = list.Row("Linearisation:");
  ASSERT_GT(table, 0);
  EXPECT_EQ(list.GetItemText(table - 1, 0), "Central wave:");
  EXPECT_EQ(list.GetItemText(table + 1, 1), "320.0");
  EXPECT_EQ(list.GetItemText(table + 1, 4), "  3.50");
  // Only the first row of the linearisation block carries a label, so the first row with an empty
  // label is the one right after it.
  EXPECT_EQ(list.Row(""), table + 1);
  CHRPT14Calibration noaa14;
  noaa14.channel = 1;
  noaa14.visible.launchDay = 7;
  list = CellList();
  ASSERT_TRUE(noaa14.FillConstantsList(&list));
  EXPECT_EQ(list.GetItemText(list.Row("Launch day:"), 1), "  7");
  EXPECT_EQ(list.GetItemText(list.Row("Launch year:"), 1), "2000");
  EXPECT_EQ(list.Row("Stress:"), 5);
  EXPECT_EQ(list.Row("THERMAL CHANNEL:"), -1);
  EXPECT_FALSE(noaa14.FillConstantsList(nullptr));
  EXPECT_FALSE(noaa14.ReadConstantsList(nullptr));
}

TEST(HRPTCalibration, TelemetryUpdateTakesTheThermometersOfInfraRedChannels) {
  std::vector<std::uint8_t> record(96);
  // Each float carries its own index plus 100. The 20 coefficients come first, so the last of them
  // is 119, and the last of the four weights is 123.
  for (int i = 0; i < 24; ++i) PutRecordFloat(record.data(), 4 * i, 100.0f + i);
  for (int channel : {1, 2}) {
    CHRPTKLMCalibration c;
    c.channel = channel;
    c.SetBandType(BAND_VISIBLE);
    EXPECT_TRUE(c.UpdateFromTelemetry(record.data()));
    // Channel 1 is visible and ignores the thermometer values, but the update still succeeds and
    // builds the table.
    EXPECT_EQ(c.ir.prtCoefficients[3][4], channel > 1 ? 119.0f : 0.0f);
    EXPECT_EQ(c.ir.prtWeights[3], channel > 1 ? 123.0f : 0.0f);
    EXPECT_EQ(c.GetTable().size(), 1024u);
    EXPECT_FALSE(c.UpdateFromTelemetry(nullptr));
  }
}

TEST(HRPTCalibration, CopyAndResetKeepObjectsApart) {
  CHRPTKLMCalibration c = KLMChannel4();
  FeedFrames(c, 0, kPassLines, PassFrame);
  TestImageSource source(BAND_INFRARED, 10, true);
  ASSERT_TRUE(c.InitFromImage(&source));
  c.satelliteType = "NOAA 19";
  CHRPTKLMCalibration copy;
  copy.CopyFrom(&c);
  EXPECT_EQ(copy.channel, 3);
  // The line count is copied although the accumulators are not, so the copy works from the
  // finished coefficients and table.
  EXPECT_EQ(copy.GetLineCount(), kPassLines);
  EXPECT_EQ(copy.GetFrameCount(), 0);  // accumulators are not copied
  EXPECT_EQ(copy.irSlope, c.irSlope);
  EXPECT_EQ(copy.satelliteType, "NOAA 19");
  EXPECT_EQ(Calibrated(copy, 400), Calibrated(c, 400));
  copy.Reset();
  EXPECT_EQ(copy.channel, -1);
  EXPECT_EQ(copy.GetLineCount(), 0);
  // Reset returns the copy to its defaults, including a slope A of 1.
  EXPECT_EQ(copy.irSlope, 0.0f);
  EXPECT_EQ(copy.visible.slopeA, 1.0f);
  EXPECT_TRUE(copy.GetTable().empty());
  // The original still has its table and slope after the copy was cleared, so the two share no
  // storage for them.
  EXPECT_FALSE(c.GetTable().empty());
  EXPECT_NE(c.irSlope, 0.0f);
}

}  // namespace
