/*
 * Turns two-line orbital elements into satellite positions and maps the pixels of a scanned pass
 * to the earth and back. The elements are converted into a request; SetElements feeds it to
 * Initialise and fixes the start of the day, and must succeed before ComputeTrack, which
 * propagates the orbit for the time of each line and keeps a copy of the finished track.
 * PixelToLatLon works from a track passed to it, LatLonToTrackPixel from the kept copy. Times are
 * Julian days times 1440, that is minutes, and SiderealAngle links the inertial frame of the orbit
 * to the turning earth.
 */
#include "satdata/PredSGP4.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "satdata/PassMap.h"
#include "station/RegistryHelpers.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The orbit model works in earth radii and minutes; kKe links the two, the semi-major axis being
// (kKe / mean motion) to the power 2/3. Propagate converts to kilometres and seconds only at its
// end.
constexpr double kKe = 0.0743669161;
constexpr double kCk2 = 0.000541308;
constexpr double kCk4 = 6.2098875e-7;
constexpr double kJ3 = -2.53881e-6;
constexpr double kQoms2t = 1.88027916e-9;
constexpr double kS = 1.01222928;
constexpr double kTwoThirds = 0.6666666666666666;
constexpr double kRadiusKm = CPredSGP4::kEarthRadius;
constexpr double kDegrees = 57.29577951308232;
// Turns revolutions per day into radians per minute: 15 revolutions a day become about 0.0654.
constexpr double kRevolutionsPerDay = 0.004363323129985824;  // 2 pi / 1440
constexpr double kRevolutionsPerDay2 = 3.0300855069346e-6;  // 2 pi / 1440^2

