#pragma once
// What the AVHRR calibrations read from a received polar-orbiter stream: a
// minor frame with its telemetry blocks, an AHRPT line with its line block,
// and the calibration coefficient records (positions in bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// One received HRPT or CHRPT minor frame. Blocks are 16-bit words in host
// order; a block of another length than its stream defines is not read.
struct THRPTMinorFrame {
  int kind = 0;
  // The frame's data; bit 0 of its first byte is the channel-3 select bit.
  std::span<const std::uint8_t> data;
  // The 8-byte HRPT time code, or empty when the frame carries none.
  std::span<const std::uint8_t> timeCode;
  std::span<const std::uint16_t> telemetry;       // 20 bytes
  std::span<const std::uint16_t> internalTarget;  // HRPT 60 bytes, CHRPT 120
  std::span<const std::uint16_t> spaceView;       // HRPT 100 bytes, CHRPT 200
};

// One received AHRPT line: its whole line block, 10-bit words packed most
// significant bit first.
struct TAHRPTLine {
  int kind = 0;
  std::span<const std::uint8_t> lineBlock;
};

// The HRPT calibration coefficient record (little-endian, float32 unless
// said). Three-value groups are for channels 1, 2, 3A (visible) or 3, 4, 5
// (infra-red).
namespace HRPTRecord {
constexpr std::size_t kLaunchDay = 0;          // int32
constexpr std::size_t kLaunchYear = 4;         // int32
constexpr std::size_t kGain = 8;               // slope A
constexpr std::size_t kSlopeB = 20;
constexpr std::size_t kOffset = 32;            // intercept A
constexpr std::size_t kInterceptB = 44;
constexpr std::size_t kBreakpoint = 56;        // int32
constexpr std::size_t kStress = 68;            // channels 1, 2
constexpr std::size_t kDecay = 76;             // channels 1, 2
constexpr std::size_t kPrtCoefficients = 84;   // 4 x 5
constexpr std::size_t kPrtWeights = 164;       // 4
constexpr std::size_t kSpaceRadiance = 180;
constexpr std::size_t kWavenumber = 192;
constexpr std::size_t kChannel4Table = 204;    // 14 rows x 4
constexpr std::size_t kChannel5Table = 428;    // 14 rows x 4
constexpr std::size_t kRadianceCorrection = 652;      // 3 per channel
constexpr std::size_t kTemperatureConversion = 688;   // 3 per channel
constexpr std::size_t kSize = 724;
}  // namespace HRPTRecord

// The CHRPT coefficient record: the HRPT positions for channels 1 to 5,
// then the ten-channel radiometer's further constants.
namespace CHRPTRecord {
constexpr std::size_t kExtraGains = 45952;      // channels 6 to 10, two rows of five
constexpr std::size_t kExtraOffsets = 45992;    // channels 6 to 10, two rows of five
constexpr std::size_t kExtraBreakpoints = 46032;  // five int32
constexpr std::size_t kChannel4Prt = 46052;     // 4 x 5
constexpr std::size_t kChannel5Prt = 46132;     // 4 x 5
constexpr std::size_t kSize = 46212;
}  // namespace CHRPTRecord

inline float RecordFloat(const std::uint8_t* record, std::size_t at) {
  float v;
  std::memcpy(&v, record + at, sizeof v);
  return v;
}
inline std::int32_t RecordInt(const std::uint8_t* record, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, record + at, sizeof v);
  return v;
}
inline void PutRecordFloat(std::uint8_t* record, std::size_t at, float v) { std::memcpy(record + at, &v, sizeof v); }
inline void PutRecordInt(std::uint8_t* record, std::size_t at, std::int32_t v) {
  std::memcpy(record + at, &v, sizeof v);
}
