/*
 * Calibrates GVAR imager counts of GOES 8 to 15 by detector. Spacecraft and detector together
 * select a radiance scaling and a set of temperature coefficients from fixed tables;
 * LoadTableCoefficients copies them into members, and the conversions work from those members, so
 * registry values can replace them. The spacecraft must be set before SetChannel, which needs it
 * to find the detector, and InitFromImage then loads the coefficients and fills the count table.
 * Visible counts become a percentage, the others degrees Celsius through the inverse Planck
 * function.
 */
#include "satdata/GVARCalibration.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "satdata/RegistryCoefficients.h"
#include "station/RegistryHelpers.h"

namespace {

// The name, scaling and coefficient tables share this detector order, 0 to 10, and SetChannel
// hands out the same numbers.
constexpr int kDetectors = 11;

const char* const kDetectorNames[kDetectors] = {
    "Channel 1 VIS", "Channel 2A NIR", "Channel 2B NIR", "Channel 3 WV", "Channel 3A WV", "Channel 3B WV",
    "Channel 4A IR", "Channel 4B IR",  "Channel 5A IR",  "Channel 5B IR", "Channel 6 IR"};

// A detector out of range, such as the -1 of a cleared object, leaves the caller's band type as it
// was.
int DetectorBandType(int detector, int otherwise) {
  if (detector == 0) return BAND_VISIBLE;
  if (detector == 1 || detector == 2) return BAND_INFRARED;
  if (detector >= 3 && detector <= 5) return BAND_WATER_VAPOUR;
  if (detector >= 6 && detector <= 10) return BAND_INFRARED;
  return otherwise;
}

// Guards the coefficient table, whose rows are indexed by spacecraft - 8.
bool KnownSpacecraft(int spacecraft) { return spacecraft >= 8 && spacecraft <= 15; }

// Radiance scaling by generation (GOES 8 to 11, GOES 12 to 15) and detector;
// detectors a generation does not have scale 1, bias 0.
struct Scaling {
  // A count is m * radiance + b, so conversions subtract b and divide by m.
  double m, b;
};
// Channel 3 uses detector 3 in this generation and detectors 4 and 5 in the next; channel 5
// (detectors 8 and 9) gives way to channel 6 (detector 10).
constexpr Scaling kScalingOld[kDetectors] = {
    {1.0, 0.0},           {227.3889, 68.2167}, {227.3889, 68.2167}, {38.8383, 29.1287},
    {1.0, 0.0},           {1.0, 0.0},          {5.2285, 15.6854},   {5.2285, 15.6854},
    {5.0273, 15.3332},    {5.0273, 15.3332},   {1.0, 0.0}};
constexpr Scaling kScalingNew[kDetectors] = {
    {1.0, 0.0},           {227.3889, 68.2167}, {227.3889, 68.2167}, {1.0, 0.0},
    {38.8383, 29.1287},   {38.8383, 29.1287},  {5.2285, 15.6854},   {5.2285, 15.6854},
    {1.0, 0.0},           {1.0, 0.0},          {5.5297, 16.5892}};

struct Coefficients {
  // Central wavenumber v, then the constant, linear and quadratic terms that correct the effective
  // temperature.
  double v, alpha, beta, gamma;
};
// Stands for detectors without a temperature; its zero wavenumber makes RadianceToTemperature
// return NaN.
constexpr Coefficients kNone{0.0, 0.0, 0.0, 0.0};
// Temperature coefficients by spacecraft (8 to 15) and detector.
constexpr Coefficients kCoefficients[8][kDetectors] = {
    // GOES 8
    {kNone,
     {2556.71, -0.578526, 1.001512, -6.021442e-7},
     {2558.62, -0.581853, 1.001532, -1.323758e-6},
     {1481.91, -0.593903, 1.001418, -9.535221e-7},
     kNone, kNone,
     {934.3, -0.322585, 1.001271, -3.005194e-6},
     {935.38, -0.351889, 1.001293, -3.077855e-6},
     {837.06, -0.422571, 1.00117, 6.026892e-7},
     {837.0, -0.466954, 1.001257, 1.761416e-6},
     kNone},
    // GOES 9
    {kNone,
     {2555.18, -0.579908, 1.000942, -1.882973e-7},
     {2555.18, -0.579908, 1.000942, -1.882973e-7},
     {1481.82, -0.493016, 1.001076, -1.010812e-6},
     kNone, kNone,
     {934.59, -0.384798, 1.001293, -2.148433e-6},
     {934.28, -0.363703, 1.001272, -2.584012e-6},
     {834.02, -0.302995, 1.000941, -2.245684e-7},
     {834.09, -0.306838, 1.000948, -6.031501e-7},
     kNone},
    // GOES 10
    {kNone,
     {2552.9845, -0.60584483, 1.0011017, -4.2038547e-7},
     {2552.9845, -0.60584483, 1.0011017, -4.2038547e-7},
     {1486.2212, -0.61653805, 1.0014011, -7.3885254e-7},
     kNone, kNone,
     {936.1026, -0.27128884, 1.0009674, -1.4981835e-6},
     {935.98981, -0.27064036, 1.0009687, -2.1303556e-6},
     {830.88473, -0.26505411, 1.0009087, -9.5563444e-7},
     {830.89691, -0.26056452, 1.0008962, -9.3581045e-7},
     kNone},
    // GOES 11
    {kNone,
     {2562.07, -0.64479, 1.000775, -1.002675e-7},
     {2562.07, -0.64479, 1.000775, -1.002675e-7},
     {1481.53, -0.543401, 1.001495, -1.171163e-6},
     kNone, kNone,
     {931.76, -0.306809, 1.001274, -3.656323e-6},
     {931.76, -0.306809, 1.001274, -3.656323e-6},
     {833.67, -0.333216, 1.001, 5.000439e-8},
     {833.04, -0.31511, 1.000967, 1.233306e-7},
     kNone},
    // GOES 12
    {kNone,
     {2562.45, -0.650731, 1.00152, -1.173898e-6},
     {2562.45, -0.650731, 1.00152, -1.173898e-6},
     kNone,
     {1536.43, -4.764728, 1.01242, -7.754348e-6},
     {1536.95, -4.775517, 1.012403, -7.6079e-6},
     {933.21, -0.360331, 1.001306, -2.667092e-6},
     {933.21, -0.360331, 1.001306, -2.667092e-6},
     kNone, kNone,
     {751.91, -0.253449, 1.000743, 1.163496e-6}},
    // GOES 13
    {kNone,
     {2561.7421, -1.437204, 1.002562, -5.8203946e-7},
     {2561.7421, -1.437204, 1.002562, -5.8203946e-7},
     kNone,
     {1522.5182, -3.625663, 1.010018, -8.0255086e-6},
     {1521.6645, -3.607841, 1.01001, -8.0755893e-6},
     {937.23449, -0.386043, 1.001298, -2.0798856e-6},
     {937.27498, -0.380113, 1.001285, -2.1027609e-6},
     kNone, kNone,
     {749.83, -0.134801, 1.000482, 4.2873045e-7}},
    // GOES 14
    {kNone,
     {2577.3518, -1.5297091, 1.0025608, -5.8203946e-7},
     {2577.3518, -1.5297091, 1.0025608, -5.8203946e-7},
     kNone,
     {1519.3488, -3.4647892, 1.0093656, -8.0255086e-6},
     {1518.561, -3.4390527, 1.0094427, -8.0755893e-6},
     {933.98541, -0.29201763, 1.0012018, -2.0798856e-6},
     {934.19579, -0.31824779, 1.0012303, -2.1027609e-6},
     kNone, kNone,
     {752.85, -0.22104, 1.0006596, 4.2873045e-7}},
    // GOES 15
    {kNone,
     {2562.7905, -1.5693377, 1.0025034, -5.8203946e-7},
     {2562.7905, -1.5693377, 1.0025034, -5.8203946e-7},
     kNone,
     {1521.1988, -3.4706545, 1.0093296, -8.0255086e-6},
     {1521.5227, -3.4755568, 1.0092838, -8.0755893e-6},
     {935.89417, -0.36151367, 1.0012715, -2.0798856e-6},
     {935.78158, -0.35316361, 1.001257, -2.1027609e-6},
     kNone, kNone,
     {753.827, -0.23052, 1.0006825, 4.2873045e-7}},
};

Scaling LookUpScaling(int spacecraft, int detector) {
  // An unknown pair gets the neutral scaling, which leaves the count as the radiance and cannot
  // divide by zero.
  if (!KnownSpacecraft(spacecraft) || detector < 0 || detector >= kDetectors) return {1.0, 0.0};
  return spacecraft <= 11 ? kScalingOld[detector] : kScalingNew[detector];
}

Coefficients LookUpCoefficients(int spacecraft, int detector) {
  if (!KnownSpacecraft(spacecraft) || detector < 0 || detector >= kDetectors) return kNone;
  return kCoefficients[spacecraft - 8][detector];
}

// The names pair by position with the pointer and value arrays in ReadFromRegistry and
// WriteToRegistry, so the three lists must keep one order.
const char* const kValueNames[6] = {"Radiance M",        "Radiance B",       "Temperature V",
                                    "Temperature alpha", "Temperature beta", "Temperature gamma"};

}  // namespace

