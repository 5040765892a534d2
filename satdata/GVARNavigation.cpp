/*
 * Converts between absolute imager columns and lines, view angles, latitude and longitude, and
 * display pixels. ImageToLatLon and LatLonToImage turn pixels into view angles or back by the
 * offset from the reference pixel, and leave the earth geometry to the static
 * GeostationaryTransform, which works relative to the sub-satellite point. Display mappings only
 * shift by the frame's first column and line, rescale where needed and hand over to the base
 * class. The instance mappings refuse to work while valid is 0, and they write their results only
 * once both coordinates are known to be good.
 */
#include "satdata/GVARNavigation.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "satdata/NavigationMath.h"

namespace {

// Model earth and orbit, kilometres.
constexpr double kH = 42164.0;
constexpr double kA = 6378.135;
constexpr double kB = 6356.750304921595;
constexpr double kAB2 = 1.006739501819473;          // (a/b)^2
constexpr double kE2 = 0.006694384999587986;        // 1 - (b/a)^2
constexpr double kH2MinusA2 = 1737122289.921775;    // H^2 - a^2
constexpr double kVisibility = 85.0;
constexpr double kAngleUnit = 0.00012566370614359174;  // 2 pi / 50000 rad
constexpr double kColumnAngle = 0.127420998980632;     // angle units per imager column
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kLimbX = kA * kA / kH;

static_assert(kA > kB);

// The parts of the forward view that depend on one angle alone. The
// cosines and sines of the geocentric latitude come from its tangent, not
// from the angle itself, which is cheaper.
struct LatitudeTerms {
  // All bits set is a NaN pattern, so no finite angle matches the initial key and the first real
  // lookup computes its terms. Were that very NaN asked for, the zero terms would lead the forward
  // view to refuse the point.
  std::uint64_t key = ~std::uint64_t{0};
  double rlCos = 0.0, rlSin = 0.0;
};
struct LongitudeTerms {
  std::uint64_t key = ~std::uint64_t{0};
  double cos = 0.0, sin = 0.0;
};

// Keyed by the argument's bits, so that -0 and each NaN keep their own terms.
const LatitudeTerms& LatitudeTermsOf(double latitude) {
  // One slot per thread, so no lock is needed. The returned reference shows the terms of the
  // latest angle only; the longitude has its own slot, so one reference of each kind can be held
  // together.
  thread_local LatitudeTerms last;
  const auto key = std::bit_cast<std::uint64_t>(latitude);
  if (key != last.key) {
    // The geocentric latitude is atan(tan(latitude) / (a/b)^2).
    const double t = std::tan(latitude * kRadiansPerDegree);
    // Cosine and sine follow from a right triangle with legs t and (a/b)^2. At latitude 45, t is
    // 1, the hypotenuse 1.41899, the cosine 0.70948 and the sine 0.70473, which is a geocentric
    // latitude of about 44.81 degrees.
    const double hypotenuse = std::sqrt(t * t + kAB2 * kAB2);
    const double cosC = kAB2 / hypotenuse, sinC = t / hypotenuse;
    // Distance from the earth's centre to the surface at this latitude: the cosine is 1 at the
    // equator and gives a, and near 0 at a pole, where it gives b.
    const double rl = kB / std::sqrt(1.0 - kE2 * cosC * cosC);
    last.key = key;
    last.rlCos = rl * cosC;
    last.rlSin = rl * sinC;
  }
  return last;
}

const LongitudeTerms& LongitudeTermsOf(double longitude) {
  thread_local LongitudeTerms last;
  const auto key = std::bit_cast<std::uint64_t>(longitude);
  if (key != last.key) {
    const double radians = longitude * kRadiansPerDegree;
    last.key = key;
    last.cos = std::cos(radians);
    last.sin = std::sin(radians);
  }
  return last;
}

double WrapLongitude(double longitude) {
  // Brings far-off values within one turn first, so the loops below run at most once; for a huge
  // double, subtracting 360 might not change it at all. 725 becomes 5, -190 becomes 170, and both
  // -180 and 180 stay as they are.
  if (std::fabs(longitude) >= 540.0) longitude = std::fmod(longitude, 360.0);
  while (longitude > 180.0) longitude -= 360.0;
  while (longitude < -180.0) longitude += 360.0;
  return longitude;
}

}  // namespace

