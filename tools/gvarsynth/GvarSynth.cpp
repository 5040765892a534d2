/*
 * Generates an artificial GVAR stream whose content is fully determined by its options, faults
 * included. Free functions build single blocks by putting a payload behind a tripled header;
 * CGvarSynth fills documentation and imager payloads from a computed test picture. Generate walks
 * frames and scans in transmission order and passes each block through one local function that
 * applies the requested faults, sends the bytes to the sink and notes the block in m_blocks.
 * GenerateBytes and WriteFile are just sinks around Generate, so each call to them renews that
 * list.
 */
#include "tools/gvarsynth/GvarSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ingest/GvarBlockDecode.h"
#include "ingest/GvarDocumentationLayout.h"

namespace {

constexpr int kDocBytes = gvar_doc::kDataBytes;
constexpr int kBlock15Bytes = 1000;

void PutWord(std::vector<BYTE>& d, std::size_t at, int value) {
  d[at] = static_cast<BYTE>((value >> 8) & 0xFF);
  d[at + 1] = static_cast<BYTE>(value & 0xFF);
}

}  // namespace

// The header is 30 bytes, written three times, so the data part starts at byte 90. The word count
// is stored high byte first: 1000 becomes 03 E8. It is taken from the caller as given and not
// checked against the size of the data.
std::vector<BYTE> GvarMakeBlock(BYTE id, BYTE wordSize, WORD wordCount, const std::vector<BYTE>& dataPart) {
  std::vector<BYTE> block(90 + dataPart.size(), 0);
  for (int copy = 0; copy < 3; ++copy) {
    BYTE* h = block.data() + 30 * copy;
    h[0] = id;
    h[1] = wordSize;
    h[2] = static_cast<BYTE>(wordCount >> 8);
    h[3] = static_cast<BYTE>(wordCount & 0xFF);
  }
  if (!dataPart.empty()) std::memcpy(block.data() + 90, dataPart.data(), dataPart.size());
  return block;
}

std::vector<BYTE> GvarMakeSadBlock(int dataBytes) {
  // The lower bound of 3 keeps the write to data[2] inside the vector.
  dataBytes = std::clamp(dataBytes, 3, 40979);
  std::vector<BYTE> data(dataBytes, 0);
  data[2] = 1;
  return GvarMakeBlock(11, 8, static_cast<WORD>(dataBytes), data);
}

std::vector<BYTE> GvarMakeTextBlock(const GvarSynthTextMessage& message) {
  // The 36 bytes are the 34 in front of the text and two zero bytes behind it. A message of 100
  // characters gives 136 data bytes, while the length field holds 100. Longer texts are cut so
  // that the data never exceeds 40979 bytes.
  std::size_t length = std::min<std::size_t>(message.text.size(), 40979 - 36);
  std::vector<BYTE> data(36 + length, 0);
  data[2] = static_cast<BYTE>(message.kind);
  data[9] = static_cast<BYTE>(message.type);
  PutWord(data, 10, static_cast<int>(length));
  std::memcpy(data.data() + 34, message.text.data(), length);
  return GvarMakeBlock(11, 8, static_cast<WORD>(data.size()), data);
}

// Breaks text into a first line of 12 characters and further lines of 78. Every line but the last
// is padded with blanks to its full width and ended with CR LF, so line starts fall at fixed
// offsets.
std::string GvarLayOutText(const std::string& text) {
  constexpr std::size_t kFirstLine = 12, kLine = 78;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string rest = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Testing at the end lets an empty source line still produce one empty output line.
    do {
      const std::size_t room = lines.empty() ? kFirstLine : kLine;
      std::size_t cut = rest.size();
      std::size_t skip = 0;
      if (rest.size() > room) {
        if (lines.empty()) {
          lines.emplace_back();
          // A first piece over 12 characters is not split: the short line stays empty, and since
          // the rest is unchanged and not empty, the loop takes it again with 78 characters of
          // room.
          continue;
        }
        // The search includes the position just past the line, so a word that ends exactly at the
        // width still fits. The blank at the break is swallowed; a word with no usable blank is
        // cut at the width.
        const std::size_t blank = rest.rfind(' ', room);
        cut = blank != std::string::npos && blank > 0 ? blank : room;
        skip = blank != std::string::npos && blank > 0 ? 1 : 0;
      }
      lines.push_back(rest.substr(0, cut));
      rest.erase(0, cut + skip);
    } while (!rest.empty());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string laidOut;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    laidOut += lines[i];
    if (i + 1 == lines.size()) break;
    laidOut.append((i == 0 ? kFirstLine : kLine) - lines[i].size(), ' ');
    laidOut += "\r\n";
  }
  return laidOut;
}

