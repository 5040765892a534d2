/*
 * Converts between display pixels, image columns and lines, buffer indices and latitude/longitude
 * for an XRIT image, using the scaling factors and offsets of its navigation record. Initialise,
 * CopyFrom or Serialize fills the header and projection fields, and the const conversion methods
 * then read that shared state. Columns and lines fall as the buffer index rises, whereas their
 * direction on the display depends on the sign of the scaling factors. SegmentLineShift and
 * ColumnShiftAt let a subclass displace lines and columns without repeating the arithmetic. With
 * no projection kind the pixel mappings still work, but the geographic ones return false.
 */
#include "satdata/xrit/XRITNavigation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "satdata/NavigationMath.h"
#include "satdata/xrit/XRITFile.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

// Brings a finite longitude into -180 to 180, both ends included: 190 becomes -170, 540 becomes
// 180 and -540 becomes -180. NaN and infinity pass through unchanged, so the caller's own
// finiteness test can reject them.
double WrapLongitude(double longitude) {
  if (!std::isfinite(longitude)) return longitude;
  // fmod keeps the sign of its argument and leaves a magnitude below 360, so a single correction
  // by 360 in either direction is enough afterwards.
  longitude = std::fmod(longitude, 360.0);
  if (longitude > 180.0) longitude -= 360.0;
  if (longitude < -180.0) longitude += 360.0;
  return longitude;
}

// Callers add and subtract 32-bit fields in long long so that nothing overflows before this
// narrowing. Those sums stay far below 2^53, so the step through double is exact.
bool ToInt(long long value, int* out) { return NavigationMath::ToInt(static_cast<double>(value), out); }

}  // namespace

CXRITNavigation::CXRITNavigation(int type) : CNavigation(type) {}

// The radii and the distance are in kilometres; GetENVIHeader multiplies the radii by 1000 to give
// metres. Serialize repeats the same three defaults for old archives, so a change here has to be
// made there too.
int CXRITNavigation::Reset() {
  CNavigation::Reset();
  version = 5;
  imageStructure = {};
  imageNavigation = {};
  projectionKind = projectionNone;
  projectionLongitude = 0.0;
  pole = 0;
  polarRadius = 6356.7523;
  equatorialRadius = 6378.137;
  satelliteDistance = 42164.0;
  return 0;
}

// Copies member by member, so a new field needs a line here as well as in Reset and Serialize, or
// copies will silently keep the old value.
void CXRITNavigation::CopyXRITFields(const CXRITNavigation& other) {
  version = other.version;
  imageStructure = other.imageStructure;
  imageNavigation = other.imageNavigation;
  projectionKind = other.projectionKind;
  projectionLongitude = other.projectionLongitude;
  pole = other.pole;
  polarRadius = other.polarRadius;
  equatorialRadius = other.equatorialRadius;
  satelliteDistance = other.satelliteDistance;
}

// A null or identical source leaves the object as it is. Base fields are taken from whatever
// navigation is given; the XRIT fields keep their present values when the source is not an XRIT
// navigation.
CNavigation* CXRITNavigation::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CopyBaseFields(*other);
  if (const auto* source = dynamic_cast<const CXRITNavigation*>(other)) CopyXRITFields(*source);
  return this;
}

// Both tests are needed: the type code separates subclasses that share this base, which the cast
// alone would accept as equals.
const CXRITNavigation* CXRITNavigation::SameType(const CNavigation* other) const {
  if (!other || other->GetType() != GetType()) return nullptr;
  return dynamic_cast<const CXRITNavigation*>(other);
}

