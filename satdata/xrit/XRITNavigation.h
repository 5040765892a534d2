#pragma once
// Navigation of an LRIT or HRIT image from the file's image structure and
// image navigation records: the GEOS, POLAR or MERCATOR projection scaled
// by CFAC, LFAC and offset by COFF, LOFF. The subclasses adapt it to the
// dissemination of particular satellites.
#include <cstdint>
#include <string>

#include "satdata/Navigation.h"
#include "satdata/xrit/XRITRecords.h"

class CXRITFile;

class CXRITNavigation : public CNavigation {
 public:
  enum Projection : std::int32_t { projectionNone = 0, projectionGEOS = 1, projectionPolar = 2, projectionMercator = 3 };
  static constexpr double kScale = 1.0 / 65536.0;  // 2^-16

  CXRITNavigation() : CXRITNavigation(NAVIGATION_XRIT) {}
  CXRITNavigation& operator=(const CNavigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }

  void Serialize(CArchive& ar) override;
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  // source is the received XRIT file.
  bool Initialise(const IReceivedImage* source, void* extra) override;
  bool IsValid() const override { return projectionKind != projectionNone; }
  int GetRawWidth() const override { return imageStructure.columns; }
  int GetRawHeight() const override { return imageStructure.lines; }
  bool GetColumnRange(int* first, int* last) const override;
  bool GetLineRange(int* first, int* last) const override;
  bool IsColumnReversed() const override { return imageNavigation.columnScalingFactor < 0; }
  bool IsLineReversed() const override { return imageNavigation.lineScalingFactor < 0; }
  bool IsColumnInImage(int column) const override;
  bool IsLineInImage(int line) const override;
  bool GetScaleRelativeTo(const CNavigation* other, double* columnRatio, double* lineRatio) const override;
  bool MapPixelFrom(int column, int line, const CNavigation* other, int out[2]) const override;
  bool DisplayToImage(int x, int y, int out[2]) const override;
  bool ImageToDisplay(double column, double line, double* x, double* y) const override;
  bool ImageToDisplay(int column, int line, int out[2]) const override;
  bool PixelToIndex(int column, int line, int* index) const override;
  bool IndexToPixel(int index, int out[2]) const override;
  // False for a projection kind of 0, a scaling factor of 0, or a point off
  // the earth.
  bool ImageToLatLon(int column, int line, double* latitude, double* longitude) const override;
  bool LatLonToImage(double latitude, double longitude, double* column, double* line) const override;
  using CNavigation::LatLonToImage;
  std::string GetENVIHeader() const override;

  // The projection kind, longitude and pole named by a projection name such
  // as "GEOS(140.7)" or "POLAR(S,-45.0)"; kind 0 for any other name.
  static void ParseProjectionName(const std::string& name, std::int32_t* kind, double* longitude, std::int32_t* pole);

  std::int32_t version = 5;
  xrit::TXRITImageStructureHeader imageStructure;
  xrit::TXRITImageNavigationHeader imageNavigation;
  std::int32_t projectionKind = projectionNone;
  double projectionLongitude = 0.0;
  std::int32_t pole = 0;  // 0 north, 1 south
  double polarRadius = 6356.7523;
  double equatorialRadius = 6378.137;
  double satelliteDistance = 42164.0;

 protected:
  explicit CXRITNavigation(int type);
  // Image lines of this navigation's segment lie this many lines below the
  // lines of the whole image (subtracted from image lines, added to lines
  // given).
  virtual int SegmentLineShift() const { return 0; }
  // The HRV column shift for a line; 0 elsewhere.
  virtual int ColumnShiftAt(int line) const { return 0; }
  void CopyXRITFields(const CXRITNavigation& other);
  // The other navigation when it is of this class, else null.
  const CXRITNavigation* SameType(const CNavigation* other) const;

 private:
  // Display pixel to image column and line before the segment shift.
  bool DisplayToWholeImage(int x, int y, int out[2]) const;
  double DisplayColumnOf(double column) const;
  double DisplayLineOf(double line) const;
};
