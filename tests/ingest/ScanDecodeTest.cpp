#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ingest/GvarBlockDecode.h"
#include "ingest/GvarTemperature.h"

namespace {

TEST(ScanDecode, GvarRealsOfKnownWords) {
  struct Case {
    BYTE bytes[4];
    float value;
  } cases[] = {
      {{0x41, 0x10, 0x00, 0x00}, 1.0f},
      {{0x42, 0x76, 0xA0, 0x00}, 118.625f},
      {{0xBD, 0x89, 0x60, 0x00}, -118.625f},
      {{0x00, 0x00, 0x00, 0x00}, 0.0f},
      {{0x40, 0x80, 0x00, 0x00}, 0.5f},
      {{0x3F, 0x80, 0x00, 0x00}, 0.5f / 16.0f},
      // Bit 0 of the fraction does not count.
      {{0x41, 0x10, 0x00, 0x01}, 1.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(DecodeGvarReal(c.bytes), c.value) << int(c.bytes[0]);
  // The largest exponent overflows single precision to infinity, never NaN.
  const BYTE huge[4] = {0x7F, 0xFF, 0xFF, 0xFE};
  EXPECT_TRUE(std::isinf(DecodeGvarReal(huge)));
}

TEST(ScanDecode, TenBitWordsUnpackAndStayInsideTheBytes) {
  // 0x3FF, 0x000, 0x155, 0x2AA packed big-endian four to five bytes.
  const BYTE packed[10] = {0xFF, 0xC0, 0x05, 0x56, 0xAA, 0x00, 0x40, 0x20, 0x0C, 0x04};
  WORD out[12] = {};
  EXPECT_EQ(UnpackTenBitWords(packed, sizeof packed, 8, out), 8);
  const WORD expected[8] = {0x3FF, 0x000, 0x155, 0x2AA, 0x001, 0x002, 0x003, 0x004};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;

  // A count past the bytes given unpacks only what is there; a count that
  // is not a multiple of four is rounded down.
  WORD guard[12];
  for (WORD& w : guard) w = 0xBEEF;
  EXPECT_EQ(UnpackTenBitWords(packed, 6, 12, guard), 4);
  EXPECT_EQ(guard[4], 0xBEEF);
  EXPECT_EQ(UnpackTenBitWords(packed, sizeof packed, 7, guard), 4);
  EXPECT_EQ(UnpackTenBitWords(packed, sizeof packed, -4, guard), 0);
}

TEST(ScanDecode, BcdTimeCodes) {
  struct Case {
    BYTE code[8];
    bool valid;
    GvarBcdTime time;
  } cases[] = {
      {{0x20, 0x17, 0x36, 0x51, 0x23, 0x45, 0x00, 0x00}, true, {2017, 12, 31, 12, 34, 50}},
      {{0x20, 0x16, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00}, true, {2016, 2, 29, 0, 0, 0}},
      {{0x20, 0x16, 0x36, 0x62, 0x35, 0x95, 0x90, 0x00}, true, {2016, 12, 31, 23, 59, 59}},
      {{0x20, 0x17, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, false, {}},  // day 0
      {{0x19, 0x69, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00}, false, {}},  // before 1970
      {{0x20, 0x38, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00}, false, {}},  // after 2037
      // Day 400 runs past December: the month stops there and the day is out of range.
      {{0x20, 0x17, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00}, false, {}},
  };
  for (const Case& c : cases) {
    GvarBcdTime t;
    ASSERT_EQ(DecodeBcdTime(c.code, &t), c.valid) << int(c.code[2]);
    if (!c.valid) continue;
    EXPECT_EQ(t.year, c.time.year);
    EXPECT_EQ(t.month, c.time.month);
    EXPECT_EQ(t.day, c.time.day);
    EXPECT_EQ(t.hour, c.time.hour);
    EXPECT_EQ(t.minute, c.time.minute);
    EXPECT_EQ(t.second, c.time.second);
  }
}

TEST(ScanDecode, DocumentationChecksum) {
  std::vector<BYTE> data(300, 0);
  data[277] = 0xFF;
  EXPECT_TRUE(IsDocumentationChecksumValid(data.data(), data.size()));
  data[5] = 0x12;
  EXPECT_FALSE(IsDocumentationChecksumValid(data.data(), data.size()));
  data[277] = 0xFF ^ 0x12;
  EXPECT_TRUE(IsDocumentationChecksumValid(data.data(), data.size()));
  // A block too short to hold its checksum is not valid.
  EXPECT_FALSE(IsDocumentationChecksumValid(data.data(), 277));
}

std::vector<BYTE> TextBlock(int kind, int type, int length, const std::string& text, std::size_t blockLength) {
  std::vector<BYTE> data(blockLength, 0);
  data[2] = static_cast<BYTE>(kind);
  data[9] = static_cast<BYTE>(type);
  data[10] = static_cast<BYTE>(length >> 8);
  data[11] = static_cast<BYTE>(length);
  for (std::size_t i = 0; i < text.size() && 34 + i < blockLength; ++i) data[34 + i] = static_cast<BYTE>(text[i]);
  return data;
}

TEST(ScanDecode, TextMessages) {
  std::string body;
  for (int i = 0; i < 500; ++i) body += static_cast<char>('a' + i % 26);

  std::string text;
  // Types other than 10 are cut to 90 characters; line breaks every 80 from 12.
  auto block = TextBlock(52, 21, 500, body, 34 + 500);
  ASSERT_TRUE(ExtractTextMessage(block.data(), block.size(), &text));
  ASSERT_EQ(text.size(), 90u);
  EXPECT_EQ(text.substr(0, 12), body.substr(0, 12));
  EXPECT_EQ(text.substr(12, 2), "\r\n");
  EXPECT_EQ(text.substr(14, 76), body.substr(14, 76));

  block = TextBlock(50, 10, 200, body, 34 + 200);
  ASSERT_TRUE(ExtractTextMessage(block.data(), block.size(), &text));
  ASSERT_EQ(text.size(), 200u);
  EXPECT_EQ(text.substr(92, 2), "\r\n");
  EXPECT_EQ(text.substr(172, 2), "\r\n");

  // A break that falls on the last character puts only the carriage return.
  block = TextBlock(50, 20, 13, body, 34 + 13);
  ASSERT_TRUE(ExtractTextMessage(block.data(), block.size(), &text));
  EXPECT_EQ(text, body.substr(0, 12) + "\r");

  // A length beyond the block reads only what the block holds.
  block = TextBlock(50, 10, 11000, body, 34 + 50);
  ASSERT_TRUE(ExtractTextMessage(block.data(), block.size(), &text));
  EXPECT_EQ(text.size(), 50u);

  // Idle blocks, other kinds and other types carry no shown text; a block
  // shorter than the text's start neither.
  for (auto [kind, type] : {std::pair{1, 10}, {50, 11}, {50, 24}, {51, 10}}) {
    block = TextBlock(kind, type, 10, body, 100);
    EXPECT_FALSE(ExtractTextMessage(block.data(), block.size(), &text)) << kind << " " << type;
  }
  block = TextBlock(50, 10, 10, body, 20);
  EXPECT_FALSE(ExtractTextMessage(block.data(), block.size(), &text));
}

TEST(ScanDecode, Level0FileNames) {
  EXPECT_EQ(FormatLevel0FileName(13, true, 1, 10832, 1, 20836, -75.0, true), "GV_13_00001108320000120836_75.gl0");
  // The longitude is made absolute and rounded up from just below.
  EXPECT_EQ(FormatLevel0FileName(12, true, 5, 100, 7, 800, 134.95, true), "GV_12_00005001000000700800_135.gl0");
  EXPECT_EQ(FormatLevel0FileName(8, true, 5, 100, 7, 800, 4.5, true), "GV_08_00005001000000700800_04.gl0");
  // Implausible frames get no name with the check.
  EXPECT_EQ(FormatLevel0FileName(7, true, 1, 100, 1, 100, 75.0, true), "?");
  EXPECT_EQ(FormatLevel0FileName(13, false, 1, 100, 1, 100, 75.0, true), "?");
  EXPECT_EQ(FormatLevel0FileName(13, true, 100, 100, 1, 100, 75.0, true), "?");
  EXPECT_EQ(FormatLevel0FileName(13, true, 1, 100, 100, 100, 75.0, true), "?");
  EXPECT_EQ(FormatLevel0FileName(13, true, 1, 100, 1, 100, -360.0, true), "?");
  EXPECT_EQ(FormatLevel0FileName(13, true, 1, 100, 1, 100, NAN, true), "?");
  // Without the check the name is made whatever the values.
  EXPECT_EQ(FormatLevel0FileName(7, false, 1, 1, 2, 2, 75.0, false), "GV_07_00001000010000200002_75.gl0");
}

// The inverse of the Planck conversion, to build a count that should read
// back as a known temperature.
double RadianceOf(double celsius, double nu, double b, double a) {
  const double effective = a * (celsius + 273.15) + b;
  return 1.19106e-5 * nu * nu * nu / (std::exp(1.43879 * nu / effective) - 1.0);
}

TEST(ScanTemperature, RoundTripsAKnownTemperature) {
  // GOES 13, 10.7 um (records 4 and 5): nu 937.2178, b 0.3635, a 0.99877.
  const double radiance = RadianceOf(20.0, 937.2178, 0.3635, 0.99877);
  GVAR_DETECTOR_RECORD record{4, 0.0f, 5.25f};
  const int count = 400;
  record.bias = static_cast<float>(1024 - count - radiance * record.scale);
  EXPECT_NEAR(GVARCountToTemperature(true, count, record, 13), 20.0, 0.01);
  // Satellite 15 shares the coefficients of 13 and 14.
  EXPECT_FLOAT_EQ(GVARCountToTemperature(true, count, record, 15), GVARCountToTemperature(true, count, record, 13));
  // GOES 8's group C is the 3.9 um channel: another temperature.
  EXPECT_GT(std::fabs(GVARCountToTemperature(true, count, record, 8) - 20.0f), 1.0f);

  // GOES 10, 10.7 um is group A there (records 0 and 1).
  const double r10 = RadianceOf(-40.0, 936.237, 0.2779, 0.99905);
  GVAR_DETECTOR_RECORD r{1, 0.0f, 227.25f};
  r.bias = static_cast<float>(1024 - 300 - r10 * r.scale);
  EXPECT_NEAR(GVARCountToTemperature(true, 300, r, 10), -40.0, 0.01);
}

TEST(ScanTemperature, CountsThatCannotBeConverted) {
  const GVAR_DETECTOR_RECORD good{4, 15.6854f, 5.2285f};
  EXPECT_EQ(GVARCountToTemperature(false, 517, good, 3), 517.0f);
  for (int satellite : {0, 7, 16, -1}) EXPECT_EQ(GVARCountToTemperature(true, 500, good, satellite), -999.0f);
  for (int index : {7, 12, -1}) {
    const GVAR_DETECTOR_RECORD r{static_cast<std::int16_t>(index), 15.6854f, 5.2285f};
    EXPECT_EQ(GVARCountToTemperature(true, 500, r, 13), -999.0f) << index;
  }
  // Radiance zero or below has no temperature.
  const GVAR_DETECTOR_RECORD zero{4, 1024.0f - 500.0f, 5.2285f};
  EXPECT_EQ(GVARCountToTemperature(true, 500, zero, 13), -999.0f);
  EXPECT_EQ(GVARCountToTemperature(true, 1023, good, 13), -999.0f);
  const GVAR_DETECTOR_RECORD nanScale{4, 15.0f, NAN};
  EXPECT_EQ(GVARCountToTemperature(true, 500, nanScale, 13), -999.0f);
  // A component without a record converts with group A.
  const GVAR_DETECTOR_RECORD none{};
  EXPECT_NE(GVARCountToTemperature(true, 500, none, 13), -999.0f);
}

}  // namespace