// Parses columns [from, from + count) of a line as a number.
bool Field(const std::string& line, std::size_t from, std::size_t count, double* value) {
  // Columns count from 0 here, so column 18 is the nineteenth character. A line too short for the
  // field fails instead of giving a shortened number.
  if (line.size() < from + count) return false;
  std::string text = line.substr(from, count);
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  text = text.substr(first);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  while (*end == ' ') ++end;
  // Blanks may follow the number, but any other character rejects the field, so a shifted line is
  // not half read. The output is written only on success.
  if (*end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// An epoch YYDDD.DDDDDDDD has a two-digit year.
bool ValidEpoch(double epoch) { return epoch >= 0.0 && epoch < 100000.0; }

// A number in the element set's packed exponent form: " 12345-3" is
// 0.12345e-3.
bool PackedField(const std::string& line, std::size_t from, double* value) {
  if (line.size() < from + 8) return false;
  const std::string text = line.substr(from, 8);
  // A blank field counts as zero, unlike in Field, where it is an error.
  if (text.find_first_not_of(' ') == std::string::npos) {
    *value = 0.0;
    return true;
  }
  const char sign = text[0];
  double mantissa = 0.0, exponent = 0.0;
  // For \" 12345-3\" the mantissa is 12345 and the exponent -3, so the value is 12345 * 1e-5 *
  // 1e-3 = 0.00012345. The sign column is read separately, since it may be blank.
  if (!Field(text, 1, 5, &mantissa) || !Field(text, 6, 2, &exponent)) return false;
  *value = (sign == '-' ? -1.0 : 1.0) * mantissa * 1e-5 * std::pow(10.0, exponent);
  return true;
}

}  // namespace

bool CSatelliteElements::ReadTwoLineElements(const std::string& line1, const std::string& line2) {
  // 61 and 63 characters are what the last fields read need: 53 + 8 on the first line and 52 + 11
  // on the second.
  if (line1.size() < 61 || line2.size() < 63 || line1[0] != '1' || line2[0] != '2') return false;
  double catalogue = 0, ndot = 0;
  // Parsing goes into a copy, so a bad line leaves the object as it was, and settings that are not
  // part of the element lines, such as swath and line rate, carry over.
  CSatelliteElements e = *this;
  if (!Field(line1, 2, 5, &catalogue) || !Field(line1, 18, 14, &e.epoch) || !Field(line1, 33, 10, &ndot) ||
      !PackedField(line1, 44, &e.secondTerm) || !PackedField(line1, 53, &e.dragTerm))
    return false;
  double eccentricity = 0;
  if (!Field(line2, 8, 8, &e.inclination) || !Field(line2, 17, 8, &e.rightAscension) ||
      !Field(line2, 26, 7, &eccentricity) || !Field(line2, 34, 8, &e.argumentOfPerigee) ||
      !Field(line2, 43, 8, &e.meanAnomaly) || !Field(line2, 52, 11, &e.meanMotion))
    return false;
  if (!ValidEpoch(e.epoch) || !(catalogue >= 0.0 && catalogue <= 99999.0)) return false;
  e.catalogueNumber = static_cast<int>(catalogue);
  e.meanMotionDerivative = ndot;
  // The field holds only the digits after the decimal point: 0012345 means 0.0012345.
  e.eccentricity = eccentricity * 1e-7;
  *this = e;
  return true;
}

bool CSatelliteElements::CanPropagate() const {
  if (!(eccentricity >= 0.0 && eccentricity < 1.0) || !(meanMotion > 0.0) || !std::isfinite(meanMotion))
    return false;
  // The period in minutes is 1440 divided by the revolutions per day, so elements need more than
  // 6.4 revolutions a day to pass.
  if (1440.0 / meanMotion >= 225.0) return false;  // deep space: the model has no terms for it
  return lineRate > 0 && ValidEpoch(epoch);
}

// Converts from the units of the element lines, degrees and revolutions per day, to the radians
// and minutes the model uses. The request is reset and filled only if the elements can be
// propagated; otherwise it stays untouched.
bool CSatelliteElements::GetSGP4Elements(TOrbitRequest* request) const {
  if (!request || !CanPropagate()) return false;
  *request = TOrbitRequest();
  // Makes the next SetElements run Initialise, which then clears the flag so that later calls
  // reuse the prepared orbit.
  request->newElements = 1;
  request->timeWindow[0] = 0;
  request->timeWindow[1] = request->timeWindow[2] = request->timeWindow[3] = 1439;
  request->unusedFlag1 = request->unusedFlag2 = 1;
  request->unusedFlag3 = 0;
  request->swath = static_cast<float>(swath);
  request->lineRate = static_cast<std::int16_t>(lineRate);
  request->inclination = inclination / kDegrees;
  request->rightAscension = rightAscension / kDegrees;
  request->argumentOfPerigee = argumentOfPerigee / kDegrees;
  request->meanAnomaly = meanAnomaly / kDegrees;
  request->eccentricity = eccentricity;
  request->meanMotion = meanMotion * kRevolutionsPerDay;
  request->meanMotionDerivative = meanMotionDerivative * kRevolutionsPerDay2;
  request->secondTerm = secondTerm / kRevolutionsPerDay;
  request->dragTerm = dragTerm;
  request->epoch = epoch;
  return true;
}

// Counts the days up to the given Gregorian date: 1 January 2000 gives 730120 + 1721425 = 2451545.
// The number belongs to noon of that day, so callers subtract 0.5 to reach the midnight before.
// The month must be at least 1.
long CPredSGP4::JulianDayNumber(int year, int month, int day) {
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  long days = day + kBefore[(month - 1) % 12] + (leap && month > 2 ? 1 : 0);
  const long y = year - 1;
  return days + 365L * y + y / 4 - y / 100 + y / 400 + 1721425L;
}

double CPredSGP4::EpochToMinutes(double epoch) {
  if (!ValidEpoch(epoch)) return std::numeric_limits<double>::quiet_NaN();
  const int yy = static_cast<int>(epoch / 1000.0);
  // Two-digit years from 57 up belong to the 1900s and those below to the 2000s: 57 is 1957, 56 is
  // 2056.
  const int year = yy < 57 ? 2000 + yy : 1900 + yy;
  const double day = epoch - yy * 1000.0;
  // Day numbers start at 1, so they are added to the last day of the previous year. Epoch 24001.5
  // is noon on 1 January 2024: 2460310 + 1.5 - 0.5 = 2460311 days, times 1440.
  return (JulianDayNumber(year - 1, 12, 31) + day - 0.5) * 1440.0;
}

double CPredSGP4::SiderealAngle(double minutes) {
  // The earth turns slightly more than once per solar day against the stars. Taking off the floor
  // leaves a fraction of a turn from 0 to below 1, also for times before the reference.
  double revolutions = (minutes - 3503925360.0) / 1440.0 * 1.00273790935 + 0.27524987;
  revolutions -= std::floor(revolutions);
  return revolutions * kTwoPi;
}

bool CPredSGP4::Initialise(const TOrbitRequest& r) {
  // Cleared first, so that rejected elements make Propagate refuse instead of carrying on with the
  // previous orbit.
  m_initialised = false;
  if (!(r.eccentricity >= 0.0 && r.eccentricity < 1.0) || !(r.meanMotion > 0.0) || !std::isfinite(r.meanMotion))
    return false;
  // The same 225 minute limit as in CanPropagate, here with the mean motion in radians per minute.
  if (kTwoPi / r.meanMotion >= 225.0 || !ValidEpoch(r.epoch)) return false;
  m_epochMinutes = EpochToMinutes(r.epoch);
  m_inclination = r.inclination;
  m_node = r.rightAscension;
  m_perigee = r.argumentOfPerigee;
  m_eccentricity = r.eccentricity;
  m_meanAnomaly = r.meanAnomaly;
  m_bstar = r.dragTerm;
  const double eo = m_eccentricity, xno = r.meanMotion;

  // The mean motion of an element set already includes an effect of the earth's oblateness. These
  // steps take it out and yield the mean motion and semi-major axis the rest of the model is built
  // on.
  const double a1 = std::pow(kKe / xno, kTwoThirds);
  m_cosio = std::cos(m_inclination);
  const double theta2 = m_cosio * m_cosio;
  m_x3thm1 = 3.0 * theta2 - 1.0;
  const double eosq = eo * eo;
  const double betao2 = 1.0 - eosq;
  const double betao = std::sqrt(betao2);
  const double del1 = 1.5 * kCk2 * m_x3thm1 / (a1 * a1 * betao * betao2);
  const double ao = a1 * (1.0 - del1 * (0.5 * kTwoThirds + del1 * (1.0 + 134.0 / 81.0 * del1)));
  const double delo = 1.5 * kCk2 * m_x3thm1 / (ao * ao * betao * betao2);
  m_meanMotion = xno / (1.0 + delo);
  m_semiMajorAxis = ao / (1.0 - delo);

  // With a perigee below 220 km the higher drag terms are left out, here and in Propagate.
  m_simple = m_semiMajorAxis * (1.0 - eo) < 220.0 / kRadiusKm + 1.0;
  double s4 = kS, qoms24 = kQoms2t;
  const double perigee = (m_semiMajorAxis * (1.0 - eo) - 1.0) * kRadiusKm;
  // For a low perigee the atmosphere parameters follow its height. At 140 km s4 is 62, so qoms24
  // is (58 / radius) to the fourth power. That power needs s4 in kilometres, so s4 is turned into
  // earth radii from the centre only afterwards.
  if (perigee < 156.0) {
    s4 = perigee <= 98.0 ? 20.0 : perigee - 78.0;
    qoms24 = std::pow((120.0 - s4) / kRadiusKm, 4);
    s4 = s4 / kRadiusKm + 1.0;
  }
  const double pinvsq = 1.0 / (m_semiMajorAxis * m_semiMajorAxis * betao2 * betao2);
  const double tsi = 1.0 / (m_semiMajorAxis - s4);
  m_eta = m_semiMajorAxis * eo * tsi;
  const double etasq = m_eta * m_eta;
  const double eeta = eo * m_eta;
  // The absolute value keeps the power 3.5 below defined when eta exceeds 1.
  const double psisq = std::fabs(1.0 - etasq);
  const double coef = qoms24 * std::pow(tsi, 4);
  const double coef1 = coef / std::pow(psisq, 3.5);
  const double c2 = coef1 * m_meanMotion *
                    (m_semiMajorAxis * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                     0.75 * kCk2 * tsi / psisq * m_x3thm1 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
  // Drag enters through this factor and m_bstar: with a drag term of 0 the time polynomials in
  // Propagate vanish and only the steady drifts remain.
  m_c1 = m_bstar * c2;
  m_sinio = std::sin(m_inclination);
  const double a3ovk2 = -kJ3 / kCk2;
  // Near-circular orbits: these terms divide by the eccentricity and vanish
  // with it.
  const double c3 = eo > 1e-4 ? coef * tsi * a3ovk2 * m_meanMotion * m_sinio / eo : 0.0;
  m_x1mth2 = 1.0 - theta2;
  m_c4 = 2.0 * m_meanMotion * coef1 * m_semiMajorAxis * betao2 *
         (m_eta * (2.0 + 0.5 * etasq) + eo * (0.5 + 2.0 * etasq) -
          2.0 * kCk2 * tsi / (m_semiMajorAxis * psisq) *
              (-3.0 * m_x3thm1 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
               0.75 * m_x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * m_perigee)));
  m_c5 = 2.0 * coef1 * m_semiMajorAxis * betao2 * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
  const double theta4 = theta2 * theta2;
  const double temp1 = 3.0 * kCk2 * pinvsq * m_meanMotion;
  const double temp2 = temp1 * kCk2 * pinvsq;
  const double temp3 = 1.25 * kCk4 * pinvsq * pinvsq * m_meanMotion;
  // The steady rates per minute of mean anomaly, perigee and node, the last two driven by the
  // earth's oblateness.
  m_xmdot = m_meanMotion + 0.5 * temp1 * betao * m_x3thm1 + 0.0625 * temp2 * betao * (13.0 - 78.0 * theta2 + 137.0 * theta4);
  const double x1m5th = 1.0 - 5.0 * theta2;
  m_omgdot = -0.5 * temp1 * x1m5th + 0.0625 * temp2 * (7.0 - 114.0 * theta2 + 395.0 * theta4) +
             temp3 * (3.0 - 36.0 * theta2 + 49.0 * theta4);
  // The sign follows the inclination: above 90 degrees the cosine is negative and the node drifts
  // eastward, as in sun-synchronous orbits.
  const double xhdot1 = -temp1 * m_cosio;
  m_xnodot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * theta2) + 2.0 * temp3 * (3.0 - 7.0 * theta2)) * m_cosio;
  m_omgcof = m_bstar * c3 * std::cos(m_perigee);
  m_xmcof = eo > 1e-4 ? -kTwoThirds * coef * m_bstar / eeta : 0.0;
  m_xnodcf = 3.5 * betao2 * xhdot1 * m_c1;
  m_t2cof = 1.5 * m_c1;
  // An inclination of exactly 180 degrees would divide by zero.
  const double cosio1 = std::fabs(1.0 + m_cosio) > 1.5e-12 ? 1.0 + m_cosio : 1.5e-12;
  m_xlcof = 0.125 * a3ovk2 * m_sinio * (3.0 + 5.0 * m_cosio) / cosio1;
  m_aycof = 0.25 * a3ovk2 * m_sinio;
  // The values at the epoch of two terms that Propagate evaluates again later; subtracting them
  // makes those corrections zero at time 0.
  m_delmo = std::pow(1.0 + m_eta * std::cos(m_meanAnomaly), 3);
  m_sinmo = std::sin(m_meanAnomaly);
  m_x7thm1 = 7.0 * theta2 - 1.0;
  // Zeroed even for the simple model, so that no coefficient of an earlier element set survives a
  // new Initialise.
  m_d2 = m_d3 = m_d4 = m_t3cof = m_t4cof = m_t5cof = 0.0;
  if (!m_simple) {
    const double c1sq = m_c1 * m_c1;
    m_d2 = 4.0 * m_semiMajorAxis * tsi * c1sq;
    const double temp = m_d2 * tsi * m_c1 / 3.0;
    m_d3 = (17.0 * m_semiMajorAxis + s4) * temp;
    m_d4 = 0.5 * temp * m_semiMajorAxis * tsi * (221.0 * m_semiMajorAxis + 31.0 * s4) * m_c1;
    m_t3cof = m_d2 + 2.0 * c1sq;
    m_t4cof = 0.25 * (3.0 * m_d3 + m_c1 * (12.0 * m_d2 + 10.0 * c1sq));
    m_t5cof = 0.2 * (3.0 * m_d4 + 12.0 * m_c1 * m_d3 + 6.0 * m_d2 * m_d2 + 15.0 * c1sq * (2.0 * m_d2 + c1sq));
  }
  m_initialised = true;
  return true;
}

