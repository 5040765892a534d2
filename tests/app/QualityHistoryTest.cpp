// The hourly data-quality history of the ingest loop.
#include <gtest/gtest.h>

#include "app/QualityHistory.h"

namespace {

// Checks how counts of missing and good data become an hourly gauge value, and how 24 such values
// move along. Add collects counts; Tick, given the time, closes the hour when a new one has begun,
// stores its value at index 23 and shifts older ones down. Values start at 100, and 0 means
// nothing missing.
constexpr std::int64_t kHour = 3600;
// A whole hour, so kDay0 + kHour - 1 is still in the same hour.
constexpr std::int64_t kDay0 = 1357041600;  // 2013-01-01 12:00:00 UTC

TEST(QualityHistory, GaugeValueBendsAtFifteenPercentMissing) {
  struct Case {
    double always0, missing, good, value;
  } cases[] = {
      {0, 0, 0, 0.0},        // nothing counted: a full bar
      {0, 0, 100, 0.0},      // nothing missing
      {0, 15, 85, 85.0},     // 15 % missing
      {0, 100, 0, 100.0},    // all missing
      {0, 3, 97, 17.0},      // 3 % of 85 / 15
      {0, 575, 425, 92.5},   // half-way up the last 15
      {5, 10, 85, 85.0},     // the always-zero count counts as missing
  };
  // The first 15 % missing fill 85 of the gauge, the other 85 % the last 15: 57.5 % gives 85 +
  // 42.5 * 15 / 85 = 92.5.
  for (const Case& c : cases)
    EXPECT_NEAR(CQualityHistory::GaugeValue(c.always0, c.missing, c.good), c.value, 1e-9)
        << c.missing << " of " << c.missing + c.good;
}

TEST(QualityHistory, FirstPassOnlyRemembersTheHour) {
  CQualityHistory history;
  history.Add(false, 0, 10, 0, 90);
  EXPECT_FALSE(history.Tick(kDay0 + 10));
  for (double v : history.Values()) EXPECT_EQ(v, 100.0);
  history.Add(false, 0, 5, 2, 5);
  EXPECT_FALSE(history.Tick(kDay0 + kHour - 1));
  // The first value covers everything since the ingest began.
  EXPECT_TRUE(history.Tick(kDay0 + kHour));
  // 10 + 5 missing and 90 + 5 good; the 2 is left out.
  EXPECT_NEAR(history.Values()[23], CQualityHistory::GaugeValue(0, 15, 95), 1e-9);
  EXPECT_EQ(history.Values()[22], 100.0);
  EXPECT_EQ(history.Sums(), (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(QualityHistory, ResetDropsTheCurrentHour) {
  CQualityHistory history;
  history.Tick(kDay0);
  history.Add(false, 0, 50, 0, 50);
  // The true drops the 50s and this call's own 7s too.
  history.Add(true, 0, 7, 0, 7);
  history.Add(false, 0, 0, 0, 10);
  history.Tick(kDay0 + kHour);
  EXPECT_EQ(history.Values()[23], 0.0);
}

TEST(QualityHistory, ShiftsOncePerHourThatPassedAndAtMostADay) {
  struct Case {
    std::int64_t hoursPassed;
    int newestWithData;  // where the ended hour's value lands
  } cases[] = {{1, 23}, {3, 21}, {24, 0}, {200, 0}};
  for (const Case& c : cases) {
    CQualityHistory history;
    history.Tick(kDay0);
    history.Add(false, 0, 100, 0, 0);  // all missing: 100
    history.Tick(kDay0 + kHour);
    history.Add(false, 0, 0, 0, 10);  // nothing missing: 0
    // After 3 hours the value lands at 23 - 2 = 21; 200 hours shift like 24.
    history.Tick(kDay0 + kHour + c.hoursPassed * kHour);
    const auto& v = history.Values();
    EXPECT_EQ(v[c.newestWithData], 0.0) << c.hoursPassed;
    for (int i = c.newestWithData + 1; i < 24; ++i) EXPECT_EQ(v[i], 0.0) << c.hoursPassed << " at " << i;
    if (c.newestWithData > 0) EXPECT_EQ(v[c.newestWithData - 1], 100.0) << c.hoursPassed;
  }
}

TEST(QualityHistory, ClockSetBackCountsAsOneHour) {
  CQualityHistory history;
  history.Tick(kDay0 + 5 * kHour);
  history.Add(false, 0, 0, 0, 10);
  // Five hours back still closes the hour, with a single shift.
  EXPECT_TRUE(history.Tick(kDay0));
  EXPECT_EQ(history.Values()[23], 0.0);
  EXPECT_EQ(history.Values()[22], 100.0);
}

}  // namespace
