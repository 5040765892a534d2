/*
 * Converts the counts of one CHRPT radiometer channel to albedo or temperature. A visible channel
 * needs a gain and an offset, taken from a coefficient record or the registry. An infra-red
 * channel also needs data gathered in flight: ProcessLine averages the target and space samples of
 * the minor frames, and when the frames are complete ComputeCoefficients turns the thermometer
 * readings into a black-body temperature and a slope, which CountToTemperature relies on. The
 * inherited channel number selects the set of constants in use, so it must be set before records,
 * registry values or rows are handled.
 */
#include "satdata/FengYunCalibration.h"

#include <cmath>

#include "satdata/AVHRRCalibrationText.h"
#include "station/RegistryHelpers.h"

namespace {

constexpr double kKelvin = 273.15;

// CHRPT block lengths in 16-bit words: telemetry, 6 target samples of 10
// channels, 10 space samples of 10 channels.
constexpr std::size_t kTelemetryWords = 10, kTargetWords = 60, kSpaceWords = 100;

// Record positions of a channel's constants.
std::size_t GainAt(int channel) {
  // Channels 0 and 1 sit in the common HRPT part. The rest use the extra block, where taking off
  // 20 makes channel 5 its first entry: channel 5 gives kExtraGains and channel 9 gives
  // kExtraGains + 16.
  return channel < 2 ? HRPTRecord::kGain + 4 * channel : CHRPTRecord::kExtraGains - 20 + 4 * channel;
}
std::size_t OffsetAt(int channel) {
  return channel < 2 ? HRPTRecord::kOffset + 4 * channel : CHRPTRecord::kExtraOffsets - 20 + 4 * channel;
}
std::size_t ThermometersAt(int channel) {
  // Every channel but 2 and 3 ends at the last table, so callers rule out channels that are not
  // infra-red first.
  return channel == 2 ? HRPTRecord::kPrtCoefficients : channel == 3 ? CHRPTRecord::kChannel4Prt : CHRPTRecord::kChannel5Prt;
}
// The fifth-power coefficient of thermometer k.
std::size_t FifthPowerAt(int channel, int k) { return 172 + 4 * (k + 4 * channel); }
// Counted from channel 0 although only 2 to 4 are asked for, so the positions used are 180, 184
// and 188, below the fifth-power block, which starts at 204 for channel 2.
std::size_t SpaceRadianceAt(int channel) { return 172 + 4 * channel; }
std::size_t ConversionAt(int channel) { return 664 + 12 * channel; }

bool IsVisible(int channel) { return channel == 0 || channel == 1 || (channel >= 5 && channel <= 9); }

}  // namespace

CFengYunCalibration::CFengYunCalibration() : CBaseAVHRRCalibration(CALIBRATION_FENGYUN, "CAVHRR") { SetDefaults(); }

// Gain 1 and offset 0 make a count its own albedo, limited only by ClampAlbedo.
void CFengYunCalibration::SetDefaults() {
  visible = {1.0f, 0.0f};
  infrared = TFengYunInfraredConstants{};
}

CSettings* CFengYunCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CBaseAVHRRCalibration::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CFengYunCalibration*>(other)) {
    visible = source->visible;
    infrared = source->infrared;
  }
  return this;
}

void CFengYunCalibration::Serialize(CArchive& ar) {
  CBaseAVHRRCalibration::Serialize(ar);
  // The exchange order is the archive format. Both sets of constants go through whatever the
  // channel is, so the layout does not depend on it.
  std::int32_t version = 1;
  ExchangeField(ar, version);
  ExchangeField(ar, visible.gain);
  ExchangeField(ar, visible.offset);
  for (int k = 0; k < 4; ++k) {
    for (float& d : infrared.prtCoefficients[k]) ExchangeField(ar, d);
    ExchangeField(ar, infrared.prtWeights[k]);
  }
  ExchangeField(ar, infrared.spaceRadiance);
  for (float& t : infrared.temperatureConversion) ExchangeField(ar, t);
  // The results of the in-flight calibration are kept too, so a loaded object has a non-zero c2nu
  // if the stored one had, and CountToTemperature need not compute again.
  for (float* f : {&targetCount, &spaceCount, &targetTemperature, &targetRadiance, &c2nu, &c1nu3, &irSlope,
                   &irIntercept})
    ExchangeField(ar, *f);
}

