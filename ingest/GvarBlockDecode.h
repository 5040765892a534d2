#pragma once
// Decoding of the fields inside GVAR blocks: GVAR reals, 10-bit samples, BCD
// time codes, the documentation-block checksum and text messages. Every
// reader is told how many bytes it may look at.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

// The largest block a stream buffer holds (header, line documentation and
// data part), the header's three 30-byte copies and the line documentation.
constexpr int kGvarBlockBufferSize = 41070;
constexpr int kGvarHeaderSize = 90;
constexpr int kGvarLineDocSize = 20;
constexpr int kGvarDocumentationId = 240;

// GVAR floating point: sign bit, 7-bit exponent to base 16 (excess 64),
// 24-bit fraction; negatives stored as the two's complement of the word.
float DecodeGvarReal(const BYTE* bytes);

// Unpacks count 10-bit samples (whole groups of four) from packed bytes.
// Returns the number of samples unpacked: never more than the bytes hold.
int UnpackTenBitWords(const BYTE* bytes, std::size_t byteCount, int count, WORD* out);
// The position-th (0 to 3) sample of a group of four packed in five bytes.
inline WORD TenBitSampleOfGroup(const BYTE* p, int position) {
  switch (position) {
    case 0: return static_cast<WORD>(p[0] * 4 + (p[1] >> 6));
    case 1: return static_cast<WORD>((p[1] & 0x3F) * 16 + (p[2] >> 4));
    case 2: return static_cast<WORD>((p[2] & 0x0F) * 64 + (p[3] >> 2));
    default: return static_cast<WORD>((p[3] & 0x03) * 256 + p[4]);
  }
}

struct GvarBcdTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// Year 1970-2037, month 1-12 and day 1-31 make a time valid.
bool DecodeBcdTime(const BYTE* code, GvarBcdTime* out);

// 0xFF exclusive-or of bytes 0-276 compared with byte 277.
bool IsDocumentationChecksumValid(const BYTE* data, std::size_t length);

// The text of a block 11 that carries one of the shown text types, with its
// line breaks put in; false for any other block 11.
bool ExtractTextMessage(const BYTE* data, std::size_t length, std::string* text);

// The final level 0 file name; "?" when check is set and the frame cannot
// be named plausibly.
std::string FormatLevel0FileName(int satellite, bool valid, int firstLine, int lastLine, int firstColumn,
                                 int lastColumn, double subSatelliteLongitude, bool check);
