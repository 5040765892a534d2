// Drawing an overlay set through a navigation onto a device context.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "satdata/overlays/OverlayVectorFile.h"
#include "satdata/overlays/Overlays.h"

namespace {

// Widths beyond these are damaged settings, not thicker lines.
constexpr int kMaxWidthStep = 40;

HPEN MakePen(int style, int width, COLORREF colour) {
  const int pixels = std::clamp(width, 0, kMaxWidthStep) * 5;
  static const DWORD dash[] = {20, 25};
  static const DWORD dot[] = {4, 20};
  if (style == COverlay::dash || style == COverlay::dot) {
    LOGBRUSH brush;
    brush.lbStyle = BS_SOLID;
    brush.lbColor = colour;
    return ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, DWORD(pixels), &brush, 2, style == COverlay::dash ? dash : dot);
  }
  return CreatePen(PS_SOLID, pixels, colour);
}

// The pen for one set of lines, selected for its lifetime.
class SelectedPen {
 public:
  SelectedPen(HDC dc, int style, int width, COLORREF colour) : m_dc(dc), m_pen(MakePen(style, width, colour)) {
    if (m_pen) m_old = SelectObject(dc, m_pen);
  }
  ~SelectedPen() {
    if (m_old) SelectObject(m_dc, m_old);
    if (m_pen) DeleteObject(m_pen);
  }
  SelectedPen(const SelectedPen&) = delete;
  SelectedPen& operator=(const SelectedPen&) = delete;

 private:
  HDC m_dc;
  HPEN m_pen;
  HGDIOBJ m_old = nullptr;
};

// Joins points that the navigation maps; a point it cannot map ends the
// piece. With `skipping`, only every second interval is drawn (dashed and
// dotted major grids), and `dots` draws each new point as a small ellipse.
class Plotter {
 public:
  Plotter(HDC dc, const CNavigation& navigation) : m_dc(dc), m_navigation(navigation) {}

  void Style(bool skipping, bool dots, int dotSize) {
    m_skipping = skipping;
    m_dots = dots;
    m_dotSize = dotSize;
  }
  void NewPiece() { m_joined = false; }

  void Point(double latitude, double longitude) {
    double x = 0, y = 0;
    if (!m_navigation.LatLonToDisplay(latitude, longitude, &x, &y)) {
      m_joined = false;
      return;
    }
    const int ix = int(x), iy = int(y);
    if (!m_joined) {
      MoveToEx(m_dc, ix, iy, nullptr);
      m_joined = true;
    } else if (!m_skipping && !m_dots && ix == m_lastIx && iy == m_lastIy) {
      // A solid line to the pixel it stands on draws nothing: a fine step
      // on a small display gives several points a pixel.
      return;
    } else if (x != m_lastX || y != m_lastY) {
      if (m_dots)
        Ellipse(m_dc, ix, iy, ix + m_dotSize + 1, iy + m_dotSize + 1);
      else
        LineTo(m_dc, ix, iy);
      if (m_skipping) m_joined = false;
    } else {
      if (m_skipping) m_joined = false;
      return;
    }
    m_lastX = x;
    m_lastY = y;
    m_lastIx = ix;
    m_lastIy = iy;
  }

 private:
  HDC m_dc;
  const CNavigation& m_navigation;
  bool m_joined = false;
  double m_lastX = DBL_MAX, m_lastY = DBL_MAX;
  int m_lastIx = 0, m_lastIy = 0;
  bool m_skipping = false, m_dots = false;
  int m_dotSize = 0;
};

// A step that ends a loop: settings a dialog or damaged record left at 0,
// negative or not a number would never end one.
double Step(double step) { return std::isfinite(step) && step > 0 ? step : 0.1; }

// One meridian (latitude runs) or parallel (longitude runs) as a stroked path.
void PlotLine(HDC dc, Plotter& plot, bool meridian, double fixed, double increment) {
  BeginPath(dc);
  plot.NewPiece();
  if (meridian) {
    for (double latitude = -90.0; latitude <= 90.0; latitude += increment) plot.Point(latitude, fixed);
  } else {
    for (double longitude = -180.0; longitude <= 180.0; longitude += increment) plot.Point(fixed, longitude);
  }
  EndPath(dc);
  StrokePath(dc);
}

}  // namespace

