#pragma once
// QuickTime movies with Apple Animation ("rle ") frames, as far as the
// animation import reads them. All integers big-endian.
//
// Atoms: 32-bit size, 4-character type; size 1 puts a 64-bit size after the
// type, size 0 runs to the end of the enclosing atom. The path to a track's
// tables is moov / trak / mdia / minf / stbl, and mdia's "hdlr" names the
// track's kind ("vide" for video). The sample tables:
//   stsd  the sample description: format "rle ", width, height and depth
//   stsc  which chunks hold how many samples (first chunk, samples per chunk)
//   stsz  each sample's size (or one size for all)
//   stco / co64  each chunk's file offset (32 or 64 bits)
// A sample is one frame: a 32-bit size (low 28 bits), a 16-bit header, with
// header bit 3 a starting line and a line count, then per line a skip byte
// and codes (see DecodeQuickTimeRleFrame).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct QuickTimeSample {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct QuickTimeMovie {
  int width = 0;
  int height = 0;
  int depth = 0;
  std::uint64_t chunkCount = 0;
  // Every frame of the animation track in order, found through the chunk
  // offsets, the samples per chunk and the sample sizes.
  std::vector<QuickTimeSample> samples;
};

// Reads the movie's structure from the open file. Answers false for a file
// that is not a movie, a damaged atom or table, or a movie without a video
// track of 24-bit "rle " frames; the first such track is the one read.
bool ReadQuickTimeMovie(int fd, QuickTimeMovie* movie);

// Decodes one sample into 24-bit rows (blue, green, red; row 0 at the top),
// over what the rows already hold: lines and pixels the sample does not code
// keep their values. A sample of 7 bytes or less changes nothing. lineDone
// is told after each decoded line (index from 0, line count). Answers false
// when the codes run past the sample's end.
bool DecodeQuickTimeRleFrame(const std::uint8_t* data, std::size_t size, std::uint8_t* const* rows, int width,
                             int height, const std::function<void(int, int)>& lineDone = {});