CGVARCalibration::CGVARCalibration() : CTabularCalibration(CALIBRATION_GVAR, "GVAR") {}

// A detector of -1 means none is chosen, and the zero scale makes CountToTemperature and
// CountToValue give no value until coefficients are loaded.
void CGVARCalibration::ClearCoefficients() {
  m_spacecraft = 0;
  m_detector = -1;
  SetCoefficients(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

void CGVARCalibration::SetCoefficients(double m, double b, double v, double alpha, double beta, double gamma) {
  m_radianceScale = m;
  m_radianceBias = b;
  m_wavenumber = v;
  m_alpha = alpha;
  m_beta = beta;
  m_gamma = gamma;
}

void CGVARCalibration::ResetCoefficients(bool resetBase) {
  ResetTable(resetBase);
  ClearCoefficients();
}

CSettings* CGVARCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CTabularCalibration::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CGVARCalibration*>(other)) {
    m_spacecraft = source->m_spacecraft;
    m_detector = source->m_detector;
    SetCoefficients(source->m_radianceScale, source->m_radianceBias, source->m_wavenumber, source->m_alpha,
                    source->m_beta, source->m_gamma);
  }
  return this;
}

void CGVARCalibration::Serialize(CArchive& ar) {
  CTabularCalibration::Serialize(ar);
  if (ar.IsStoring()) {
    // The leading 1 is the version. Loading reads it and goes on with the same fields in the same
    // order whatever it holds.
    ar << std::int32_t{1} << m_spacecraft << m_detector;
    ar << m_radianceScale << m_radianceBias << m_wavenumber << m_alpha << m_beta << m_gamma;
    return;
  }
  std::int32_t version = 0;
  ar >> version >> m_spacecraft >> m_detector;
  ar >> m_radianceScale >> m_radianceBias >> m_wavenumber >> m_alpha >> m_beta >> m_gamma;
}

