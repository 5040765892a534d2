#include "satdata/Cartographic.h"

#include <cmath>

#include "satdata/Gctp.h"
#include "satdata/TextFormat.h"
#include "satdata/NavigationMath.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

struct ProjectionInfo {
  int code;
  const char* name;
  int enviType;
};
constexpr ProjectionInfo kProjections[] = {
    {3, "Albers Conical Equal Area", 9},
    {4, "Lambert Conformal Conic", 4},
    {5, "Mercator", 20},
    {6, "Polar Stereographic", 31},
    {7, "Polyconic", 10},
    {10, "Stereographic", 35},
    {11, "Lambert Azimuthal Equal Area", 36},
    {12, "Azimuthal Equidistant", 12},
    {13, "Gnomonic", 13},
    {14, "Orthographic", 14},
    {16, "Sinusiodal (Sanson-Flamsteed)", 16},
    {17, "Equirectangular", 17},
    {18, "Miller Cylindrical", 18},
    {19, "Van der Grinten", 19},
    {21, "Robinson", 21},
    {25, "Mollweide", 25},
    {27, "Hammer", 27},
    {28, "Wagner IV", 28},
    {29, "Wagner VII", 29},
};

const ProjectionInfo* FindProjection(int code) {
  for (const auto& p : kProjections)
    if (p.code == code) return &p;
  return nullptr;
}

const char* const kSpheroidNames[31] = {
    "Clarke 1866", "Clarke 1880", "Bessel 1841",     "New International", "International",
    "WGS 72",      "Everest",     "WGS 66",          "GRS 80",            "Airy",
    "Modified Everest", "Modified Airy", "WGS 84",   "Southeast Asia",    "Australian National",
    "Krassovsky",  "Hough",       "Mercury",         "",                  "",
    "",            "",            "",                "",                  "",
    "",            "",            "Helmert 1906",    "",                  "South American 1969",
    "WGS 60"};

bool KnownSpheroid(int code) { return code >= 0 && code <= 30; }

constexpr int kRobinson = 21;

// GCTP's Robinson puts the poles at plus and minus pi/2 of its sphere's
// radius; its inverse reads past its table for a point beyond them. The
// caller holds GctpMutex.
bool WithinRobinsonPoles(double northing) {
  double parameters[15] = {}, major = 0.0, minor = 0.0, radius = 0.0;
  sphdz(0, parameters, &major, &minor, &radius);  // the radius is the same for every spheroid
  return std::fabs(northing) <= M_PI / 2.0 * radius;
}

}  // namespace

CCartographic::CCartographic() : CNavigation(NAVIGATION_CARTOGRAPHIC) {}

bool CCartographic::IsKnownProjection(int code) { return FindProjection(code) != nullptr; }

std::string CCartographic::GetProjectionName(int code) {
  const ProjectionInfo* p = FindProjection(code);
  return p ? p->name : "Unknown";
}

int CCartographic::GetENVIType(int code) {
  const ProjectionInfo* p = FindProjection(code);
  return p ? p->enviType : -1;
}

std::string CCartographic::GetSpheroidName(int code) { return KnownSpheroid(code) ? kSpheroidNames[code] : ""; }

double CCartographic::PackedDMS(double degrees) {
  const double d = std::trunc(degrees);
  const double m = (degrees - d) * 60.0;
  const double wholeMinutes = std::trunc(m);
  return d * 1000000.0 + wholeMinutes * 1000.0 + (m - wholeMinutes) * 60.0;
}

bool CCartographic::SpheroidAxes(int code, double* major, double* minor, double* radius) {
  if (!KnownSpheroid(code)) return false;
  double parameters[15] = {};
  double a = 0.0, b = 0.0, r = 0.0;
  {
    std::lock_guard<std::mutex> lock(GctpMutex());
    sphdz(code, parameters, &a, &b, &r);
  }
  if (major) *major = a;
  if (minor) *minor = b;
  if (radius) *radius = r;
  return true;
}

void CCartographic::CopySettings(const CCartographic& other) {
  projection = other.projection;
  standardParallel1 = other.standardParallel1;
  standardParallel2 = other.standardParallel2;
  centralMeridian = other.centralMeridian;
  latitudeOfOrigin = other.latitudeOfOrigin;
  falseEasting = other.falseEasting;
  falseNorthing = other.falseNorthing;
  spheroid = other.spheroid;
  width = other.width;
  height = other.height;
  pixelSize = other.pixelSize;
  for (int i = 0; i < 5; ++i) spare[i] = other.spare[i];
  referenceColumn = other.referenceColumn;
  referenceLine = other.referenceLine;
}

