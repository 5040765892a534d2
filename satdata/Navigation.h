#pragma once
// Base of every navigation family. A navigation maps between display
// coordinates (the pixels as shown and stored in image planes), image
// coordinates (columns and lines as received) and earth coordinates
// (geodetic latitude and longitude in degrees, north and east positive).
// The base holds the display mapping all families share; a plain
// CNavigation navigates nothing. Held by value or, through the factory,
// on the heap.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/archive/Archive.h"
#include "satdata/ReceivedImage.h"

// Navigation type codes as stored in image documents; any other code is
// unknown.
enum NavigationTypeCode : int {
  NAVIGATION_NONE = 0,           // CNavigation
  NAVIGATION_XRIT = 1,           // CXRITNavigation
  NAVIGATION_MSG_XRIT = 2,       // CMSGXRITNavigation
  NAVIGATION_CARTOGRAPHIC = 3,   // CCartographic (map projection)
  NAVIGATION_GOES_LRIT = 4,      // CGOESLRITNavigation
  NAVIGATION_JMA_XRIT = 5,       // CJMAXRITNavigation
  NAVIGATION_GVAR = 6,           // CGVARNavigation
  NAVIGATION_SGP4 = 7,           // CSGP4Navigation (polar orbiter)
  NAVIGATION_COMS_XRIT = 8,      // CCOMSXRITNavigation
  NAVIGATION_ELECTRO_XRIT = 9,   // CElectroXRITNavigation
  NAVIGATION_GOES_ABI = 10,      // CGOESABINavigation
};

class CNavigation {
 public:
  CNavigation() = default;
  // Copies through the virtual CopyFrom, so a derived object copies its own
  // fields; the target keeps its type.
  CNavigation& operator=(const CNavigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  virtual ~CNavigation() = default;

  // Factory by type code; null for a code whose family is unknown or not built.
  static std::unique_ptr<CNavigation> Create(int type);
  // An empty navigation of the same class; null for null.
  static std::unique_ptr<CNavigation> CreateSameType(const CNavigation* other);
  // Reads type code and record from a loading archive; null when the archive
  // is storing, the code is unknown or the record is damaged.
  static std::unique_ptr<CNavigation> Load(CArchive& ar);

  int GetType() const { return m_type; }

  // Storing writes the type code first; loading starts after it.
  virtual void Serialize(CArchive& ar);
  // Copies every base field except the type; returns this.
  virtual CNavigation* CopyFrom(const CNavigation* other);
  virtual int Reset();
  virtual bool Initialise(const IReceivedImage* source, void* extra);
  virtual bool IsValid() const { return true; }
  virtual int GetWidth() const;
  virtual int GetHeight() const;
  virtual int GetRawWidth() const { return 0; }
  virtual int GetRawHeight() const { return 0; }
  virtual bool GetColumnRange(int* first, int* last) const { return false; }
  virtual bool GetLineRange(int* first, int* last) const { return false; }
  virtual bool IsColumnReversed() const { return false; }
  virtual bool IsLineReversed() const { return false; }
  virtual bool IsColumnInImage(int column) const { return false; }
  virtual bool IsLineInImage(int line) const { return false; }
  virtual bool GetScaleRelativeTo(const CNavigation* other, double* columnRatio, double* lineRatio) const {
    return false;
  }
  virtual bool MapPixelFrom(int column, int line, const CNavigation* other, int out[2]) const { return false; }
  // Display pixel to image column and line; false without an output or a
  // usable scale.
  virtual bool DisplayToImage(int x, int y, int out[2]) const;
  // Image to display; true when the point lies on the display. The outputs
  // are written whatever the result.
  virtual bool ImageToDisplay(double column, double line, double* x, double* y) const;
  virtual bool ImageToDisplay(int column, int line, int out[2]) const;
  virtual bool PixelToIndex(int column, int line, int* index) const { return false; }
  virtual bool IndexToPixel(int index, int out[2]) const { return false; }
  virtual bool ImageToLatLon(int column, int line, double* latitude, double* longitude) const { return false; }
  virtual bool LatLonToImage(double latitude, double longitude, double* column, double* line) const {
    return false;
  }
  // The double form, then both rounded down.
  virtual bool LatLonToImage(double latitude, double longitude, int out[2]) const;
  virtual std::string GetENVIHeader() const { return std::string(); }
  virtual std::string GetENVIProjectionDefinition() const { return std::string(); }

  // Earth to display (less the display offset) and back; false for a point
  // the navigation cannot map or that falls outside the display.
  bool LatLonToDisplay(double latitude, double longitude, double* x, double* y) const;
  bool DisplayToLatLon(int x, int y, double* latitude, double* longitude) const;

  // The display mapping, set by the owner of a displayed image.
  int GetOriginX() const { return m_originX; }
  int GetOriginY() const { return m_originY; }
  void SetOrigin(int x, int y) { m_originX = x; m_originY = y; }
  // Image pixels per display pixel before the axis factors; must not be 0.
  double GetScale() const { return m_scale; }
  void SetScale(double scale) { m_scale = scale; }
  int GetDisplayOffsetX() const { return m_displayOffsetX; }
  int GetDisplayOffsetY() const { return m_displayOffsetY; }
  void SetDisplayOffset(int x, int y) { m_displayOffsetX = x; m_displayOffsetY = y; }
  int GetImageOffsetX() const { return m_imageOffsetX; }
  int GetImageOffsetY() const { return m_imageOffsetY; }
  void SetImageOffset(int x, int y) { m_imageOffsetX = x; m_imageOffsetY = y; }
  double GetColumnFactor() const { return m_columnFactor; }
  double GetLineFactor() const { return m_lineFactor; }
  void SetFactors(double columnFactor, double lineFactor) { m_columnFactor = columnFactor; m_lineFactor = lineFactor; }

 protected:
  explicit CNavigation(int type) : m_type(type) {}
  // Only a family copies itself: a plain navigation constructed from a
  // derived one would take the derived type code and store a record of that
  // type without its fields.
  CNavigation(const CNavigation&) = default;
  // False when the scale or an axis factor is zero or not finite (a damaged
  // record): such a navigation maps no display pixel.
  bool HasDisplayMapping() const;
  // The base fields of other (not the type).
  void CopyBaseFields(const CNavigation& other);

  std::int32_t m_originX = 0;
  std::int32_t m_originY = 0;
  double m_scale = 1.0;
  std::int32_t m_displayOffsetX = 0;
  std::int32_t m_displayOffsetY = 0;
  std::int32_t m_imageOffsetX = 0;
  std::int32_t m_imageOffsetY = 0;
  double m_columnFactor = 1.0;
  double m_lineFactor = 1.0;

 private:
  std::int32_t m_type = NAVIGATION_NONE;
};