// Finds position (km) and velocity (km/s) in the inertial frame t minutes after the epoch,
// negative for earlier. It advances the mean elements with drift and drag, solves Kepler's
// equation, adds the short-period effects of the oblateness and rotates the result into space. The
// state is written only on success.
bool CPredSGP4::Propagate(double t, Sgp4State* state) const {
  if (!m_initialised || !state || !std::isfinite(t)) return false;
  const double xmdf = m_meanAnomaly + m_xmdot * t;
  const double omgadf = m_perigee + m_omgdot * t;
  const double xnoddf = m_node + m_xnodot * t;
  double omega = omgadf, xmp = xmdf;
  const double tsq = t * t;
  const double xnode = xnoddf + m_xnodcf * tsq;
  double tempa = 1.0 - m_c1 * t;
  double tempe = m_bstar * m_c4 * t;
  double templ = m_t2cof * tsq;
  if (!m_simple) {
    const double delomg = m_omgcof * t;
    const double delm = m_xmcof * (std::pow(1.0 + m_eta * std::cos(xmdf), 3) - m_delmo);
    const double temp = delomg + delm;
    // The correction moves from the perigee to the mean anomaly, so their sum, the place along the
    // orbit, does not change.
    xmp = xmdf + temp;
    omega = omgadf - temp;
    const double tcube = tsq * t, tfour = t * tcube;
    tempa = tempa - m_d2 * tsq - m_d3 * tcube - m_d4 * tfour;
    tempe = tempe + m_bstar * m_c5 * (std::sin(xmp) - m_sinmo);
    templ = templ + m_t3cof * tcube + tfour * (m_t4cof + t * m_t5cof);
  }
  const double a = m_semiMajorAxis * tempa * tempa;
  const double e = m_eccentricity - tempe;
  // The orbit has decayed or the drag term has driven the eccentricity out
  // of range: no position.
  if (!(a >= 0.95) || !(e > -0.001 && e < 1.0)) return false;
  // Drag can bring the eccentricity to zero or just below; the floor keeps a small positive value
  // for the steps that follow.
  const double ee = e < 1e-6 ? 1e-6 : e;
  const double xl = xmp + omega + xnode + m_meanMotion * templ;
  const double beta = std::sqrt(1.0 - ee * ee);
  const double xn = kKe / std::pow(a, 1.5);

  // From here the eccentricity and perigee are carried as two components, which stay well defined
  // for nearly circular orbits, where the perigee itself has no clear direction.
  const double axn = ee * std::cos(omega);
  double temp = 1.0 / (a * beta * beta);
  const double xll = temp * m_xlcof * axn;
  const double aynl = temp * m_aycof;
  const double xlt = xl + xll;
  const double ayn = ee * std::sin(omega) + aynl;

  const double capu = std::fmod(xlt - xnode, kTwoPi);
  double epw = capu, sinepw = 0, cosepw = 0, temp3 = 0, temp4 = 0, temp5 = 0, temp6 = 0;
  // Newton's method for Kepler's equation in the form epw - axn * sin(epw) + ayn * cos(epw) =
  // capu. The count is fixed, with no test for convergence.
  for (int i = 0; i < 10; ++i) {
    sinepw = std::sin(epw);
    cosepw = std::cos(epw);
    temp3 = axn * sinepw;
    temp4 = ayn * cosepw;
    temp5 = axn * cosepw;
    temp6 = ayn * sinepw;
    epw = (capu - temp4 + temp3 - epw) / (1.0 - temp5 - temp6) + epw;
  }
  // The products left by the loop belong to the estimate before its last update, so they are
  // formed again for the final angle.
  sinepw = std::sin(epw);
  cosepw = std::cos(epw);
  temp3 = axn * sinepw;
  temp4 = ayn * cosepw;
  temp5 = axn * cosepw;
  temp6 = ayn * sinepw;

  const double ecose = temp5 + temp6;
  const double esine = temp3 - temp4;
  const double elsq = axn * axn + ayn * ayn;
  temp = 1.0 - elsq;
  // The long-period term can push the combined eccentricity to 1 or more, for which the square
  // roots below have no real value.
  if (!(temp > 0.0)) return false;
  const double pl = a * temp;
  const double r = a * (1.0 - ecose);
  double temp1 = 1.0 / r;
  const double rdot = kKe * std::sqrt(a) * esine * temp1;
  const double rfdot = kKe * std::sqrt(pl) * temp1;
  double temp2 = a * temp1;
  const double betal = std::sqrt(temp);
  temp3 = 1.0 / (1.0 + betal);
  const double cosu = temp2 * (cosepw - axn + ayn * esine * temp3);
  const double sinu = temp2 * (sinepw - ayn - axn * esine * temp3);
  const double u = std::atan2(sinu, cosu);
  const double sin2u = 2.0 * sinu * cosu;
  const double cos2u = 2.0 * cosu * cosu - 1.0;
  temp = 1.0 / pl;
  temp1 = kCk2 * temp;
  temp2 = temp1 * temp;

  // Radius, angle along the orbit, node and inclination each receive a small oblateness correction
  // that repeats twice per revolution, hence the double angles.
  const double rk = r * (1.0 - 1.5 * temp2 * betal * m_x3thm1) + 0.5 * temp1 * m_x1mth2 * cos2u;
  if (!(rk >= 1.0)) return false;  // below the earth's surface
  const double uk = u - 0.25 * temp2 * m_x7thm1 * sin2u;
  const double xnodek = xnode + 1.5 * temp2 * m_cosio * sin2u;
  const double xinck = m_inclination + 1.5 * temp2 * m_cosio * m_sinio * cos2u;
  const double rdotk = rdot - xn * temp1 * m_x1mth2 * sin2u;
  const double rfdotk = rfdot + xn * temp1 * (m_x1mth2 * cos2u + 1.5 * m_x3thm1);

  const double sinuk = std::sin(uk), cosuk = std::cos(uk);
  const double sinik = std::sin(xinck), cosik = std::cos(xinck);
  const double sinnok = std::sin(xnodek), cosnok = std::cos(xnodek);
  const double xmx = -sinnok * cosik, xmy = cosnok * cosik;
  // u is the unit vector from the earth's centre to the satellite and v the one at right angles to
  // it in the orbital plane, in the direction of motion.
  const double ux = xmx * sinuk + cosnok * cosuk, uy = xmy * sinuk + sinnok * cosuk, uz = sinik * sinuk;
  const double vx = xmx * cosuk - cosnok * sinuk, vy = xmy * cosuk - sinnok * sinuk, vz = sinik * cosuk;
  // Velocity comes out in earth radii per minute, so it needs the extra division by 60.
  const double toKm = kRadiusKm, toKmPerSecond = kRadiusKm / 60.0;
  state->position[0] = rk * ux * toKm;
  state->position[1] = rk * uy * toKm;
  state->position[2] = rk * uz * toKm;
  state->velocity[0] = (rdotk * ux + rfdotk * vx) * toKmPerSecond;
  state->velocity[1] = (rdotk * uy + rfdotk * vy) * toKmPerSecond;
  state->velocity[2] = (rdotk * uz + rfdotk * vz) * toKmPerSecond;
  return true;
}

