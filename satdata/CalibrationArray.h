#pragma once
// One calibration per image plane, owned by the array. Image documents embed
// one; it stores itself in archives and the registry and exports itself to a
// file with a report for the operator.
#include <map>
#include <memory>
#include <string>

#include "satdata/Calibration.h"

class CCalibrationArray : public CSettings {
 public:
  CCalibrationArray() = default;
  CCalibrationArray(const CCalibrationArray& other) { CopyFrom(&other); }
  CCalibrationArray& operator=(const CCalibrationArray& other) {
    if (this != &other) CopyFrom(&other);
    return *this;
  }
  ~CCalibrationArray() override = default;

  // Takes ownership; a calibration already held for the plane is deleted.
  // Null is refused (false): a plane without a record could not be read back.
  bool SetCalibration(int plane, std::unique_ptr<CCalibration> calibration);
  // The plane's calibration, or null.
  CCalibration* GetCalibration(int plane) const;
  int GetCount() const { return static_cast<int>(m_calibrations.size()); }
  const std::map<int, std::unique_ptr<CCalibration>>& GetCalibrations() const { return m_calibrations; }

  virtual void RemoveAll();

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  // Loading throws CArchiveException, leaving the array as it was, when a
  // plane's calibration cannot be read: the rest of the document would be
  // misread otherwise.
  void Serialize(CArchive& ar) override;
  // Calibrations already in the array read themselves from key\<plane>; the
  // array does not create calibrations from the registry.
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) override;
  // Exports the array; the report stays in GetExportReport.
  bool SaveToFile(const std::string& path) override;

  std::string GetExportedPlanesText() const;
  const std::string& GetExportReport() const { return m_exportReport; }
  bool AnyExported() const { return m_anyExported != 0; }

 private:
  std::map<int, std::unique_ptr<CCalibration>> m_calibrations;
  std::map<int, int> m_exportedPlanes;
  BOOL32 m_anyExported = 0;
  std::string m_exportReport;
};