bool CFengYunCalibration::ReadFromRecord(int kind, const BYTE* record) {
  if ((kind != 101 && kind != 102) || !record) return false;
  if (IsVisible(channel)) {
    visible.gain = RecordFloat(record, GainAt(channel));
    visible.offset = RecordFloat(record, OffsetAt(channel));
    return true;
  }
  if (!IsInfraredChannel()) return false;
  const std::size_t at = ThermometersAt(channel);
  for (int k = 0; k < 4; ++k) {
    // Only d0 to d4 lie together, 20 bytes per thermometer; d5 comes from a block of its own.
    for (int j = 0; j < 5; ++j) infrared.prtCoefficients[k][j] = RecordFloat(record, at + 20 * k + 4 * j);
    infrared.prtCoefficients[k][5] = RecordFloat(record, FifthPowerAt(channel, k));
    infrared.prtWeights[k] = RecordFloat(record, HRPTRecord::kPrtWeights + 4 * k);
  }
  infrared.spaceRadiance = RecordFloat(record, SpaceRadianceAt(channel));
  for (int i = 0; i < 3; ++i) infrared.temperatureConversion[i] = RecordFloat(record, ConversionAt(channel) + 4 * i);
  return true;
}

bool CFengYunCalibration::WriteToRecord(BYTE* record) {
  if (!record) return false;
  if (IsVisible(channel)) {
    PutRecordFloat(record, GainAt(channel), visible.gain);
    PutRecordFloat(record, OffsetAt(channel), visible.offset);
    return true;
  }
  if (!IsInfraredChannel()) return false;
  const std::size_t at = ThermometersAt(channel);
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 5; ++j) PutRecordFloat(record, at + 20 * k + 4 * j, infrared.prtCoefficients[k][j]);
    PutRecordFloat(record, FifthPowerAt(channel, k), infrared.prtCoefficients[k][5]);
    // The weights have one position for all channels, so writing any infra-red channel replaces
    // the weights the other two will read.
    PutRecordFloat(record, HRPTRecord::kPrtWeights + 4 * k, infrared.prtWeights[k]);
  }
  PutRecordFloat(record, SpaceRadianceAt(channel), infrared.spaceRadiance);
  for (int i = 0; i < 3; ++i) PutRecordFloat(record, ConversionAt(channel) + 4 * i, infrared.temperatureConversion[i]);
  return true;
}

bool CFengYunCalibration::ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) {
  return record && WriteCalibrationText(file, CHRPTCalibrationText(satelliteName, record));
}

bool CFengYunCalibration::ProcessLine(int lineNumber, const THRPTMinorFrame* record) {
  if (!BeginAccumulatingLine(lineNumber, record != nullptr)) return false;
  if (WantsSamples() && record->telemetry.size() == kTelemetryWords &&
      record->internalTarget.size() == kTargetWords && record->spaceView.size() == kSpaceWords) {
    TLineSamples samples;
    samples.prt = record->telemetry[6];
    for (int c = 0; c < 3; ++c) {
      std::int32_t target = 0, space = 0;
      // Word 10 * k + 2 + c is channel 2 + c of sample k, so all three infra-red channels are
      // averaged, whichever one this object converts. The integer divisions below drop the
      // fraction: a target sum of 2999 gives 499.
      for (int k = 0; k < 6; ++k) target += record->internalTarget[10 * k + 2 + c];
      for (int k = 0; k < 10; ++k) space += record->spaceView[10 * k + 2 + c];
      samples.target[c] = target / 6;
      samples.space[c] = space / 10;
    }
    AddSamples(samples);
  }
  // Reached also when the frame gave no samples, so every line that was begun is ended.
  return EndLine();
}