std::string CGVARCalibration::GetName() const {
  if (m_detector >= 0 && m_detector < kDetectors) return kDetectorNames[m_detector];
  return CCalibration::GetName();
}

bool CGVARCalibration::SetSpacecraft(int spacecraft) {
  // Takes any positive number, though only 8 to 15 have table entries. The coefficients already
  // held stay as they are until they are loaded again.
  if (spacecraft <= 0) return false;
  m_spacecraft = spacecraft;
  return true;
}

bool CGVARCalibration::SetChannel(int channel) {
  if (!KnownSpacecraft(m_spacecraft) || channel < 1 || channel > 5) return false;
  // Channel to detector for each generation, always the first detector of a pair: channel 3 is
  // detector 3 on GOES 8 but 4 on GOES 13, and channel 5 is detector 8 on GOES 8 but 10 on GOES
  // 13.
  static constexpr int kOld[5] = {0, 1, 3, 6, 8};
  static constexpr int kNew[5] = {0, 1, 4, 6, 10};
  static constexpr int kBand[5] = {BAND_VISIBLE, BAND_INFRARED, BAND_WATER_VAPOUR, BAND_INFRARED, BAND_INFRARED};
  m_detector = m_spacecraft <= 11 ? kOld[channel - 1] : kNew[channel - 1];
  m_bandType = kBand[channel - 1];
  m_initialised = 1;
  // Marks the object ready without loading coefficients; SetDefaultCoefficients or InitFromImage
  // does that.
  m_calibrated = 1;
  SetSampleDescription(0, 4, 10, channel != 1);
  return true;
}