CGVARNavigation::CGVARNavigation() : CNavigation(NAVIGATION_GVAR) { m_lineFactor = kLineFactor; }

int CGVARNavigation::Reset() {
  CNavigation::Reset();
  // Set after the base reset so that the GVAR factor is the one that remains.
  m_lineFactor = kLineFactor;
  valid = firstLine = lastLine = firstColumn = lastColumn = referenceLine = referenceColumn = 0;
  subSatelliteLatitude = subSatelliteLongitude = 0.0;
  documentationValue1 = documentationValue2 = satelliteNumber = imageFormat = 0;
  return 0;
}

// Assignment goes through CopyFrom and so through this list: a new field must be added here, and
// in Reset and Serialize, or it is left behind.
void CGVARNavigation::CopyGVARFields(const CGVARNavigation& other) {
  valid = other.valid;
  firstLine = other.firstLine;
  lastLine = other.lastLine;
  firstColumn = other.firstColumn;
  lastColumn = other.lastColumn;
  referenceLine = other.referenceLine;
  referenceColumn = other.referenceColumn;
  subSatelliteLatitude = other.subSatelliteLatitude;
  subSatelliteLongitude = other.subSatelliteLongitude;
  documentationValue1 = other.documentationValue1;
  documentationValue2 = other.documentationValue2;
  satelliteNumber = other.satelliteNumber;
  imageFormat = other.imageFormat;
}

CNavigation* CGVARNavigation::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CopyBaseFields(*other);
  // For a navigation of another class the GVAR fields, valid among them, keep their present
  // values.
  if (const auto* source = dynamic_cast<const CGVARNavigation*>(other)) CopyGVARFields(*source);
  return this;
}

void CGVARNavigation::Serialize(CArchive& ar) {
  CNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    // The reading side below must take the fields in exactly this order, starting with the version
    // number.
    ar << std::int32_t{1} << valid << firstLine << lastLine << firstColumn << lastColumn << referenceLine
       << referenceColumn << subSatelliteLatitude << subSatelliteLongitude << documentationValue1
       << documentationValue2 << satelliteNumber << imageFormat;
    return;
  }
  std::int32_t version = 0;
  ar >> version >> valid >> firstLine >> lastLine >> firstColumn >> lastColumn >> referenceLine >>
      referenceColumn >> subSatelliteLatitude >> subSatelliteLongitude >> documentationValue1 >>
      documentationValue2 >> satelliteNumber >> imageFormat;
}

int CGVARNavigation::GetRawWidth() const {
  if (!valid) return 0;
  int width = 0;
  // Both ends belong to the frame, so columns 101 to 200 are 100 wide. The subtraction is done in
  // double because the difference of two extreme 32-bit values would overflow an int; a width that
  // ToInt refuses is reported as 0.
  return NavigationMath::ToInt(static_cast<double>(lastColumn) - firstColumn + 1, &width) ? width : 0;
}

int CGVARNavigation::GetRawHeight() const {
  if (!valid) return 0;
  int height = 0;
  return NavigationMath::ToInt(static_cast<double>(lastLine) - firstLine + 1, &height) ? height : 0;
}

bool CGVARNavigation::GetColumnRange(int* first, int* last) const {
  if (!valid) return false;
  if (first) *first = firstColumn;
  if (last) *last = lastColumn;
  return true;
}

bool CGVARNavigation::GetLineRange(int* first, int* last) const {
  if (!valid) return false;
  if (first) *first = firstLine;
  if (last) *last = lastLine;
  return true;
}

