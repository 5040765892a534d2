#pragma once
// Simulated received lines for the AVHRR calibrations: HRPT and CHRPT
// minor frames with their telemetry, internal-target and space blocks, and
// AHRPT line blocks of packed 10-bit words.
#include <cstdint>
#include <functional>
#include <vector>

#include "satdata/AVHRRCalibration.h"

// What a line sees: the thermometer reading of its telemetry and the
// target and space counts of channels 3, 4 and 5.
struct TestLine {
  int prt = 0;
  int target[3] = {400, 400, 400};
  int space[3] = {990, 990, 990};
  bool select = false;  // channel-3 select bit
};

// HRPT telemetry reads a reference level and then the four thermometers in
// turn, one per line.
inline int HRPTReading(int line, const int counts[4], int reference = 5) {
  return line % 5 == 0 ? reference : counts[line % 5 - 1];
}

class TestMinorFrame {
 public:
  // An HRPT frame, or a CHRPT one (ten channels, 6 target samples).
  TestMinorFrame(const TestLine& line, bool chrpt = false)
      : telemetry(10, 0), target(chrpt ? 60 : 30, 0), space(chrpt ? 100 : 50, 0), data{line.select ? std::uint8_t{1} : std::uint8_t{0}} {
    if (chrpt) {
      telemetry[6] = static_cast<std::uint16_t>(line.prt);
      for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 3; ++c) target[10 * k + 2 + c] = static_cast<std::uint16_t>(line.target[c]);
      for (int k = 0; k < 10; ++k)
        for (int c = 0; c < 3; ++c) space[10 * k + 2 + c] = static_cast<std::uint16_t>(line.space[c]);
    } else {
      // Three readings that average to the line's reading.
      const int spread = line.prt > 0 ? 1 : 0;
      telemetry[5] = static_cast<std::uint16_t>(line.prt - spread);
      telemetry[6] = static_cast<std::uint16_t>(line.prt);
      telemetry[7] = static_cast<std::uint16_t>(line.prt + spread);
      for (int k = 0; k < 10; ++k)
        for (int c = 0; c < 3; ++c) {
          target[3 * k + c] = static_cast<std::uint16_t>(line.target[c]);
          space[5 * k + 2 + c] = static_cast<std::uint16_t>(line.space[c]);
        }
    }
  }
  THRPTMinorFrame Frame() const {
    THRPTMinorFrame f;
    f.data = data;
    f.timeCode = timeCode;
    f.telemetry = telemetry;
    f.internalTarget = target;
    f.spaceView = space;
    return f;
  }
  std::vector<std::uint16_t> telemetry, target, space;
  std::vector<std::uint8_t> data, timeCode;
};

// Writes 10-bit word n of a line block, most significant bit first.
inline void PutTenBitWord(std::vector<std::uint8_t>& block, std::size_t n, int value) {
  for (int i = 0; i < 10; ++i) {
    const std::size_t bit = 10 * n + i;
    const int b = (value >> (9 - i)) & 1;
    block[bit / 8] = static_cast<std::uint8_t>((block[bit / 8] & ~(0x80 >> (bit % 8))) | (b << (7 - bit % 8)));
  }
}

// An AHRPT line block: thermometer words 10297 to 10299, target words
// from 10305 and space words from 0, in groups of five.
inline std::vector<std::uint8_t> AHRPTLineBlock(const TestLine& line, std::size_t size = 12944) {
  std::vector<std::uint8_t> block(12944, 0);
  PutTenBitWord(block, 10297, line.prt - 1);
  PutTenBitWord(block, 10298, line.prt);
  PutTenBitWord(block, 10299, line.prt + 1);
  for (int k = 0; k < 10; ++k)
    for (int c = 0; c < 3; ++c) {
      PutTenBitWord(block, 10305 + 5 * k + 2 + c, line.target[c]);
      PutTenBitWord(block, 5 * k + 2 + c, line.space[c]);
    }
  block.resize(size);
  return block;
}

// Feeds minor frames for consecutive line numbers.
inline void FeedFrames(CBaseAVHRRCalibration& c, int first, int count, const std::function<TestMinorFrame(int)>& make) {
  for (int line = first; line < first + count; ++line) {
    const TestMinorFrame frame = make(line);
    const THRPTMinorFrame f = frame.Frame();
    c.ProcessLine(line, &f);
  }
}
