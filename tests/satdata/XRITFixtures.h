#pragma once
// XRIT files built by hand from the published CGMS LRIT/HRIT header layout
// (big-endian; header type u8, record length u16, then the fields), so that
// what our reader and writer do is checked against the layout and not
// against themselves.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace xritfixture {

using Bytes = std::vector<std::uint8_t>;

inline void Be(Bytes& b, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes Primary(std::uint8_t fileType, std::uint32_t totalHeaderLength, std::uint64_t dataBits) {
  Bytes b{0};
  Be(b, 16, 2);
  b.push_back(fileType);
  Be(b, totalHeaderLength, 4);
  Be(b, dataBits, 8);
  return b;
}

inline Bytes ImageStructure(std::uint8_t bits, std::uint16_t columns, std::uint16_t lines, std::uint8_t compression) {
  Bytes b{1};
  Be(b, 9, 2);
  b.push_back(bits);
  Be(b, columns, 2);
  Be(b, lines, 2);
  b.push_back(compression);
  return b;
}

inline Bytes ImageNavigation(const std::string& projection, std::int32_t cfac, std::int32_t lfac, std::int32_t coff,
                             std::int32_t loff) {
  Bytes b{2};
  Be(b, 51, 2);
  std::string name = projection;
  name.resize(32, '\0');
  b.insert(b.end(), name.begin(), name.end());
  for (std::int32_t v : {cfac, lfac, coff, loff}) Be(b, static_cast<std::uint32_t>(v), 4);
  return b;
}

inline Bytes Text(std::uint8_t type, const std::string& text) {
  Bytes b{type};
  Be(b, 3 + text.size(), 2);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

inline Bytes TimeStamp(std::uint16_t days, std::uint32_t milliseconds) {
  Bytes b{5};
  Be(b, 10, 2);
  b.push_back(0x40);  // CDS P-field
  Be(b, days, 2);
  Be(b, milliseconds, 4);
  return b;
}

inline Bytes KeyHeader() {
  Bytes b{7};
  Be(b, 12, 2);
  for (int i = 1; i <= 9; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

inline Bytes SegmentIdentification(std::uint16_t spacecraft, std::uint8_t channel, std::uint16_t segment,
                                   std::uint16_t first, std::uint16_t last, std::uint8_t representation) {
  Bytes b{128};
  Be(b, 13, 2);
  Be(b, spacecraft, 2);
  b.push_back(channel);
  Be(b, segment, 2);
  Be(b, first, 2);
  Be(b, last, 2);
  b.push_back(representation);
  return b;
}

struct LineQuality {
  std::int32_t line;
  std::uint16_t days;
  std::uint32_t milliseconds;
  std::uint8_t validity, radiometric, geometric;
};

inline Bytes SegmentLineQuality(const std::vector<LineQuality>& entries) {
  Bytes b{129};
  Be(b, 3 + 13 * entries.size(), 2);
  for (const LineQuality& e : entries) {
    Be(b, static_cast<std::uint32_t>(e.line), 4);
    Be(b, e.days, 2);
    Be(b, e.milliseconds, 4);
    b.push_back(e.validity);
    b.push_back(e.radiometric);
    b.push_back(e.geometric);
  }
  return b;
}

// A whole file: the primary header with the total header length filled in,
// the other records, then the data field.
inline Bytes File(std::uint8_t fileType, const std::vector<Bytes>& records, const Bytes& data = {}) {
  std::size_t length = 16;
  for (const Bytes& r : records) length += r.size();
  Bytes file = Primary(fileType, static_cast<std::uint32_t>(length), data.size() * 8);
  for (const Bytes& r : records) file.insert(file.end(), r.begin(), r.end());
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The MSG file name of a segment: fields padded with underscores at their
// fixed positions.
inline std::string MsgName(char mission, const std::string& product, const std::string& satellite,
                           const std::string& channel, const std::string& segment, const std::string& time,
                           char compression = '_', char encryption = '_') {
  auto pad = [](std::string s, std::size_t n) {
    s.resize(n, '_');
    return s;
  };
  return std::string(1, mission) + "-000-" + pad(product, 6) + "-" + pad(satellite, 12) + "-" + pad(channel, 9) + "-" +
         pad(segment, 9) + "-" + pad(time, 12) + "-" + compression + encryption;
}

}  // namespace xritfixture