bool CGVARNavigation::IsColumnInImage(int column) const {
  return valid && firstColumn <= column && column <= lastColumn;
}

bool CGVARNavigation::IsLineInImage(int line) const { return valid && firstLine <= line && line <= lastLine; }

bool CGVARNavigation::DisplayToImage(int x, int y, int out[2]) const {
  if (!valid || !out) return false;
  int image[2] = {0, 0};
  if (!CNavigation::DisplayToImage(x, y, image)) return false;
  // The base mapping yields an offset from the frame's corner. With offset 50 and first column
  // 1000, format 1 gives column 1050 and format 4 gives column 1200.
  const double factor = imageFormat > 1 ? 4.0 : 1.0;
  int column = 0, line = 0;
  if (!NavigationMath::ToInt(image[0] * factor + firstColumn, &column) ||
      !NavigationMath::ToInt(image[1] * factor + firstLine, &line))
    return false;
  out[0] = column;
  out[1] = line;
  return true;
}

bool CGVARNavigation::ImageToDisplay(double column, double line, double* x, double* y) const {
  if (!valid) return false;
  return CNavigation::ImageToDisplay(column - firstColumn, line - firstLine, x, y);
}

bool CGVARNavigation::ImageToDisplay(int column, int line, int out[2]) const {
  if (!valid) return false;
  // Differences taken wide: extents come from the stream and from files.
  const std::int64_t columns = (static_cast<std::int64_t>(column) - firstColumn) / 4;
  // The division truncates toward zero, so offsets from -3 to 3 all give 0. A difference of two
  // 32-bit values divided by 4 stays within about 2^30, so the casts to int below lose nothing.
  const std::int64_t lines = (static_cast<std::int64_t>(line) - firstLine) / 4;
  return CNavigation::ImageToDisplay(static_cast<int>(columns), static_cast<int>(lines), out);
}

