/*
 * Places earth positions on a disk image and back, working with longitudes relative to the
 * sub-satellite point and leaving the view geometry to GeostationaryTransform.
 */
#include "satdata/Pdusnav.h"

#include <cmath>

#include "satdata/GVARNavigation.h"

bool CPdusnav::LatLonToLinePixel(double latitude, double longitude, double* line, double* pixel) const {
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return false;
  // Wrapped to the short way round: longitude 179 seen from -179 is -2, not 358.
  const double relative = std::remainder(longitude - m_longitude, 360.0);
  double x = 0.0, y = 0.0;
  if (!CGVARNavigation::GeostationaryTransform(1, latitude, relative, &x, &y)) return false;
  if (line) *line = kCentre - y;
  if (pixel) *pixel = kCentre - x;
  return true;
}

bool CPdusnav::LinePixelToLatLon(double line, double pixel, double* latitude, double* longitude) const {
  if (!std::isfinite(line) || !std::isfinite(pixel)) return false;
  double lat = 0.0, lon = 0.0;
  if (!CGVARNavigation::GeostationaryTransform(0, kCentre - pixel, kCentre - line, &lat, &lon)) return false;
  if (latitude) *latitude = lat;
  if (longitude) *longitude = std::remainder(lon + m_longitude, 360.0);
  return true;
}