// Works on prefixes, so text after the recognised part is ignored. The outputs are set to their
// defaults first and therefore hold defined values for an unknown or incomplete name.
void CXRITNavigation::ParseProjectionName(const std::string& name, std::int32_t* kind, double* longitude,
                                          std::int32_t* pole) {
  *kind = projectionNone;
  *longitude = 0.0;
  *pole = 0;
  const std::size_t open = name.find_first_of("(<");
  if (name.rfind("GEOS", 0) == 0) {
    *kind = projectionGEOS;
    // strtod stops at the closing bracket: for "GEOS(140.7)" the bracket is at index 4, parsing
    // starts at 5 and yields 140.7. Without a number the result is 0.
    if (open != std::string::npos) *longitude = std::strtod(name.c_str() + open + 1, nullptr);
  } else if (name.rfind("POLAR", 0) == 0) {
    *kind = projectionPolar;
    // The pole letter is the character right after the bracket; one other than 'S' means north. In
    // "POLAR(S,-45.0)" that is index 6, and the longitude is then read from behind the comma.
    if (open != std::string::npos && open + 1 < name.size()) *pole = name[open + 1] == 'S' ? 1 : 0;
    const std::size_t comma = name.find(',');
    if (comma != std::string::npos) *longitude = std::strtod(name.c_str() + comma + 1, nullptr);
  } else if (name.rfind("MERCATOR", 0) == 0) {
    *kind = projectionMercator;
  }
  // strtod also accepts words such as "inf" and "nan", which would spoil every later longitude
  // calculation.
  if (!std::isfinite(*longitude)) *longitude = 0.0;
}

// Reset comes first, so a source that is not an XRIT file, or has no image structure record,
// leaves no projection from an earlier image behind.
bool CXRITNavigation::Initialise(const IReceivedImage* source, void* extra) {
  Reset();
  CNavigation::Initialise(source, extra);
  const auto* file = dynamic_cast<const CXRITFile*>(source);
  if (!file || !file->GetImageStructure().IsPresent()) return false;
  imageStructure = file->GetImageStructure();
  if (file->GetImageNavigation().IsPresent()) {
    imageNavigation = file->GetImageNavigation();
    ParseProjectionName(imageNavigation.ProjectionName(), &projectionKind, &projectionLongitude, &pole);
  } else {
    // Without a navigation record a plain grid is made up. With the offsets equal to the image
    // size and factors of 1, a 100-column image gets columns 100 down to 1. The kind stays at
    // none, so IsValid is false while pixel addressing works.
    imageNavigation = {};
    imageNavigation.headerType = xrit::TXRITImageNavigationHeader::kType;
    imageNavigation.recordLength = xrit::TXRITImageNavigationHeader::kSize;
    imageNavigation.columnOffset = imageStructure.columns;
    imageNavigation.lineOffset = imageStructure.lines;
    imageNavigation.columnScalingFactor = imageNavigation.lineScalingFactor = 1;
    projectionKind = projectionNone;
  }
  return true;
}

// The base class handles the display side first; the result is then turned into columns and lines
// by the sign of the scaling factors. out is written only when both values fit an int.
bool CXRITNavigation::DisplayToWholeImage(int x, int y, int out[2]) const {
  int display[2] = {0, 0};
  if (!out || !CNavigation::DisplayToImage(x, y, display)) return false;
  const long long nc = imageStructure.columns, nl = imageStructure.lines;
  const long long coff = imageNavigation.columnOffset, loff = imageNavigation.lineOffset;
  // With 100 columns and an offset of 50, a positive factor maps display 0 to column 50 and 99 to
  // -49. A factor of zero or less runs the other way, from -49 to 50. Both cover the same columns.
  const long long column =
      imageNavigation.columnScalingFactor <= 0 ? display[0] + coff - nc + 1 : coff - display[0];
  const long long line = imageNavigation.lineScalingFactor <= 0 ? display[1] + loff - nl + 1 : loff - display[1];
  int c = 0, l = 0;
  if (!ToInt(column, &c) || !ToInt(line, &l)) return false;
  out[0] = c;
  out[1] = l;
  return true;
}

bool CXRITNavigation::DisplayToImage(int x, int y, int out[2]) const {
  int image[2] = {0, 0};
  if (!DisplayToWholeImage(x, y, image)) return false;
  int line = 0;
  // The shift is subtracted here and added in DisplayLineOf; the two must stay opposite for
  // display and image coordinates to round-trip.
  if (!ToInt(static_cast<long long>(image[1]) - SegmentLineShift(), &line)) return false;
  out[0] = image[0];
  out[1] = line;
  return true;
}

// Inverts the column formula of DisplayToWholeImage in floating point, so fractional columns
// survive. With 100 columns and offset 50, column 48 gives 2 for a positive factor and 97
// otherwise.
double CXRITNavigation::DisplayColumnOf(double column) const {
  const double nc = imageStructure.columns, coff = imageNavigation.columnOffset;
  return imageNavigation.columnScalingFactor <= 0 ? column - (coff - nc + 1) : coff - column;
}

