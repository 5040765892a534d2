/*
 * Keeps an overlay set with its two grids, and loads, stores and copies it. Loading starts from
 * the defaults where asked, lays the stored values over them and then holds grid frequencies and
 * increments within limits, because the drawing loops step by them. The registry holds the grid
 * values in the set's own key and the overlays in numbered subkeys of a list key, while an archive
 * holds one versioned record with the overlays nested inside. GetOverlayPath links an entry to its
 * file at drawing time, so an overlay may be listed without its file being there.
 */
#include "satdata/overlays/Overlays.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <new>
#include <string_view>

#include "platform/files/FileSearch.h"
#include "platform/files/Folders.h"
#include "platform/log/PlatformLog.h"
#include "station/Paths.h"
#include "station/RegistryHelpers.h"

namespace {

// Numbers kept as text in the registry, written in the C locale.
std::string FormatNumber(double value, int decimals) {
  // The largest double has 309 digits before the point; with a sign, the point and the 3 decimals
  // used here at most, that fits.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

// As the C library's atof reads it: leading blanks, then as much of a
// number as there is; 0 when there is none.
double ParseNumber(const std::string& text) {
  std::string_view s(text);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // from_chars accepts no leading plus sign, though atof does.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0.0;
  auto result = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Text such as "inf" or "nan" parses without an error, hence the second test. "12.5 deg" gives
  // 12.5, as parsing stops at the blank.
  if (result.ec != std::errc() || !std::isfinite(v)) return 0.0;
  return v;
}

DWORD ReadDword(HKEY key, const char* name, DWORD current) {
  DWORD value = current;
  RegistryReadDword(key, name, &value, current);
  return value;
}

// Text that is no number comes back as 0, not as `current`. The callers deal with that: a
// frequency is raised to its minimum, and an increment of 0 falls outside its range and is
// ignored.
double ReadNumber(HKEY key, const char* name, double current, int decimals) {
  std::string text;
  if (RegistryReadString(key, name, &text, FormatNumber(current, decimals)) != ERROR_SUCCESS) return current;
  return ParseNumber(text);
}

// False for a NaN too, since both comparisons fail.
bool Between(double v, double low, double high) { return v >= low && v <= high; }

}  // namespace

std::string COverlays::DefaultOverlayFolder() { return MakePath(HomeFolder() + "/Brenlow", "Map overlays"); }

// The list is left empty; the world overlays come from SetDefaults. With resetBase false the base
// class fields are not touched, which suits the constructors and the registry read, where the base
// class is passed resetFirst itself.
void COverlays::ResetToDefaults(bool resetBase) {
  if (resetBase) CSettings::Reset();
  m_enabled = true;
  m_overlays.clear();
  m_overlayFolder = DefaultOverlayFolder();
  m_grids = true;
  m_gridFrequency = 10.0;
  m_gridColour = RGB(255, 255, 0);
  m_gridIncrement = 0.1;
  m_gridStyle = COverlay::solid;
  m_gridWidth = COverlay::thin;
  m_minorGrids = false;
  m_minorGridFrequency = 2.5;
  m_minorGridColour = RGB(127, 127, 0);
  m_minorGridIncrement = 0.1;
  m_minorGridStyle = COverlay::dash;
  m_minorGridWidth = COverlay::thin;
}

void COverlays::Reset() { ResetToDefaults(true); }

CSettings* COverlays::CopyFrom(const CSettings* other) {
  CSettings::CopyFrom(other);
  const auto* o = dynamic_cast<const COverlays*>(other);
  // Copying from itself must stop here, because clearing the list below would destroy the source.
  if (!o || o == this) return this;
  m_enabled = o->m_enabled;
  m_overlays.clear();
  // Each set owns its overlays, so they are cloned rather than shared. Pointers to this set's
  // former entries end with the clear above.
  for (const auto& overlay : o->m_overlays) m_overlays.push_back(std::make_unique<COverlay>(*overlay));
  m_overlayFolder = o->m_overlayFolder;
  m_grids = o->m_grids;
  m_gridFrequency = o->m_gridFrequency;
  m_gridColour = o->m_gridColour;
  m_gridIncrement = o->m_gridIncrement;
  m_gridStyle = o->m_gridStyle;
  m_gridWidth = o->m_gridWidth;
  m_minorGrids = o->m_minorGrids;
  m_minorGridFrequency = o->m_minorGridFrequency;
  m_minorGridColour = o->m_minorGridColour;
  m_minorGridIncrement = o->m_minorGridIncrement;
  m_minorGridStyle = o->m_minorGridStyle;
  m_minorGridWidth = o->m_minorGridWidth;
  return this;
}

// The set keeps ownership of the returned entry. The pointer stays good while the list grows,
// because the vector moves its unique_ptrs and not the overlays, but it ends when the list is
// cleared, as by a reset, a copy into the set or a registry read.
COverlay* COverlays::AddOverlay(bool enabled, const std::string& name, COLORREF colour, int style, int width) {
  auto overlay = std::unique_ptr<COverlay>(new (std::nothrow) COverlay);
  if (!overlay) return nullptr;
  overlay->m_enabled = enabled;
  overlay->m_name = name;
  overlay->m_colour = colour;
  overlay->m_style = style;
  overlay->m_width = width;
  m_overlays.push_back(std::move(overlay));
  return m_overlays.back().get();
}

// Appends without clearing, so a second call on the same set lists both world overlays twice. When
// the shared defaults are read successfully they stand as they are and nothing is appended.
bool COverlays::SetDefaults(bool fromSharedDefaults) {
  if (fromSharedDefaults && ReadFromRegistry(HKEY_CURRENT_USER, kSharedDefaultsKey, true, nullptr)) return true;
  m_grids = true;
  const bool coastlines = AddOverlay(true, kCoastlines, RGB(0, 255, 0), COverlay::solid, COverlay::thin) != nullptr;
  const bool boundaries =
      AddOverlay(true, kPoliticalBoundaries, RGB(255, 0, 0), COverlay::solid, COverlay::thin) != nullptr;
  return coastlines && boundaries;
}

bool COverlays::ReadFromRegistry(HKEY root, const std::string& keyPath, bool resetFirst, HKEY openKey) {
  HKEY key = OpenKey(root, keyPath, openKey);
  if (!key) return false;
  // Must come before the reads below, which pass the current fields as fallbacks. Without the
  // reset, a value not stored keeps what the object held.
  if (resetFirst) ResetToDefaults(false);
  CSettings::ReadFromRegistry(root, keyPath, resetFirst, key);

  m_enabled = ReadDword(key, "Enabled", m_enabled ? 1 : 0) != 0;
  m_grids = ReadDword(key, "Grids", m_grids ? 1 : 0) != 0;
  // A frequency too small is raised to the limit, so 0.2 becomes 1. An increment out of range is
  // dropped instead, and the field keeps its earlier value.
  m_gridFrequency = std::max(1.0, ReadNumber(key, "Grid frequency", m_gridFrequency, 3));
  m_gridColour = ReadDword(key, "Grid colour", m_gridColour);
  // An older release stored a value under its format's name.
  if (RegistryValueExists(key, "%.1f")) RegistryDeleteValue(key, "%.1f");
  const double increment = ReadNumber(key, "Grid increment", m_gridIncrement, 1);
  if (Between(increment, 0.05, 1.0)) m_gridIncrement = increment;
  // Style and width are taken without a range check. The pen made for drawing limits the width
  // step to 0 to 40 and treats an unknown style as solid.
  m_gridStyle = int(ReadDword(key, "Grid style", DWORD(m_gridStyle)));
  m_gridWidth = int(ReadDword(key, "Grid width", DWORD(m_gridWidth)));
  // This spelling is read first so that its value becomes the fallback for "Minor grids" below,
  // which wins when both are stored.
  if (RegistryValueExists(key, "MinorGrids")) {
    m_minorGrids = ReadDword(key, "MinorGrids", m_minorGrids ? 1 : 0) != 0;
    RegistryDeleteValue(key, "MinorGrids");
  }
  m_minorGrids = ReadDword(key, "Minor grids", m_minorGrids ? 1 : 0) != 0;
  m_minorGridFrequency = std::max(0.25, ReadNumber(key, "Grid minor frequency", m_minorGridFrequency, 3));
  m_minorGridColour = ReadDword(key, "Grid minor colour", m_minorGridColour);
  const double minorIncrement = ReadNumber(key, "Grid minor increment", m_minorGridIncrement, 3);
  if (Between(minorIncrement, 0.05, 1.0)) m_minorGridIncrement = minorIncrement;
  m_minorGridStyle = int(ReadDword(key, "Grid minor style", DWORD(m_minorGridStyle)));
  m_minorGridWidth = int(ReadDword(key, "Grid minor width", DWORD(m_minorGridWidth)));

  HKEY list = nullptr;
  // A key passed in by the caller is the parent of the list; otherwise the full path is opened
  // from the root. The set's own key is no longer needed after this.
  const LONG rc = openKey ? RegOpenKeyEx(openKey, "Overlays", &list)
                          : RegOpenKeyEx(root, keyPath + "\\Overlays", &list);
  CloseKey(key, openKey != nullptr);
  // The grid values read so far stay in place, although the result is false.
  if (rc != ERROR_SUCCESS || !list) return false;

  const DWORD count = ReadDword(list, "Count", 0);
  RegistryReadString(list, "Path", &m_overlayFolder, m_overlayFolder);
  // A damaged count must not make subkeys without end: each overlay it
  // covers is read from its own subkey where that exists (none is made),
  // and never more than a station keeps.
  if (count > kMaxOverlays) {
    std::vector<std::string> none;
    std::size_t subkeys = 0;
    // The log line depends on subkeys that exist, not on the count alone. A count of 5000 with
    // 1200 subkeys reports 200 dropped; with 3 subkeys nothing is lost and nothing is logged.
    if (RegEnumKeys(list, 0, &none, &subkeys) == ERROR_SUCCESS && std::min<std::size_t>(count, subkeys) > kMaxOverlays) {
      const std::size_t listed = std::min<std::size_t>(count, subkeys);
      PlatformLog("The overlay list " + keyPath + "\\Overlays holds " + std::to_string(listed) +
                  " overlays; the first " + std::to_string(kMaxOverlays) + " are read and the other " +
                  std::to_string(listed - kMaxOverlays) + " dropped");
    }
  }
  m_overlays.clear();
  const DWORD read = static_cast<DWORD>(std::min<std::size_t>(count, kMaxOverlays));
  for (DWORD i = 0; i < read; ++i) {
    HKEY subkey = nullptr;
    // A gap in the numbering is closed up: with a count of 3 and subkeys 0 and 2, the set gets two
    // entries, in that order.
    if (RegOpenKeyEx(list, std::to_string(i), &subkey) != ERROR_SUCCESS) continue;
    auto overlay = std::make_unique<COverlay>();
    // The overlay reads through the key opened here and is told so by the last argument; closing
    // it remains this loop's task.
    if (overlay->ReadFromRegistry(list, std::to_string(i), true, subkey)) m_overlays.push_back(std::move(overlay));
    RegCloseKey(subkey);
  }
  RegCloseKey(list);
  return true;
}

bool COverlays::WriteToRegistry(HKEY root, const std::string& keyPath, HKEY openKey) {
  // The whole set in one transaction: however many subkeys the list held,
  // it is rewritten at once, and a failure leaves the old set whole.
  RegistryTransaction transaction;
  if (transaction.Status() != ERROR_SUCCESS) return false;
  HKEY key = OpenKey(root, keyPath, openKey);
  if (!key) return false;
  CSettings::WriteToRegistry(root, keyPath, key);
  RegistryWriteDword(key, "Enabled", m_enabled ? 1 : 0);
  RegistryWriteDword(key, "Grids", m_grids ? 1 : 0);
  RegistryWriteString(key, "Grid frequency", FormatNumber(m_gridFrequency, 3));
  RegistryWriteDword(key, "Grid colour", m_gridColour);
  RegistryWriteString(key, "Grid increment", FormatNumber(m_gridIncrement, 1));
  RegistryWriteDword(key, "Grid style", DWORD(m_gridStyle));
  RegistryWriteDword(key, "Grid width", DWORD(m_gridWidth));
  RegistryWriteDword(key, "Minor grids", m_minorGrids ? 1 : 0);
  RegistryWriteString(key, "Grid minor frequency", FormatNumber(m_minorGridFrequency, 3));
  RegistryWriteDword(key, "Grid minor colour", m_minorGridColour);
  RegistryWriteString(key, "Grid minor increment", FormatNumber(m_minorGridIncrement, 3));
  RegistryWriteDword(key, "Grid minor style", DWORD(m_minorGridStyle));
  RegistryWriteDword(key, "Grid minor width", DWORD(m_minorGridWidth));

  HKEY list = nullptr;
  const LONG rc = openKey ? RegCreateKeyEx(openKey, "Overlays", &list, nullptr)
                          : RegCreateKeyEx(root, keyPath + "\\Overlays", &list, nullptr);
  CloseKey(key, openKey != nullptr);
  if (rc != ERROR_SUCCESS || !list) return false;
  // The count is the list's length now, and the subkeys written below are numbered from 0 to match
  // it.
  RegistryWriteDword(list, "Count", DWORD(m_overlays.size()));
  RegistryWriteString(list, "Path", m_overlayFolder);
  // The former subkeys go before the new ones are written. Otherwise a list shortened from 5 to 2
  // would leave subkeys 2 to 4 behind.
  bool ok = RegDeleteSubkeyTrees(list) == ERROR_SUCCESS;
  for (std::size_t i = 0; i < m_overlays.size(); ++i)
    ok = m_overlays[i]->WriteToRegistry(list, std::to_string(i)) && ok;
  RegCloseKey(list);
  return transaction.Commit() == ERROR_SUCCESS && ok;
}

void COverlays::Serialize(CArchive& ar) {
  CSettings::Serialize(ar);
  if (ar.IsStoring()) {
    // The order here is the format: the load below must take the fields in the same sequence. What
    // versions 2 and 3 added stands after the overlays, so the part before them reads alike for
    // each version.
    ar << std::int32_t{3} << std::int32_t(m_enabled ? 1 : 0) << std::int32_t(m_grids ? 1 : 0) << m_gridFrequency
       << std::uint32_t(m_gridColour) << m_overlayFolder << std::int32_t(m_overlays.size());
    for (const auto& overlay : m_overlays) overlay->Serialize(ar);
    ar << m_gridIncrement << std::int32_t(m_gridStyle) << std::int32_t(m_gridWidth)
       << std::int32_t(m_minorGrids ? 1 : 0) << m_minorGridFrequency << std::uint32_t(m_minorGridColour)
       << m_minorGridIncrement << std::int32_t(m_minorGridStyle) << std::int32_t(m_minorGridWidth);
    return;
  }
  // Empties the list and sets defaults for what a lower version lacks: version 1 keeps the
  // increment of 0.1, and versions 1 and 2 keep a solid, thin major grid with the minor grid off.
  Reset();
  std::int32_t version = 0, enabled = 0, grids = 0, count = 0;
  std::uint32_t colour = 0;
  ar >> version >> enabled >> grids >> m_gridFrequency >> colour >> m_overlayFolder >> count;
  m_enabled = enabled != 0;
  m_grids = grids != 0;
  m_gridColour = colour;
  // Each overlay takes bytes of the archive, so a damaged count ends at its end.
  for (std::int32_t i = 0; i < count; ++i) {
    auto overlay = std::make_unique<COverlay>();
    // Each overlay carries its own version number, independent of the set's.
    overlay->Serialize(ar);
    m_overlays.push_back(std::move(overlay));
  }
  if (version >= 2) ar >> m_gridIncrement;
  if (version >= 3) {
    std::int32_t style = 0, width = 0, minor = 0, minorStyle = 0, minorWidth = 0;
    std::uint32_t minorColour = 0;
    ar >> style >> width >> minor >> m_minorGridFrequency >> minorColour >> m_minorGridIncrement >> minorStyle >>
        minorWidth;
    m_gridStyle = style;
    m_gridWidth = width;
    m_minorGrids = minor != 0;
    m_minorGridColour = minorColour;
    m_minorGridStyle = minorStyle;
    m_minorGridWidth = minorWidth;
  }
  // Values a damaged record cannot hold, non-numbers included.
  if (!(m_gridFrequency >= 1.0)) m_gridFrequency = 1.0;
  if (!Between(m_gridIncrement, 0.05, 1.0)) m_gridIncrement = 0.1;
  if (!(m_minorGridFrequency >= 0.25)) m_minorGridFrequency = 0.25;
  if (!Between(m_minorGridIncrement, 0.05, 1.0)) m_minorGridIncrement = 0.1;
}

// True means that the folder can be used, not that the file exists.
bool COverlays::GetOverlayPath(const COverlay& overlay, std::string* path) const {
  const std::string fileName = overlay.m_name + ".dwf";
  if (!CheckFolder(m_overlayFolder, fileName, path, false)) return false;
  if (::access(path->c_str(), F_OK) == 0) return true;
  // Files copied from a Windows station may differ from the name in case.
  std::vector<FoundFile> found;
  if (FindFiles(m_overlayFolder, "*.dwf", &found)) {
    for (const FoundFile& f : found) {
      // Equal lengths are required first, because the comparison below runs over the found name
      // and would read past the end of a shorter fileName.
      if (f.isFolder || f.name.size() != fileName.size()) continue;
      if (std::equal(f.name.begin(), f.name.end(), fileName.begin(),
                     [](char a, char b) { return std::tolower(unsigned(a)) == std::tolower(unsigned(b)); })) {
        // Builds the path again with the name as it is spelled on disk, since the file system may
        // tell cases apart.
        CheckFolder(m_overlayFolder, f.name, path, false);
        return true;
      }
    }
  }
  // No match: the path still holds the exact name. Draw then fails to open it and goes on without
  // lines for this overlay.
  return true;
}
