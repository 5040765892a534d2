/*
 * Turns raw counts into values by exact lookup in an ordered map. The map is filled from an
 * archive, a copy or single SetTableValue calls, and Calibrate answers only while the base class's
 * m_calibrated flag is set.
 */
#include "satdata/TabularCalibration.h"

CTabularCalibration::CTabularCalibration() : CCalibration(CALIBRATION_TABULAR, "(none)") {}

CTabularCalibration::CTabularCalibration(int typeCode, const char* instrumentName)
    : CCalibration(typeCode, instrumentName) {}

CSettings* CTabularCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CCalibration::CopyFrom(other);
  // Cleared before the type test, so copying from a calibration without a table leaves this one
  // empty.
  m_table.clear();
  if (const auto* source = dynamic_cast<const CTabularCalibration*>(other)) m_table = source->m_table;
  return this;
}

void CTabularCalibration::ResetTable(bool resetBase) {
  if (resetBase) ResetFields(true);
  m_table.clear();
}

void CTabularCalibration::Serialize(CArchive& ar) {
  CCalibration::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{1} << static_cast<std::int32_t>(m_table.size());
    for (const auto& [count, value] : m_table) ar << static_cast<std::int32_t>(count) << value;
    return;
  }
  std::int32_t version = 0, entries = 0;
  ar >> version;
  m_table.clear();
  ar >> entries;
  constexpr std::size_t entrySize = sizeof(std::int32_t) + sizeof(double);
  // An entry takes 12 bytes, 4 for the count and 8 for the value; 120 remaining bytes therefore
  // allow at most 10 entries.
  if (entries < 0 || static_cast<std::size_t>(entries) > ar.Remaining() / entrySize)
    throw CArchiveException(CArchiveException::badIndex, "calibration table count out of range");
  for (std::int32_t i = 0; i < entries; ++i) {
    std::int32_t count = 0;
    double value = 0.0;
    ar >> count >> value;
    // A count stored twice keeps its later value.
    m_table[count] = value;
  }
}

bool CTabularCalibration::Calibrate(int rawCount, double* value, int units) const {
  if (!m_calibrated || !value) return false;
  auto it = m_table.find(rawCount);
  if (it == m_table.end()) return false;
  double v = it->second;
  // Temperatures are held in Celsius and converted only on the way out, so 0 gives 32 while the
  // table stays unchanged.
  if ((m_bandType == BAND_INFRARED || m_bandType == BAND_WATER_VAPOUR) && units == 1) v = CelsiusToFahrenheit(v);
  *value = v;
  return true;
}
