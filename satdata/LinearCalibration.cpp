/*
 * Turns a raw count into radiance by slope and offset, then into albedo percent or a temperature,
 * depending on the band type inherited from the base. The same six coefficients pass through
 * copying, archiving and the registry, each step running the base class's part first. Calibration
 * reads them directly, so a changed coefficient takes effect on the next call.
 */
#include "satdata/LinearCalibration.h"

#include <cmath>

#include "satdata/RegistryCoefficients.h"
#include "satdata/TextFormat.h"
#include "station/RegistryHelpers.h"

namespace {

// The order must match the value arrays in both registry methods, since names and values are
// paired by index.
const char* const kValueNames[6] = {"Solar irradiance", "Central wavenumber", "A", "B", "Slope", "Offset"};

}  // namespace

void CLinearCalibration::ResetCoefficients(bool resetBase) {
  if (resetBase) ResetFields(true);
  solarIrradiance = centralWavenumber = conversionA = conversionB = slope = offset = 0.0;
}

CSettings* CLinearCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CCalibration::CopyFrom(other);
  // A source of another calibration class supplies only the base settings; the six coefficients
  // here then keep their values.
  if (const auto* source = dynamic_cast<const CLinearCalibration*>(other)) {
    solarIrradiance = source->solarIrradiance;
    centralWavenumber = source->centralWavenumber;
    conversionA = source->conversionA;
    conversionB = source->conversionB;
    slope = source->slope;
    offset = source->offset;
  }
  return this;
}

void CLinearCalibration::Serialize(CArchive& ar) {
  CCalibration::Serialize(ar);
  if (ar.IsStoring()) {
    // The order is the stored format and must stay the same as in the read below.
    ar << std::int32_t{1} << solarIrradiance << centralWavenumber << conversionA << conversionB << slope << offset;
    return;
  }
  std::int32_t version = 0;
  ar >> version >> solarIrradiance >> centralWavenumber >> conversionA >> conversionB >> slope >> offset;
}

bool CLinearCalibration::ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  // Clears just the six coefficients; the base fields are left to the base read, which receives
  // the same flag.
  if (resetFirst) ResetCoefficients(false);
  CSettings::ReadFromRegistry(root, subkey, resetFirst, key);
  double* const values[6] = {&solarIrradiance, &centralWavenumber, &conversionA, &conversionB, &slope, &offset};
  ReadRegistryCoefficients(key, kValueNames, values, 6);
  CloseKey(key, openKey != nullptr);
  return true;
}

bool CLinearCalibration::WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  bool ok = CSettings::WriteToRegistry(root, subkey, key);
  const double values[6] = {solarIrradiance, centralWavenumber, conversionA, conversionB, slope, offset};
  // The write stands before "&& ok" so that the coefficients are still written after a failed base
  // write.
  ok = WriteRegistryCoefficients(key, kValueNames, values, 6) && ok;
  CloseKey(key, openKey != nullptr);
  return ok;
}

std::string CLinearCalibration::GetConstantsText() const {
  return FormatText("  Solirad: %.4f,\r\n  Bconvert: %.4f, %.4f, %.4f,\r\n  Radoff: %.5f,\r\n  Radscale: %.5f",
                    solarIrradiance / 100.0, centralWavenumber, conversionA, conversionB, offset, slope);
}

double CLinearCalibration::RadianceToTemperature(double radiance) const {
  const double v = centralWavenumber;
  // The inverse Planck law gives an effective temperature T, and (T - B) / A corrects it for the
  // band's width. A must not be 0.
  return ((1.43879 * v) / std::log(1.0 + 1.19106e-5 * v * v * v / radiance) - conversionB) / conversionA;
}

bool CLinearCalibration::Calibrate(int rawCount, double* value, int units) const {
  if (!m_calibrated || !value) return false;
  const double radiance = rawCount * slope + offset;
  double result = 0.0;
  if (m_bandType == BAND_VISIBLE || m_bandType == BAND_NEAR_INFRARED) {
    if (solarIrradiance > 100.0) solarIrradiance -= 100.0;
    if (!(solarIrradiance > 0.0)) return false;
    // With slope 0.5, offset -10 and irradiance 160, count 100 gives radiance 40; the irradiance
    // becomes 60 and the albedo 66.7.
    result = radiance / solarIrradiance * 100.0;
  } else if (m_bandType == BAND_INFRARED || m_bandType == BAND_WATER_VAPOUR) {
    if (!(radiance > 0.0)) return false;
    result = RadianceToTemperature(radiance) - 273.15;
    if (units == 1) result = CelsiusToFahrenheit(result);
  } else {
    return false;
  }
  // Catches what the range checks let through, such as a division by a zero A.
  if (!std::isfinite(result)) return false;
  *value = result;
  return true;
}
