#pragma once
// Navigation of an image on the fixed grid of the GOES Advanced Baseline
// Imager: image columns and lines are east-west and north-south scan angles
// in nanoradians, a display pixel is a grid cell, and earth coordinates come
// from the geostationary projection of the GOES-R product definition.
#include <cstdint>

#include "satdata/Navigation.h"

class CGOESABINavigation : public CNavigation {
 public:
  CGOESABINavigation();
  CGOESABINavigation(const CGOESABINavigation&) = default;
  CGOESABINavigation& operator=(const CGOESABINavigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  CGOESABINavigation& operator=(const CNavigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  ~CGOESABINavigation() override = default;

  void Serialize(CArchive& ar) override;
  // Another class's navigation gives only its base fields.
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  bool Initialise(const IReceivedImage* source, void* extra) override;
  // Both angle steps non-zero.
  bool IsValid() const override { return columnStep != 0 && lineStep != 0; }
  int GetWidth() const override;
  int GetHeight() const override;
  int GetRawWidth() const override;
  int GetRawHeight() const override;
  bool GetColumnRange(int* first, int* last) const override;
  bool GetLineRange(int* first, int* last) const override;
  bool IsColumnInImage(int column) const override { return firstColumn <= column && column <= lastColumn; }
  bool IsLineInImage(int line) const override { return firstLine <= line && line <= lastLine; }
  bool GetScaleRelativeTo(const CNavigation* other, double* columnRatio, double* lineRatio) const override;
  bool MapPixelFrom(int column, int line, const CNavigation* other, int out[2]) const override;
  bool DisplayToImage(int x, int y, int out[2]) const override;
  bool ImageToDisplay(double column, double line, double* x, double* y) const override;
  bool ImageToDisplay(int column, int line, int out[2]) const override;
  bool PixelToIndex(int column, int line, int* index) const override;
  bool IndexToPixel(int index, int out[2]) const override;
  // Scan angles in nanoradians to latitude and longitude and back; false for
  // a line of sight that misses the earth, a point hidden from the
  // satellite, or a projection without usable axes.
  bool ImageToLatLon(int column, int line, double* latitude, double* longitude) const override;
  bool LatLonToImage(double latitude, double longitude, double* column, double* line) const override;
  using CNavigation::LatLonToImage;

  std::int32_t version = 1;
  double perspectivePointHeight = 0.0;  // above the ellipsoid, in the unit of the axes
  double semiMajorAxis = 0.0;
  double semiMinorAxis = 0.0;
  double inverseFlattening = 0.0;
  double spareValue = 0.0;
  double longitudeOfProjectionOrigin = 0.0;  // degrees east
  std::int32_t spareInteger = 0;
  std::int32_t firstColumn = 0;  // scan angles of the grid's ends, nanoradians
  std::int32_t lastColumn = 0;
  std::int32_t firstLine = 0;
  std::int32_t lastLine = 0;
  std::int32_t columnStep = 0;  // nanoradians per grid column
  std::int32_t columnOrigin = 0;  // scan angle of grid column 0
  std::int32_t lineStep = 0;  // negative when lines run south
  std::int32_t lineOrigin = 0;

 private:
  void CopyFields(const CGOESABINavigation& other);
  // Grid cells per row of the received data; false when a step is 0.
  bool CellsPerRow(std::int64_t* cells) const;
  bool HasProjection() const;
};