std::vector<BYTE> GvarMakeBlock15() {
  return GvarMakeBlock(15, 8, kBlock15Bytes, std::vector<BYTE>(kBlock15Bytes, 0));
}

// Writes a base-16 real: an exponent offset by 64 in the top byte, then a 24-bit fraction between
// 1/16 and 1. A negative value is the two's complement of the whole word, not a sign bit. For -135
// the fraction is 135/256 and the exponent 66, giving 42870000, which negated is BD790000. Zero
// and non-finite values become four zero bytes.
void GvarEncodeReal(double value, BYTE out[4]) {
  std::uint32_t word = 0;
  if (value != 0 && std::isfinite(value)) {
    double a = std::fabs(value);
    int e = 64;
    while (a >= 1.0) {
      a /= 16;
      ++e;
    }
    while (a < 1.0 / 16) {
      a *= 16;
      --e;
    }
    auto fraction = static_cast<std::uint32_t>(std::llround(a * 16777216.0));
    // Rounding can lift a fraction just below 1 to 1000000 hex, which would spill into the
    // exponent; one hex digit moves over instead.
    if (fraction >= 0x1000000u) {
      fraction >>= 4;
      ++e;
    }
    e = std::clamp(e, 0, 127);
    word = (static_cast<std::uint32_t>(e) << 24) | fraction;
    if (value < 0) word = ~word + 1;
  }
  out[0] = static_cast<BYTE>(word >> 24);
  out[1] = static_cast<BYTE>(word >> 16);
  out[2] = static_cast<BYTE>(word >> 8);
  out[3] = static_cast<BYTE>(word);
}

// Packs four words into five bytes, highest bits first, so 1023, 0, 0, 0 becomes FF C0 00 00 00. A
// remainder of fewer than four words is not written, so callers pass multiples of four.
void GvarPackTenBitWords(const WORD* s, std::size_t count, BYTE* out) {
  for (std::size_t i = 0; i + 4 <= count; i += 4, s += 4, out += 5) {
    out[0] = static_cast<BYTE>(s[0] >> 2);
    out[1] = static_cast<BYTE>(((s[0] & 0x03) << 6) | (s[1] >> 4));
    out[2] = static_cast<BYTE>(((s[1] & 0x0F) << 4) | (s[2] >> 6));
    out[3] = static_cast<BYTE>(((s[2] & 0x3F) << 2) | (s[3] >> 8));
    out[4] = static_cast<BYTE>(s[3] & 0xFF);
  }
}

// The 16 digits are four of year, three of day in the year counted from 1, two each of hour,
// minute and second, and three zeros. Time 0 gives 19 70 00 10 and four zero bytes.
void GvarEncodeBcdTime(std::int64_t secondsSince1970, BYTE out[8]) {
  std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm tm{};
  gmtime_r(&t, &tm);
  int digits[16];
  int year = tm.tm_year + 1900, day = tm.tm_yday + 1;
  digits[0] = year / 1000 % 10;
  digits[1] = year / 100 % 10;
  digits[2] = year / 10 % 10;
  digits[3] = year % 10;
  digits[4] = day / 100 % 10;
  digits[5] = day / 10 % 10;
  digits[6] = day % 10;
  digits[7] = tm.tm_hour / 10;
  digits[8] = tm.tm_hour % 10;
  digits[9] = tm.tm_min / 10;
  digits[10] = tm.tm_min % 10;
  digits[11] = tm.tm_sec / 10;
  digits[12] = tm.tm_sec % 10;
  digits[13] = digits[14] = digits[15] = 0;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<BYTE>((digits[2 * i] << 4) | digits[2 * i + 1]);
}

double GvarDefaultLongitude(int satellite) {
  switch (satellite) {
    case 9:
    case 10:
    case 11:
    case 15:
      return -135.0;
    case 14:
      return -105.0;
    default:
      return -75.0;
  }
}

