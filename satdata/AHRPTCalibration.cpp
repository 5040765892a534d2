/*
 * Takes calibration samples from whole AHRPT line blocks. ProcessLine opens the line with an
 * inherited helper, averages the block's thermometer, target and space words into one sample set,
 * hands that to AddSamples and closes the line with EndLine.
 */
#include "satdata/AHRPTCalibration.h"

namespace {

// 10-bit word positions in the line block.
constexpr std::size_t kThermometerWord = 10297;  // three consecutive readings
constexpr std::size_t kTargetWord = 10305;       // 10 groups of 5, channels 3 to 5 at 2 to 4
constexpr std::size_t kSpaceWord = 0;            // 10 groups of 5, channels 3 to 5 at 2 to 4

}  // namespace

CAHRPTACalibration::CAHRPTACalibration() : CHRPTKLMCalibration(CALIBRATION_AHRPT_A, "AVHRR") {}

bool CAHRPTACalibration::ProcessLine(int lineNumber, const TAHRPTLine* record, int channel3Select) {
  if (!BeginAccumulatingLine(lineNumber, record != nullptr)) return false;
  if (WantsSamples() && record->lineBlock.size() == kLineBlockSize) {
    const std::uint8_t* block = record->lineBlock.data();
    if (channel3Select) ++channel3ALines;
    TLineSamples samples;
    // Integer division drops the remainder: readings of 300, 301 and 301 give 300.
    samples.prt = (TenBitWord(block, kThermometerWord) + TenBitWord(block, kThermometerWord + 1) +
                   TenBitWord(block, kThermometerWord + 2)) /
                  3;
    for (int c = 0; c < 3; ++c) {
      int target = 0, space = 0;
      for (std::size_t k = 0; k < 10; ++k) {
        // c from 0 to 2 stands for channels 3 to 5; group k = 1 with c = 0 reads word 10312.
        target += TenBitWord(block, kTargetWord + 5 * k + 2 + c);
        space += TenBitWord(block, kSpaceWord + 5 * k + 2 + c);
      }
      samples.target[c] = target / 10;
      samples.space[c] = space / 10;
    }
    AddSamples(samples);
  }
  return EndLine();
}
