/*
 * Builds calibration objects from their type codes and implements the band and sample state that
 * the families share. Loading from an archive reads the code, creates the matching object and lets
 * its own Serialize read the rest; an unknown code or a lack of memory gives null. The
 * initialising calls clear the state first and then set the initialised flag, while the calibrated
 * flag stays clear for a later step to set.
 */
#include "satdata/Calibration.h"

#include <exception>
#include <new>

#include "satdata/AHRPTCalibration.h"
#include "satdata/DMSPCalibration.h"
#include "satdata/FengYunCalibration.h"
#include "satdata/GOESABICalibration.h"
#include "satdata/GVARCalibration.h"
#include "satdata/HRPTCalibration.h"
#include "satdata/LinearCalibration.h"
#include "satdata/SeaWiFSCalibration.h"
#include "satdata/TabularCalibration.h"
#include "satdata/xrit/SEVIRICalibration.h"
#include "satdata/xrit/XRITCalibrations.h"

CCalibration::CCalibration() : CCalibration(CALIBRATION_NONE, "(none)") {}

CCalibration::CCalibration(int typeCode, const char* instrumentName)
    : m_typeCode(typeCode), m_instrumentName(instrumentName) {
  // Not virtual, so this sets the base fields alone, before a family's own part is constructed.
  ResetFields(true);
}

CCalibration& CCalibration::operator=(const CCalibration& other) {
  // The qualified name turns off virtual dispatch: a plain CopyFrom would run a family's override
  // in the middle of its base assignment.
  if (this != &other) CCalibration::CopyFrom(&other);
  return *this;
}

std::unique_ptr<CCalibration> CCalibration::Create(int typeCode) {
  try {
    switch (typeCode) {
      case CALIBRATION_NONE: return std::make_unique<CCalibration>();
      case CALIBRATION_TABULAR: return std::make_unique<CTabularCalibration>();
      case CALIBRATION_GVAR: return std::make_unique<CGVARCalibration>();
      case CALIBRATION_DMSP: return std::make_unique<CDMSPCalibration>();
      case CALIBRATION_GOES_ABI: return std::make_unique<CGOESABICalibration>();
      case CALIBRATION_LINEAR: return std::make_unique<CLinearCalibration>();
      case CALIBRATION_SEVIRI: return std::make_unique<CSEVIRICalibration>();
      case CALIBRATION_GOES_LRIT: return std::make_unique<CGOESLRITCalibration>();
      case CALIBRATION_JMA_XRIT: return std::make_unique<CJMAXRITCalibration>();
      case CALIBRATION_MSG_XRIT_GOES: return std::make_unique<CMSGXRITGOESCalibration>();
      case CALIBRATION_MSG_XRIT_METEOSAT: return std::make_unique<CMSGXRITMeteosatCalibration>();
      case CALIBRATION_COMS_XRIT: return std::make_unique<CCOMSXRITCalibration>();
      case CALIBRATION_ELECTRO_XRIT: return std::make_unique<CElectroXRITCalibration>();
      case CALIBRATION_GOES_HRIT: return std::make_unique<CGOESHRITCalibration>();
      case CALIBRATION_HRPT12: return std::make_unique<CHRPT12Calibration>();
      case CALIBRATION_HRPT14: return std::make_unique<CHRPT14Calibration>();
      case CALIBRATION_HRPT_KLM: return std::make_unique<CHRPTKLMCalibration>();
      case CALIBRATION_FENGYUN: return std::make_unique<CFengYunCalibration>();
      case CALIBRATION_SEAWIFS: return std::make_unique<CSeaWiFSCalibration>();
      case CALIBRATION_AHRPT_A: return std::make_unique<CAHRPTACalibration>();
      default: return nullptr;  // unknown, or a family not built into this program
    }
  } catch (const std::bad_alloc&) {
    // To the caller, running out of memory looks the same as an unknown code.
    return nullptr;
  }
}

std::unique_ptr<CCalibration> CCalibration::CreateSameType(const CCalibration* other) {
  return other ? Create(other->GetTypeCode()) : nullptr;
}

