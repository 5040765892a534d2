/*
 * Turns a list of coded samples into the bytes of a movie held in memory. BuildQuickTimeMovie lays
 * the samples end to end in an mdat atom, works out the tables that locate them, and wraps those
 * from the inside out, because an atom's size must be known before its parent is built. The
 * big-endian writers append to the caller's vector, and RleSample makes entries for the spec's
 * sample list.
 */
#pragma once
// Small QuickTime movies built byte by byte: a media atom with the samples,
// then the movie atom with one track whose tables place them. Tests and the
// fuzz seeds use it for frame codings that an encoder never writes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct QuickTimeMovieSpec {
  int width = 4;
  int height = 3;
  int depth = 24;
  std::string format = "rle ";
  std::string handler = "vide";
  std::vector<std::vector<std::uint8_t>> samples;
  // Values below 1 count as 1; the last chunk may hold fewer samples.
  int samplesPerChunk = 1;
  bool co64 = false;
};

namespace quicktime_builder {

// Keeps the low 16 bits: 0x12345 is written as 23 45.
inline void Be16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
inline void Be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}
inline void Be64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  Be32(b, std::uint32_t(v >> 32));
  Be32(b, std::uint32_t(v));
}
// Needs at least four characters, hence the blank in "rle "; further ones are dropped.
inline void Text(std::vector<std::uint8_t>& b, const std::string& four) { b.insert(b.end(), four.begin(), four.begin() + 4); }
inline std::vector<std::uint8_t> Atom(const std::string& type, const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> a;
  // The size counts its own four bytes and the type, so empty content gives 8.
  Be32(a, std::uint32_t(8 + content.size()));
  Text(a, type);
  a.insert(a.end(), content.begin(), content.end());
  return a;
}
inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace quicktime_builder

// One "rle " sample: the size field, the header (bit 3 with a line range
// when lines is given) and the coded lines as they stand.
inline std::vector<std::uint8_t> RleSample(const std::vector<std::uint8_t>& codedLines,
                                           std::pair<int, int> lines = {-1, -1}) {
  using namespace quicktime_builder;
  std::vector<std::uint8_t> body;
  if (lines.first >= 0) {
    Be16(body, 8);
    Be16(body, std::uint32_t(lines.first));
    Be16(body, 0);
    Be16(body, std::uint32_t(lines.second));
    Be16(body, 0);
  } else {
    Be16(body, 0);
  }
  body.insert(body.end(), codedLines.begin(), codedLines.end());
  std::vector<std::uint8_t> sample;
  // The size includes its own four bytes: ten coded bytes without a line range give 2 + 10 + 4 =
  // 16.
  Be32(sample, std::uint32_t(4 + body.size()));
  sample.insert(sample.end(), body.begin(), body.end());
  return sample;
}

inline std::vector<std::uint8_t> BuildQuickTimeMovie(const QuickTimeMovieSpec& spec) {
  using namespace quicktime_builder;
  std::vector<std::uint8_t> data;
  for (const auto& s : spec.samples) data.insert(data.end(), s.begin(), s.end());
  const std::vector<std::uint8_t> mdat = Atom("mdat", data);

  std::vector<std::uint8_t> stsd;
  Be32(stsd, 0);
  Be32(stsd, 1);
  // Size of the one description, from this field to the colour table id; a field added below must
  // be added here.
  Be32(stsd, 86);
  Text(stsd, spec.format);
  stsd.insert(stsd.end(), 6, 0);
  Be16(stsd, 1);                          // data reference
  stsd.insert(stsd.end(), 16, 0);         // version, revision, vendor, qualities
  Be16(stsd, std::uint32_t(spec.width));
  Be16(stsd, std::uint32_t(spec.height));
  Be32(stsd, 72 << 16);
  Be32(stsd, 72 << 16);
  Be32(stsd, 0);
  Be16(stsd, 1);                          // frames per sample
  stsd.insert(stsd.end(), 32, 0);         // compressor name
  Be16(stsd, std::uint32_t(spec.depth));
  Be16(stsd, 0xFFFF);                     // no colour table

  const std::size_t n = spec.samples.size();
  const int perChunk = spec.samplesPerChunk < 1 ? 1 : spec.samplesPerChunk;
  const std::size_t chunks = (n + std::size_t(perChunk) - 1) / std::size_t(perChunk);
  std::vector<std::uint8_t> stsc;
  Be32(stsc, 0);
  // Five samples at two per chunk make three chunks: one entry gives 2 from chunk 1, a second
  // gives 1 from chunk 3. A single chunk needs one entry with its own count.
  const bool ragged = n % std::size_t(perChunk) != 0 && chunks > 1;
  Be32(stsc, ragged ? 2 : 1);
  Be32(stsc, 1), Be32(stsc, std::uint32_t(chunks > 1 || n == 0 ? perChunk : n)), Be32(stsc, 1);
  if (ragged) Be32(stsc, std::uint32_t(chunks)), Be32(stsc, std::uint32_t(n % perChunk)), Be32(stsc, 1);

  std::vector<std::uint8_t> stsz;
  Be32(stsz, 0);
  // A zero common size means that a size for each sample follows.
  Be32(stsz, 0);
  Be32(stsz, std::uint32_t(n));
  for (const auto& s : spec.samples) Be32(stsz, std::uint32_t(s.size()));

  std::vector<std::uint8_t> offsets;
  Be32(offsets, 0);
  Be32(offsets, std::uint32_t(chunks));
  // The samples start right after the mdat header, which holds as long as mdat comes first in the
  // file.
  std::uint64_t at = 8;
  for (std::size_t i = 0; i < n; ++i) {
    // A chunk's first sample gives its offset: sizes 10, 20, 30 at two per chunk give 8 and 38.
    if (i % std::size_t(perChunk) == 0) {
      if (spec.co64)
        Be64(offsets, at);
      else
        Be32(offsets, std::uint32_t(at));
    }
    at += spec.samples[i].size();
  }

  std::vector<std::uint8_t> hdlr;
  Be32(hdlr, 0);
  Text(hdlr, "mhlr");
  Text(hdlr, spec.handler);
  // Three empty 32-bit fields and a name of length zero.
  hdlr.insert(hdlr.end(), 13, 0);
  const auto stbl = Atom("stbl", Join({Atom("stsd", stsd), Atom("stsc", stsc), Atom("stsz", stsz),
                                       Atom(spec.co64 ? "co64" : "stco", offsets)}));
  const auto moov = Atom("moov", Atom("trak", Atom("mdia", Join({Atom("hdlr", hdlr), Atom("minf", stbl)}))));
  return Join({mdat, moov});
}