CNavigation* CCartographic::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CopyBaseFields(*other);
  if (const auto* source = dynamic_cast<const CCartographic*>(other)) CopySettings(*source);
  return this;
}

int CCartographic::Reset() {
  CNavigation::Reset();
  CopySettings(CCartographic());
  return 0;
}

void CCartographic::Serialize(CArchive& ar) {
  CNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{2} << projection << standardParallel1 << standardParallel2 << centralMeridian
       << latitudeOfOrigin << falseEasting << falseNorthing << spheroid << width << height << pixelSize;
    for (double v : spare) ar << v;
    ar << referenceColumn << referenceLine;
    return;
  }
  std::int32_t version = 0;
  ar >> version;
  if (version < 1) throw CArchiveException(CArchiveException::badSchema, "projection record version out of range");
  ar >> projection >> standardParallel1 >> standardParallel2 >> centralMeridian >> latitudeOfOrigin >>
      falseEasting >> falseNorthing >> spheroid >> width >> height >> pixelSize;
  for (double& v : spare) ar >> v;
  if (version >= 2) {
    ar >> referenceColumn >> referenceLine;
  } else {
    m_originX = m_originY = 0;
    referenceColumn = width / 2;
    referenceLine = height / 2;
  }
}

void CCartographic::BuildParameters(double parameters[15]) const {
  for (int i = 0; i < 15; ++i) parameters[i] = 0.0;
  parameters[2] = PackedDMS(standardParallel1);
  parameters[3] = PackedDMS(standardParallel2);
  parameters[4] = PackedDMS(-centralMeridian);
  parameters[5] = PackedDMS(latitudeOfOrigin);
  parameters[6] = falseEasting * 1000.0;
  parameters[7] = falseNorthing * 1000.0;
}

CCartographic::TransformFunction CCartographic::Transform(bool forward) const {
  // GCTP leaves the table entry null for a code it does not know and its
  // initialisers read the spheroid table without a bound below 0, so only
  // the listed projections and spheroids reach it.
  if (!IsKnownProjection(projection) || !KnownSpheroid(spheroid)) return nullptr;
  double parameters[15];
  BuildParameters(parameters);
  return GctpTransform(projection, parameters, spheroid, forward);
}

CCartographic::TransformFunction CCartographic::GctpTransform(int projection, double parameters[15], int spheroid,
                                                             bool forward) {
  if (projection < 0 || projection > kGctpMaxProjection) return nullptr;
  for (int i = 0; i < 15; ++i)
    if (!std::isfinite(parameters[i])) return nullptr;
  GctpTransformSlot forwardTable[kGctpMaxProjection + 1] = {};
  GctpTransformSlot inverseTable[kGctpMaxProjection + 1] = {};
  char noFile[1] = "";
  long forwardFlag = 0, inverseFlag = 0;
  for_init(projection, 0, parameters, spheroid, noFile, noFile, &forwardFlag, forwardTable);
  inv_init(projection, 0, parameters, spheroid, noFile, noFile, &inverseFlag, inverseTable);
  // A refused initialisation (Albers with equal parallels on both sides of
  // the equator, for one) leaves constants that give NaN coordinates.
  if (forwardFlag != 0 || inverseFlag != 0) return nullptr;
  GctpTransformSlot slot = forward ? forwardTable[projection] : inverseTable[projection];
  return reinterpret_cast<TransformFunction>(reinterpret_cast<void (*)()>(slot));
}

bool CCartographic::MetresPerPixel(double* metres) const {
  const double m = pixelSize * 1000.0;
  if (m == 0.0 || !std::isfinite(m)) return false;
  *metres = m;
  return true;
}

bool CCartographic::LatLonToProjection(double latitude, double longitude, double* x, double* y, int raw) const {
  // Robinson's transforms index their table by latitude without a bound.
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0) return false;
  double px = 0.0, py = 0.0;
  {
    std::lock_guard<std::mutex> lock(GctpMutex());
    TransformFunction transform = Transform(true);
    if (!transform) return false;
    if (transform(longitude / kDegreesPerRadian, latitude / kDegreesPerRadian, &px, &py) != 0) return false;
  }
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  if (!raw) {
    px -= falseEasting * 1000.0;
    py -= falseNorthing * 1000.0;
  }
  if (x) *x = px;
  if (y) *y = py;
  return true;
}

bool CCartographic::LatLonToImage(double latitude, double longitude, double* column, double* line) const {
  double metres = 0.0, x = 0.0, y = 0.0;
  if (!MetresPerPixel(&metres) || !LatLonToProjection(latitude, longitude, &x, &y, 1)) return false;
  if (column) *column = x / metres;
  if (line) *line = -(y / metres);
  return true;
}