void CPredSGP4::SubSatellitePoint(const double p[3], double minutes, double* latitude, double* longitude,
                                  double* height) {
  const double e2 = kFlattening * (2.0 - kFlattening);
  const double rxy = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  // Starts from the geocentric latitude and repeats the geodetic correction, which shrinks quickly
  // because the flattening is small. The last c is reused for the height, so it has to stay
  // outside the loop.
  double lat = std::atan2(p[2], rxy), c = 1.0;
  for (int i = 0; i < 10; ++i) {
    const double s = std::sin(lat);
    c = 1.0 / std::sqrt(1.0 - e2 * s * s);
    lat = std::atan2(p[2] + kRadiusKm * c * e2 * s, rxy);
  }
  // The position is inertial; taking off the sidereal angle of the same moment gives the longitude
  // on the turning earth, east positive and within 180 degrees either way.
  double lon = std::atan2(p[1], p[0]) - SiderealAngle(minutes);
  lon = std::remainder(lon, kTwoPi);
  if (latitude) *latitude = lat * kDegrees;
  if (longitude) *longitude = lon * kDegrees;
  if (height) *height = rxy / std::cos(lat) - kRadiusKm * c;
}

// Gives the station in the same inertial frame as Propagate, so the two can be subtracted if both
// belong to the same time. Height is in kilometres and longitude east positive.
void CPredSGP4::StationPosition(double minutes, double latitude, double longitude, double height, double out[3]) {
  const double e2 = kFlattening * (2.0 - kFlattening);
  const double lat = latitude / kDegrees;
  const double theta = SiderealAngle(minutes) + longitude / kDegrees;
  const double s = std::sin(lat);
  const double c = 1.0 / std::sqrt(1.0 - e2 * s * s);
  const double achcp = (kRadiusKm * c + height) * std::cos(lat);
  out[0] = achcp * std::cos(theta);
  out[1] = achcp * std::sin(theta);
  out[2] = (kRadiusKm * c * (1.0 - e2) + height) * s;
}

void CPredSGP4::LookAngles(const double p[3], double minutes, double latitude, double longitude, double height,
                           double* azimuth, double* elevation, double* range) {
  const double lat = latitude / kDegrees;
  const double theta = SiderealAngle(minutes) + longitude / kDegrees;
  const double s = std::sin(lat);
  double station[3];
  StationPosition(minutes, latitude, longitude, height, station);
  const double rx = p[0] - station[0], ry = p[1] - station[1], rz = p[2] - station[2];
  const double sinTheta = std::sin(theta), cosTheta = std::cos(theta), cosLat = std::cos(lat);
  // Splits the line from station to satellite into parts pointing south, east and up at the
  // station.
  const double south = s * cosTheta * rx + s * sinTheta * ry - cosLat * rz;
  const double east = -sinTheta * rx + cosTheta * ry;
  const double up = cosLat * cosTheta * rx + cosLat * sinTheta * ry + s * rz;
  const double distance = std::sqrt(rx * rx + ry * ry + rz * rz);
  // Measures clockwise from north: due east gives atan2(-1, 0) + pi = 90 degrees, due south 180.
  // Due north can come out as a full turn, which the next line brings back to 0.
  double az = std::atan2(-east, south) + M_PI;
  if (az >= kTwoPi) az -= kTwoPi;
  if (azimuth) *azimuth = az * kDegrees;
  if (elevation) *elevation = std::asin(up / distance) * kDegrees;
  if (range) *range = distance;
}

