/*
 * Converts raw counts of one ABI band to reflectance in percent or to brightness temperature, one
 * count at a time and without a table. Calibrate scales the count to a radiance, then the band
 * number picks the formula. Clearing sets the band to 0, which Calibrate refuses, so no value
 * comes out until CopyFrom or Serialize has supplied the constants.
 */
#include "satdata/GOESABICalibration.h"

#include <cmath>

#include "satdata/TextFormat.h"

CGOESABICalibration::CGOESABICalibration() : CCalibration(CALIBRATION_GOES_ABI, "Advanced Baseline Imager") {}

void CGOESABICalibration::ClearConstants() {
  reflectanceFactor = unusedConstant1 = unusedConstant2 = 0.0f;
  planckK1 = planckK2 = bandOffset = bandScale = radianceScale = radianceOffset = 0.0f;
  bandId = 0;
}

void CGOESABICalibration::Reset() {
  ResetFields(true);
  ClearConstants();
}

CSettings* CGOESABICalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CCalibration::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CGOESABICalibration*>(other)) {
    reflectanceFactor = source->reflectanceFactor;
    unusedConstant1 = source->unusedConstant1;
    unusedConstant2 = source->unusedConstant2;
    planckK1 = source->planckK1;
    planckK2 = source->planckK2;
    bandOffset = source->bandOffset;
    bandScale = source->bandScale;
    radianceScale = source->radianceScale;
    radianceOffset = source->radianceOffset;
    bandId = source->bandId;
  }
  return this;
}

void CGOESABICalibration::Serialize(CArchive& ar) {
  CCalibration::Serialize(ar);
  // This order is the archive format, used for storing and loading alike, with the band as a
  // single byte at the end.
  float* const constants[9] = {&reflectanceFactor, &unusedConstant1, &unusedConstant2, &planckK1,    &planckK2,
                               &bandOffset,        &bandScale,       &radianceScale,   &radianceOffset};
  if (ar.IsStoring()) {
    ar << std::int32_t{1};
    for (float* c : constants) ar << *c;
    ar << bandId;
    return;
  }
  std::int32_t version = 0;
  ar >> version;
  for (float* c : constants) ar >> *c;
  ar >> bandId;
}

std::string CGOESABICalibration::GetName() const { return FormatText("Band %d", bandId); }

bool CGOESABICalibration::InitFromImage(const IReceivedImage* source) {
  // Constants of an earlier image must not be applied to this one, so they have to be supplied
  // after this call.
  ClearConstants();
  return CCalibration::InitFromImage(source);
}

bool CGOESABICalibration::Calibrate(int rawCount, double* value, int units) const {
  if (!m_calibrated || !value || bandId == 0 || bandId > 16) return false;
  const float radiance = static_cast<float>(rawCount) * radianceScale + radianceOffset;
  double result = 0.0;
  if (bandId <= 6) {
    result = static_cast<double>(reflectanceFactor) * radiance * 100.0;
  } else {
    // The logarithm below needs a positive radiance; the negated test turns away NaN as well.
    if (!(radiance > 0.0f)) return false;
    // Inverts the Planck function to an effective temperature, then undoes the band correction:
    // with offset 0.5 and scale 1, an effective 300.5 K becomes 300 K, or 26.85 degrees Celsius.
    result = (planckK2 / std::log(planckK1 / radiance + 1.0) - bandOffset) / bandScale - 273.15;
    if (units == 1) result = CelsiusToFahrenheit(result);
  }
  // Damaged constants (a zero band scale, say) give no value rather than an
  // infinite one.
  if (!std::isfinite(result)) return false;
  *value = result;
  return true;
}
