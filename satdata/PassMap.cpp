/*
 * Lays out a map around the middle of a satellite pass and records it, with grid, overlays, track
 * and swath edges, into an enhanced metafile. DrawPassMap finds the centre from the track and
 * calls Setup, which fixes the window, projects a grid of its points and sizes the map to fit
 * them. From then on LatLonToImage turns earth positions into map pixels for both the overlays and
 * the track lines. Longitudes are east positive inside the map, while the track mapping delivers
 * them west positive, so they change sign on the way in.
 */
#include "satdata/PassMap.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/gdi/Metafile.h"
#include "satdata/Cartographic.h"
#include "satdata/Gctp.h"
#include "satdata/PredSGP4.h"
#include "satdata/overlays/Overlays.h"

namespace {

constexpr double kPassMapRadiansPerDegree = 0.017453292519943295;
constexpr int kGctpMercator = 5, kGctpStereographic = 10, kGctpOrthographic = 14;

// std::fmod keeps the sign of its argument, so a negative result needs a full turn added: -30
// becomes 330, and 390 becomes 30.
double Wrap360(double longitude) {
  double w = std::fmod(longitude, 360.0);
  return w < 0.0 ? w + 360.0 : w;
}

int GctpCode(int projection) {
  switch (projection) {
    case TPassMapSettings::orthographic: return kGctpOrthographic;
    case TPassMapSettings::stereographic: return kGctpStereographic;
    case TPassMapSettings::sphericalMercator:
    case TPassMapSettings::ellipsoidalMercator: return kGctpMercator;
    // The full disk has no GCTP code and lands here too, so callers must deal with it before they
    // treat -1 as an unknown projection.
    default: return -1;
  }
}

}  // namespace

void CPassMapNavigation::Parameters(double parameters[15]) const {
  std::fill(parameters, parameters + 15, 0.0);
  parameters[0] = kRadiusKm * 1000.0;
  // Both Mercators share one GCTP code and differ only in this entry: left at 0, the projection
  // works on a sphere.
  if (m_projection == TPassMapSettings::ellipsoidalMercator) parameters[1] = kEccentricity2;
  // The centre is kept as 0 to 360 and is brought to -180 to 180 before packing as degrees,
  // minutes and seconds: 350 goes in as -10.
  parameters[4] = CCartographic::PackedDMS(std::remainder(m_centreLongitude, 360.0));
  if (GctpCode(m_projection) != kGctpMercator) parameters[5] = CCartographic::PackedDMS(m_centreLatitude);
}

bool CPassMapNavigation::Project(double latitude, double longitude, double* x, double* y) const {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0) return false;
  double px = 0.0, py = 0.0;
  if (m_projection == TPassMapSettings::fullDisk) {
    // Rejects the far half of the globe before the disk geometry is asked. The remainder measures
    // the short way round, so 350 and 10 are 20 degrees apart.
    if (std::fabs(std::remainder(longitude - m_centreLongitude, 360.0)) > 90.0) return false;
    double line = 0.0, pixel = 0.0;
    if (!m_disk.LatLonToLinePixel(latitude, longitude, &line, &pixel)) return false;
    px = pixel;
    py = -line;
  } else {
    const int code = GctpCode(m_projection);
    if (code < 0) return false;
    double parameters[15];
    Parameters(parameters);
    // The lock is held from setting up the transform until it has been used, so that no other
    // holder of the mutex can set up a different projection in between.
    std::lock_guard<std::mutex> lock(GctpMutex());
    auto transform = CCartographic::GctpTransform(code, parameters, -1, true);
    if (!transform) return false;
    if (transform(std::remainder(longitude, 360.0) * kPassMapRadiansPerDegree, latitude * kPassMapRadiansPerDegree,
                  &px, &py) != 0)
      return false;
  }
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  if (x) *x = px;
  if (y) *y = py;
  return true;
}

bool CPassMapNavigation::InWindow(double latitude, double longitude) const {
  return latitude >= m_latitudeLow && latitude <= m_latitudeHigh &&
         std::fabs(std::remainder(longitude - m_centreLongitude, 360.0)) <= m_halfWidth;
}

