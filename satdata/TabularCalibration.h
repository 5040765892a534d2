#pragma once
// A calibration by lookup table: every count that can be calibrated has its
// value stored once. Calibration type 11 and the base of the families that
// derive their tables from coefficients, headers or telemetry.
#include <map>

#include "satdata/Calibration.h"

class CTabularCalibration : public CCalibration {
 public:
  CTabularCalibration();
  CTabularCalibration(const CTabularCalibration&) = default;
  CTabularCalibration& operator=(const CTabularCalibration&) = default;
  ~CTabularCalibration() override = default;

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override { ResetTable(true); }
  void Serialize(CArchive& ar) override;
  bool Calibrate(int rawCount, double* value, int units) const override;

  // Empties the table; with resetBase the base fields are reset too.
  void ResetTable(bool resetBase);
  void SetTableValue(int count, double value) { m_table[count] = value; }
  const std::map<int, double>& GetTable() const { return m_table; }

 protected:
  CTabularCalibration(int typeCode, const char* instrumentName);

  std::map<int, double> m_table;
};