void CGVARCalibration::LoadTableCoefficients() {
  // Replaces all six values at once, including any that came from the registry.
  const Scaling s = LookUpScaling(m_spacecraft, m_detector);
  const Coefficients c = LookUpCoefficients(m_spacecraft, m_detector);
  SetCoefficients(s.m, s.b, c.v, c.alpha, c.beta, c.gamma);
}

bool CGVARCalibration::SetDefaultCoefficients() {
  if (m_spacecraft <= 0 || m_detector < 0) return false;
  LoadTableCoefficients();
  return true;
}

double CGVARCalibration::GetRadianceScale(int spacecraft, int detector) const {
  // Spacecraft 0 and detector -1 stand for this object's own. The answer comes from the fixed
  // tables, so this getter and the ones below do not show values read from the registry.
  return LookUpScaling(spacecraft == 0 ? m_spacecraft : spacecraft, detector == -1 ? m_detector : detector).m;
}
double CGVARCalibration::GetRadianceBias(int spacecraft, int detector) const {
  return LookUpScaling(spacecraft == 0 ? m_spacecraft : spacecraft, detector == -1 ? m_detector : detector).b;
}
double CGVARCalibration::GetWavenumber(int spacecraft, int detector) const {
  return LookUpCoefficients(spacecraft == 0 ? m_spacecraft : spacecraft, detector == -1 ? m_detector : detector).v;
}
double CGVARCalibration::GetTemperatureAlpha(int spacecraft, int detector) const {
  return LookUpCoefficients(spacecraft == 0 ? m_spacecraft : spacecraft, detector == -1 ? m_detector : detector)
      .alpha;
}
double CGVARCalibration::GetTemperatureBeta(int spacecraft, int detector) const {
  return LookUpCoefficients(spacecraft == 0 ? m_spacecraft : spacecraft, detector == -1 ? m_detector : detector)
      .beta;
}
double CGVARCalibration::GetTemperatureGamma(int spacecraft, int detector) const {
  return LookUpCoefficients(spacecraft == 0 ? m_spacecraft : spacecraft, detector == -1 ? m_detector : detector)
      .gamma;
}

double CGVARCalibration::RadianceToTemperature(double radiance) const {
  const double v = m_wavenumber;
  // The negated tests refuse NaN as well as zero and negative values, for which the division or
  // the logarithm has no meaning.
  if (!(radiance > 0.0) || !(v > 0.0)) return std::nan("");
  // Inverse Planck function in wavenumbers, corrected on the next line. For GOES 8 detector 6,
  // count 500 is radiance 92.63, the effective temperature is about 288.3 K, and the corrected
  // result is about 15.0 degrees Celsius.
  const double effective = (1.43879 * v) / std::log(1.0 + 1.19106e-5 * v * v * v / radiance);
  return m_alpha + m_beta * effective + m_gamma * effective * effective - 273.15;
}

double CGVARCalibration::CountToTemperature(int count) const {
  if (m_radianceScale == 0.0 || !std::isfinite(m_radianceScale)) return std::nan("");
  return RadianceToTemperature((count - m_radianceBias) / m_radianceScale);
}