bool CCartographic::ImageToLatLon(int column, int line, double* latitude, double* longitude) const {
  double metres = 0.0;
  if (!MetresPerPixel(&metres)) return false;
  const double x = column * metres;
  const double y = -static_cast<double>(line) * metres;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  double lon = 0.0, lat = 0.0;
  {
    std::lock_guard<std::mutex> lock(GctpMutex());
    if (projection == kRobinson && !WithinRobinsonPoles(y - falseNorthing * 1000.0)) return false;
    TransformFunction transform = Transform(false);
    if (!transform) return false;
    if (transform(x, y, &lon, &lat) != 0) return false;
  }
  if (!std::isfinite(lon) || !std::isfinite(lat)) return false;
  lat *= kDegreesPerRadian;
  lon *= kDegreesPerRadian;
  if (lon > 180.0) lon -= 360.0;
  if (lon < -180.0) lon += 360.0;
  if (latitude) *latitude = lat;
  if (longitude) *longitude = lon;
  return true;
}

bool CCartographic::DisplayToImage(int x, int y, int out[2]) const {
  int image[2] = {0, 0};
  if (!CNavigation::DisplayToImage(x, y, image)) return false;
  int column = 0, line = 0;
  if (!NavigationMath::ToInt(static_cast<double>(image[0]) - referenceColumn, &column) ||
      !NavigationMath::ToInt(static_cast<double>(image[1]) - referenceLine, &line))
    return false;
  out[0] = column;
  out[1] = line;
  return true;
}

bool CCartographic::ImageToDisplay(double column, double line, double* x, double* y) const {
  return CNavigation::ImageToDisplay(column + referenceColumn, line + referenceLine, x, y);
}

bool CCartographic::ImageToDisplay(int column, int line, int out[2]) const {
  int c = 0, l = 0;
  if (!out || !NavigationMath::ToInt(static_cast<double>(column) + referenceColumn, &c) ||
      !NavigationMath::ToInt(static_cast<double>(line) + referenceLine, &l))
    return false;
  return CNavigation::ImageToDisplay(c, l, out);
}

std::string CCartographic::ProjectionDefinition() const {
  double a = 0.0, b = 0.0, r = 0.0;
  SpheroidAxes(spheroid, &a, &b, &r);
  const int type = GetENVIType(projection);
  const std::string spheroidName = GetSpheroidName(spheroid);
  const std::string name = GetProjectionName(projection);
  const double meridian = 0.0 - centralMeridian;  // never "-0.00000000"
  const double east = falseEasting * 1000.0, north = falseNorthing * 1000.0;
  std::string text;
  switch (projection) {
    case 4:
      text = FormatText("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", type, a, b, latitudeOfOrigin,
                    meridian, east, north, standardParallel1, standardParallel2, spheroidName.c_str(), name.c_str());
      break;
    case 5:
    case 6:
    case 7:
      text = FormatText("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", type, a, b, latitudeOfOrigin, meridian, east,
                    north, spheroidName.c_str(), name.c_str());
      break;
    case 11:
      text = FormatText("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", type, r, latitudeOfOrigin, meridian, east,
                    north, standardParallel1, standardParallel2, spheroidName.c_str(), name.c_str());
      break;
    case 12:
    case 13:
    case 14:
    case 19:
      text = FormatText("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %s", type, r, latitudeOfOrigin, meridian, east, north,
                    name.c_str());
      break;
    case 27:
    case 28:
    case 29:
      text = FormatText("%d, %.8f, %.8f, %.8f, %.8f, %s", type, r, meridian, east, north, name.c_str());
      break;
    default: return std::string();
  }
  return text + ", units=Meters";
}

std::string CCartographic::GetENVIHeader() const {
  const double metres = pixelSize * 1000.0;
  const std::string mapInfo =
      FormatText("%s, %d, %d, %.8f, %.8f, %.8f, %.8f, %s, units=Meters", GetProjectionName(projection).c_str(), width / 2,
             height / 2, 0.0, 0.0, metres, metres, GetSpheroidName(spheroid).c_str());
  return "map info = { " + mapInfo + " }\r\n" + "projection info = { " + ProjectionDefinition() + " }\r\n" +
         "pixel size = { " + FormatText("%.8f, %.8f, units=Meters", metres, metres) + " }\r\n";
}

std::string CCartographic::GetENVIProjectionDefinition() const {
  return "; Projection definition for ENVI map projections file (map_proj.txt)\r\n" + ProjectionDefinition() +
         "\r\n";
}
