#pragma once
// GVAR stream synthesiser: writes complete GVAR frames (documentation blocks,
// imager blocks 1-10 with line documentation and 10-bit samples, block 11
// idle and text blocks, block 15), optionally with faults, for tests and
// benchmarks. It is a test tool, not part of the program.
//
// Every block: three identical 30-byte headers (byte 0 block id, byte 1 word
// size in bits, bytes 2-3 word count W big-endian, bytes 4-29 zero), then
// the data part:
//   id 240: word size 8, W = 8040, data part W bytes (layout below);
//   ids 1-10: word size 10, W = M + 20 for M samples (M a multiple of 4), data
//     part 20 bytes of line documentation, the M samples packed four to five
//     bytes (s0 = b0*4 + (b1>>6), ...), then 4 zero bytes (1.25*M + 24 bytes);
//   ids 11 and 15: word size 8, data part W bytes.
//
// One frame, scans k = 1..scans (lines L = 1..8*scans, L = id + 8k - 10 for
// block id 3-10 of scan k; columns c = 0..columns-1):
//   documentation block (frame-end bit clear), blocks 1, 2, 3..10, then after
//   scan 1 one block 15 (when block15) and one block 11 per text message,
//   then sadBlocksPerScan idle blocks (plus the padding of minFrameBytes,
//   spread over the scans, and idleGapBlocks after scan idleGapAfterScan); after the last scan a closing documentation
//   block that carries the frame-end bit when frameEndBit is set.
// A frame's documentation blocks all carry the same extents and navigation;
// frame f (0-based) starts at startTime + f * frameIntervalSeconds.
//
// Documentation block data part: the fields ingest/GvarDocumentationLayout.h
// names (16-bit fields big-endian; reals in the GVAR format of
// GvarEncodeReal). Time codes 5 and 6 hold the frame start time, every other
// code the frame start time + d seconds for the frame's documentation block
// d (0-based); every byte not named is 0.
//
// Line documentation (sixteen 10-bit words, packed like the samples): word 3
// detector (blocks 3-10: id - 2; blocks 1, 2: 1), word 4 channel (blocks
// 3-10: 1; block 1: 4 for satellites 8-11, 2 for 12-15; block 2: 2 for 8-11,
// 4 for 12-15), words 5/6 scan count k (k / 1024, k % 1024), words 9/10 line
// width and 11/12 samples per detector line (/ 1024, % 1024): columns for
// blocks 3-10, columns / 4 for blocks 1 and 2; other words 0.
// Blocks 3-10 carry the M = columns samples of one visible line
// (VisibleSample); blocks 1 and 2 carry four detector lines of columns / 4
// samples each, detector 1 first (InfraredSample).
//
// Block 11 data part: byte 2 kind (1 idle, 50 or 52 text); a text block has
// byte 9 its text type, bytes 10-11 the text length and the text from byte
// 34, data part 36 + length bytes; an idle block is sadBytes long, zero
// but for its kind. Block 15: 1000 bytes, zero.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

struct GvarSynthTextMessage {
  int type = 10;  // 10, 20-23 are shown by the scanner
  std::string text;
  int kind = 50;  // 50 or 52
};

struct GvarSynthFaults {
  // Block indexes count every block the frames hold, in stream order from 0,
  // whether written or not (see CGvarSynth::Blocks).
  std::vector<std::pair<int, int>> corruptHeaderCopy;  // {block, copy 0-2}: byte 3 of that copy ^= 0x01
  std::vector<int> badChecksum;                        // documentation blocks whose checksum byte is wrong
  std::vector<int> missingBlocks;                      // blocks left out
  std::vector<std::pair<int, int>> noiseBefore;        // {block, n}: n pseudo-random bytes before the block
  std::int64_t cutAt = -1;                             // the stream ends after this many bytes (-1: no cut)
  std::uint32_t seed = 12345;                          // of the noise bytes
};

struct GvarSynthOptions {
  int satellite = 13;  // spacecraft id, 8-15
  int firstLine = 1;
  int scans = 16;  // lines = 8 * scans
  int firstColumn = 1;
  int columns = 600;  // rounded up to a multiple of 4, at most 32,764
  int frames = 1;
  bool frameEndBit = true;
  std::int64_t startTime = 1357041600;  // 2013-01-01 12:00:00 UTC
  int frameIntervalSeconds = 1800;
  double subSatLatitude = 0.125;
  double subSatLongitude = std::numeric_limits<double>::quiet_NaN();  // NaN: the satellite's usual station
  int referenceLine = -1;                                               // -1: the frame's middle line
  int referenceColumn = -1;                                             // -1: the frame's middle column
  int documentationValue1 = 0;
  int documentationValue2 = 0;
  float bias[7] = {68.5f, 68.75f, 29.5f, 29.25f, 15.75f, 15.5f, 16.75f};
  float scale[7] = {227.5f, 227.25f, 38.75f, 38.5f, 5.25f, 5.5f, 5.75f};
  int sadBlocksPerScan = 1;
  int sadBytes = 8040;
  bool block15 = true;
  std::vector<GvarSynthTextMessage> texts;
  std::uint64_t minFrameBytes = 0;  // idle blocks are added until a frame's bytes exceed this
  // A gap in the recording: this many more idle blocks after the given scan
  // (1-based; 0: none) of every frame.
  int idleGapAfterScan = 0;
  int idleGapBlocks = 0;
  GvarSynthFaults faults;
};