bool CFengYunCalibration::ComputeCoefficients() {
  if (lineCount < kFrames) return false;
  // The telemetry reads the four thermometers in turn, 25 times each.
  long long sums[4] = {0, 0, 0, 0};
  for (int n = 0; n < kFrames; ++n) sums[n % 4] += prtReadings[n];
  double weighted = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double c = static_cast<double>(sums[k] / 25);
    const float* d = infrared.prtCoefficients[k];
    double t = 0.0, power = 1.0;
    // Sums d0 to d5 with a running power of the mean reading: with d0 = 276, d1 = 0.05, the rest 0
    // and a mean of 200, the thermometer gives 286.
    for (int j = 0; j < 6; ++j, power *= c) t += d[j] * power;
    weighted += infrared.prtWeights[k] * t;
  }
  const float* conversion = infrared.temperatureConversion;
  // The weighted temperature T enters as A + B * T, together with the central wavenumber.
  SetBlackBody(conversion[1] + conversion[2] * weighted, conversion[0]);
  if (IsInfraredChannel()) SetChannelSlope(infrared.spaceRadiance);
  return true;
}

int CFengYunCalibration::ChannelToBand(int channelIndex) const {
  if (channelIndex >= 2 && channelIndex <= 4) return BAND_INFRARED;
  return IsVisible(channelIndex) ? BAND_VISIBLE : BAND_UNKNOWN;
}

double CFengYunCalibration::CountToAlbedo(int count) {
  return ClampAlbedo(static_cast<double>(visible.gain) * count + visible.offset);
}

double CFengYunCalibration::CountToTemperature(int count) {
  // A zero c2nu means that no black body has been set yet. The attempt changes nothing while fewer
  // than kFrames lines have been gathered.
  if (c2nu == 0.0f) ComputeCoefficients();
  const double kelvin = PlanckTemperature(LinearRadiance(count));
  return ClampTemperature((kelvin - kKelvin - infrared.temperatureConversion[1]) / infrared.temperatureConversion[2]);
}

void CFengYunCalibration::ReadConstantValues(HKEY key) {
  // The value is the raw bytes of the struct, so its field order and size are the stored format; a
  // change to either makes existing registry values unreadable.
  if (IsInfraredChannel())
    RegistryReadBinary(key, "Infrared", &infrared, sizeof infrared);
  else
    RegistryReadBinary(key, "Visible", &visible, sizeof visible);
}

void CFengYunCalibration::WriteConstantValues(HKEY key) {
  if (IsInfraredChannel())
    RegistryWriteBinary(key, "Infrared", &infrared, sizeof infrared);
  else
    RegistryWriteBinary(key, "Visible", &visible, sizeof visible);
}

std::vector<CBaseAVHRRCalibration::TConstantsRow> CFengYunCalibration::ConstantsRows() {
  std::vector<TConstantsRow> rows;
  if (IsInfraredChannel()) {
    // Each row takes the six coefficients of a thermometer, which is why ConstantsColumns returns
    // 6. The cells are given the addresses of the live fields, not copies.
    AddThermometerRows(rows, &infrared.prtCoefficients[0][0], 6, infrared.prtWeights, &infrared.spaceRadiance);
    float* t = infrared.temperatureConversion;
    rows.push_back({"Temperature conversion:", {Real("%0.6f", &t[0]), Real("%0.6f", &t[1]), Real("%0.6f", &t[2])}});
  } else {
    rows.push_back({"VISIBLE CHANNEL:", {}});
    rows.push_back({"Slope offset:", {Real("%0.4f", &visible.offset)}});
    rows.push_back({"Slope scale:", {Real("%0.4f", &visible.gain)}});
  }
  return rows;
}
