#pragma once
// Where the fields lie in a GVAR documentation block's data part (after the
// 90-byte header) and in the documentation summary that a finished image
// carries. The scanner reads both, the synthesiser writes the block, and the
// tests look at both through these names.
namespace gvar_doc {

// The documentation block (block id 240), big-endian fields.
constexpr int kSpacecraft = 0;          // byte: spacecraft id
constexpr int kFlags = 2;               // byte: bit 0x40 ends the frame
constexpr int kFrameEndBit = 0x40;
constexpr int kTimeCodes = 22;          // 16 BCD time codes of 8 bytes each
constexpr int kTimeCodeSize = 8;
constexpr int kTimeCodeCount = 16;
constexpr int kFirstColumn = 156;       // 16-bit fields from here on
constexpr int kLastColumn = 158;
constexpr int kFirstLine = 160;
constexpr int kLastLine = 162;
constexpr int kReferenceLine = 170;
constexpr int kReferenceColumn = 172;
constexpr int kSubSatelliteLatitude = 174;   // GVAR reals of 4 bytes
constexpr int kSubSatelliteLongitude = 178;
constexpr int kDocumentationValue1 = 188;
constexpr int kDocumentationValue2 = 190;
constexpr int kChecksummedEnd = 276;    // bytes 0 to this one are checksummed
constexpr int kChecksum = 277;
constexpr int kDetectorBias = 6666;     // a GVAR real per detector 0-6
constexpr int kDetectorScale = 6722;
constexpr int kDetectorCount = 7;
constexpr int kDataBytes = 8040;        // the data part of a whole block

// The documentation summary of a finished image, little-endian.
constexpr int kSummarySpacecraftCounters = 0;  // 20 16-bit counters
constexpr int kSummaryDetectorRecords = 68;    // 7 records of 12 bytes:
constexpr int kSummaryDetectorRecordSize = 12; //   index (16 bits), bias (float at 4), scale (float at 8)
constexpr int kSummaryScanCounts = 152;        // 32 32-bit values each
constexpr int kSummaryLineWidths = 280;
constexpr int kSummarySamplesPerLine = 408;
constexpr int kSummaryFrameEnd = 540;          // 32 bits
constexpr int kSummaryDocumentationValid = 544;
constexpr int kSummarySize = 548;

}  // namespace gvar_doc
