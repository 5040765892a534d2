#include "satdata/DMSPCalibration.h"

#include <cmath>
#include <cstdlib>

#include "satdata/RegistryCoefficients.h"
#include "satdata/TextFormat.h"
#include "station/RegistryHelpers.h"

namespace {

constexpr double kKelvin = 273.15;
constexpr DWORD kConstantsSize = 8 * sizeof(double);

// The list rows of the four laws (row 2 is empty); each row holds an
// offset and a scale.
constexpr int kRows[4] = {0, 1, 3, 4};

}  // namespace

void CDMSPCalibration::GetConstants(double out[8]) const {
  const double values[8] = {fineThermalOffset,   fineThermalScale,   fineAlbedoOffset,   fineAlbedoScale,
                            smoothThermalOffset, smoothThermalScale, smoothAlbedoOffset, smoothAlbedoScale};
  for (int i = 0; i < 8; ++i) out[i] = values[i];
}

void CDMSPCalibration::SetConstants(const double in[8]) {
  fineThermalOffset = in[0];
  fineThermalScale = in[1];
  fineAlbedoOffset = in[2];
  fineAlbedoScale = in[3];
  smoothThermalOffset = in[4];
  smoothThermalScale = in[5];
  smoothAlbedoOffset = in[6];
  smoothAlbedoScale = in[7];
}

CDMSPCalibration::CDMSPCalibration() : CTabularCalibration(CALIBRATION_DMSP, "DMSP") { SetDefaults(); }

void CDMSPCalibration::SetDefaults() {
  satelliteType = GetInstrumentName();
  fineThermalOffset = fineAlbedoOffset = smoothThermalOffset = smoothAlbedoOffset = 0.0;
  fineThermalScale = fineAlbedoScale = smoothThermalScale = smoothAlbedoScale = 1.0;
}

void CDMSPCalibration::Reset() {
  ResetTable(true);
  SetDefaults();
}

CSettings* CDMSPCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CTabularCalibration::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CDMSPCalibration*>(other)) {
    satelliteType = source->satelliteType;
    double constants[8];
    source->GetConstants(constants);
    SetConstants(constants);
  }
  return this;
}

void CDMSPCalibration::Serialize(CArchive& ar) {
  CTabularCalibration::Serialize(ar);
  double constants[8];
  if (ar.IsStoring()) {
    GetConstants(constants);
    ar << std::int32_t{1};
    for (double c : constants) ar << c;
    return;
  }
  std::int32_t version = 0;
  ar >> version;
  for (double& c : constants) ar >> c;
  SetConstants(constants);
  if (m_bandType == BAND_INFRARED) m_countsInverted = 1;
}

bool CDMSPCalibration::InitFromImage(const IReceivedImage* source) {
  if (!CCalibration::InitFromImage(source)) return false;
  if (m_bandType == BAND_INFRARED) m_countsInverted = 1;
  return BuildTable();
}

bool CDMSPCalibration::BuildTable() {
  m_calibrated = 0;
  m_table.clear();
  const bool fine = m_bitsPerSample == 6;
  const int counts = fine ? 64 : 256;
  if (m_bandType == BAND_VISIBLE) {
    for (int count = 0; count < counts; ++count) {
      const double albedo =
          fine ? count * fineAlbedoScale + fineAlbedoOffset : count * smoothAlbedoScale + smoothAlbedoOffset;
      if (albedo >= 0.0 && albedo <= 100.0) m_table[count] = albedo;
    }
  } else if (m_bandType == BAND_INFRARED) {
    for (int count = 0; count < counts; ++count) {
      const double kelvin = fine ? count * fineThermalScale + fineThermalOffset
                                 : (255 - count) * smoothThermalScale + smoothThermalOffset;
      if (!std::isnan(kelvin)) m_table[count] = kelvin - kKelvin;
    }
  } else {
    return false;
  }
  m_calibrated = 1;
  return true;
}

bool CDMSPCalibration::ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  if (resetFirst) SetDefaults();
  const bool ok = CSettings::ReadFromRegistry(root, subkey, resetFirst, key);
  ReadVersionAndType(key, &satelliteType);
  double constants[8];
  if (RegistryReadBinary(key, "Constants", constants, kConstantsSize) == ERROR_SUCCESS)
    SetConstants(constants);
  CloseKey(key, openKey != nullptr);
  return ok;
}

bool CDMSPCalibration::WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  const bool ok = CSettings::WriteToRegistry(root, subkey, key);
  WriteVersionAndType(key, satelliteType);
  double constants[8];
  GetConstants(constants);
  RegistryWriteBinary(key, "Constants", constants, kConstantsSize);
  CloseKey(key, openKey != nullptr);
  return ok;
}

bool CDMSPCalibration::FillConstantsList(IConstantsList* list) {
  if (!list) return false;
  list->DeleteAllColumns();
  list->Enable(true);
  const int width = list->GetClientWidth();
  list->InsertColumn(0, "Constant", width / 2);
  list->InsertColumn(1, "Offset", width / 4);
  list->InsertColumn(2, "Scale", width / 4);
  const char* const names[5] = {"Fine thermal (\u00b0K):", "Fine albedo (%):", "", "Smooth thermal (\u00b0K):",
                                "Smooth albedo (%):"};
  for (int row = 0; row < 5; ++row) list->InsertRow(row, names[row]);
  double constants[8];
  GetConstants(constants);
  for (int i = 0; i < 4; ++i) {
    list->SetItemText(kRows[i], 1, FormatText("%0.1f", constants[2 * i]));
    list->SetItemText(kRows[i], 2, FormatText("%0.4f", constants[2 * i + 1]));
  }
  return true;
}

bool CDMSPCalibration::ReadConstantsList(IConstantsList* list) {
  if (!list) return false;
  double constants[8];
  GetConstants(constants);
  for (int i = 0; i < 4; ++i)
    for (int column = 1; column <= 2; ++column) {
      const std::string text = list->GetItemText(kRows[i], column);
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (end != text.c_str()) constants[2 * i + column - 1] = value;
    }
  SetConstants(constants);
  return true;
}