// One block of the stream as planned (also those left out or damaged).
struct GvarSynthBlock {
  int index = 0;
  int id = 0;
  int frame = 0;
  int scan = 0;            // 1-based scan whose part it is; scans + 1 for the closing documentation block
  std::int64_t offset = -1;  // in the written stream; -1 when missing
  int length = 0;          // header + data part
  bool missing = false;
  bool corruptHeader = false;
  bool badChecksum = false;
  bool cut = false;  // not wholly in the stream
  // Whether an acquisition hands the block on: written whole with a good header.
  bool Framable() const { return !missing && !corruptHeader && !cut; }
};

class CGvarSynth {
 public:
  using Sink = std::function<void(const BYTE* data, std::size_t length)>;

  explicit CGvarSynth(const GvarSynthOptions& options);
  const GvarSynthOptions& Options() const { return m_options; }  // normalised
  int Lines() const { return 8 * m_options.scans; }
  int LastLine() const { return m_options.firstLine + Lines() - 1; }
  int LastColumn() const { return m_options.firstColumn + m_options.columns - 1; }
  double SubSatLongitude() const { return m_longitude; }

  // Writes the stream in order through sink; fills Blocks().
  void Generate(const Sink& sink);
  std::vector<BYTE> GenerateBytes();
  bool WriteFile(const std::string& path);  // false on a write error
  const std::vector<GvarSynthBlock>& Blocks() const { return m_blocks; }

  // The picture, with h = Lines(), w = columns, t = column % 7,
  // x = (2 * column - (w - 1)) / w and y = (2 * (line - 1) - (h - 1)) / h:
  // space 16 + t outside the disc x*x + y*y <= 0.81; inside, a bright middle
  // column 1016 + t where abs(2 * column - (w - 1)) < 2, else 8 x 8 tiles:
  // ((line - 1) * 8 / h + column * 8 / w) odd 700, even 300, plus
  // column * 200 / w + t (integer divisions).
  // line 1..Lines(), column 0..columns-1.
  WORD VisibleSample(int line, int column) const;
  // block 1 or 2, detector 1-4, scan 1..scans, infra-red column 0..columns/4-1:
  // from the visible value v at line 4 * (2 * (scan - 1) + (detector - 1) % 2) + 1
  // and column 4 * column: block 1 detectors 1-2 1023 - v, 3-4 (1023 - v) * 3 / 4;
  // block 2 detectors 1-2 (1023 - v) / 2 + 256, 3-4 (1023 - v) / 4 + 512.
  WORD InfraredSample(int block, int detector, int scan, int column) const;

  // Whole blocks, for tests that build their own streams.
  std::vector<BYTE> MakeDocumentationBlock(int frame, int docIndex, bool frameEnd) const;
  std::vector<BYTE> MakeImagerBlock(int id, int scan) const;

 private:
  GvarSynthOptions m_options;
  double m_longitude = 0;
  std::vector<GvarSynthBlock> m_blocks;
};

// A block: the 30-byte header (id, word size, word count) three times, then the data part.
std::vector<BYTE> GvarMakeBlock(BYTE id, BYTE wordSize, WORD wordCount, const std::vector<BYTE>& dataPart);
// Block 11 idle (kind 1) of dataBytes bytes.
std::vector<BYTE> GvarMakeSadBlock(int dataBytes);
std::vector<BYTE> GvarMakeTextBlock(const GvarSynthTextMessage& message);
// A text laid out as a text block carries it: lines that end at text
// positions 12, 92, 172... (every 80 from 12) with carriage return and line
// feed there, which the scanner puts in place of whatever those positions
// hold. Lines of the text ('\n') are word-wrapped into these lines and
// padded with blanks; a first line too long for the short first line starts
// after it, left blank.
std::string GvarLayOutText(const std::string& text);
std::vector<BYTE> GvarMakeBlock15();
// GVAR real: sign bit, 7-bit exponent to base 16 excess 64, 24-bit fraction;
// a negative value is the two's complement of the whole word.
void GvarEncodeReal(double value, BYTE out[4]);
// Four samples (0-1023) to five bytes; count a multiple of 4.
void GvarPackTenBitWords(const WORD* samples, std::size_t count, BYTE* out);
// 8-byte BCD time code: year, day of year, hour, minute, second, milliseconds.
void GvarEncodeBcdTime(std::int64_t secondsSince1970, BYTE out[8]);
// The usual sub-satellite longitude (degrees east) of a spacecraft id.
double GvarDefaultLongitude(int satellite);
