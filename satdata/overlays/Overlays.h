#pragma once
// A persistent overlay set: the overlays, the folder their files lie in and
// a major and a minor latitude/longitude grid, drawn through a navigation
// onto any device context (a bitmap, a window, a metafile recording).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "satdata/Navigation.h"
#include "satdata/overlays/Overlay.h"
#include "station/Settings.h"

class COverlays : public CSettings {
 public:
  COverlays() { ResetToDefaults(false); }
  COverlays(const COverlays& other) : CSettings() {
    ResetToDefaults(false);
    CopyFrom(&other);
  }
  COverlays& operator=(const CSettings& other) {
    if (&other != this) CopyFrom(&other);
    return *this;
  }
  COverlays& operator=(const COverlays& other) {
    if (&other != this) CopyFrom(&other);
    return *this;
  }

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  // The registry tree below the key path: the grid values, and under
  // "Overlays" the count, the folder and one subkey per overlay.
  bool ReadFromRegistry(HKEY root, const std::string& keyPath, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
  // Version 3; older versions are read.
  void Serialize(CArchive& ar) override;

  // Appends the two world overlays (after trying the shared defaults key
  // when asked); true when both were appended.
  virtual bool SetDefaults(bool fromSharedDefaults);
  // Draws grids and overlay files; false only for a null context or navigation.
  virtual bool Draw(HDC dc, CNavigation* navigation, int reserved1 = 0, int reserved2 = 0);

  void ResetToDefaults(bool resetBase);
  // The new entry; null when it cannot be added.
  COverlay* AddOverlay(bool enabled, const std::string& name, COLORREF colour, int style, int width);
  bool DrawOnDC(HDC dc, CNavigation* navigation, int reserved1 = 0, int reserved2 = 0);
  // Draws into the DIB section `bitmap` (a PLDIBSection's handle) through a
  // memory context; 8-bit sections are drawn through 32 bits and mapped back.
  bool DrawOnBitmap(HBITMAP bitmap, CNavigation* navigation, int reserved = 0);

  // One polyline of (latitude, longitude) points plotted through a
  // navigation into the context's current path as overlay files are: a
  // point the navigation cannot map ends a piece.
  static void PlotPolyline(HDC dc, const CNavigation& navigation, const std::vector<std::pair<double, double>>& points);

  // "Map overlays" beside the program's folder: $HOME/Brenlow/Map overlays.
  static std::string DefaultOverlayFolder();
  // The overlay's file: name + ".dwf" in the folder, matched without regard
  // to case when the exact name is not there. False when the folder is unusable.
  bool GetOverlayPath(const COverlay& overlay, std::string* path) const;

  bool m_enabled = true;
  std::vector<std::unique_ptr<COverlay>> m_overlays;
  std::string m_overlayFolder;
  bool m_grids = true;
  bool m_minorGrids = false;
  double m_gridFrequency = 10.0;
  COLORREF m_gridColour = RGB(255, 255, 0);
  double m_gridIncrement = 0.1;
  int m_gridStyle = COverlay::solid;
  int m_gridWidth = COverlay::thin;
  double m_minorGridFrequency = 2.5;
  COLORREF m_minorGridColour = RGB(127, 127, 0);
  double m_minorGridIncrement = 0.1;
  int m_minorGridStyle = COverlay::dash;
  int m_minorGridWidth = COverlay::thin;

  // Far beyond any station's list: a longer one in the registry (damaged or
  // swollen) is read up to here, the rest dropped with a log line.
  static constexpr std::size_t kMaxOverlays = 1000;

  static constexpr const char* kCoastlines = "World 2km coastlines";
  static constexpr const char* kPoliticalBoundaries = "World 2km political boundaries";
  static constexpr const char* kSharedDefaultsKey = "Software\\Brenlow\\Common\\Default overlays";
  static constexpr const char* kStationDefaultsKey = "Software\\Brenlow\\GVAR\\Default overlays";

 private:
  // False when v lies on the major grid (start + k x frequency, up to -start).
  bool IsOffMajorGrid(double v, double start) const;
};
