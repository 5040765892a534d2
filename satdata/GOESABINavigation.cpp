/*
 * Places an image on the geostationary fixed grid and converts between display pixels, scan angles
 * and earth coordinates. The base class maps a display pixel to a grid cell; this class turns the
 * cell into an angle by step and origin, and ImageToLatLon and LatLonToImage carry that angle to
 * the ellipsoid and back. The grid and projection values come from an archive or a copy, and a
 * zero step or an unusable axis makes the conversions that need it fail. Integer results are
 * worked out in 64 bits and refused when they do not fit an int.
 */
#include "satdata/GOESABINavigation.h"

#include <cmath>
#include <cstdlib>

#include "satdata/NavigationMath.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kNanoradians = 1e9;

// Leaves the output untouched on failure, so callers can test first and store afterwards.
bool ToInt(std::int64_t value, int* out) {
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// abs(last - first) + abs(step) of a grid axis, 0 when it does not fit.
int RawSize(std::int32_t first, std::int32_t last, std::int32_t step) {
  // Adding one step counts the last cell as well: from -100 to 100 by 50 gives 200 + 50 = 250, and
  // 250 / 50 is the 5 cells at -100, -50, 0, 50 and 100. Widening comes first because the
  // difference of two 32-bit angles can overflow.
  const std::int64_t size = std::llabs(static_cast<std::int64_t>(last) - first) + std::llabs(static_cast<std::int64_t>(step));
  int out = 0;
  return ToInt(size, &out) ? out : 0;
}

// Into [-180, 180] by whole turns (a damaged origin may be far out).
double WrapLongitude(double longitude) { return std::remainder(longitude, 360.0); }

}  // namespace

CGOESABINavigation::CGOESABINavigation() : CNavigation(NAVIGATION_GOES_ABI) {}

// CopyFrom, both assignment operators and Reset all depend on this list, so a new field has to be
// added here as well as to Serialize.
void CGOESABINavigation::CopyFields(const CGOESABINavigation& other) {
  version = other.version;
  perspectivePointHeight = other.perspectivePointHeight;
  semiMajorAxis = other.semiMajorAxis;
  semiMinorAxis = other.semiMinorAxis;
  inverseFlattening = other.inverseFlattening;
  spareValue = other.spareValue;
  longitudeOfProjectionOrigin = other.longitudeOfProjectionOrigin;
  spareInteger = other.spareInteger;
  firstColumn = other.firstColumn;
  lastColumn = other.lastColumn;
  firstLine = other.firstLine;
  lastLine = other.lastLine;
  columnStep = other.columnStep;
  columnOrigin = other.columnOrigin;
  lineStep = other.lineStep;
  lineOrigin = other.lineOrigin;
}

CNavigation* CGOESABINavigation::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CopyBaseFields(*other);
  if (const auto* source = dynamic_cast<const CGOESABINavigation*>(other)) CopyFields(*source);
  return this;
}

int CGOESABINavigation::Reset() {
  CNavigation::Reset();
  // Copying from a fresh object takes the defaults from the member initialisers in the class, so
  // they are written down only once.
  CopyFields(CGOESABINavigation());
  return 0;
}

bool CGOESABINavigation::Initialise(const IReceivedImage* source, void* extra) {
  // Clears the grid of an earlier image before the base class sets up the new one.
  Reset();
  return CNavigation::Initialise(source, extra);
}

void CGOESABINavigation::Serialize(CArchive& ar) {
  CNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    // The order and widths written here are the archive format and must match the extraction
    // below.
    ar << version << perspectivePointHeight << semiMajorAxis << semiMinorAxis << inverseFlattening << spareValue
       << longitudeOfProjectionOrigin << spareInteger << firstColumn << lastColumn << firstLine << lastLine
       << columnStep << columnOrigin << lineStep << lineOrigin;
    return;
  }
  ar >> version >> perspectivePointHeight >> semiMajorAxis >> semiMinorAxis >> inverseFlattening >> spareValue >>
      longitudeOfProjectionOrigin >> spareInteger >> firstColumn >> lastColumn >> firstLine >> lastLine >>
      columnStep >> columnOrigin >> lineStep >> lineOrigin;
}

int CGOESABINavigation::GetRawWidth() const { return RawSize(firstColumn, lastColumn, columnStep); }

int CGOESABINavigation::GetRawHeight() const { return RawSize(firstLine, lastLine, lineStep); }

int CGOESABINavigation::GetWidth() const {
  if (columnStep == 0 || !HasDisplayMapping()) return 0;
  // The step may be negative, so the sign is dropped after the division. Adding 0.5 before
  // truncation rounds to the nearest pixel: 5 cells at scale 2 and column factor 1 give 2.5 + 0.5,
  // a width of 3.
  const double cells = static_cast<double>(std::llabs(GetRawWidth() / static_cast<std::int64_t>(columnStep)));
  int width = 0;
  return NavigationMath::ToInt(std::trunc(cells / m_scale * m_columnFactor + 0.5), &width) ? width : 0;
}