CGvarSynth::CGvarSynth(const GvarSynthOptions& options) : m_options(options) {
  GvarSynthOptions& o = m_options;
  o.satellite &= 0xFF;
  o.scans = std::max(1, o.scans);
  o.frames = std::max(0, o.frames);
  // Rounds up to a multiple of four, so 10 becomes 12. The infra-red blocks split the columns
  // among four detectors and the packing works in fours, so both rely on this.
  o.columns = std::clamp((o.columns + 3) / 4 * 4, 4, 32764);
  o.sadBlocksPerScan = std::max(0, o.sadBlocksPerScan);
  o.idleGapBlocks = std::max(0, o.idleGapBlocks);
  o.sadBytes = std::clamp(o.sadBytes, 3, 40979);
  if (o.referenceLine < 0) o.referenceLine = o.firstLine + Lines() / 2;
  if (o.referenceColumn < 0) o.referenceColumn = o.firstColumn + o.columns / 2;
  // NaN marks an unset longitude, because 0 is a valid one.
  m_longitude = std::isnan(o.subSatLongitude) ? GvarDefaultLongitude(o.satellite) : o.subSatLongitude;
}

// The picture is a disc filling 0.9 of the half width and half height, with a checkerboard of 8 by
// 8 tiles and a brightness ramp inside it and a bright line two columns wide down the middle.
// Lines count from 1, columns from 0. Values run from 16 to 1022, so they fit in ten bits.
WORD CGvarSynth::VisibleSample(int line, int column) const {
  const int h = Lines(), w = m_options.columns;
  const int texture = column % 7;
  double x = (2.0 * column - (w - 1)) / w;
  double y = (2.0 * (line - 1) - (h - 1)) / h;
  if (x * x + y * y > 0.81) return static_cast<WORD>(16 + texture);
  if (std::abs(2 * column - (w - 1)) < 2) return static_cast<WORD>(1016 + texture);
  int tile = ((line - 1) * 8 / h + column * 8 / w) % 2;
  return static_cast<WORD>((tile ? 700 : 300) + column * 200 / w + texture);
}

WORD CGvarSynth::InfraredSample(int block, int detector, int scan, int column) const {
  int irLine = 2 * (scan - 1) + (detector - 1) % 2;
  int v = 1023 - VisibleSample(4 * irLine + 1, 4 * column);
  bool second = detector >= 3;
  // The two blocks and two detector pairs each scale the inverted picture differently, so mixed-up
  // data shows in the values.
  if (block == 1) return static_cast<WORD>(second ? v * 3 / 4 : v);
  return static_cast<WORD>(second ? v / 4 + 512 : v / 2 + 256);
}

std::vector<BYTE> CGvarSynth::MakeDocumentationBlock(int frame, int docIndex, bool frameEnd) const {
  using namespace gvar_doc;
  const GvarSynthOptions& o = m_options;
  std::vector<BYTE> d(kDocBytes, 0);
  d[kSpacecraft] = static_cast<BYTE>(o.satellite);
  d[kFlags] = frameEnd ? kFrameEndBit : 0;
  std::int64_t start = o.startTime + static_cast<std::int64_t>(frame) * o.frameIntervalSeconds;
  // Codes 5 and 6 hold the start of the frame; the others advance by a second with each
  // documentation block.
  for (int n = 0; n < kTimeCodeCount; ++n)
    GvarEncodeBcdTime(n == 5 || n == 6 ? start : start + docIndex, &d[kTimeCodes + kTimeCodeSize * n]);
  PutWord(d, kFirstColumn, o.firstColumn);
  PutWord(d, kLastColumn, LastColumn());
  PutWord(d, kFirstLine, o.firstLine);
  PutWord(d, kLastLine, LastLine());
  PutWord(d, kReferenceLine, o.referenceLine);
  PutWord(d, kReferenceColumn, o.referenceColumn);
  GvarEncodeReal(o.subSatLatitude, &d[kSubSatelliteLatitude]);
  GvarEncodeReal(m_longitude, &d[kSubSatelliteLongitude]);
  PutWord(d, kDocumentationValue1, o.documentationValue1);
  PutWord(d, kDocumentationValue2, o.documentationValue2);
  // The sum covers only what has been written so far, so a new field within the checksummed range
  // must be set above this line.
  BYTE sum = 0xFF;
  for (int i = 0; i <= kChecksummedEnd; ++i) sum ^= d[i];
  d[kChecksum] = sum;
  for (int j = 0; j < kDetectorCount; ++j) {
    GvarEncodeReal(o.bias[j], &d[kDetectorBias + 4 * j]);
    GvarEncodeReal(o.scale[j], &d[kDetectorScale + 4 * j]);
  }
  return GvarMakeBlock(kGvarDocumentationId, 8, kDocBytes, d);
}