void CPredSGP4::SunPosition(double minutes, double sun[3]) {
  constexpr double kEpoch1900 = 3477628800.0;  // JD 2415020.0
  constexpr double kEccentricity = 0.016709;
  constexpr double kObliquity = 0.4090906322570375;
  sun[0] = sun[1] = sun[2] = 0.0;
  // Averages the Sun's positions three days before and three days after the time, each with weight
  // one half. The result is slightly shorter than a true position, which does not matter to
  // SunElevationFromSatellite and Brightness, as both divide by its length.
  for (double t : {minutes - 4320.0, minutes + 4320.0}) {
    const double d = t - kEpoch1900;
    const double meanLongitude = std::fmod(d * 1.1946383e-5 + 4.881628, kTwoPi);
    const double meanAnomaly = std::fmod(d * 1.1945812e-5 + 6.256584, kTwoPi);
    double e = meanAnomaly;
    // Solves Kepler's equation by plain substitution. Each round shrinks the error by about the
    // eccentricity, so a few rounds reach the limit of 0.0017 radians, a tenth of a degree.
    for (int i = 0; i < 50; ++i) {
      const double next = meanAnomaly + kEccentricity * std::sin(e);
      const double change = std::fabs(next - e);
      e = next;
      if (change < 0.0017) break;
    }
    const double trueAnomaly = 2.0 * std::atan2(std::sqrt(1.0339858699001618) * std::sin(e / 2.0), std::cos(e / 2.0));
    const double longitude = meanLongitude + trueAnomaly - meanAnomaly;
    const double distance = 1.0 - kEccentricity * std::cos(e);
    sun[0] += distance * std::cos(longitude) / 2.0;
    // Tilts the ecliptic position by the obliquity into the equatorial frame used for the
    // satellite.
    sun[1] += distance * std::sin(longitude) * std::cos(kObliquity) / 2.0;
    sun[2] += distance * std::sin(longitude) * std::sin(kObliquity) / 2.0;
  }
}

int CPredSGP4::SunElevationFromSatellite(const double p[3], const double sun[3]) {
  const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  const double s = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
  if (!(r > 0.0) || !(s > 0.0)) return 0;
  // The height of the Sun above the satellite's own horizontal plane. Clamping stops rounding from
  // taking the sine past 1, where asin has no value.
  const double elevation = std::asin(std::clamp((p[0] * sun[0] + p[1] * sun[1] + p[2] * sun[2]) / (r * s), -1.0, 1.0));
  const double h = std::max(0.0, r / kRadiusKm - 1.0);  // earth radii
  // From orbit the earth's edge lies below the horizontal, and that dip is added. At 850 km, h is
  // 0.133 and the dip about 28 degrees, so a Sun 10 degrees below the horizontal still stands 18
  // degrees above the edge.
  return static_cast<int>((elevation + std::atan(std::sqrt((h + 2.0) * h))) * kDegrees);
}

double CPredSGP4::Brightness(const double p[3], const double station[3], const double sun[3],
                             double standardMagnitude) {
  const double look[3] = {station[0] - p[0], station[1] - p[1], station[2] - p[2]};
  const double range = std::sqrt(look[0] * look[0] + look[1] * look[1] + look[2] * look[2]);
  const double s = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
  if (!(range > 0.0) || !(s > 0.0)) return std::numeric_limits<double>::infinity();
  // The phase angle lies at the satellite between the Sun and the station:
  // fully lit (brightest) at 0. The range is in earth radii, for which the
  // 4.02 makes the standard magnitude that of 1000 km.
  const double cosPhase = (look[0] * sun[0] + look[1] * sun[1] + look[2] * sun[2]) / (range * s);
  const double lit = 1.0 + cosPhase;
  // An unlit satellite gets an infinite magnitude; larger magnitudes are fainter.
  if (!(lit > 0.0)) return std::numeric_limits<double>::infinity();
  const double r = range / kRadiusKm;
  // At 1000 km r is 0.157, and with the Sun at a right angle lit is 1, so the logarithm gives
  // about -4.02 and the result is the standard magnitude.
  return 2.5 * std::log10(r * r / lit) + standardMagnitude + 4.02;
}

// The arrays have their full size from the start, so any line below kMaxTrackLines can be indexed
// without growing them.
TOrbitTrack::TOrbitTrack()
    : positions(kMaxTrackLines, {0.0, 0.0, 0.0}),
      steps(kMaxTrackLines, {0.0, 0.0, 0.0}),
      scanVectors(kMaxTrackLines, {0.0, 0.0, 0.0}),
      heights(kMaxTrackLines, 0) {}

namespace {

using Vector = std::array<double, 3>;

double Dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector Minus(const Vector& a, const Vector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Length(const Vector& a) { return std::sqrt(Dot(a, a)); }

// A point on the ellipsoid (radius shrinking with the latitude, as the
// track keeps it), earth-fixed, east-positive longitude in radians.
Vector OnEllipsoid(double latitude, double longitude) {
  const double s = std::sin(latitude);
  const double radius = kRadiusKm * (1.0 - CPredSGP4::kFlattening * s * s);
  return {radius * std::cos(latitude) * std::cos(longitude), radius * std::cos(latitude) * std::sin(longitude),
          radius * s};
}

// Geocentric latitude of a point on the ellipsoid at a geodetic latitude
// (radians).
double GeocentricLatitude(double geodetic) {
  const double b = (1.0 - CPredSGP4::kFlattening) * kRadiusKm;
  // The ratio of the squared axes links the two latitudes: 45 degrees geodetic is about 44.81
  // geocentric.
  return std::atan(std::tan(geodetic) * b * b / (kRadiusKm * kRadiusKm));
}

double ParseNumber(const char* text) {
  char buffer[13] = {};
  // Copies 12 characters and leaves a zero behind them, because a fixed-width field need not be
  // terminated. The text must have 12 readable characters; one without a number gives 0.
  std::memcpy(buffer, text, 12);
  return std::strtod(buffer, nullptr);
}

}  // namespace

void CPredSGP4::SetLineTime(int line, std::int32_t milliseconds) {
  line = std::clamp(line, 0, kMaxTrackLines - 1);
  m_lineTimes[line] = milliseconds;
}

void CPredSGP4::ClearLineTimes() { std::fill(m_lineTimes.begin(), m_lineTimes.end(), 0); }

std::int32_t CPredSGP4::GetLineTime(int line) const { return m_lineTimes[std::clamp(line, 0, kMaxTrackLines - 1)]; }

double CPredSGP4::GetSwathWidth(double defaultWidth, int kind, int source) {
  // Only source 1 looks at the user's settings. ComputeTrack passes 0 and so takes the width from
  // the request.
  if (source != 1) return defaultWidth;
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, "Software\\Brenlow\\KorratState\\General", &key, nullptr, true) !=
      ERROR_SUCCESS)
    return defaultWidth;
  DWORD use = 0, width = 0;
  if (kind == 1) {
    RegistryReadDword(key, "UseSwatheAPT", &use, 0);
    RegistryReadDword(key, "SwatheAPT", &width, 565000);
  } else {
    RegistryReadDword(key, "UseSwatheHRPT", &use, 0);
    RegistryReadDword(key, "SwatheHRPT", &width, 544500);
  }
  RegCloseKey(key);
  if (use != 1 || width == 0xFFFFFFFFu) return defaultWidth;
  double value = static_cast<std::int32_t>(width);
  if (value <= 0.0) return defaultWidth;
  while (value >= 100.0) value /= 10.0;
  // The stored integer has no fixed number of decimals: dividing by 10 until it is below 100 turns
  // 565000 into 56.5.
  return value;
}