int CGOESABINavigation::GetHeight() const {
  if (lineStep == 0 || !HasDisplayMapping()) return 0;
  const double cells = static_cast<double>(std::llabs(GetRawHeight() / static_cast<std::int64_t>(lineStep)));
  int height = 0;
  return NavigationMath::ToInt(std::trunc(cells / m_scale * m_lineFactor + 0.5), &height) ? height : 0;
}

bool CGOESABINavigation::GetColumnRange(int* first, int* last) const {
  if (first) *first = firstColumn;
  if (last) *last = lastColumn;
  return true;
}

bool CGOESABINavigation::GetLineRange(int* first, int* last) const {
  if (first) *first = firstLine;
  if (last) *last = lastLine;
  return true;
}

bool CGOESABINavigation::GetScaleRelativeTo(const CNavigation* other, double* columnRatio, double* lineRatio) const {
  const auto* grid = dynamic_cast<const CGOESABINavigation*>(other);
  if (!grid || columnStep == 0 || lineStep == 0) return false;
  // The other grid's step over this one's: 4000 against 2000 gives 2. The sign is dropped, so
  // grids running in opposite directions still compare by size.
  if (columnRatio) *columnRatio = std::fabs(static_cast<double>(grid->columnStep) / columnStep);
  if (lineRatio) *lineRatio = std::fabs(static_cast<double>(grid->lineStep) / lineStep);
  return true;
}

bool CGOESABINavigation::MapPixelFrom(int column, int line, const CNavigation* other, int out[2]) const {
  const auto* grid = dynamic_cast<const CGOESABINavigation*>(other);
  if (!grid || !out) return false;
  int c = 0, l = 0;
  // Only the difference of the image offsets is applied, with no scaling by the steps: column 10
  // with offsets 5 here and 3 in the other grid becomes 12.
  if (!ToInt(static_cast<std::int64_t>(column) + m_imageOffsetX - grid->m_imageOffsetX, &c) ||
      !ToInt(static_cast<std::int64_t>(line) + m_imageOffsetY - grid->m_imageOffsetY, &l))
    return false;
  out[0] = c;
  out[1] = l;
  return true;
}

bool CGOESABINavigation::DisplayToImage(int x, int y, int out[2]) const {
  int cell[2] = {0, 0};
  if (!out || !CNavigation::DisplayToImage(x, y, cell)) return false;
  int column = 0, line = 0;
  // The angle is step * cell + origin: with step -50 and origin 1000, cell 3 lies at 850. The
  // result is stored only when both angles fit.
  if (!ToInt(static_cast<std::int64_t>(columnStep) * cell[0] + columnOrigin, &column) ||
      !ToInt(static_cast<std::int64_t>(lineStep) * cell[1] + lineOrigin, &line))
    return false;
  out[0] = column;
  out[1] = line;
  return true;
}

bool CGOESABINavigation::ImageToDisplay(double column, double line, double* x, double* y) const {
  if (columnStep == 0 || lineStep == 0) return false;
  // Keeps the fraction of a cell, which the integer overload drops.
  return CNavigation::ImageToDisplay((column - columnOrigin) / columnStep, (line - lineOrigin) / lineStep, x, y);
}

bool CGOESABINavigation::ImageToDisplay(int column, int line, int out[2]) const {
  if (columnStep == 0 || lineStep == 0) return false;
  int i = 0, j = 0;
  // Division truncates toward zero: with origin 0 and step 50, angle 120 falls in cell 2, and
  // angles from -49 to 49 all fall in cell 0.
  if (!ToInt((static_cast<std::int64_t>(column) - columnOrigin) / columnStep, &i) ||
      !ToInt((static_cast<std::int64_t>(line) - lineOrigin) / lineStep, &j))
    return false;
  return CNavigation::ImageToDisplay(i, j, out);
}

bool CGOESABINavigation::CellsPerRow(std::int64_t* cells) const {
  if (!IsValid()) return false;
  *cells = GetRawWidth() / static_cast<std::int64_t>(columnStep);
  return true;
}

bool CGOESABINavigation::PixelToIndex(int column, int line, int* index) const {
  std::int64_t cells = 0;
  int cell[2] = {0, 0};
  if (!CellsPerRow(&cells) || !ImageToDisplay(column, line, cell)) return false;
  int value = 0;
  // Pixels are numbered row by row: with 5 cells per row, position (3, 2) has index 5 * 2 + 3 =
  // 13.
  if (!ToInt(cells * cell[1] + cell[0], &value)) return false;
  if (index) *index = value;
  return true;
}

