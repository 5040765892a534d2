#pragma once
// Where a latitude/longitude legend goes along one edge of a frame: the
// pixels of the edge are visited in order, each with the latitude or
// longitude it shows (or none), and a label is due where the value crosses a
// multiple of the grid spacing.
#include <cmath>
#include <string>

class CLegendCrossings {
 public:
  explicit CLegendCrossings(double spacing) : m_spacing(spacing) {}

  // Starts the next edge; the last value seen is kept.
  void StartPass() { m_located = 0; }
  // One located pixel with its value; true when a label is due for the
  // previous value (PreviousValue).
  bool Next(double v);
  double PreviousValue() const { return m_labelValue; }

 private:
  static int Sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

  double m_spacing;
  int m_located = 0;
  double m_previousR = 0.0, m_previousD = 0.0, m_previousV = 0.0, m_labelValue = 0.0;
};

inline bool CLegendCrossings::Next(double v) {
  const double r = std::fmod(v, m_spacing);
  bool due = false;
  if (m_located == 0) {
    m_located = 1;
  } else if (m_located == 1) {
    m_previousD = r - m_previousR;
    m_located = 2;
  } else {
    const double d = r - m_previousR;
    if (m_previousV == 0.0) {
      due = true;
    } else if (d != 0.0 && m_previousD != 0.0 && v != 0.0) {
      if (Sign(d) != Sign(m_previousD))
        due = true;
      else if (Sign(v) != Sign(m_previousV))
        due = true;
    }
    m_previousD = d;
  }
  m_previousR = r;
  if (due) {
    m_labelValue = m_previousV;
    m_located = 1;  // the next pixel starts again at the second step
  }
  m_previousV = v;
  return due;
}

// "%03.0f°E"/"°W" for meridians, "%02.0f°N"/"°S" for parallels.
std::string LegendText(double value, bool meridian);
