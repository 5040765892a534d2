/*
 * Fills a linear calibration for one SEVIRI channel. InitFrom takes the channel name from the
 * band's file, has the catalogue find the prologue of the same repeat cycle and reads that
 * channel's slope and offset from it. Irradiance, wavenumber and conversion constants come from a
 * built-in table whose row number also selects the pair in the prologue. Once the base class has
 * accepted the images, a missing prologue or an unknown channel still gives true, only without
 * m_calibrated being set here.
 */
#include "satdata/xrit/SEVIRICalibration.h"

#include <cmath>

#include "satdata/xrit/MSGXRITFile.h"
#include "satdata/xrit/SEVIRIPrologue.h"
#include "satdata/xrit/SegmentCatalogue.h"
#include "station/UtcTime.h"

namespace {

struct Channel {
  const char* name;
  double solarIrradiance, wavenumber, a, b;
};
// The row order must match the prologue, because InitFrom uses the row number as the position in
// its calibration table. Solar rows carry only an irradiance and thermal rows only the other three
// constants; 0.0 stands for a constant the channel lacks.
constexpr Channel kChannels[12] = {
    {"VIS006", 20.76, 0.0, 0.0, 0.0},       {"VIS008", 23.24, 0.0, 0.0, 0.0},
    {"IR_016", 19.85, 0.0, 0.0, 0.0},       {"IR_039", 0.0, 2569.094, 0.9959, 3.471},
    {"WV_062", 0.0, 1598.566, 0.9963, 2.219}, {"WV_073", 0.0, 1362.142, 0.9991, 0.485},
    {"IR_087", 0.0, 1149.083, 0.9996, 0.181}, {"IR_097", 0.0, 1034.345, 0.9999, 0.06},
    {"IR_108", 0.0, 930.659, 0.9983, 0.627},  {"IR_120", 0.0, 839.661, 0.9988, 0.397},
    {"IR_134", 0.0, 752.381, 0.9981, 0.576},  {"HRV", 25.11, 0.0, 0.0, 0.0},
};

const Channel* At(int index) { return index >= 0 && index < 12 ? &kChannels[index] : nullptr; }

}  // namespace

int CSEVIRICalibration::ChannelIndex(const std::string& channelName) {
  for (int i = 0; i < 12; ++i)
    if (channelName == kChannels[i].name) return i;
  return -1;
}

double CSEVIRICalibration::ChannelSolarIrradiance(int index) { return At(index) ? At(index)->solarIrradiance : 0.0; }
double CSEVIRICalibration::ChannelWavenumber(int index) { return At(index) ? At(index)->wavenumber : 0.0; }
double CSEVIRICalibration::ChannelA(int index) { return At(index) ? At(index)->a : 0.0; }
double CSEVIRICalibration::ChannelB(int index) { return At(index) ? At(index)->b : 0.0; }

double CSEVIRICalibration::SunEarthDistance(int dayOfYear) {
  // The cosine peaks at day 3, giving the smallest distance, 0.9833; half a year later the result
  // is close to 1.0167.
  return 1.0 - 0.0167 * std::cos(2.0 * M_PI * (dayOfYear - 3) / 365.0);
}

CSettings* CSEVIRICalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CLinearCalibration::CopyFrom(other);
  // A source of another calibration class has no channel name to give, so this object then keeps
  // its own.
  if (const auto* source = dynamic_cast<const CSEVIRICalibration*>(other)) channelName = source->channelName;
  return this;
}

void CSEVIRICalibration::Reset() {
  CLinearCalibration::Reset();
  channelName.clear();
}

void CSEVIRICalibration::Serialize(CArchive& ar) {
  CLinearCalibration::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{2} << channelName;
    return;
  }
  std::int32_t version = 0;
  ar >> version;
  // Versions below 2 carry no name, so clearing first keeps a reloaded object from holding on to
  // its old one.
  channelName.clear();
  if (version >= 2) ar >> channelName;
}

std::string CSEVIRICalibration::GetName() const {
  return channelName.empty() ? CCalibration::GetName() : channelName;
}

bool CSEVIRICalibration::InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) {
  ResetCoefficients(false);
  if (!CCalibration::InitFrom(bandSource, image, extra)) return false;
  const auto* band = dynamic_cast<const CAcquiredFile*>(bandSource);
  if (!extra || !band) return true;
  channelName = band->GetChannelName();
  if (band->GetProductId().rfind("MSG", 0) != 0) return true;
  // The cast from void* checks nothing: a caller that passes extra must pass a
  // CAvailableDataCatalogue.
  const std::string path = static_cast<const CAvailableDataCatalogue*>(extra)->FindProloguePath(*band);
  if (path.empty()) return true;

  CMSGXRITFile prologueFile;
  CSEVIRIPrologue prologue;
  const int index = ChannelIndex(channelName);
  // The XRIT headers are read first because OpenFromFile starts reading at the header length they
  // give.
  if (!prologueFile.Open(path, false) || !prologue.OpenFromFile(prologueFile) || index < 0) return true;
  // Each channel takes two doubles, slope then offset: IR_108 is row 8, so its slope lies at
  // 387066 + 128 = 387194 and its offset at 387202.
  const double gain = prologue.DoubleAt(CSEVIRIPrologue::kCalibrationOffset + 16 * index);
  const double bias = prologue.DoubleAt(CSEVIRIPrologue::kCalibrationOffset + 16 * index + 8);
  // A cut prologue leaves its calibration table zero: every count would
  // read as the offset while the calibration claims to be calibrated.
  if (!prologue.IsComplete() || gain == 0.0 || !std::isfinite(gain) || !std::isfinite(bias)) return true;
  m_calibrated = 1;
  slope = gain;
  offset = bias;
  const int day = DayOfYear(CUtcTime(prologueFile.GetFileTime()), false);
  const double d = SunEarthDistance(day);
  // The table holds irradiances for a distance of 1; at d = 0.9833 the 20.76 of VIS006 becomes
  // about 21.47.
  solarIrradiance = ChannelSolarIrradiance(index) / (d * d);
  centralWavenumber = ChannelWavenumber(index);
  conversionA = ChannelA(index);
  conversionB = ChannelB(index);
  return true;
}
