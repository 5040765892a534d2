#include "satdata/CalibrationArray.h"

#include <cstdio>
#include <string>

#include "station/RegistryHelpers.h"

bool CCalibrationArray::SetCalibration(int plane, std::unique_ptr<CCalibration> calibration) {
  if (!calibration) return false;
  m_calibrations[plane] = std::move(calibration);
  return true;
}

CCalibration* CCalibrationArray::GetCalibration(int plane) const {
  auto it = m_calibrations.find(plane);
  return it == m_calibrations.end() ? nullptr : it->second.get();
}

void CCalibrationArray::RemoveAll() {
  m_calibrations.clear();
  m_exportedPlanes.clear();
  m_anyExported = 0;
}

void CCalibrationArray::Reset() {
  m_exportReport.clear();
  RemoveAll();
}

CSettings* CCalibrationArray::CopyFrom(const CSettings* other) {
  const auto* source = dynamic_cast<const CCalibrationArray*>(other);
  if (!source || source == this) return this;
  RemoveAll();
  for (const auto& [plane, calibration] : source->m_calibrations) {
    std::unique_ptr<CCalibration> copy = CCalibration::CreateSameType(calibration.get());
    if (!copy) continue;
    copy->CopyFrom(calibration.get());
    m_calibrations[plane] = std::move(copy);
  }
  return this;
}

void CCalibrationArray::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << std::int32_t{1} << static_cast<std::int32_t>(m_calibrations.size());
    for (const auto& [plane, calibration] : m_calibrations) {
      ar << static_cast<std::int32_t>(plane);
      calibration->Serialize(ar);
      m_exportedPlanes[plane] = 1;
      m_anyExported = 1;
    }
    return;
  }
  std::int32_t version = 0, count = 0;
  ar >> version >> count;
  if (count < 0 || static_cast<std::size_t>(count) > ar.Remaining() / (2 * sizeof(std::int32_t)))
    throw CArchiveException(CArchiveException::badIndex, "calibration plane count out of range");
  std::map<int, std::unique_ptr<CCalibration>> loaded;
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t plane = 0;
    ar >> plane;
    std::unique_ptr<CCalibration> calibration = CCalibration::LoadFromArchive(ar);
    // Without the plane's record length the rest of the document cannot be found.
    if (!calibration) throw CArchiveException(CArchiveException::badSchema, "calibration of a plane cannot be read");
    loaded[plane] = std::move(calibration);
  }
  RemoveAll();
  m_calibrations = std::move(loaded);
}

bool CCalibrationArray::ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  bool ok = CSettings::ReadFromRegistry(root, subkey, resetFirst, key);
  for (const auto& [plane, calibration] : m_calibrations)
    calibration->ReadFromRegistry(key, std::to_string(plane), true, nullptr);
  CloseKey(key, openKey != nullptr);
  return ok;
}

bool CCalibrationArray::WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  bool ok = CSettings::WriteToRegistry(root, subkey, key);
  ok = RegDeleteSubkeyTrees(key) == ERROR_SUCCESS && ok;
  for (const auto& [plane, calibration] : m_calibrations)
    ok = calibration->WriteToRegistry(key, std::to_string(plane), nullptr) && ok;
  CloseKey(key, openKey != nullptr);
  return ok;
}

std::string CCalibrationArray::GetExportedPlanesText() const {
  if (!m_anyExported) return "No planes were ";
  std::string text = m_calibrations.size() == 1 ? "Plane " : "Planes ";
  int listed = 0;
  for (const auto& [plane, exported] : m_exportedPlanes) {
    if (exported != 1) continue;
    text += (listed++ ? ", " : "") + std::to_string(static_cast<long long>(plane) + 1);
  }
  text += listed == 1 ? " was " : " were ";
  return text;
}

bool CCalibrationArray::SaveToFile(const std::string& path) {
  m_exportReport.clear();
  m_anyExported = 0;
  for (const auto& entry : m_calibrations) m_exportedPlanes[entry.first] = 0;

  // Serialize marks the planes it writes; a file that cannot be written
  // (missing folder, or held by another opener) exported nothing.
  const bool saved = CSettings::SaveToFile(path);
  if (!saved) {
    m_anyExported = 0;
    for (auto& entry : m_exportedPlanes) entry.second = 0;
  }
  m_exportReport = GetExportedPlanesText() + "exported.\r\n\r\n";
  if (saved)
    m_exportReport += "The calibration data was exported successfully.";
  else
    m_exportReport += "The calibration data could not be exported to \"" + path + "\".";
  m_exportedPlanes.clear();
  return saved;
}
