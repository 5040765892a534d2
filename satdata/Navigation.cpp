/*
 * Creates navigations by type code, saves and restores their shared fields, and converts between
 * earth, image and display coordinates. The conversions here do only the display part: they divide
 * by the scale, multiply by the axis factors and shift by the origin, and leave the earth part to
 * the virtual LatLonToImage and ImageToLatLon of a family. LatLonToDisplay and DisplayToLatLon
 * chain the two parts and add the display offset. Division by a damaged scale or factor is kept
 * out by HasDisplayMapping, and the range check in NavigationMath::ToInt guards the conversions to
 * int.
 */
#include "satdata/Navigation.h"

#include <climits>
#include <cmath>
#include <exception>
#include <new>

#include "satdata/Cartographic.h"
#include "satdata/GOESABINavigation.h"
#include "satdata/GVARNavigation.h"
#include "satdata/SGP4Navigation.h"
#include "satdata/NavigationMath.h"
#include "satdata/xrit/XRITSubNavigations.h"

std::unique_ptr<CNavigation> CNavigation::Create(int type) {
  switch (type) {
    case NAVIGATION_NONE: return std::make_unique<CNavigation>();
    case NAVIGATION_CARTOGRAPHIC: return std::make_unique<CCartographic>();
    case NAVIGATION_GVAR: return std::make_unique<CGVARNavigation>();
    case NAVIGATION_SGP4: return std::make_unique<CSGP4Navigation>();
    case NAVIGATION_GOES_ABI: return std::make_unique<CGOESABINavigation>();
    case NAVIGATION_XRIT: return std::make_unique<CXRITNavigation>();
    case NAVIGATION_MSG_XRIT: return std::make_unique<CMSGXRITNavigation>();
    case NAVIGATION_GOES_LRIT: return std::make_unique<CGOESLRITNavigation>();
    case NAVIGATION_JMA_XRIT: return std::make_unique<CJMAXRITNavigation>();
    case NAVIGATION_COMS_XRIT: return std::make_unique<CCOMSXRITNavigation>();
    case NAVIGATION_ELECTRO_XRIT: return std::make_unique<CElectroXRITNavigation>();
    default: return nullptr;  // unknown, or a family not built into this program
  }
}

std::unique_ptr<CNavigation> CNavigation::CreateSameType(const CNavigation* other) {
  return other ? Create(other->GetType()) : nullptr;
}

// The type code is consumed here, before Serialize, because the class must be known before its
// record can be read. An exception during reading ends in null, and the half-filled object is
// freed with the unique_ptr. After an unknown code the archive stays just behind that code.
std::unique_ptr<CNavigation> CNavigation::Load(CArchive& ar) {
  if (!ar.IsLoading()) return nullptr;
  try {
    std::int32_t type = 0;
    ar >> type;
    std::unique_ptr<CNavigation> navigation = Create(type);
    if (navigation) navigation->Serialize(ar);
    return navigation;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void CNavigation::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // The order must match the reads below: type, version, the five original fields, then those
    // added by versions 2 and 3. Load takes the type, so the loading branch starts at the version.
    ar << m_type << std::int32_t{3} << m_originX << m_originY << m_scale << m_displayOffsetX << m_displayOffsetY
       << m_imageOffsetX << m_imageOffsetY << m_columnFactor << m_lineFactor;
    return;
  }
  std::int32_t version = 0;
  ar >> version;
  if (version < 1) throw CArchiveException(CArchiveException::badSchema, "navigation schema out of range");
  ar >> m_originX >> m_originY >> m_scale >> m_displayOffsetX >> m_displayOffsetY;
  // An older record lacks these fields, so they get neutral values first; otherwise an object
  // loaded a second time would keep the old ones. A version 1 record ends up with offsets of 0 and
  // factors of 1.
  m_imageOffsetX = m_imageOffsetY = 0;
  if (version >= 2) ar >> m_imageOffsetX >> m_imageOffsetY;
  m_columnFactor = m_lineFactor = 1.0;
  if (version >= 3) ar >> m_columnFactor >> m_lineFactor;
}

// The type is left out on purpose: the target keeps its class, and its type code must go on
// matching that class. A new base field has to be added here, in Reset and in Serialize.
void CNavigation::CopyBaseFields(const CNavigation& other) {
  m_originX = other.m_originX;
  m_originY = other.m_originY;
  m_scale = other.m_scale;
  m_displayOffsetX = other.m_displayOffsetX;
  m_displayOffsetY = other.m_displayOffsetY;
  m_imageOffsetX = other.m_imageOffsetX;
  m_imageOffsetY = other.m_imageOffsetY;
  m_columnFactor = other.m_columnFactor;
  m_lineFactor = other.m_lineFactor;
}

CNavigation* CNavigation::CopyFrom(const CNavigation* other) {
  if (other && other != this) CopyBaseFields(*other);
  return this;
}

int CNavigation::Reset() {
  m_originX = m_originY = 0;
  m_scale = 1.0;
  m_displayOffsetX = m_displayOffsetY = 0;
  m_imageOffsetX = m_imageOffsetY = 0;
  m_columnFactor = m_lineFactor = 1.0;
  return 0;
}

bool CNavigation::Initialise(const IReceivedImage* source, void* /*extra*/) {
  // The qualified call resets the base fields only, even when the object belongs to a derived
  // class with its own Reset.
  CNavigation::Reset();
  return source != nullptr;
}