std::vector<BYTE> CGvarSynth::MakeImagerBlock(int id, int scan) const {
  const GvarSynthOptions& o = m_options;
  const int m = o.columns;  // samples in the block, visible or four infra-red lines
  const bool infrared = id <= 2;
  const int perDetector = infrared ? m / 4 : m;
  std::vector<WORD> samples(m);
  if (infrared) {
    for (int det = 1; det <= 4; ++det)
      for (int c = 0; c < perDetector; ++c) samples[(det - 1) * perDetector + c] = InfraredSample(id, det, scan, c);
  } else {
    int line = id + 8 * scan - 10;
    for (int c = 0; c < m; ++c) samples[c] = VisibleSample(line, c);
  }
  WORD doc[16] = {};
  bool early = o.satellite >= 8 && o.satellite <= 11;
  doc[3] = static_cast<WORD>(infrared ? 1 : id - 2);
  // Visible blocks get 1. For satellites 8 to 11 infra-red block 1 gets 4 and block 2 gets 2; for
  // the others it is the other way round.
  doc[4] = static_cast<WORD>(!infrared ? 1 : (id == 1) == early ? 4 : 2);
  // Numbers too large for a ten-bit word are split in base 1024: scan 1500 is stored as 1 and 476.
  doc[5] = static_cast<WORD>(scan / 1024 % 1024);
  doc[6] = static_cast<WORD>(scan % 1024);
  doc[9] = doc[11] = static_cast<WORD>(perDetector / 1024);
  doc[10] = doc[12] = static_cast<WORD>(perDetector % 1024);
  // Sixteen ten-bit words take 20 bytes, the samples five bytes per four, and four zero bytes
  // follow. The frame size sum in Generate repeats this formula and must change with it.
  std::vector<BYTE> data(20 + m / 4 * 5 + 4, 0);
  GvarPackTenBitWords(doc, 16, data.data());
  GvarPackTenBitWords(samples.data(), samples.size(), data.data() + 20);
  return GvarMakeBlock(static_cast<BYTE>(id), 10, static_cast<WORD>(m + 20), data);
}

