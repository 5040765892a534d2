#pragma once
// The pass map of a polar-orbiter image track: the track and its swath, a
// latitude and longitude grid and up to six overlay files, drawn on a map
// around the pass into an enhanced metafile.
#include <string>

#include "platform/gdi/Gdi.h"
#include "satdata/Navigation.h"
#include "satdata/Pdusnav.h"

struct TOrbitTrack;

struct TPassMapOverlay {
  bool enabled = false;
  std::string name;  // base name of the ".dwf" file in the overlay folder
  COLORREF colour = 0x0000FF;
};

struct TPassMapSettings {
  enum Projection { orthographic = 0, stereographic = 1, sphericalMercator = 2, ellipsoidalMercator = 3, fullDisk = 19 };
  int projection = orthographic;
  double gridSpacing = 10.0;  // degrees; 0 draws no grid
  COLORREF gridColour = 0x808080;
  std::string overlayFolder;
  TPassMapOverlay overlays[6];
  // Kilometres per map pixel; for the full disk, disk pixels per map pixel.
  double scale = 5.0;
  COLORREF trackColour = 0x00FFFF;
  COLORREF swathColour = 0xFFFF00;
};

// The map around a pass as a navigation: earth to map pixels through the
// chosen projection; a point outside the map's window of latitude and
// longitude is not on the map.
class CPassMapNavigation : public CNavigation {
 public:
  // Radius of the spheres and major axis of the ellipsoid, km, and the
  // ellipsoidal Mercator's squared eccentricity.
  static constexpr double kRadiusKm = 6378.134765625;
  static constexpr double kEccentricity2 = 0.006694317809860517;
  static constexpr int kMaxSide = 20000;

  // The window around a centre (degrees, east positive); false for an
  // unknown projection, a scale that is not positive or a map too large.
  bool Setup(double centreLatitude, double centreLongitude, const TPassMapSettings& settings);

  // Projection coordinates: metres, or for the full disk its pixel (x) and
  // line (y, growing southward, so negated here to grow northward like
  // the others). False for a point the projection cannot map.
  bool Project(double latitude, double longitude, double* x, double* y) const;
  bool InWindow(double latitude, double longitude) const;

  int GetRawWidth() const override { return m_width; }
  int GetRawHeight() const override { return m_height; }
  bool LatLonToImage(double latitude, double longitude, double* column, double* line) const override;
  using CNavigation::LatLonToImage;

  double LatitudeLow() const { return m_latitudeLow; }
  double LatitudeHigh() const { return m_latitudeHigh; }
  // Wrapped into 0 to 360.
  double LongitudeWest() const { return m_longitudeWest; }
  double LongitudeEast() const { return m_longitudeEast; }
  double Left() const { return m_left; }
  double Top() const { return m_top; }

 private:
  void Parameters(double parameters[15]) const;

  int m_projection = 0;
  double m_centreLatitude = 0.0, m_centreLongitude = 0.0, m_halfWidth = 60.0;
  double m_latitudeLow = 0.0, m_latitudeHigh = 0.0, m_longitudeWest = 0.0, m_longitudeEast = 0.0;
  double m_unit = 1.0;  // projection units per map pixel
  double m_left = 0.0, m_top = 0.0;
  int m_width = 0, m_height = 0;
  CPdusnav m_disk;
};

// Records the pass map of a track into an enhanced metafile; false when
// the map cannot be set up or the file cannot be written.
bool DrawPassMap(const std::string& fileName, const TOrbitTrack& track, const TPassMapSettings& settings);