bool CPassMapNavigation::Setup(double centreLatitude, double centreLongitude, const TPassMapSettings& settings) {
  // Cleared first, so that a failed Setup leaves a map on which LatLonToImage rejects every point.
  m_width = m_height = 0;
  // The scale test is written as a negated comparison so that a NaN fails it as well.
  if (!std::isfinite(centreLatitude) || !std::isfinite(centreLongitude) || !(settings.scale > 0.0) ||
      !std::isfinite(settings.scale))
    return false;
  if (settings.projection != TPassMapSettings::fullDisk && GctpCode(settings.projection) < 0) return false;
  m_projection = settings.projection;
  m_centreLatitude = std::clamp(centreLatitude, -90.0, 90.0);
  m_centreLongitude = Wrap360(centreLongitude);
  // Near a pole the meridians crowd together, so the window widens to 180 degrees of longitude. A
  // centre at latitude 50 gives 20 to 80 and 60 degrees either side; a centre at 75 gives 30 to 89
  // and 90 degrees either side.
  const bool polar = std::fabs(m_centreLatitude) >= 70.0;
  const double halfHeight = polar ? 45.0 : 30.0;
  m_halfWidth = polar ? 90.0 : 60.0;
  // The window stops a degree short of the poles, which a Mercator map would place at infinity.
  m_latitudeLow = std::max(-89.0, m_centreLatitude - halfHeight);
  m_latitudeHigh = std::min(89.0, m_centreLatitude + halfHeight);
  m_longitudeWest = Wrap360(m_centreLongitude - m_halfWidth);
  m_longitudeEast = Wrap360(m_centreLongitude + m_halfWidth);
  m_disk = CPdusnav(std::remainder(m_centreLongitude, 360.0));
  // Map units per pixel: a scale of 5 km becomes 5000 m for the GCTP projections, while the full
  // disk is already measured in its own pixels. Projection, centre and disk must be set before the
  // loop below, because Project reads them.
  m_unit = m_projection == TPassMapSettings::fullDisk ? settings.scale : settings.scale * 1000.0;

  // The map spans what the window projects to.
  double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
  // Samples the window in steps of one degree. The small tolerance keeps rounding from dropping
  // the last row or column.
  for (double latitude = m_latitudeLow; latitude <= m_latitudeHigh + 1e-9; latitude += 1.0)
    for (double offset = -m_halfWidth; offset <= m_halfWidth + 1e-9; offset += 1.0) {
      double x = 0.0, y = 0.0;
      // Points the projection cannot show, such as those on the hidden side, do not count towards
      // the extent.
      if (!Project(latitude, m_centreLongitude + offset, &x, &y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      bottom = std::min(bottom, y);
      top = std::max(top, y);
    }
  // If nothing could be projected, left is still above right and the setup fails here.
  if (!(right >= left) || !(top >= bottom)) return false;
  // The extra pixel keeps the far edge on the map: a span of 1000 km at 5 km per pixel gives 201
  // columns, and its right edge falls on column 200. The sizes stay in double until they have
  // passed the limit, which also makes the casts below valid.
  const double width = std::ceil((right - left) / m_unit) + 1.0, height = std::ceil((top - bottom) / m_unit) + 1.0;
  if (!(width <= kMaxSide) || !(height <= kMaxSide)) return false;
  m_left = left;
  m_top = top;
  m_width = static_cast<int>(width);
  m_height = static_cast<int>(height);
  return true;
}

bool CPassMapNavigation::LatLonToImage(double latitude, double longitude, double* column, double* line) const {
  if (m_width <= 0 || !InWindow(latitude, longitude)) return false;
  double x = 0.0, y = 0.0;
  if (!Project(latitude, longitude, &x, &y)) return false;
  // Lines count downward from the top while y grows northward, hence the swapped subtraction.
  const double c = (x - m_left) / m_unit, l = (m_top - y) / m_unit;
  if (!(c >= 0.0 && c < m_width && l >= 0.0 && l < m_height)) return false;
  if (column) *column = c;
  if (line) *line = l;
  return true;
}

bool DrawPassMap(const std::string& fileName, const TOrbitTrack& track, const TPassMapSettings& settings) {
  const int lines = std::clamp<int>(track.lines, 0, kMaxTrackLines);
  const int half = track.pixels / 2;
  if (lines < 2 || half <= 0) return false;
  float centreLatitude = 0, centreLongitude = 0;
  if (!CPredSGP4::PixelToLatLon(half, lines / 2, track, &centreLatitude, &centreLongitude)) return false;
  CPassMapNavigation map;
  // PixelToLatLon returns longitudes west positive, the map wants them east positive; the same
  // change of sign is made for the track points below.
  if (!map.Setup(centreLatitude, -centreLongitude, settings)) return false;

  COverlays outlines;
  outlines.ResetToDefaults(false);
  outlines.m_grids = settings.gridSpacing > 0.0;
  outlines.m_gridFrequency = settings.gridSpacing;
  outlines.m_gridColour = settings.gridColour;
  outlines.m_gridStyle = outlines.m_gridWidth = 0;
  outlines.m_minorGrids = false;
  outlines.m_overlayFolder = settings.overlayFolder;
  for (const TPassMapOverlay& overlay : settings.overlays)
    if (!overlay.name.empty()) outlines.AddOverlay(overlay.enabled, overlay.name, overlay.colour, 0, 0);

  HDC dc = CreateEnhMetaFile(nullptr, fileName.c_str(), nullptr, "Brenlow(UK)\0");
  if (!dc) return false;
  // Grid and overlays go first so that the track and the swath edges are drawn over them.
  outlines.Draw(dc, &map);

  // The track under the satellite, then both edges of the swath.
  const std::pair<int, COLORREF> rows[] = {
      {half, settings.trackColour}, {0, settings.swathColour}, {track.pixels - 1, settings.swathColour}};
  for (const auto& [pixel, colour] : rows) {
    std::vector<std::pair<double, double>> points;
    for (int line = 0; line < lines; ++line) {
      float latitude = 0, longitude = 0;
      // Lines without a position, for example where the view passes the horizon, are left out of
      // the list.
      if (CPredSGP4::PixelToLatLon(pixel, line, track, &latitude, &longitude))
        points.emplace_back(latitude, -static_cast<double>(longitude));
    }
    HPEN pen = CreatePen(PS_SOLID, 0, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    // What PlotPolyline draws is gathered into a path and stroked in one go with the selected pen,
    // whose width of 0 means one pixel.
    BeginPath(dc);
    COverlays::PlotPolyline(dc, map, points);
    EndPath(dc);
    StrokePath(dc);
    // The pen must be deselected before it is deleted, since GDI does not allow deleting a pen
    // still in use by a device context.
    SelectObject(dc, old);
    DeleteObject(pen);
  }

  const int w = map.GetRawWidth(), h = map.GetRawHeight();
  // No frame was given to CreateEnhMetaFile, so GDI derives the picture's bounds from what is
  // drawn. A dot in each corner stretches them to the full map.
  for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) SetPixel(dc, x, y, RGB(255, 0, 0));
  HENHMETAFILE recorded = CloseEnhMetaFile(dc);
  if (!recorded) return false;
  // Frees only the handle; the metafile on disk stays.
  DeleteEnhMetaFile(recorded);
  return true;
}
