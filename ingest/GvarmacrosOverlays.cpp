// Overlays of the macro processor's products: drawing the overlay set
// through the record's navigation, and latitude/longitude legends on frames.
#include <cstdio>

#include "imaging/PLDIBSection.h"
#include "ingest/Gvarmacros.h"
#include "ingest/LatLonLegends.h"
#include "platform/gdi/OutlinedText.h"

// Draws the overlay set and puts latitude and longitude legends along the edges of a frame.
// Positions come from the record's navigation: GetLatLon turns a pixel into degrees, and
// DrawLatLonLegends walks the four edges with it, labelling where CLegendCrossings reports a
// crossing. DrawOverlays and GetLatLon fall back to the current record when given none, while the
// legends need theirs passed in. LegendText shows whole degrees with a hemisphere letter, so a
// meridian of -75.2 reads 075°W.
std::string LegendText(double value, bool meridian) {
  char text[32];
  if (meridian)
    std::snprintf(text, sizeof text, value >= 0 ? "%03.0f\u00B0E" : "%03.0f\u00B0W", value >= 0 ? value : -value);
  else
    std::snprintf(text, sizeof text, value >= 0 ? "%02.0f\u00B0N" : "%02.0f\u00B0S", value >= 0 ? value : -value);
  return text;
}

bool CGvarmacros::DrawOverlays(HDC dc, PLBmp* bitmap, FILESNODE* record) {
  COverlays& overlays = m_ownsScanner ? m_currentMacro.overlays : m_overlays;
  if (!overlays.m_enabled) return false;
  if (!record) record = m_currentRecord;
  if (!record) return false;
  // The window is written into the record itself, so it stays set after the call.
  if (m_ownsScanner) {
    record->navigation.firstColumn = m_currentMacro.firstPixel;
    record->navigation.firstLine = m_currentMacro.firstLine;
    record->navigation.lastColumn = m_currentMacro.lastPixel;
    record->navigation.lastLine = m_currentMacro.lastLine;
  }
  // A device context takes precedence; the bitmap matters only without one, and then it must be a
  // PLDIBSection.
  if (dc) return overlays.DrawOnDC(dc, &record->navigation);
  auto* section = dynamic_cast<PLDIBSection*>(bitmap);
  return section && overlays.DrawOnBitmap(section->GetHandle(), &record->navigation);
}

bool CGvarmacros::GetLatLon(int x, int y, float* latitude, float* longitude, FILESNODE* record) {
  if (!record) record = m_currentRecord;
  if (!record) return false;
  double la = 0.0, lo = 0.0;
  // The coordinates are narrowed to 16 bits, so callers must keep them within that range. On
  // failure the outputs are untouched.
  if (!record->navigation.DisplayToLatLon(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), &la, &lo))
    return false;
  if (latitude) *latitude = static_cast<float>(la);
  if (longitude) *longitude = static_cast<float>(lo);
  return true;
}

void CGvarmacros::DrawLatLonLegends(HDC dc, PLBmp* bitmap, int spacing, FILESNODE* record) {
  if (!dc || !bitmap || !record || spacing == 0) return;
  LOGFONT lf;
  // Eight points in pixels, rounded: at 96 dpi, -(7680 + 360) / 720 gives -11. The negative sign
  // asks for character height, not cell height.
  lf.lfHeight = -(80 * GetDeviceCaps(dc, LOGPIXELSY) + 360) / 720;
  lf.lfFaceName = "MS Sans Serif";
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  const UINT oldAlign = GetTextAlign(dc);
  const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
  CLegendCrossings crossings(spacing);

  struct Pass {
    bool meridian;
    int fixed;  // the row or column of the edge
    UINT align;
    bool far;   // bottom or right edge
  };
  const Pass passes[] = {{true, 0, TA_CENTER | TA_TOP, false},
                         {true, height - 1, TA_CENTER | TA_BOTTOM, true},
                         {false, 0, TA_BASELINE | TA_LEFT, false},
                         {false, width - 1, TA_BASELINE | TA_RIGHT, true}};
  for (const Pass& pass : passes) {
    SetTextAlign(dc, pass.align);
    crossings.StartPass();
    // Keeps 22 pixels free at both ends: a width of 640 runs from 22 to 617. An edge under 45
    // pixels gets no legend.
    const int end = (pass.meridian ? width : height) - 23;
    for (int i = 22; i <= end; ++i) {
      float latitude = 0, longitude = 0;
      const int x = pass.meridian ? i : pass.fixed, y = pass.meridian ? pass.fixed : i;
      if (!GetLatLon(x, y, &latitude, &longitude, record)) continue;
      if (!crossings.Next(pass.meridian ? longitude : latitude)) continue;
      // The text is the previous value, so it is drawn at i - 1 to match.
      const std::string text = LegendText(crossings.PreviousValue(), pass.meridian);
      if (pass.meridian)
        DrawOutlinedText(dc, i - 1, pass.far ? height : 0, RGB(255, 255, 255), text, RGB(0, 0, 0));
      else
        DrawOutlinedText(dc, pass.far ? width - 1 : 1, i - 1, RGB(255, 255, 255), text, RGB(0, 0, 0));
    }
  }
  SetTextAlign(dc, oldAlign);
  // GDI objects must be selected out before they are deleted.
  SelectObject(dc, oldFont);
  DeleteObject(font);
}
