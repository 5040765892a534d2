#pragma once
// One map overlay: an overlay vector file chosen by its base name, drawn in
// its own colour, line style and width when enabled.
#include <string>

#include "platform/gdi/Gdi.h"
#include "station/Settings.h"

class COverlay : public CSettings {
 public:
  enum Style { solid = 0, dash = 1, dot = 2 };
  enum Width { thin = 0, medium = 1, thick = 2 };

  COverlay() { Reset(); }
  COverlay(const COverlay& other) : CSettings() { CopyFrom(&other); }
  COverlay& operator=(const CSettings& other) {
    if (&other != this) CopyFrom(&other);
    return *this;
  }
  COverlay& operator=(const COverlay& other) {
    if (&other != this) CopyFrom(&other);
    return *this;
  }

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) override;
  void Serialize(CArchive& ar) override;

  bool m_enabled = true;
  std::string m_name;  // without folder and without ".dwf"
  COLORREF m_colour = RGB(255, 0, 0);
  int m_style = solid;
  int m_width = thin;  // the pen is m_width x 5 pixels wide

 private:
  void SetDefaults();
};