bool CGVARNavigation::GeostationaryTransform(int direction, double in1, double in2, double* out1, double* out2) {
  if (direction != 0 && direction != 1) return false;
  double r1 = 0.0, r2 = 0.0;
  bool ok = false;
  if (direction == 1) {
    // Overlays navigate every point of every line, and along a meridian or
    // a parallel one of the two angles stays the same: its terms are kept
    // from the previous point. Points on the far side of the earth are
    // refused before the costly part.
    const LongitudeTerms& lon = LongitudeTermsOf(in2);
    // A cosine of zero or less means 90 degrees or more from the satellite's meridian. A NaN
    // longitude fails this test as well.
    if (lon.cos > 0.0) {
      const LatitudeTerms& lat = LatitudeTermsOf(in1);
      const double x = lat.rlCos * lon.cos;
      // Beyond the limb (x < a^2 / H) a point is hidden; the test below
      // refuses it too, but only after three roots.
      if (!(x < kLimbX)) {
        // Vector from the satellite to the point: v1 toward the earth's centre, v2 negative for
        // points to the east, v3 to the north. A NaN latitude gets this far and is refused by the
        // visibility test.
        const double v1 = kH - x;
        const double v2 = -lat.rlCos * lon.sin;
        const double v3 = lat.rlSin;
        const double rn = std::sqrt(v1 * v1 + v2 * v2 + v3 * v3);
        const double ratio = v3 / rn;
        // v1 > 0: the satellite is far beyond the earth's radius.
        const double cosX = v1 / std::sqrt(v1 * v1 + v2 * v2);
        const double cosY = std::sqrt(1.0 - ratio * ratio);
        // For a point on the near side this equals the square root of the inverse branch's d; on
        // the far side it is negative. Straight below the satellite it is 42164 - 35785.865 =
        // 6378.135.
        const double visibility = kH * cosX * cosY - (kAB2 * ratio * ratio + cosY * cosY) * rn;
        if (visibility >= kVisibility) {
          r1 = std::atan2(v2, v1) / kAngleUnit;
          r2 = std::asin(ratio) / kAngleUnit;
          ok = true;
        }
      }
    }
  } else {
    const double x = in1 * kAngleUnit;
    const double y = in2 * kAngleUnit;
    const double cosX = std::cos(x), sinX = std::sin(x);
    const double cosY = std::cos(y), sinY = std::sin(y);
    // The view ray meets the ellipsoid where g * sn^2 - 2 * a * sn + (H^2 - a^2) = 0, with sn the
    // distance from the satellite. A negative d means that the ray misses the earth.
    const double a = kH * cosX * cosY;
    const double g = kAB2 * sinY * sinY + cosY * cosY;
    const double d = a * a - g * kH2MinusA2;
    if (d >= kVisibility) {
      // The smaller root is the near side of the earth. For both angles 0 it is 42164 - 6378.135 =
      // 35785.865 km; g is at least 1, so the division is sound.
      const double sn = (a - std::sqrt(d)) / g;
      const double s1 = kH - sn * cosX * cosY;
      const double s2 = -sn * sinX * cosY;
      const double s3 = sn * sinY;
      const double sxy = std::sqrt(s1 * s1 + s2 * s2);
      const double distance = std::sqrt(s1 * s1 + s2 * s2 + s3 * s3);
      // On the earth's axis the longitude is undefined, so it is set to 0 and the sign of s3 picks
      // the pole.
      if (sxy <= 1e-16 * distance) {
        r1 = s3 > 0.0 ? 90.0 : -90.0;
        r2 = 0.0;
      } else {
        r2 = std::atan2(s2, s1) * kDegreesPerRadian;
        // Multiplying the tangent by (a/b)^2 turns the geocentric latitude back into the geodetic
        // one, undoing the step in LatitudeTermsOf.
        r1 = std::atan2(kAB2 * s3, sxy) * kDegreesPerRadian;
      }
      ok = true;
    }
  }
  // A failed transform zeroes both outputs.
  if (out1) *out1 = r1;
  if (out2) *out2 = r2;
  return ok && std::isfinite(r1) && std::isfinite(r2);
}

bool CGVARNavigation::ImageToLatLon(int column, int line, double* latitude, double* longitude) const {
  if (!valid) return false;
  // Columns grow eastward and lines southward while the angles grow the other way, hence the minus
  // signs. Eight columns right of the reference give x = -1.019.
  const double x = -(static_cast<double>(column) - referenceColumn) * kColumnAngle;
  const double y = -(static_cast<double>(line) - referenceLine) * m_lineFactor * kColumnAngle;
  double lat = 0.0, lon = 0.0;
  if (!GeostationaryTransform(0, x, y, &lat, &lon)) return false;
  lat += subSatelliteLatitude;
  lon += subSatelliteLongitude;
  if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
  if (latitude) *latitude = lat;
  if (longitude) *longitude = WrapLongitude(lon);
  return true;
}

bool CGVARNavigation::LatLonToImage(double latitude, double longitude, double* column, double* line) const {
  if (!valid || m_lineFactor == 0.0) return false;
  double x = 0.0, y = 0.0;
  // The longitude difference need not be wrapped, since only its sine and cosine are used: 170 -
  // (-135) = 305 works like -55.
  if (!GeostationaryTransform(1, latitude - subSatelliteLatitude, longitude - subSatelliteLongitude, &x, &y))
    return false;
  // Fractions are kept and the frame's bounds are not applied, so the result may lie outside the
  // image; IsColumnInImage and IsLineInImage answer that question.
  const double c = x / -kColumnAngle + referenceColumn;
  const double l = y / -kColumnAngle / m_lineFactor + referenceLine;
  if (!std::isfinite(c) || !std::isfinite(l)) return false;
  if (column) *column = c;
  if (line) *line = l;
  return true;
}