bool CGOESABINavigation::IndexToPixel(int index, int out[2]) const {
  std::int64_t cells = 0;
  // The count is 0 when the raw width did not fit an int, even with valid steps, and the remainder
  // below would then divide by zero.
  if (!CellsPerRow(&cells) || cells == 0) return false;
  // Remainder and quotient undo PixelToIndex: index 13 with 5 cells per row gives position (3, 2).
  return DisplayToImage(static_cast<int>(index % cells), static_cast<int>(index / cells), out);
}

bool CGOESABINavigation::HasProjection() const {
  // Infinity would pass the greater-than tests below, so it is ruled out here.
  for (double v : {perspectivePointHeight, semiMajorAxis, semiMinorAxis, longitudeOfProjectionOrigin})
    if (!std::isfinite(v)) return false;
  return semiMajorAxis > 0.0 && semiMinorAxis > 0.0 && perspectivePointHeight > 0.0;
}

bool CGOESABINavigation::ImageToLatLon(int column, int line, double* latitude, double* longitude) const {
  if (!HasProjection()) return false;
  const double a = semiMajorAxis, b = semiMinorAxis;
  // Distance from the earth's centre to the satellite; the stored height counts from the surface.
  const double h = perspectivePointHeight + a;
  const double x = column / kNanoradians, y = line / kNanoradians;
  const double ratio = (a * a) / (b * b);
  const double sinX = std::sin(x), cosX = std::cos(x), sinY = std::sin(y), cosY = std::cos(y);
  const double qa = sinX * sinX + cosX * cosX * (cosY * cosY + ratio * sinY * sinY);
  const double qb = -2.0 * h * cosX * cosY;
  const double qc = h * h - a * a;
  // Solves for the distance along the line of sight to the ellipsoid, the smaller root being the
  // near side. A negative discriminant gives NaN. Looking straight down, with both angles 0, qa is
  // 1 and the root is h - a, the height itself.
  const double rs = (-qb - std::sqrt(qb * qb - 4.0 * qa * qc)) / (2.0 * qa);
  if (std::isnan(rs)) return false;  // the line of sight misses the earth
  // Coordinates from the earth's centre, with sx toward the satellite. Straight down gives sx = a
  // and sy = sz = 0, hence latitude 0 and the longitude of the origin.
  const double sx = h - rs * cosX * cosY;
  const double sy = -rs * sinX;
  const double sz = rs * cosX * sinY;
  // The axis ratio turns the geocentric angle into geodetic latitude.
  const double lat = std::atan(ratio * sz / std::sqrt(sx * sx + sy * sy)) * kDegreesPerRadian;
  const double lon = WrapLongitude(longitudeOfProjectionOrigin - std::atan(sy / sx) * kDegreesPerRadian);
  if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
  if (latitude) *latitude = lat;
  if (longitude) *longitude = lon;
  return true;
}

bool CGOESABINavigation::LatLonToImage(double latitude, double longitude, double* column, double* line) const {
  if (!HasProjection() || !std::isfinite(latitude) || !std::isfinite(longitude)) return false;
  // Folds a latitude that has run over a pole onto the opposite meridian: 95 at longitude 10
  // becomes 85 at longitude 190, which the remainder then brings to -170.
  if (latitude > 90.0) {
    latitude = 180.0 - latitude;
    longitude += 180.0;
  } else if (latitude < -90.0) {
    latitude = -180.0 - latitude;
    longitude -= 180.0;
  }
  longitude = std::remainder(longitude, 360.0);
  const double a = semiMajorAxis, b = semiMinorAxis;
  const double h = perspectivePointHeight + a;
  const double f = 1.0 / inverseFlattening;
  const double e2 = (2.0 - f) * f;
  // Geocentric latitude, the reverse of the axis ratio used in ImageToLatLon; rc is the earth's
  // radius at that latitude.
  const double c = std::atan((b * b) / (a * a) * std::tan(latitude / kDegreesPerRadian));
  const double rc = b / std::sqrt(1.0 - e2 * std::cos(c) * std::cos(c));
  const double d = (longitude - longitudeOfProjectionOrigin) / kDegreesPerRadian;
  // Here sx is measured from the satellite toward the earth, whereas in ImageToLatLon it starts at
  // the earth's centre.
  const double sx = h - rc * std::cos(c) * std::cos(d);
  const double sy = -rc * std::cos(c) * std::sin(d);
  const double sz = rc * std::sin(c);
  // On the equator below the satellite sx is h - a, so h * a >= 0 holds; on the far side sx
  // exceeds h, the left side is negative and the point is refused. The negated form refuses NaN
  // too.
  if (!(h * (h - sx) >= (a * a) / (b * b) * sz * sz + sy * sy)) return false;  // hidden from the satellite
  const double x = std::asin(-sy / std::sqrt(sx * sx + sy * sy + sz * sz)) * kNanoradians;
  const double y = std::atan(sz / sx) * kNanoradians;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  if (column) *column = x;
  if (line) *line = y;
  return true;
}
