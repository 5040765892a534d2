#pragma once
// Navigation of a GOES imager frame carried by the GVAR stream: absolute
// imager columns and lines to latitude and longitude through the geometry
// of a geostationary view, and to display pixels through the base display
// mapping. Copyable by value; the scanner fills the public fields from each
// frame's documentation block.
#include <cstdint>

#include "satdata/Navigation.h"

class CGVARNavigation : public CNavigation {
 public:
  // One imager line spans this many times the view angle of one column.
  static constexpr double kLineFactor = 1.748;

  CGVARNavigation();
  CGVARNavigation(const CGVARNavigation&) = default;
  CGVARNavigation& operator=(const CGVARNavigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  CGVARNavigation& operator=(const CNavigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  ~CGVARNavigation() override = default;

  void Serialize(CArchive& ar) override;
  // Another class's navigation gives only its base fields.
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  int GetRawWidth() const override;
  int GetRawHeight() const override;
  bool GetColumnRange(int* first, int* last) const override;
  bool GetLineRange(int* first, int* last) const override;
  bool IsColumnInImage(int column) const override;
  bool IsLineInImage(int line) const override;
  bool DisplayToImage(int x, int y, int out[2]) const override;
  bool ImageToDisplay(double column, double line, double* x, double* y) const override;
  bool ImageToDisplay(int column, int line, int out[2]) const override;
  bool ImageToLatLon(int column, int line, double* latitude, double* longitude) const override;
  bool LatLonToImage(double latitude, double longitude, double* column, double* line) const override;
  using CNavigation::LatLonToImage;

  // The geostationary view: direction 1 maps latitude and longitude
  // relative to the sub-satellite point (degrees) to view angles x (east-west)
  // and y (north-south, positive north) in angle units of 2 pi / 50000 rad;
  // direction 0 maps back. False, with both outputs 0, for a hidden point or a
  // view that misses the earth; false and nothing written for another direction.
  static bool GeostationaryTransform(int direction, double in1, double in2, double* out1, double* out2);

  // The frame as given by the documentation block. Every mapping answers
  // false while valid is 0.
  std::int32_t valid = 0;
  std::int32_t firstLine = 0;
  std::int32_t lastLine = 0;
  std::int32_t firstColumn = 0;
  std::int32_t lastColumn = 0;
  // Imager line and column at which the view angles are zero.
  std::int32_t referenceLine = 0;
  std::int32_t referenceColumn = 0;
  double subSatelliteLatitude = 0.0;
  double subSatelliteLongitude = 0.0;  // degrees east
  // Two 16-bit documentation-block values kept with the navigation.
  std::int32_t documentationValue1 = 0;
  std::int32_t documentationValue2 = 0;
  std::int32_t satelliteNumber = 0;
  // Imager channel of the displayed plane; above 1, DisplayToImage scales by 4.
  std::int32_t imageFormat = 0;

 private:
  void CopyGVARFields(const CGVARNavigation& other);
};