bool COverlays::IsOffMajorGrid(double v, double start) const {
  if (!(m_gridFrequency > 0)) return true;
  for (double g = start; g <= -start; g += m_gridFrequency)
    if (g == v) return false;
  return true;
}

bool COverlays::Draw(HDC dc, CNavigation* navigation, int, int) {
  if (!dc || !navigation) return false;
  const int offsetX = navigation->GetDisplayOffsetX(), offsetY = navigation->GetDisplayOffsetY();
  navigation->SetDisplayOffset(0, 0);
  const int w = navigation->GetWidth(), h = navigation->GetHeight();

  HRGN clip = CreateRectRgn(0, 0, w, h);
  SelectClipRgn(dc, clip);
  if (clip) DeleteObject(clip);
  const int oldMapMode = SetMapMode(dc, MM_TEXT);
  const int oldBkMode = SetBkMode(dc, TRANSPARENT);

  // Two dots at opposite corners make a recording span the whole display.
  {
    SelectedPen pen(dc, COverlay::solid, 0, RGB(0, 0, 0));
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 0, 0);
    MoveToEx(dc, w - 1, h - 1, nullptr);
    LineTo(dc, w - 1, h - 1);
  }

  Plotter plot(dc, *navigation);
  if (m_minorGrids && m_minorGridFrequency > 0) {
    SelectedPen pen(dc, m_minorGridStyle, m_minorGridWidth, m_minorGridColour);
    const double frequency = Step(m_minorGridFrequency), increment = Step(m_minorGridIncrement);
    for (double longitude = -180.0; longitude <= 180.0; longitude += frequency)
      if (IsOffMajorGrid(longitude, -180.0)) PlotLine(dc, plot, true, longitude, increment);
    for (double latitude = -90.0; latitude <= 90.0; latitude += frequency)
      if (IsOffMajorGrid(latitude, -90.0)) PlotLine(dc, plot, false, latitude, increment);
  }

  if (m_grids && m_gridFrequency > 0) {
    SelectedPen pen(dc, m_gridStyle, m_gridWidth, m_gridColour);
    const double frequency = Step(m_gridFrequency);
    const double increment = m_gridStyle == COverlay::dot ? Step(m_gridIncrement) / 2 : Step(m_gridIncrement);
    plot.Style(m_gridStyle != COverlay::solid, m_gridStyle == COverlay::dot,
               std::clamp(m_gridWidth, 0, kMaxWidthStep) * 5);
    for (double longitude = -180.0; longitude <= 180.0; longitude += frequency)
      PlotLine(dc, plot, true, longitude, increment);
    for (double latitude = -90.0; latitude <= 90.0; latitude += frequency)
      PlotLine(dc, plot, false, latitude, increment);
    plot.Style(false, false, 0);
  }

  for (const auto& overlay : m_overlays) {
    if (!overlay->m_enabled) continue;
    std::string path;
    if (!GetOverlayPath(*overlay, &path)) continue;
    SelectedPen pen(dc, overlay->m_style, overlay->m_width, overlay->m_colour);
    BeginPath(dc);
    COverlayVectorFile::Read(path, [&](const std::vector<DWF_POINT>& points) {
      plot.NewPiece();
      for (const DWF_POINT& p : points) plot.Point(p.latitude, p.longitude);
    });
    EndPath(dc);
    StrokePath(dc);
  }

  SetBkMode(dc, oldBkMode);
  SetMapMode(dc, oldMapMode);
  SelectClipRgn(dc, nullptr);
  navigation->SetDisplayOffset(offsetX, offsetY);
  return true;
}

void COverlays::PlotPolyline(HDC dc, const CNavigation& navigation,
                             const std::vector<std::pair<double, double>>& points) {
  Plotter plot(dc, navigation);
  for (const auto& [latitude, longitude] : points) plot.Point(latitude, longitude);
}

bool COverlays::DrawOnDC(HDC dc, CNavigation* navigation, int reserved1, int reserved2) {
  if (!dc || !navigation) return false;
  return Draw(dc, navigation, reserved1, reserved2);
}

bool COverlays::DrawOnBitmap(HBITMAP bitmap, CNavigation* navigation, int reserved) {
  if (!bitmap || !navigation) return false;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return false;
  HGDIOBJ old = SelectObject(dc, bitmap);
  bool ok = false;
  if (old) {
    ok = Draw(dc, navigation, reserved, 0);
    SelectObject(dc, old);
  }
  DeleteDC(dc);
  return ok;
}