double CXRITNavigation::DisplayLineOf(double line) const {
  const double nl = imageStructure.lines, loff = imageNavigation.lineOffset;
  // The segment's line has to become a whole-image line before it is compared with the line
  // offset, which refers to the whole image.
  line += SegmentLineShift();
  return imageNavigation.lineScalingFactor <= 0 ? line - (loff - nl + 1) : loff - line;
}

bool CXRITNavigation::ImageToDisplay(double column, double line, double* x, double* y) const {
  return CNavigation::ImageToDisplay(DisplayColumnOf(column), DisplayLineOf(line), x, y);
}

bool CXRITNavigation::ImageToDisplay(int column, int line, int out[2]) const {
  int c = 0, l = 0;
  if (!NavigationMath::ToInt(DisplayColumnOf(column), &c) || !NavigationMath::ToInt(DisplayLineOf(line), &l))
    return false;
  return CNavigation::ImageToDisplay(c, l, out);
}

// Evaluates the two end pixels of the top display row, so the values come in display order and
// first may be larger than last. Either pointer may be null.
bool CXRITNavigation::GetColumnRange(int* first, int* last) const {
  int a[2] = {0, 0}, b[2] = {0, 0};
  if (!DisplayToImage(0, 0, a) || !DisplayToImage(GetWidth() - 1, 0, b)) return false;
  if (first) *first = a[0];
  if (last) *last = b[0];
  return true;
}

bool CXRITNavigation::GetLineRange(int* first, int* last) const {
  int a[2] = {0, 0}, b[2] = {0, 0};
  if (!DisplayToImage(0, 0, a) || !DisplayToImage(0, GetHeight() - 1, b)) return false;
  if (first) *first = a[1];
  if (last) *last = b[1];
  return true;
}

bool CXRITNavigation::IsColumnInImage(int column) const {
  const long long coff = imageNavigation.columnOffset;
  return coff - imageStructure.columns <= column && column <= coff;
}

bool CXRITNavigation::IsLineInImage(int line) const {
  const long long loff = imageNavigation.lineOffset;
  return loff - imageStructure.lines <= line && line <= loff;
}

// The ratio is the other navigation's factor over this one's: 200 against 100 gives 2. Absolute
// values are used, so opposite scan directions do not make it negative. Only this object's factors
// are divisors, hence the test for zero on them alone.
bool CXRITNavigation::GetScaleRelativeTo(const CNavigation* other, double* columnRatio, double* lineRatio) const {
  const CXRITNavigation* same = SameType(other);
  if (!same || imageNavigation.columnScalingFactor == 0 || imageNavigation.lineScalingFactor == 0) return false;
  if (columnRatio)
    *columnRatio = std::fabs(double(same->imageNavigation.columnScalingFactor) / imageNavigation.columnScalingFactor);
  if (lineRatio)
    *lineRatio = std::fabs(double(same->imageNavigation.lineScalingFactor) / imageNavigation.lineScalingFactor);
  return true;
}

bool CXRITNavigation::MapPixelFrom(int column, int line, const CNavigation* other, int out[2]) const {
  double columnRatio = 0.0, lineRatio = 0.0;
  // Success here also proves that other is not null, because SameType rejects null; the
  // dereferences below rely on it.
  if (!out || !GetScaleRelativeTo(other, &columnRatio, &lineRatio)) return false;
  // Column plus image offset is the quantity proportional to the scan angle, so this offset is
  // added before scaling and the other's removed afterwards. trunc rounds toward zero: a ratio of
  // 0.5 turns 3 into 1 and -3 into -1.
  const double c = std::trunc(columnRatio * (double(column) + m_imageOffsetX)) - other->GetImageOffsetX();
  const double l = std::trunc(lineRatio * (double(line) + m_imageOffsetY)) - other->GetImageOffsetY();
  int ci = 0, li = 0;
  if (!NavigationMath::ToInt(c, &ci) || !NavigationMath::ToInt(l, &li)) return false;
  out[0] = ci;
  out[1] = li;
  return true;
}