double CGVARCalibration::CountToValue(int count) const {
  // The end counts 0 and 1023 give no value, and neither does a spacecraft outside the tables,
  // even if coefficients were read from the registry.
  if (!KnownSpacecraft(m_spacecraft) || m_detector < 0 || count < 1 || count > 1022) return kNoValue;
  // A scale read from a damaged record or the registry must not divide.
  if (m_radianceScale == 0.0 || !std::isfinite(m_radianceScale) || !std::isfinite(m_radianceBias)) return kNoValue;
  const double radiance = (count - m_radianceBias) / m_radianceScale;
  double value;
  if (m_detector == 0) {
    // Brings the 10-bit range to percent: with scale 1 and bias 0, count 512 gives 50.
    value = radiance / 10.24;
  } else {
    if (!(radiance > 0.0)) return kNoValue;
    value = RadianceToTemperature(radiance);
  }
  return std::isfinite(value) ? value : kNoValue;
}

bool CGVARCalibration::Calibrate(int rawCount, double* value, int units) const {
  if (!m_calibrated || !value) return false;
  double v = CountToValue(rawCount);
  if (v == kNoValue) return false;
  // Only temperatures are converted; a visible percentage is returned as it is, whatever the unit.
  if (units == 1 && (m_bandType == BAND_INFRARED || m_bandType == BAND_NEAR_INFRARED || m_bandType == BAND_WATER_VAPOUR))
    v = CelsiusToFahrenheit(v);
  *value = v;
  return true;
}

bool CGVARCalibration::InitFromImage(const IReceivedImage* source) {
  if (!CCalibration::InitFromImage(source)) return false;
  m_bandType = DetectorBandType(m_detector, m_bandType);
  // Without a spacecraft or detector there is nothing to load, which is not a failure: the table
  // and coefficients stay as they were.
  if (m_spacecraft <= 0 || m_detector == -1) return true;
  // Must come before the loops below, which read the scaling from the members.
  LoadTableCoefficients();
  // A table from an earlier channel must not survive in counts the new one leaves out.
  m_table.clear();
  bool filled = false;
  if (m_bandType == BAND_VISIBLE) {
    for (int count = 0; count <= 1023; ++count) {
      double value = (count - m_radianceBias) / m_radianceScale;
      if (std::isfinite(value)) m_table[count] = value;
    }
    filled = true;
  } else if (m_bandType == BAND_INFRARED || m_bandType == BAND_NEAR_INFRARED || m_bandType == BAND_WATER_VAPOUR) {
    for (int count = 0; count <= 1023; ++count) {
      double value = CountToTemperature(count);
      // Counts without a temperature are left out of the table. For GOES 8 detector 6 the bias is
      // 15.6854, so counts 0 to 15 have a negative radiance and the entries start at 16.
      if (std::isfinite(value)) m_table[count] = value;
    }
    filled = true;
  }
  // A band type that matched neither branch leaves the flag alone, but its table has been emptied.
  if (filled) m_calibrated = 1;
  return true;
}

bool CGVARCalibration::ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  // Clears the spacecraft and detector too, not just the six coefficients.
  if (resetFirst) ClearCoefficients();
  // Calls CSettings directly, passing over the versions of the classes between, and hands it the
  // key already opened.
  CSettings::ReadFromRegistry(root, subkey, resetFirst, key);
  double* const coefficients[6] = {&m_radianceScale, &m_radianceBias, &m_wavenumber, &m_alpha, &m_beta, &m_gamma};
  ReadRegistryCoefficients(key, kValueNames, coefficients, 6);
  // The second argument tells whether the key was the caller's or was opened here.
  CloseKey(key, openKey != nullptr);
  return true;
}

bool CGVARCalibration::WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  bool ok = CSettings::WriteToRegistry(root, subkey, key);
  const double coefficients[6] = {m_radianceScale, m_radianceBias, m_wavenumber, m_alpha, m_beta, m_gamma};
  // The write stands first in the expression so that it is tried even when the base part failed;
  // the result is true only if both succeeded.
  ok = WriteRegistryCoefficients(key, kValueNames, coefficients, 6) && ok;
  CloseKey(key, openKey != nullptr);
  return ok;
}
