#pragma once
// Base of the AVHRR calibration family: one object per radiometer channel.
// Visible channels turn counts into albedo with pre-launch constants;
// infra-red channels are calibrated in flight from the black-body
// thermometers and the internal-target and deep-space counts of 100
// accumulated lines. Once enough consecutive lines were seen the count
// table is filled and calibrating is a lookup.
#include <cstdint>
#include <string>
#include <vector>

#include "satdata/AVHRRRecords.h"
#include "satdata/TabularCalibration.h"

// The infra-red constants, stored whole as the registry value "Infrared".
struct TAVHRRInfraredConstants {
  float prtCoefficients[4][5];  // per thermometer d0 to d4 of Kelvin over count
  float prtWeights[4];
  float spaceRadiance;
  float radianceCorrection[3];     // b0, b1, b2 or a0, a1, a2
  float temperatureConversion[3];  // central wavenumber, A, B
  float centralWavenumber;
};
static_assert(sizeof(TAVHRRInfraredConstants) == 128);

class CBaseAVHRRCalibration : public CTabularCalibration {
 public:
  // Lines accumulated for the in-flight calibration.
  static constexpr int kFrames = 100;
  // Consecutive lines after which the table can be built.
  static constexpr int kLinesForTable = 300;
  static constexpr int kCounts = 1024;

  CBaseAVHRRCalibration(const CBaseAVHRRCalibration&) = default;
  CBaseAVHRRCalibration& operator=(const CBaseAVHRRCalibration&) = default;
  ~CBaseAVHRRCalibration() override = default;

  CSettings* CopyFrom(const CSettings* other) override;
  void Reset() override;
  void Serialize(CArchive& ar) override;
  // "Version", "Type", and the class's constant blocks: a binary value is
  // taken only when it is of binary type and of exactly its block's size.
  bool ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey = nullptr) override;
  bool WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey = nullptr) override;
  std::string GetName() const override;
  bool InitFromImage(const IReceivedImage* source) override;
  bool InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image, void* extra) override {
    return InitFromImage(image);
  }
  bool FillConstantsList(IConstantsList* list) override;
  bool ReadConstantsList(IConstantsList* list) override;
  // Takes the thermometer coefficients and weights from the first 96 bytes
  // of a telemetry record (infra-red channels), then builds the table.
  bool UpdateFromTelemetry(const BYTE* record) override;

  virtual bool IsTelemetryKind(int kind) const { return false; }
  // A line with its whole line block; extra is the channel-3 select flag.
  virtual bool ProcessLine(int lineNumber, const TAHRPTLine* record, int extra);
  virtual bool ProcessLine(int lineNumber, const THRPTMinorFrame* record);
  virtual int GetLineCount() const { return lineCount; }
  virtual int ChannelToBand(int channelIndex) const { return BAND_UNKNOWN; }
  virtual double CountToAlbedo(int count) { return 0.0; }
  virtual double CountToTemperature(int count) { return 0.0; }

  // Fills the table for the band of the channel; false (not calibrated)
  // for a band that is neither visible nor infra-red.
  bool BuildTable();
  int GetFrameCount() const { return frameCount; }

  std::string satelliteType;  // registry value "Type"
  TAVHRRInfraredConstants ir{};
  std::int32_t channel = -1;  // 0-based; -1 none
  std::int32_t lineCount = 0;  // consecutive lines seen
  std::int32_t lastLine = -1;

  // Derived from the accumulated lines.
  float c2nu = 0, c1nu3 = 0;
  float targetCount = 0, spaceCount = 0, targetTemperature = 0, targetRadiance = 0;
  float irSlope = 0, irIntercept = 0;

 protected:
  CBaseAVHRRCalibration(int typeCode, const char* instrumentName);

  // The class's constants to their defaults; the base fields stay.
  virtual void SetDefaults() {}
  // The class's registry values beside "Version" and "Type". The base reads
  // and writes "Infrared" for the infra-red channels.
  virtual void ReadConstantValues(HKEY key);
  virtual void WriteConstantValues(HKEY key);

  // The constants list: rows of a label and cells bound to fields.
  struct TConstantsCell {
    const char* format;
    float* real;
    std::int32_t* integer;
  };
  struct TConstantsRow {
    std::string label;
    std::vector<TConstantsCell> cells;
  };
  virtual int ConstantsColumns() const { return 0; }
  virtual std::vector<TConstantsRow> ConstantsRows() { return {}; }
  static TConstantsCell Real(const char* format, float* field) { return {format, field, nullptr}; }
  static TConstantsCell Integer(const char* format, std::int32_t* field) { return {format, nullptr, field}; }
  // The thermal rows shared by the families: thermometer coefficients (as
  // many per row as given), weights and space radiance.
  static void AddThermometerRows(std::vector<TConstantsRow>& rows, float* coefficients, int perThermometer,
                                 float* weights, float* spaceRadiance);

  // Line schedule. One line's calibration samples: the thermometer reading
  // and the internal-target and space means of channels 3, 4 and 5.
  struct TLineSamples {
    std::int32_t prt = 0;
    std::int32_t target[3] = {0, 0, 0};
    std::int32_t space[3] = {0, 0, 0};
  };
  // The part every line form shares: false without a record; a break in
  // line numbers restarts the count.
  bool BeginLine(int lineNumber, bool haveRecord);
  // BeginLine, then a restarted count clears the accumulators unless all
  // lines are in, in which case the table may be built at once.
  bool BeginAccumulatingLine(int lineNumber, bool haveRecord);
  // The warm-up lines are past and the accumulators are not yet full.
  bool WantsSamples() const { return lineCount > 200 && frameCount < kFrames; }
  // Stores one line's samples; the last one completes the frames.
  void AddSamples(const TLineSamples& samples);
  bool EndLine();
  void ClearAccumulators();
  virtual void ClearLineExtras() {}
  virtual void OnFramesComplete() {}

  // The black body at temperature (K) seen at a wavenumber.
  void SetBlackBody(double temperature, double wavenumber);
  // Slope and intercept of an infra-red channel (2 to 4) from the means of
  // its accumulated target and space counts.
  void SetChannelSlope(double space);
  // The linear radiance of a count; exactly 0 becomes 1e-6.
  double LinearRadiance(int count) const;
  double PlanckTemperature(double radiance) const;
  static double ClampTemperature(double celsius);
  static double ClampAlbedo(double percent);

  std::int32_t prtReadings[kFrames]{};
  std::int32_t targetCounts[3][kFrames]{};
  std::int32_t spaceCounts[3][kFrames]{};
  std::int16_t frameCount = 0;
};

// Stores or loads one field of an archive record.
template <class T>
void ExchangeField(CArchive& ar, T& field) {
  if (ar.IsStoring())
    ar << field;
  else
    ar >> field;
}

// Reads the 10-bit word n of a packed line block (most significant bit
// first); the block must hold it.
inline int TenBitWord(const std::uint8_t* block, std::size_t n) {
  const std::size_t bit = 10 * n;
  const std::size_t p = bit / 8;
  const unsigned r = bit % 8;
  return ((block[p] << (r + 2)) | (block[p + 1] >> (6 - r))) & 0x3FF;
}