bool CXRITNavigation::PixelToIndex(int column, int line, int* index) const {
  long long l = static_cast<long long>(line) + SegmentLineShift();
  // The column shift is looked up by whole-image line, so the segment shift must already have been
  // added.
  long long c = static_cast<long long>(column) + ColumnShiftAt(static_cast<int>(l));
  const long long nc = imageStructure.columns, nl = imageStructure.lines;
  const long long coff = imageNavigation.columnOffset, loff = imageNavigation.lineOffset;
  // Checked before the multiplication: without it, a column just past one edge would yield the
  // index of a pixel in a neighbouring row.
  if (!(coff - nc < c && c <= coff && loff - nl < l && l <= loff)) return false;
  const long long i = coff + nc * (loff - l) - c;
  int result = 0;
  if (i < 0 || !ToInt(i, &result)) return false;
  if (index) *index = result;
  return true;
}

bool CXRITNavigation::IndexToPixel(int index, int out[2]) const {
  const long long nc = imageStructure.columns;
  if (!out || nc == 0) return false;
  long long column = imageNavigation.columnOffset - index % nc;
  const long long wholeLine = imageNavigation.lineOffset - index / nc;
  // Uses the line before the segment shift is removed, the same argument PixelToIndex passes, so
  // that both directions apply the same column shift.
  column -= ColumnShiftAt(static_cast<int>(wholeLine));
  int c = 0, l = 0;
  if (!ToInt(column, &c) || !ToInt(wholeLine - SegmentLineShift(), &l)) return false;
  out[0] = c;
  out[1] = l;
  return true;
}

bool CXRITNavigation::ImageToLatLon(int column, int line, double* latitude, double* longitude) const {
  // Multiplying by 2^-16 turns the stored fixed-point factor into pixels per degree for GEOS: a
  // stored 655360 means 10 pixels per degree.
  const double cfac = imageNavigation.columnScalingFactor * kScale;
  const double lfac = imageNavigation.lineScalingFactor * kScale;
  if (cfac == 0.0 || lfac == 0.0) return false;
  double lat = 0.0, lon = 0.0;
  switch (projectionKind) {
    case projectionGEOS: {
      // Negating the column makes the angle positive toward the east for a positive factor: at 10
      // pixels per degree, column -50 with no image offset lies 5 degrees east of the axis.
      const double x = (-double(column) - m_imageOffsetX) / cfac * kRadiansPerDegree;
      const double y = (-double(line) - m_imageOffsetY) / lfac * kRadiansPerDegree;
      const double h = satelliteDistance, a = equatorialRadius, b = polarRadius;
      const double ab2 = (a * a) / (b * b);
      const double cosx = std::cos(x), cosy = std::cos(y), sinx = std::sin(x), siny = std::sin(y);
      const double k = cosy * cosy + ab2 * siny * siny;
      // Discriminant of the line of sight meeting the ellipsoid. It is negative when the ray
      // misses the earth, so the square root becomes NaN and the point is rejected.
      const double sd = std::sqrt((h * cosx * cosy) * (h * cosx * cosy) + k * (a * a - h * h));
      if (std::isnan(sd)) return false;
      // Taking the smaller root selects the intersection nearer the satellite, which is the
      // visible side of the earth.
      const double sn = (h * cosx * cosy - sd) / k;
      const double s1 = h - sn * cosx * cosy;
      const double s2 = sn * sinx * cosy;
      lat = std::atan(-ab2 * sn * siny / std::sqrt(s1 * s1 + s2 * s2)) * kDegreesPerRadian;
      lon = std::atan2(s2, s1) * kDegreesPerRadian + projectionLongitude;
      break;
    }
    case projectionPolar: {
      const double p = pole == 1 ? -1.0 : 1.0;
      // The distance from the pole in scaled units is tan(colatitude / 2): 0 gives the pole and 1
      // gives 90 - 2 * 45 = 0, the equator. The sign p mirrors the result for the southern
      // projection.
      const double u = line / lfac, v = column / cfac;
      lat = (kHalfPi - 2.0 * std::atan(std::sqrt(u * u + v * v))) * p * kDegreesPerRadian;
      // The inverse of LatLonToImage, which measures the angle from the
      // meridian opposite the projection longitude.
      lon = std::atan2(v, u) * kDegreesPerRadian + 180.0 + projectionLongitude;
      break;
    }
    case projectionMercator:
      lat = (kHalfPi - 2.0 * std::atan(std::exp(kPi * line / lfac))) * kDegreesPerRadian;
      lon = column / cfac * 180.0;
      break;
    default:
      return false;
  }
  lon = WrapLongitude(lon);
  if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
  if (latitude) *latitude = lat;
  if (longitude) *longitude = lon;
  return true;
}