// Prepares the orbit if the request brings new elements, then works out where the satellite is at
// the image start as seen from the station. Besides filling the date block it sets
// m_dayStartMinutes, on which ComputeTrack builds its line times. It returns 0 on success and -1
// when there is no usable orbit or position.
int CPredSGP4::SetElements(const TStationBlock& station, TOrbitRequest* request, TDateBlock* date) {
  if (!request || !date) return -1;
  if (request->newElements) {
    // Cleared before the elements are tried, so rejected ones are not tried again; later calls
    // then stop at the m_initialised test.
    request->newElements = 0;
    if (!Initialise(*request)) return -1;
  }
  if (!m_initialised) return -1;
  const int year = static_cast<int>(ParseNumber(date->year));
  const int month = std::clamp(static_cast<int>(ParseNumber(date->month)), 1, 12);
  const int day = static_cast<int>(ParseNumber(date->day));
  m_dayStartMinutes = (JulianDayNumber(year, month, day) - 0.5) * 1440.0;
  const double t = m_dayStartMinutes + date->imageStart / 60000.0;
  Sgp4State state;
  // The time offset moves only the satellite along its orbit. The earth's rotation, in the calls
  // below, still uses the unshifted time.
  if (!Propagate(t - m_epochMinutes - request->timeOffset, &state)) return -1;
  double latitude = 0, longitude = 0, height = 0;
  SubSatellitePoint(state.position, t, &latitude, &longitude, &height);
  double azimuth = 0, elevation = 0;
  // Station longitudes are stored west positive and are negated for the east-positive geometry.
  LookAngles(state.position, t, ParseNumber(station.latitude), -ParseNumber(station.longitude),
             ParseNumber(station.height), &azimuth, &elevation, nullptr);
  double stationPosition[3], sun[3];
  StationPosition(t, ParseNumber(station.latitude), -ParseNumber(station.longitude), ParseNumber(station.height),
                  stationPosition);
  SunPosition(t, sun);
  m_brightness = Brightness(state.position, stationPosition, sun, request->standardMagnitude);
  m_sunElevation = SunElevationFromSatellite(state.position, sun);
  date->satelliteHeight = static_cast<std::int32_t>(height);
  date->azimuth = azimuth > 360.0 ? azimuth - 360.0 : azimuth;
  date->elevation = elevation;
  date->subSatelliteLatitude = latitude;
  // West positive, from 0 to 360: 10 degrees east becomes 350, 75 degrees west stays 75.
  date->subSatelliteLongitude = -longitude < 0.0 ? 360.0 - longitude : -longitude;
  return 0;
}

double CPredSGP4::LineMinutes(const TOrbitRequest& request, int index, double dayStart) const {
  if (m_track.kind == 1) {
    const double start = request.startHour * 60.0 + request.startMinute + request.startSecond / 60.0;
    return dayStart + start + index / (request.lineRate * 60.0);
  }
  double minutes = m_lineTimes[index] / 60000.0;
  if (m_lineTimes[index] < m_lineTimes[0]) minutes += 1440.0;  // past midnight
  return dayStart + minutes;
}

// Fills the track with the ground point, satellite height, step and scan direction of each line,
// after SetElements has prepared the orbit. A line that cannot be propagated fails the whole
// track. When a map file is given the result is that of the drawing, so false can also mean that
// the track is complete but the map is not.
bool CPredSGP4::ComputeTrack(const TOrbitRequest& request, TOrbitTrack* track, const char* passMapFile,
                             const TPassMapSettings* mapSettings) {
  if (!track || !m_initialised) return false;
  const int lines = std::clamp<int>(track->lines, 0, kMaxTrackLines);
  if (lines < 2 || (track->kind == 1 && request.lineRate <= 0)) return false;
  const double swath = GetSwathWidth(request.swath, track->kind, 0) / kDegrees;
  track->swathSine = std::sin(swath);
  track->swathCosine = std::cos(swath);
  track->lineOrder = request.passFlags & 1;
  const bool forward = (request.passFlags & 1) != 0;
  m_track.kind = track->kind;

  // Sub-satellite points in time order.
  std::vector<double> latitude(lines), longitude(lines), height(lines);
  for (int k = 0; k < lines; ++k) {
    const double t = LineMinutes(request, k, m_dayStartMinutes);
    Sgp4State state;
    if (!Propagate(t - m_epochMinutes - request.timeOffset, &state)) return false;
    double lat, lon, h;
    SubSatellitePoint(state.position, t, &lat, &lon, &h);
    // The track holds earth-fixed points, whose latitude is geocentric; the
    // pixel mappings turn it back into the geodetic one.
    latitude[k] = GeocentricLatitude(lat / kDegrees);
    longitude[k] = lon / kDegrees;
    height[k] = h;
  }
  std::vector<bool> descending(lines, false);
  for (int k = 1; k < lines; ++k) descending[k] = latitude[k] <= latitude[k - 1];
  // The first point has no predecessor, so it takes the direction of the second.
  descending[0] = lines > 1 && descending[1];
  bool turned = false;
  double turningLatitude = 0.0;
  // Looks for a change between northward and southward motion, which marks the highest latitude
  // the pass reaches.
  for (int k = 3; k < lines && !turned; ++k)
    if (descending[k] != descending[k - 1]) {
      turned = true;
      turningLatitude = std::fabs(latitude[k]);
    }

  const double b = (1.0 - kFlattening) * kRadiusKm;
  const double e2 = 1.0 - b * b / 40680606.078225;
  // The turning latitude stands in for the inclination where there is one. A turn at 81.3 degrees
  // gives -cos(81.3) = -0.151, the cosine of an inclination of 98.7 degrees.
  const double m = turned ? -std::cos(turningLatitude) : std::cos(m_inclination);
  for (int line = 0; line < lines; ++line) {
    // k runs in time and line in image order. If bit 0 of the pass flags is clear, the first image
    // line is the last one in time.
    const int k = forward ? line : lines - 1 - line;
    const double phi = latitude[k], lambda = longitude[k], h = height[k];
    track->positions[line] = OnEllipsoid(phi, lambda);
    // Rounded: a height cut down by up to a kilometre would draw the swath
    // edges some two kilometres inward.
    track->heights[line] = static_cast<std::int16_t>(std::clamp(std::round(h), -32768.0, 32767.0));
    if (line == 0) continue;
    Vector d = Minus(track->positions[line], track->positions[line - 1]);
    double f = 1.0 - e2 / (std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi)) * h + 1.0);
    double kk = std::sqrt(std::cos(phi) * std::cos(phi) + f * f * std::sin(phi) * std::sin(phi));
    if (track->kind == 3) f = kk = 1.0;
    // c and z serve as cosine and sine of an adjusted latitude, and dividing by kk keeps the sum
    // of their squares at 1. For kind 3 they are those of the latitude itself.
    const double c = std::cos(phi) / kk;
    const double z = f * std::sin(phi) / kk;
    // Close to the turning point rounding can make c * c smaller than m * m; the limit keeps the
    // square root real.
    double n = std::sqrt(std::max(0.0, c * c - m * m));
    if (descending[k]) n = -n;
    const double cl = std::cos(lambda), sl = std::sin(lambda);
    // u points along the flight and s at right angles to it, to its left seen from above. m / c
    // and n / c are the east and north parts of u.
    const Vector u = {-(n * z * cl + m * sl) / c, (m * cl - n * z * sl) / c, n};
    const Vector s = {(n * sl - m * z * cl) / c, -(m * z * sl + n * cl) / c, m};
    // Only the part of the step along the flight is kept. Where image order runs against time it
    // is negative, so the stored step always leads towards later image lines.
    const double along = Dot(d, u);
    track->steps[line] = {along * u[0], along * u[1], along * u[2]};
    track->scanVectors[line] = s;
  }
  track->steps[0] = track->steps[1];
  track->scanVectors[0] = track->scanVectors[1];
  // The copy lets LatLonToTrackPixel work without the caller's track; it is taken only once every
  // line is filled.
  m_track = *track;
  m_trackLoaded = true;
  if (passMapFile) return DrawPassMap(passMapFile, *track, mapSettings ? *mapSettings : TPassMapSettings());
  return true;
}

