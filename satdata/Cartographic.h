#pragma once
// Navigation of an image resampled onto a map projection: image pixels are a
// regular grid in projection metres around a reference pixel; the projection
// itself is GCTP's. Image columns and lines are counted from the reference
// pixel; display pixels from the grid's first pixel.
#include <cstdint>
#include <string>

#include "satdata/Navigation.h"

class CCartographic : public CNavigation {
 public:
  CCartographic();
  CCartographic(const CCartographic&) = default;
  CCartographic& operator=(const CCartographic& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  CCartographic& operator=(const CNavigation& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  ~CCartographic() override = default;

  void Serialize(CArchive& ar) override;
  // Another class's navigation gives only its base fields.
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  int GetRawWidth() const override { return width; }
  int GetRawHeight() const override { return height; }
  bool DisplayToImage(int x, int y, int out[2]) const override;
  bool ImageToDisplay(double column, double line, double* x, double* y) const override;
  bool ImageToDisplay(int column, int line, int out[2]) const override;
  bool ImageToLatLon(int column, int line, double* latitude, double* longitude) const override;
  bool LatLonToImage(double latitude, double longitude, double* column, double* line) const override;
  using CNavigation::LatLonToImage;
  std::string GetENVIHeader() const override;
  std::string GetENVIProjectionDefinition() const override;
  // Projection metres of a point; with raw false the false easting and
  // northing are taken off. False for a projection or spheroid GCTP cannot
  // set up, or a point it cannot project; the outputs are then untouched.
  virtual bool LatLonToProjection(double latitude, double longitude, double* x, double* y, int raw) const;

  // GCTP codes this navigation sets up; every other code maps nothing.
  static bool IsKnownProjection(int code);
  static std::string GetProjectionName(int code);
  // ENVI's code of a projection; -1 for one ENVI is not told of.
  static int GetENVIType(int code);
  // Name of a GCTP spheroid; empty for a code without one.
  static std::string GetSpheroidName(int code);
  // Degrees as GCTP's packed degrees, minutes and seconds (DDDMMMSSS.SS).
  static double PackedDMS(double degrees);
  // GCTP's semi-major axis, semi-minor axis and sphere radius of a spheroid
  // code 0 to 30, in metres; false for another code.
  static bool SpheroidAxes(int spheroid, double* major, double* minor, double* radius);

  // GCTP's forward or inverse transform of a projection code set up from a
  // parameter array and spheroid code (a negative code takes the axes from
  // parameters 0 and 1); null when GCTP refuses. The caller holds
  // GctpMutex() from here to the last transform.
  using TransformFunction = long (*)(double, double, double*, double*);
  static TransformFunction GctpTransform(int projection, double parameters[15], int spheroid, bool forward);

  // The projection settings (stored and copied).
  std::int32_t projection = 5;  // GCTP code, Mercator
  double standardParallel1 = 0.0;
  double standardParallel2 = 0.0;
  double centralMeridian = 0.0;  // degrees, positive westward
  double latitudeOfOrigin = 0.0;
  double falseEasting = 0.0;  // kilometres
  double falseNorthing = 0.0;
  std::int32_t spheroid = 5;  // GCTP code, WGS 72
  std::int32_t width = 512;
  std::int32_t height = 512;
  double pixelSize = 10.0;  // kilometres per pixel, both axes
  double spare[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  std::int32_t referenceColumn = 256;
  std::int32_t referenceLine = 256;

 private:
  void CopySettings(const CCartographic& other);
  // The GCTP parameter array of the settings.
  void BuildParameters(double parameters[15]) const;
  // Initialises GCTP for the settings (caller holds GctpMutex) and hands back
  // the projection's forward or inverse transform; null when GCTP refuses.
  TransformFunction Transform(bool forward) const;
  // Metres per pixel; false when the pixel size cannot scale a grid.
  bool MetresPerPixel(double* metres) const;
  std::string ProjectionDefinition() const;
};