bool CXRITNavigation::LatLonToImage(double latitude, double longitude, double* column, double* line) const {
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return false;
  // A latitude past a pole is carried over to the opposite meridian: 100 at longitude 10 becomes
  // 80 at 190, which the wrap then makes -170. This must precede the wrap because it can push the
  // longitude out of range.
  if (latitude > 90.0) {
    latitude = 180.0 - latitude;
    longitude += 180.0;
  } else if (latitude < -90.0) {
    latitude = -180.0 - latitude;
    longitude -= 180.0;
  }
  longitude = WrapLongitude(longitude);
  const double cfac = imageNavigation.columnScalingFactor * kScale;
  const double lfac = imageNavigation.lineScalingFactor * kScale;
  if (cfac == 0.0 || lfac == 0.0) return false;
  double c = 0.0, l = 0.0;
  switch (projectionKind) {
    case projectionGEOS: {
      const double h = satelliteDistance, a = equatorialRadius, b = polarRadius;
      const double lat = latitude * kRadiansPerDegree;
      const double d = (longitude - projectionLongitude) * kRadiansPerDegree;
      // Converts geodetic to geocentric latitude, since the vector from the satellite is built
      // from the earth's centre.
      const double cLat = std::atan((b * b) / (a * a) * std::tan(lat));
      const double rl = b / std::sqrt(1.0 - ((a * a - b * b) / (a * a)) * std::cos(cLat) * std::cos(cLat));
      const double r1 = h - rl * std::cos(cLat) * std::cos(d);
      const double r2 = rl * std::cos(cLat) * std::sin(d);
      const double r3 = rl * std::sin(cLat);
      const double rn = std::sqrt(r1 * r1 + r2 * r2 + r3 * r3);
      const double elevation = std::asin(r3 / rn);
      // Equals the root sd of ImageToLatLon for the same ray: about 6378 below the satellite, zero
      // at the limb and negative on the far side.
      const double visible = std::cos(elevation) * std::cos(std::atan2(-r2, r1)) * h -
                             ((a * a) / (b * b) * (r3 / rn) * (r3 / rn) + std::cos(elevation) * std::cos(elevation)) * rn;
      // The threshold drops points shortly before the limb too. Writing the test as a negated
      // comparison makes NaN fail as well.
      if (!(visible >= 85.0)) return false;
      c = -(cfac * std::atan2(r2, r1) * kDegreesPerRadian) - m_imageOffsetX;
      l = -(lfac * std::asin(-r3 / rn) * kDegreesPerRadian) - m_imageOffsetY;
      break;
    }
    case projectionPolar: {
      const double p = pole == 1 ? -1.0 : 1.0;
      const double g = std::tan((kHalfPi - p * latitude * kRadiansPerDegree) / 2.0);
      // Subtracts the same 180 degrees that ImageToLatLon adds, so the two stay inverse to each
      // other.
      const double d = (longitude - 180.0 - projectionLongitude) * kRadiansPerDegree;
      c = cfac * g * std::sin(d);
      l = lfac * g * std::cos(d);
      break;
    }
    case projectionMercator:
      c = longitude / 180.0 * cfac;
      // The numeric factor is 1/pi, matching the kPi in the inverse. A logarithm of zero gives
      // infinity, which the finiteness test below turns into false.
      l = std::log(std::tan((kHalfPi - latitude * kRadiansPerDegree) / 2.0)) * 0.3183098861837907 * lfac;
      break;
    default:
      return false;
  }
  if (!std::isfinite(c) || !std::isfinite(l)) return false;
  if (column) *column = c;
  if (line) *line = l;
  return true;
}

