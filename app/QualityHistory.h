#pragma once
// The hourly data-quality history that the Status page draws: 24 gauge
// values, oldest first, 0 = no block missing, 100 = all missing (or an hour
// never reached since start-up).
#include <array>
#include <cstdint>

class CQualityHistory {
 public:
  static constexpr int kHours = 24;

  CQualityHistory() { m_values.fill(100.0); }

  // 15 % missing maps to 85, all missing to 100; the other blocks take no part.
  static double GaugeValue(double always0, double missing, double good);

  // The counts of one pass of the ingest loop; a reset from the scanner drops
  // them and everything counted in the current hour.
  void Add(bool reset, int always0, int missing, int other, int good);
  void ResetAccumulators() { m_sums.fill(0.0); }
  // The clock read of one pass (seconds since 1970 UTC). True when an hour
  // ended: the history moved one place per hour that passed (at most 24),
  // the newest place holds the ended hour's value and the hours in between,
  // which saw no pass, count as hours without blocks.
  bool Tick(std::int64_t utcSeconds);

  const std::array<double, kHours>& Values() const { return m_values; }
  const std::array<double, 4>& Sums() const { return m_sums; }

 private:
  std::array<double, kHours> m_values{};
  std::array<double, 4> m_sums{};  // always-zero, missing, other, good
  std::int64_t m_lastHour = -1;    // hours since 1970
};