void CGvarSynth::Generate(const Sink& sink) {
  const GvarSynthOptions& o = m_options;
  const GvarSynthFaults& f = o.faults;
  m_blocks.clear();
  std::int64_t written = 0;
  bool ended = false;
  // The noise generator shifts and XORs its own state, so a zero seed would give nothing but
  // zeros.
  std::uint32_t rng = f.seed ? f.seed : 1;
  auto emit = [&](const BYTE* p, std::size_t n) -> std::size_t {
    // Shortens the piece that crosses the cut: with cutAt at 100 and 90 bytes written, only 10
    // more pass, and ended then stops all later output.
    if (f.cutAt >= 0) n = static_cast<std::size_t>(std::clamp<std::int64_t>(f.cutAt - written, 0, n));
    if (n > 0) sink(p, n);
    written += static_cast<std::int64_t>(n);
    if (f.cutAt >= 0 && written >= f.cutAt) ended = true;
    return n;
  };
  auto contains = [](const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  int index = 0;
  auto put = [&](std::vector<BYTE> bytes, int frame, int scan) {
    if (ended) return;
    GvarSynthBlock info;
    info.index = index++;
    info.id = bytes[0];
    info.frame = frame;
    info.scan = scan;
    info.length = static_cast<int>(bytes.size());
    for (const auto& [block, copy] : f.corruptHeaderCopy)
      if (block == info.index && copy >= 0 && copy < 3) {
        // Flips the lowest bit of the word count in this copy only, so the other copies still
        // agree unless they are listed too.
        bytes[30 * copy + 3] ^= 0x01;
        info.corruptHeader = true;
      }
    if (info.id == 240 && contains(f.badChecksum, info.index)) {
      // Done on the finished block, so the stored checksum is not computed again.
      bytes[90 + 277] ^= 0x5A;
      info.badChecksum = true;
    }
    // A missing block still uses up an index and gets an entry, so the indices in the fault lists
    // do not shift.
    info.missing = contains(f.missingBlocks, info.index);
    for (const auto& [block, n] : f.noiseBefore)
      if (block == info.index) {
        std::vector<BYTE> noise(std::max(0, n));
        for (BYTE& b : noise) {
          rng ^= rng << 13;
          rng ^= rng >> 17;
          rng ^= rng << 5;
          b = static_cast<BYTE>(rng >> 24);
        }
        emit(noise.data(), noise.size());
      }
    if (!info.missing) {
      if (ended) {
        // The noise before this block already reached the cut, so none of its own bytes go out and
        // no offset is set.
        info.cut = true;
      } else {
        info.offset = written;
        info.cut = emit(bytes.data(), bytes.size()) < bytes.size();
      }
    }
    m_blocks.push_back(info);
  };

  // Idle blocks that take a frame past minFrameBytes, spread over its scans.
  std::uint64_t frameBytes = 0;
  {
    std::uint64_t imager = 0;
    for (int id = 1; id <= 10; ++id) imager += 90 + 20 + o.columns / 4 * 5 + 4;
    // There is one documentation block more than scans, because another closes the frame.
    frameBytes = static_cast<std::uint64_t>(o.scans + 1) * (90 + kDocBytes) + o.scans * imager +
                 static_cast<std::uint64_t>(o.scans) * o.sadBlocksPerScan * (90 + o.sadBytes);
    if (o.block15) frameBytes += 90 + kBlock15Bytes;
    if (o.idleGapAfterScan >= 1 && o.idleGapAfterScan <= o.scans)
      frameBytes += static_cast<std::uint64_t>(o.idleGapBlocks) * (90 + o.sadBytes);
    for (const auto& t : o.texts) frameBytes += GvarMakeTextBlock(t).size();
  }
  std::uint64_t extra = 0;
  // The added 1 makes the frame strictly larger than the minimum: 1000 bytes short with idle
  // blocks of 500 gives 3 of them, not 2.
  if (o.minFrameBytes >= frameBytes) extra = (o.minFrameBytes - frameBytes) / (90 + o.sadBytes) + 1;

  for (int frame = 0; frame < o.frames && !ended; ++frame) {
    for (int k = 1; k <= o.scans && !ended; ++k) {
      put(MakeDocumentationBlock(frame, k - 1, false), frame, k);
      for (int id = 1; id <= 10; ++id) put(MakeImagerBlock(id, k), frame, k);
      if (k == 1) {
        if (o.block15) put(GvarMakeBlock15(), frame, k);
        for (const auto& t : o.texts) put(GvarMakeTextBlock(t), frame, k);
      }
      // The remainder goes to the first scans: 7 extra blocks over 3 scans are sent as 3, 2 and 2.
      std::uint64_t sads = static_cast<std::uint64_t>(o.sadBlocksPerScan) + extra / o.scans +
                           (static_cast<std::uint64_t>(k) <= extra % o.scans ? 1 : 0);
      if (k == o.idleGapAfterScan) sads += static_cast<std::uint64_t>(o.idleGapBlocks);
      if (sads > 0) {
        std::vector<BYTE> sad = GvarMakeSadBlock(o.sadBytes);
        for (std::uint64_t i = 0; i < sads && !ended; ++i) put(sad, frame, k);
      }
    }
    put(MakeDocumentationBlock(frame, o.scans, o.frameEndBit), frame, o.scans + 1);
  }
}

std::vector<BYTE> CGvarSynth::GenerateBytes() {
  std::vector<BYTE> out;
  Generate([&](const BYTE* p, std::size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

bool CGvarSynth::WriteFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = true;
  Generate([&](const BYTE* p, std::size_t n) {
    // After a short write nothing more is written, but generation runs on, so m_blocks is still
    // complete.
    if (ok && std::fwrite(p, 1, n, file) != n) ok = false;
  });
  // Buffered bytes may reach the disk only here, so a full disk can first show as a failed close.
  if (std::fclose(file) != 0) ok = false;
  return ok;
}