// Describes the GEOS projection only and returns an empty string for other kinds. The halves of
// width and height are integer divisions, so a width of 5 gives 2.0.
std::string CXRITNavigation::GetENVIHeader() const {
  if (projectionKind != projectionGEOS) return std::string();
  int corner[2] = {0, 0};
  ImageToDisplay(1, 1, corner);
  char mapInfo[256], projectionInfo[512];
  std::snprintf(mapInfo, sizeof mapInfo,
                "Normalized Geostationary Satellite, %d, %d, %.8f, %.8f, %.8f, %.8f, WGS-84, units=Meters", 1, -1,
                -8.0 - corner[0], corner[1] + 2.0, 1.0, 1.0);
  const int width = GetWidth(), height = GetHeight();
  std::snprintf(projectionInfo, sizeof projectionInfo,
                "%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.1f, %.1f, %.1f, %.1f, %.8f, %.8f, Normalized Geostationary "
                "Satellite, WGS-84, Geostationary, units=Meters",
                99, equatorialRadius * 1000.0, polarRadius * 1000.0, 0.0, projectionLongitude, 0.0, 0.0,
                double(width), double(height), double(width / 2), double(height / 2),
                std::fabs(double(imageNavigation.columnScalingFactor)),
                std::fabs(double(imageNavigation.lineScalingFactor)));
  return std::string("map info = {") + mapInfo + "}\r\nprojection info = {" + projectionInfo + "}\r\n";
}

// Fields are read in exactly the order they are written, and later additions are read only from
// the archive version that introduced them. A new field belongs at the end, behind a higher
// version number.
void CXRITNavigation::Serialize(CArchive& ar) {
  CNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    // Writes the current layout number rather than the version member, which may still hold the
    // older number of the archive this object was loaded from.
    ar << std::int32_t{5};
    ar << imageStructure.headerType << imageStructure.recordLength << imageStructure.bitsPerPixel
       << imageStructure.columns << imageStructure.lines << imageStructure.compressionFlag;
    ar << imageNavigation.headerType << imageNavigation.recordLength << std::uint8_t{0};
    ar << imageNavigation.columnScalingFactor << imageNavigation.lineScalingFactor << imageNavigation.columnOffset
       << imageNavigation.lineOffset;
    ar << projectionKind << projectionLongitude << pole << polarRadius << equatorialRadius << satelliteDistance;
    // The record holds 8-bit characters; the archive string carries them.
    ar << Cp1252ToUtf8(imageNavigation.ProjectionName());
    return;
  }
  ar >> version;
  ar >> imageStructure.headerType >> imageStructure.recordLength >> imageStructure.bitsPerPixel >>
      imageStructure.columns >> imageStructure.lines >> imageStructure.compressionFlag;
  std::uint8_t padding = 0;
  ar >> imageNavigation.headerType >> imageNavigation.recordLength >> padding;
  ar >> imageNavigation.columnScalingFactor >> imageNavigation.lineScalingFactor >> imageNavigation.columnOffset >>
      imageNavigation.lineOffset;
  // Defaults are assigned before each conditional read, so an older archive does not leave values
  // from the object's previous contents.
  projectionKind = projectionNone;
  projectionLongitude = 0.0;
  pole = 0;
  if (version >= 2) ar >> projectionKind >> projectionLongitude >> pole;
  polarRadius = 6356.7523;
  equatorialRadius = 6378.137;
  satelliteDistance = 42164.0;
  if (version >= 3) ar >> polarRadius >> equatorialRadius >> satelliteDistance;
  if (version >= 4) {
    std::string name, characters;
    ar >> name;
    // If the conversion fails, each non-ASCII byte becomes '?', so a character of two UTF-8 bytes
    // yields two of them. The loop works on a copy of the name, made in its range expression.
    if (!Utf8ToCp1252(name, characters))
      for (char& c : characters = name)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    imageNavigation.SetProjectionName(characters);
    return;
  }
  // Archives before version 4 hold no name, so one that ParseProjectionName understands is
  // rebuilt. It carries one decimal, while projectionLongitude keeps the full value read.
  char name[64] = {};
  if (projectionKind == projectionGEOS)
    std::snprintf(name, sizeof name, "GEOS(%.1f)", projectionLongitude);
  else if (projectionKind == projectionPolar)
    std::snprintf(name, sizeof name, "POLAR(%s,%.1f)", pole == 1 ? "S" : "N", projectionLongitude);
  else if (projectionKind == projectionMercator)
    std::snprintf(name, sizeof name, "MERCATOR");
  std::string padded = name;
  // Space padding fills the 32-character field. An empty name is left empty, so the field becomes
  // all NULs and ProjectionName returns an empty string.
  if (!padded.empty()) padded.resize(32, ' ');
  imageNavigation.SetProjectionName(padded);
}