namespace {

// How the satellite sees one image line: it stands the line's height above
// the sub-satellite point on the ellipsoid's normal there, looks down that
// normal at the nadir and scans square to it across the track; `plane` is
// the normal of the scan plane, pointing to the lines that follow.
struct LineView {
  Vector satellite, down, across, plane;
};

bool ViewOfLine(const TOrbitTrack& track, int line, LineView* view) {
  const Vector& p = track.positions[line];
  const Vector& s = track.scanVectors[line];
  const double b = (1.0 - CPredSGP4::kFlattening) * kRadiusKm;
  const double rxy = std::hypot(p[0], p[1]);
  // A line that was never filled has its position at the earth's centre and so has no direction
  // up.
  if (!(rxy > 0.0 || p[2] != 0.0)) return false;
  Vector up;
  if (track.kind == 1) {  // APT-style tracks keep the spherical view
    const double length = Length(p);
    up = {p[0] / length, p[1] / length, p[2] / length};
  } else {
    // The stored point carries a geocentric latitude, while the ellipsoid's normal follows the
    // geodetic one; the squared axes convert between them.
    const double latitude = std::atan2(p[2] * kRadiusKm * kRadiusKm, rxy * b * b);
    const double longitude = std::atan2(p[1], p[0]);
    up = {std::cos(latitude) * std::cos(longitude), std::cos(latitude) * std::sin(longitude), std::sin(latitude)};
  }
  const double h = track.heights[line];
  view->satellite = {p[0] + h * up[0], p[1] + h * up[1], p[2] + h * up[2]};
  view->down = {-up[0], -up[1], -up[2]};
  // Removes the vertical part of the scan direction, so that across is square to down and sines
  // and cosines of the scan angle can combine the two.
  const double lift = Dot(s, up);
  Vector across = {s[0] - lift * up[0], s[1] - lift * up[1], s[2] - lift * up[2]};
  const double length = Length(across);
  if (!(length > 0.0)) return false;
  view->across = {across[0] / length, across[1] / length, across[2] / length};
  const Vector& d = view->down;
  const Vector& a = view->across;
  view->plane = {d[1] * a[2] - d[2] * a[1], d[2] * a[0] - d[0] * a[2], d[0] * a[1] - d[1] * a[0]};
  // The cross product may point either way; comparing it with the step turns it towards the
  // following lines, and LatLonToTrackPixel depends on that sign.
  if (Dot(view->plane, track.steps[line]) < 0.0) view->plane = {-view->plane[0], -view->plane[1], -view->plane[2]};
  return true;
}

// Geodetic latitude and east longitude (radians) of a point on the
// ellipsoid, from its geocentric latitude.
void GeodeticOf(const Vector& q, double* latitude, double* longitude) {
  const double b = (1.0 - CPredSGP4::kFlattening) * kRadiusKm;
  *latitude = std::atan2(q[2] * kRadiusKm * kRadiusKm, std::hypot(q[0], q[1]) * b * b);
  *longitude = std::atan2(q[1], q[0]);
}

}  // namespace

