#pragma once
// Full-disk geostationary view for the pass map: latitude and longitude to
// a line and pixel of a disk centred on 1250 in both axes, one pixel per
// 2 pi / 50000 radians, with the GVAR view geometry and visibility rule.
class CPdusnav {
 public:
  static constexpr double kCentre = 1250.0;

  explicit CPdusnav(double subSatelliteLongitude = 0.0) : m_longitude(subSatelliteLongitude) {}
  double SubSatelliteLongitude() const { return m_longitude; }

  // False for a point on the hidden side of the earth. Pixels grow
  // eastward, lines southward.
  bool LatLonToLinePixel(double latitude, double longitude, double* line, double* pixel) const;
  // False for a view that misses the earth.
  bool LinePixelToLatLon(double line, double pixel, double* latitude, double* longitude) const;

 private:
  double m_longitude;
};
