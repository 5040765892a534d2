/*
 * Holds the settings of one overlay and moves them between objects, the registry and archives.
 * Each route runs the base class part first and then adds the five fields here. SetDefaults is the
 * common starting point: Reset, a registry read that asks for it and an archive load go through it
 * before stored values are laid on top.
 */
#include "satdata/overlays/Overlay.h"

#include "station/RegistryHelpers.h"

CSettings* COverlay::CopyFrom(const CSettings* other) {
  CSettings::CopyFrom(other);
  // Settings of another class supply the base part alone and leave these fields untouched.
  if (const auto* o = dynamic_cast<const COverlay*>(other)) {
    m_enabled = o->m_enabled;
    m_name = o->m_name;
    m_colour = o->m_colour;
    m_style = o->m_style;
    m_width = o->m_width;
  }
  return this;
}

void COverlay::SetDefaults() {
  m_enabled = true;
  m_name.clear();
  // The same red as RGB(255, 0, 0), since a COLORREF holds red in its low byte.
  m_colour = 255;
  m_style = solid;
  m_width = thin;
}

void COverlay::Reset() {
  CSettings::Reset();
  SetDefaults();
}

bool COverlay::ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  if (resetFirst) SetDefaults();
  CSettings::ReadFromRegistry(root, subkey, resetFirst, key);
  DWORD value = 0;
  // The current field goes in as the fallback, so the defaults must be set before this point.
  RegistryReadDword(key, "Enabled", &value, m_enabled ? 1 : 0);
  m_enabled = value != 0;
  RegistryReadString(key, "Overlay", &m_name, m_name);
  RegistryReadDword(key, "Colour", &value, m_colour);
  m_colour = value;
  RegistryReadDword(key, "Style", &value, DWORD(m_style));
  m_style = int(value);
  RegistryReadDword(key, "Width", &value, DWORD(m_width));
  m_width = int(value);
  CloseKey(key, openKey != nullptr);
  return true;
}

bool COverlay::WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  bool ok = CSettings::WriteToRegistry(root, subkey, key);
  // The call stands left of && so that each value is still written after an earlier one failed.
  ok = RegistryWriteDword(key, "Enabled", m_enabled ? 1 : 0) == ERROR_SUCCESS && ok;
  ok = RegistryWriteString(key, "Overlay", m_name) == ERROR_SUCCESS && ok;
  ok = RegistryWriteDword(key, "Colour", m_colour) == ERROR_SUCCESS && ok;
  ok = RegistryWriteDword(key, "Style", DWORD(m_style)) == ERROR_SUCCESS && ok;
  ok = RegistryWriteDword(key, "Width", DWORD(m_width)) == ERROR_SUCCESS && ok;
  CloseKey(key, openKey != nullptr);
  return ok;
}

void COverlay::Serialize(CArchive& ar) {
  CSettings::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{2} << std::int32_t(m_enabled ? 1 : 0) << m_name << std::uint32_t(m_colour)
       << std::int32_t(m_style) << std::int32_t(m_width);
    return;
  }
  // A version 1 record ends after the colour, so style and width keep the solid and thin set here.
  Reset();
  std::int32_t version = 0, enabled = 0;
  std::uint32_t colour = 0;
  ar >> version >> enabled >> m_name >> colour;
  m_enabled = enabled != 0;
  m_colour = colour;
  if (version >= 2) {
    std::int32_t style = 0, width = 0;
    ar >> style >> width;
    m_style = style;
    m_width = width;
  }
}