bool CPredSGP4::PixelToLatLon(int pixel, int line, const TOrbitTrack& track, float* latitude, float* longitude) {
  const int lines = std::clamp<int>(track.lines, 0, kMaxTrackLines);
  const int half = track.pixels / 2;
  if (lines < 2 || half <= 0 || !(track.pixelFactor != 0.0)) return false;
  // The first line has a position of its own like every other.
  line = std::clamp(line, 0, lines - 1);
  int d = pixel - half;
  // In this line order the scan runs the other way across the image, so left and right are
  // exchanged; LatLonToTrackPixel does the same.
  if (track.lineOrder) d = -d;
  const double swath = std::atan2(track.swathSine, track.swathCosine);
  // The scan angle grows evenly with the distance from the centre pixel. With 2048 pixels, a swath
  // of 55 degrees and a factor of 1, pixel 1536 lies 512 from the centre and looks 27.5 degrees
  // off the nadir.
  const double t = swath * d / (half * track.pixelFactor);
  const double h = track.heights[line];
  const Vector& p = track.positions[line];
  const Vector& s = track.scanVectors[line];
  double lat = 0.0, lon = 0.0;
  if (track.kind != 1) {
    // Where the line of sight meets the ellipsoid.
    LineView view;
    if (!ViewOfLine(track, line, &view)) return false;
    const double b = (1.0 - kFlattening) * kRadiusKm;
    const Vector scale = {1.0 / kRadiusKm, 1.0 / kRadiusKm, 1.0 / b};
    Vector sight, from;
    for (int i = 0; i < 3; ++i) {
      // Dividing by the axes turns the ellipsoid into a unit sphere, which leaves a plain
      // quadratic for the distance along the sight.
      sight[i] = (std::cos(t) * view.down[i] + std::sin(t) * view.across[i]) * scale[i];
      from[i] = view.satellite[i] * scale[i];
    }
    const double aa = Dot(sight, sight), bb = Dot(sight, from), cc = Dot(from, from) - 1.0;
    const double discriminant = bb * bb - aa * cc;
    if (!(discriminant >= 0.0) || !(aa > 0.0)) return false;  // past the horizon
    // The smaller root is the near side of the earth; the larger one is where the line would leave
    // it again.
    const double range = (-bb - std::sqrt(discriminant)) / aa;
    Vector q;
    for (int i = 0; i < 3; ++i) q[i] = view.satellite[i] + range * (sight[i] / scale[i]);
    GeodeticOf(q, &lat, &lon);
  } else {
    double r = kRadiusKm;
    Vector q = p;
    double c = 0.0;
    // The earth's radius depends on the latitude being sought, so the point is found again with
    // the radius at the last one; four rounds are run.
    for (int i = 0; i < 4; ++i) {
      const double sw2 = track.swathSine * track.swathSine;
      const double v = std::sqrt(r * r - (r + h) * (r + h) * sw2);
      // The angle at the earth's centre between the nadir and the swath edge. Pixels of kind 1 are
      // spread evenly over this angle, not over the scan angle.
      const double a = std::acos((v * track.swathCosine + (r + h) * sw2) / r);
      const double u = r * std::tan(a * d / (half * track.pixelFactor));
      q = {p[0] + u * s[0], p[1] + u * s[1], p[2] + u * s[2]};
      const double length = Length(q);
      if (length == 0.0) return false;
      c = std::asin(q[2] / length);
      r = kRadiusKm * (1.0 - kFlattening * std::sin(c) * std::sin(c));
    }
    // A swath edge that misses the earth has produced NaN by now, which this comparison also
    // rejects.
    if (!(Length(q) > 0.0)) return false;
    GeodeticOf(q, &lat, &lon);
  }
  if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
  if (latitude) *latitude = static_cast<float>(lat * kDegrees);
  // The sign change makes the result west positive; callers negate it again.
  if (longitude) *longitude = static_cast<float>(-lon * kDegrees);
  return true;
}

// Finds the fractional pixel and line that saw a point, from geodetic degrees with longitude east
// positive, using the track kept by ComputeTrack. It searches for the two neighbouring scan planes
// that enclose the point, measures the scan angle there and checks the result through
// PixelToLatLon. The outputs are written only on success.
bool CPredSGP4::LatLonToTrackPixel(double latitude, double longitude, double* pixel, double* line,
                                   int* stepLine) const {
  const TOrbitTrack& track = m_track;
  const int lines = std::clamp<int>(track.lines, 0, kMaxTrackLines);
  const int half = track.pixels / 2;
  if (!m_trackLoaded || lines < 4 || half <= 4 || !std::isfinite(latitude) || !std::isfinite(longitude) ||
      !(track.pixelFactor != 0.0))
    return false;
  const double swath = std::atan2(track.swathSine, track.swathCosine);
  if (!(swath > 0.0)) return false;
  const double lat = latitude / kDegrees, lon = longitude / kDegrees;
  const double e2 = kFlattening * (2.0 - kFlattening);
  // The radius of curvature at this latitude, with which geodetic coordinates become an
  // earth-fixed point in kilometres.
  const double n = kRadiusKm / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  const Vector x = {n * std::cos(lat) * std::cos(lon), n * std::cos(lat) * std::sin(lon),
                    n * (1.0 - e2) * std::sin(lat)};
  // Signed distance of x past the scan plane of line k.
  auto past = [&](int k, LineView* view) {
    LineView own;
    LineView& v = view ? *view : own;
    if (!ViewOfLine(track, k, &v)) return std::numeric_limits<double>::quiet_NaN();
    return Dot(v.plane, Minus(x, v.satellite));
  };
  // The image runs from line 2 to the last line; x lies between the scan
  // planes of k and k + 1.
  const int last = lines - 2;
  if (!(past(2, nullptr) >= 0.0) || !(past(last + 1, nullptr) < 0.0)) return false;
  int low = 2, high = last;
  // Bisection narrows the range to at most eight steps, then the loop below walks forward to the
  // first line whose successor lies beyond the point.
  while (high - low > 8) {
    const int mid = (low + high) / 2;
    if (past(mid + 1, nullptr) >= 0.0)
      low = mid;
    else
      high = mid;
  }
  int k = -1;
  for (int i = low; i <= high; ++i)
    if (!(past(i + 1, nullptr) >= 0.0)) {
      k = i;
      break;
    }
  if (k < 0) return false;
  LineView view;
  const double here = past(k, &view), next = past(k + 1, nullptr);
  if (!std::isfinite(here) || !std::isfinite(next) || !(here - next > 0.0)) return false;
  const Vector sight = Minus(x, view.satellite);
  const double angle = std::atan2(Dot(sight, view.across), Dot(sight, view.down));
  // Inverts the pixel formula of PixelToLatLon: 27.5 degrees of a 55 degree swath on 2048 pixels
  // gives 512 from the centre.
  double q = half * track.pixelFactor * angle / swath;
  if (track.lineOrder) q = -q;
  // Leaves out about four pixels at either edge; a NaN fails here too.
  if (!(std::fabs(q) < half - 4)) return false;
  float checkLat = 0, checkLon = 0;
  if (!PixelToLatLon(track.pixels - static_cast<int>(half - q), k, track, &checkLat, &checkLon)) return false;
  double lonEast = -checkLon;
  if (lonEast > 180.0) lonEast -= 360.0;
  // The scan plane runs right round the earth, so a match can be false. The mapped pixel must come
  // back within 3 degrees of the point, with longitudes compared the short way round.
  if (std::fabs(checkLat - latitude) > 3.0 || std::fabs(std::remainder(lonEast - longitude, 360.0)) > 3.0)
    return false;
  if (pixel) *pixel = half + q;
  // Interpolates between the two planes: a point 2 km past line k and 6 km short of the next gives
  // k + 0.25.
  if (line) *line = k + here / (here - next);
  if (stepLine) *stepLine = k;
  return true;
}

void CPredSGP4::LatLonToPixel(float latitude, float longitude, std::int16_t* pixel, std::int16_t* line) const {
  constexpr std::int16_t kOutside = 10000;
  double p = 0;
  int k = 0;
  const bool inside = LatLonToTrackPixel(latitude, longitude, &p, nullptr, &k);
  // Counted from the opposite edge to PixelToLatLon's pixels.
  const int half = m_track.pixels / 2;
  // The centre stays in place and the sides change over: a point 100 pixels right of it comes out
  // 100 to its left. Outside the track both outputs are 10000, and the line is the whole step
  // without its fraction.
  if (pixel) *pixel = inside ? static_cast<std::int16_t>(static_cast<int>(2 * half - p)) : kOutside;
  if (line) *line = inside ? static_cast<std::int16_t>(k) : kOutside;
}
