// Writes EXIF blocks as the EXIF fuzz target's seed corpus: little- and
// big-endian blocks with a sub directory and the maker notes of each camera
// maker the reader knows.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/SeedFiles.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends numbers and 12-byte directory entries to a byte buffer in one chosen byte order. Block
// uses it for a whole EXIF block and Note for a maker note, which Block then appends; the main
// function combines them for each maker in both orders.
struct Writer {
  bool big;
  Bytes out;
  void U16(unsigned v) {
    if (big) out.insert(out.end(), {(unsigned char)(v >> 8), (unsigned char)v});
    else out.insert(out.end(), {(unsigned char)v, (unsigned char)(v >> 8)});
  }
  void U32(unsigned v) {
    for (int i = 0; i < 4; ++i) out.push_back((unsigned char)(v >> (8 * (big ? 3 - i : i))));
  }
  // The value goes out as one 32-bit number, so a caller that packs shorter items into it must
  // allow for the byte order.
  void Entry(unsigned tag, unsigned format, unsigned count, unsigned value) {
    U16(tag), U16(format), U32(count), U32(value);
  }
};

// Main directory (Make, Model, link), sub directory (exposure, f-number, maker note), then the note.
Bytes Block(bool big, const std::string& make, const Bytes& note) {
  Writer w{big, {}};
  w.out = {'E', 'x', 'i', 'f', 0, 0};
  w.out.insert(w.out.end(), big ? std::initializer_list<unsigned char>{'M', 'M'} : std::initializer_list<unsigned char>{'I', 'I'});
  w.U16(42), w.U32(8);
  // Offsets count from the byte order mark, six bytes into the buffer. Three entries make a
  // directory of 2 + 36 + 4 = 42 bytes, so the sub directory is at 50 and the data at 92.
  const unsigned mainAt = 8, subAt = mainAt + 2 + 3 * 12 + 4, dataAt = subAt + 2 + 3 * 12 + 4;
  w.U16(3);
  w.Entry(0x010F, 2, unsigned(make.size() + 1), dataAt);
  // Both constants come out as the bytes 51 56 00 00, text short enough to sit in the entry
  // itself.
  w.Entry(0x0110, 2, 4, big ? 0x51560000u : 0x5651u);  // "QV"
  w.Entry(0x8769, 4, 1, subAt);
  w.U32(0);
  const unsigned rationalAt = dataAt + unsigned(make.size() + 1);
  w.U16(3);
  w.Entry(0x829A, 5, 1, rationalAt);
  w.Entry(0x829D, 5, 1, rationalAt + 8);
  w.Entry(0x927C, 7, unsigned(note.size()), rationalAt + 16);
  w.U32(0);
  w.out.insert(w.out.end(), make.begin(), make.end());
  w.out.push_back(0);
  // The two fractions, 1/250 and 28/10, fill the 16 bytes reserved between the maker's name and
  // the note.
  w.U32(1), w.U32(250), w.U32(28), w.U32(10);
  w.out.insert(w.out.end(), note.begin(), note.end());
  return w.out;
}

Bytes Note(bool big, const Bytes& prefix) {
  Writer w{big, prefix};
  w.U16(3);
  // Two 16-bit items share this value: they read as 5, 2 in big-endian order and 2, 5 in
  // little-endian order.
  w.Entry(0x0001, 3, 2, 0x00050002);
  w.Entry(0x0008, 4, 1, 1234567);
  w.Entry(0x1010, 3, 1, 4);
  w.U32(0);
  return w.out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  SeedList seeds;
  for (bool big : {false, true}) {
    const std::string order = big ? "mm" : "ii";
    seeds.push_back({order + "-plain", Block(big, "Generic", Note(big, {}))});
    seeds.push_back({order + "-nikon", Block(big, "NIKON", Note(big, {}))});
    seeds.push_back({order + "-nikon2", Block(big, "NIKON", Note(big, {'N', 'i', 'k', 'o', 'n', 0, 1, 0}))});
    seeds.push_back({order + "-olympus", Block(big, "OLYMPUS", Note(big, {'O', 'L', 'Y', 'M', 'P', 0, 1, 0}))});
    seeds.push_back({order + "-canon", Block(big, "Canon", Note(big, {}))});
    // This note stays little-endian in both blocks; the 12 in its prefix is the offset of its
    // directory, just past the prefix.
    seeds.push_back({order + "-fuji", Block(big, "FUJIFILM", Note(false, {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 12, 0, 0, 0}))});
    seeds.push_back({order + "-casio", Block(big, "CASIO", Note(big, {}))});
  }
  return WriteSeedFiles(argv[1], seeds);
}
