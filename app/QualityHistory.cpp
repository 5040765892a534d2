/*
 * Counts the blocks of the running hour and, when the clock enters another hour, turns the sums
 * into one gauge value in a 24-place history.
 */
#include "app/QualityHistory.h"

#include <algorithm>

double CQualityHistory::GaugeValue(double always0, double missing, double good) {
  if (always0 <= 0.0 && missing <= 0.0 && good <= 0.0) return 0.0;
  // 10 always-zero, 20 missing and 170 good blocks give q = 0.15 and so 85; q = 1 gives 100.
  double q = (always0 + missing) / (always0 + missing + good);
  q = std::clamp(q, 0.0, 1.0);
  return q < 0.15 ? q / 0.15 * 85.0 : (q - 0.15) / 0.85 * 15.0 + 85.0;
}

void CQualityHistory::Add(bool reset, int always0, int missing, int other, int good) {
  if (reset) {
    ResetAccumulators();
    return;
  }
  m_sums[0] += always0;
  m_sums[1] += missing;
  m_sums[2] += other;
  m_sums[3] += good;
}

bool CQualityHistory::Tick(std::int64_t utcSeconds) {
  const std::int64_t hour = utcSeconds >= 0 ? utcSeconds / 3600 : (utcSeconds - 3599) / 3600;
  if (hour == m_lastHour) return false;
  const std::int64_t previous = m_lastHour;
  m_lastHour = hour;
  // The first call just notes the hour, as none has ended yet.
  if (previous == -1) return false;
  // A clock set back counts as one hour passed.
  const std::int64_t passed = std::clamp<std::int64_t>(hour - previous, 1, kHours);
  const int shift = static_cast<int>(passed);
  std::rotate(m_values.begin(), m_values.begin() + shift, m_values.end());
  std::fill(m_values.end() - shift, m_values.end(), 0.0);
  // After 3 hours the ended hour lands at index 21, while 22 and 23 stay 0.
  m_values[kHours - shift] = GaugeValue(m_sums[0], m_sums[1], m_sums[3]);
  ResetAccumulators();
  return true;
}