std::unique_ptr<CCalibration> CCalibration::LoadFromArchive(CArchive& ar) {
  if (!ar.IsLoading()) return nullptr;
  try {
    std::int32_t typeCode = 0;
    ar >> typeCode;
    std::unique_ptr<CCalibration> calibration = Create(typeCode);
    // The call is virtual, so the family's record is read. An unknown code skips it and leaves the
    // archive just past the code, with the record unread.
    if (calibration) calibration->Serialize(ar);
    return calibration;
  } catch (const std::exception&) {
    // The half-read object has been destroyed during unwinding, so no partial calibration gets
    // out.
    return nullptr;
  }
}

std::string CCalibration::BandName(int bandType) {
  switch (bandType) {
    case BAND_VISIBLE: return "Visible";
    case BAND_INFRARED: return "Infra-red";
    case BAND_NEAR_INFRARED: return "Near infra-red";
    case BAND_WATER_VAPOUR: return "Water vapour";
    default: return "(unknown)";
  }
}

CSettings* CCalibration::CopyFrom(const CSettings* other) {
  const auto* source = dynamic_cast<const CCalibration*>(other);
  // A null, a settings object that is not a calibration and the object itself all leave the fields
  // as they are. The families need not match, since just the shared fields are copied.
  if (!source || source == this) return this;
  m_bandType = source->m_bandType;
  m_countOffset = source->m_countOffset;
  m_countScale = source->m_countScale;
  m_bitsPerSample = source->m_bitsPerSample;
  m_countsInverted = source->m_countsInverted;
  m_initialised = source->m_initialised;
  m_calibrated = source->m_calibrated;
  return this;
}

void CCalibration::ResetFields(bool /*resetBase*/) {
  m_bandType = BAND_UNKNOWN;
  m_countOffset = 0;
  m_countScale = 1;
  m_bitsPerSample = 0;
  m_countsInverted = 0;
  m_initialised = 0;
  m_calibrated = 0;
}

void CCalibration::SetSampleDescription(int countOffset, int countScale, int bitsPerSample, bool countsInverted) {
  m_countOffset = countOffset;
  m_countScale = countScale;
  m_bitsPerSample = bitsPerSample;
  m_countsInverted = countsInverted ? 1 : 0;
}

void CCalibration::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // The type code goes first because LoadFromArchive needs it to choose the class. It has
    // already been taken when the loading branch runs, which therefore starts at the version.
    ar << static_cast<std::int32_t>(m_typeCode) << std::int32_t{2};
    ar << m_bandType << m_countOffset << m_countScale << m_bitsPerSample << m_countsInverted << m_initialised
       << m_calibrated;
    return;
  }
  std::int32_t version = 0;
  ar >> version;
  ar >> m_bandType >> m_countOffset >> m_countScale >> m_bitsPerSample >> m_countsInverted >> m_initialised;
  // Records before version 2 hold no calibrated flag, so an initialised one counts as calibrated.
  if (version >= 2)
    ar >> m_calibrated;
  else
    m_calibrated = m_initialised;
}

bool CCalibration::InitFromImage(const IReceivedImage* source) {
  // Resetting before the null test means a missing image leaves a cleared object, not the previous
  // band. Offset 0 and scale 1 stay as reset.
  ResetFields(false);
  if (!source) return false;
  m_bandType = source->GetBandType();
  m_bitsPerSample = source->GetBitsPerPixel();
  m_countsInverted = source->IsThermalChannel() ? 1 : 0;
  m_initialised = 1;
  return true;
}

bool CCalibration::InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* /*extra*/) {
  ResetFields(false);
  if (!bandSource || !image) return false;
  // The band comes from one image and the sample format from the other, which is why both must be
  // present.
  m_bandType = bandSource->GetBandType();
  m_bitsPerSample = image->GetBitsPerPixel();
  m_countsInverted = image->IsThermalChannel() ? 1 : 0;
  m_initialised = 1;
  return true;
}

bool CCalibration::FillConstantsList(IConstantsList* list) {
  if (!list) return false;
  list->DeleteAllColumns();
  // Nothing here can be edited, so the list is disabled and its one column takes the whole width.
  list->Enable(false);
  list->InsertColumn(0, std::string(), list->GetClientWidth());
  list->InsertRow(0, "This calibration has no editable constants.");
  return true;
}
