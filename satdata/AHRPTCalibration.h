#pragma once
// The AVHRR of the AHRPT stream: constants and models of the KLM series,
// with its telemetry taken from each whole line block.
#include <cstddef>

#include "satdata/HRPTCalibration.h"

class CAHRPTACalibration : public CHRPTKLMCalibration {
 public:
  static constexpr std::size_t kLineBlockSize = 12944;

  CAHRPTACalibration();
  bool WriteToRecord(BYTE* record) override { return false; }
  bool ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) override { return false; }
  bool IsTelemetryKind(int kind) const override { return kind == 3; }
  // Accumulates a line from its line block; a block of any other length
  // than a whole line counts the line but adds nothing to the accumulated
  // lines (nor to the channel-3A count).
  bool ProcessLine(int lineNumber, const TAHRPTLine* record, int channel3Select) override;
  // Minor frames belong to the HRPT stream: they restart the count.
  bool ProcessLine(int lineNumber, const THRPTMinorFrame* record) override { return RestartLineCount(); }
  using CHRPTKLMCalibration::ComputeCoefficients;
  virtual bool ComputeCoefficients() { return CHRPTKLMCalibration::ComputeCoefficients(0); }

 protected:
  bool AcceptsRecordKind(int kind) const override { return kind >= 11 && kind <= 13; }
};