bool CNavigation::HasDisplayMapping() const {
  for (double v : {m_scale, m_columnFactor, m_lineFactor})
    if (v == 0.0 || !std::isfinite(v)) return false;
  return true;
}

int CNavigation::GetWidth() const {
  if (!HasDisplayMapping()) return 0;
  int width = 0;
  // Adding 0.5 and truncating rounds a positive size to the nearest pixel: 1000 raw columns at
  // scale 3 and factor 1 give 333.83, so 333. A size beyond the range of int becomes 0, which
  // leaves no point inside the display.
  return NavigationMath::ToInt(std::trunc(GetRawWidth() / m_scale * m_columnFactor + 0.5), &width) ? width : 0;
}

int CNavigation::GetHeight() const {
  if (!HasDisplayMapping()) return 0;
  int height = 0;
  return NavigationMath::ToInt(std::trunc(GetRawHeight() / m_scale * m_lineFactor + 0.5), &height) ? height : 0;
}

bool CNavigation::ImageToDisplay(double column, double line, double* x, double* y) const {
  if (!HasDisplayMapping()) return false;
  const double dx = column / m_scale * m_columnFactor;
  const double dy = line / m_scale * m_lineFactor;
  // The bounds are tested before the origin is taken off, so they refer to the whole scaled image
  // and not to the part scrolled into view.
  const bool inside = dx >= 0.0 && dx < GetWidth() && dy >= 0.0 && dy < GetHeight();
  if (x) *x = dx - m_originX;
  if (y) *y = dy - m_originY;
  return inside;
}

bool CNavigation::ImageToDisplay(int column, int line, int out[2]) const {
  if (!out || !HasDisplayMapping()) return false;
  double dx = static_cast<double>(column) / m_scale * m_columnFactor;
  double dy = static_cast<double>(line) / m_scale * m_lineFactor;
  // Rounding up pairs with the rounding down in DisplayToImage. At scale 0.4 and factor 1, column
  // 1 gives 2.5 and so pixel 3, the first pixel that maps back to column 1 (3 * 0.4 = 1.2). A
  // reversed axis swaps both roundings.
  dx = IsColumnReversed() ? std::floor(dx) : std::ceil(dx);
  dy = IsLineReversed() ? std::floor(dy) : std::ceil(dy);
  int x = 0, y = 0;
  if (!NavigationMath::ToInt(dx - m_originX, &x) || !NavigationMath::ToInt(dy - m_originY, &y)) return false;
  out[0] = x;
  out[1] = y;
  return dx >= 0.0 && dx < GetWidth() && dy >= 0.0 && dy < GetHeight();
}

bool CNavigation::DisplayToImage(int x, int y, int out[2]) const {
  if (!out || !HasDisplayMapping()) return false;
  // Undoes ImageToDisplay in the opposite order, origin first. The sum is formed in double, so a
  // large origin cannot overflow an int. No bounds are tested: a pixel outside the image still
  // yields a column and line.
  double column = (static_cast<double>(x) + m_originX) / m_columnFactor * m_scale;
  double line = (static_cast<double>(y) + m_originY) / m_lineFactor * m_scale;
  column = IsColumnReversed() ? std::ceil(column) : std::floor(column);
  line = IsLineReversed() ? std::ceil(line) : std::floor(line);
  int c = 0, l = 0;
  if (!NavigationMath::ToInt(column, &c) || !NavigationMath::ToInt(line, &l)) return false;
  out[0] = c;
  out[1] = l;
  return true;
}

bool CNavigation::LatLonToImage(double latitude, double longitude, int out[2]) const {
  double column = 0.0, line = 0.0;
  if (!LatLonToImage(latitude, longitude, &column, &line)) return false;
  int c = 0, l = 0;
  // Floor and not a cast, so that -0.2 becomes -1 and does not slip into column 0.
  if (!NavigationMath::ToInt(std::floor(column), &c) || !NavigationMath::ToInt(std::floor(line), &l)) return false;
  if (out) {
    out[0] = c;
    out[1] = l;
  }
  return true;
}

bool CNavigation::LatLonToDisplay(double latitude, double longitude, double* x, double* y) const {
  double column = 0.0, line = 0.0;
  if (!LatLonToImage(latitude, longitude, &column, &line)) return false;
  // ImageToDisplay has already subtracted the origin; only the display offset remains. For a point
  // off the display the outputs may hold values without the offset applied, so use them only on
  // success.
  if (!ImageToDisplay(column, line, x, y)) return false;
  if (x) *x -= m_displayOffsetX;
  if (y) *y -= m_displayOffsetY;
  return true;
}

bool CNavigation::DisplayToLatLon(int x, int y, double* latitude, double* longitude) const {
  int shiftedX = 0, shiftedY = 0;
  // Adds back the offset that LatLonToDisplay subtracts, in double so that the sum cannot overflow
  // before its range is checked.
  if (!NavigationMath::ToInt(static_cast<double>(x) + m_displayOffsetX, &shiftedX) ||
      !NavigationMath::ToInt(static_cast<double>(y) + m_displayOffsetY, &shiftedY))
    return false;
  int image[2] = {0, 0};
  if (!DisplayToImage(shiftedX, shiftedY, image)) return false;
  return ImageToLatLon(image[0], image[1], latitude, longitude);
}
