#include "ingest/QuickTimeMovie.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// A sample table larger than this is not an animation's.
constexpr std::uint64_t kMaxTableBytes = std::uint64_t(64) << 20;

std::uint16_t Be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t Be64(const std::uint8_t* p) { return std::uint64_t(Be32(p)) << 32 | Be32(p + 4); }


bool ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, off_t(offset));
    if (n <= 0) return false;
    p += n, offset += std::uint64_t(n), size -= std::size_t(n);
  }
  return true;
}

struct Atom {
  char type[4];
  std::uint64_t content = 0;  // first byte after the header
  std::uint64_t end = 0;      // one past the last byte
  bool Is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The atoms directly inside [begin, end), each checked to lie inside it.
// Fewer than 8 bytes left end the list (QuickTime may close a list with a
// 32-bit zero). On a damaged atom the ones before it are listed and the
// answer is false.
bool ListAtoms(int fd, std::uint64_t begin, std::uint64_t end, std::vector<Atom>* atoms) {
  atoms->clear();
  std::uint64_t at = begin;
  while (end - at >= 8) {
    std::uint8_t h[16];
    if (!ReadAt(fd, at, h, 8)) return false;
    Atom a;
    std::memcpy(a.type, h + 4, 4);
    std::uint64_t size = Be32(h);
    std::uint64_t header = 8;
    if (size == 1) {
      if (end - at < 16 || !ReadAt(fd, at + 8, h + 8, 8)) return false;
      size = Be64(h + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return false;
    a.content = at + header;
    a.end = at + size;
    atoms->push_back(a);
    at = a.end;
  }
  return true;
}

bool ReadContent(int fd, const Atom& a, std::vector<std::uint8_t>* bytes) {
  const std::uint64_t n = a.end - a.content;
  if (n > kMaxTableBytes) return false;
  bytes->resize(std::size_t(n));
  return ReadAt(fd, a.content, bytes->data(), bytes->size());
}

struct Track {
  bool video = false;
  bool described = false;
  int width = 0, height = 0, depth = 0;
  std::string format;
  std::vector<std::uint8_t> stsc, stsz, chunkOffsets;
  bool co64 = false;
};

bool ReadSampleTables(int fd, const Atom& stbl, Track* t) {
  std::vector<Atom> atoms;
  if (!ListAtoms(fd, stbl.content, stbl.end, &atoms)) return false;
  for (const Atom& a : atoms) {
    if (a.Is("stsd")) {
      std::vector<std::uint8_t> d;
      if (!ReadContent(fd, a, &d)) return false;
      // version and flags, entry count, then the first description: its
      // size, format, 6 reserved bytes, data reference, then the video
      // fields up to width (40), height (42) and depth (90). Other kinds of
      // track describe their samples in fewer bytes.
      if (d.size() < 94 || Be32(d.data() + 4) < 1 || Be32(d.data() + 8) < 86) continue;
      t->format.assign(reinterpret_cast<const char*>(d.data() + 12), 4);
      t->width = Be16(d.data() + 40);
      t->height = Be16(d.data() + 42);
      t->depth = Be16(d.data() + 90);
      t->described = true;
    } else if (a.Is("stsc")) {
      if (!ReadContent(fd, a, &t->stsc)) return false;
    } else if (a.Is("stsz")) {
      if (!ReadContent(fd, a, &t->stsz)) return false;
    } else if (a.Is("stco") ||
               a.Is("co64")) {
      if (!ReadContent(fd, a, &t->chunkOffsets)) return false;
      t->co64 = a.Is("co64");
    }
  }
  return true;
}

bool ReadTrack(int fd, const Atom& trak, Track* t) {
  std::vector<Atom> inTrak, inMdia, inMinf;
  if (!ListAtoms(fd, trak.content, trak.end, &inTrak)) return false;
  for (const Atom& mdia : inTrak) {
    if (!mdia.Is("mdia")) continue;
    if (!ListAtoms(fd, mdia.content, mdia.end, &inMdia)) return false;
    for (const Atom& a : inMdia) {
      if (a.Is("hdlr")) {
        // version and flags, component type, component subtype
        std::uint8_t h[12];
        if (a.end - a.content < 12 || !ReadAt(fd, a.content, h, sizeof h)) return false;
        t->video = std::memcmp(h + 8, "vide", 4) == 0;
      } else if (a.Is("minf")) {
        if (!ListAtoms(fd, a.content, a.end, &inMinf)) return false;
        for (const Atom& stbl : inMinf)
          if (stbl.Is("stbl") && !ReadSampleTables(fd, stbl, t))
            return false;
      }
    }
  }
  return true;
}

// Walks the chunks, giving each the samples the sample-to-chunk table says
// it holds, laid one after the other from the chunk's offset.
bool LocateSamples(const Track& t, std::uint64_t fileSize, QuickTimeMovie* movie) {
  const std::vector<std::uint8_t>& sc = t.stsc;
  const std::vector<std::uint8_t>& sz = t.stsz;
  const std::vector<std::uint8_t>& co = t.chunkOffsets;
  if (sc.size() < 8 || sz.size() < 12 || co.size() < 8) return false;
  const std::uint64_t scCount = Be32(sc.data() + 4);
  const std::uint64_t uniformSize = Be32(sz.data() + 4);
  const std::uint64_t sampleCount = Be32(sz.data() + 8);
  const std::uint64_t chunkCount = Be32(co.data() + 4);
  const std::size_t offsetBytes = t.co64 ? 8 : 4;
  if (scCount > (sc.size() - 8) / 12 || chunkCount > (co.size() - 8) / offsetBytes) return false;
  if (uniformSize == 0 && sampleCount > (sz.size() - 12) / 4) return false;
  if (scCount == 0 || Be32(sc.data() + 8) != 1) return false;

  movie->chunkCount = chunkCount;
  movie->samples.clear();

  std::uint64_t entry = 0;
  for (std::uint64_t chunk = 0; chunk < chunkCount && movie->samples.size() < sampleCount; ++chunk) {
    // Entries name their first chunk from 1, in ascending order.
    while (entry + 1 < scCount) {
      const std::uint64_t nextFirst = Be32(sc.data() + 8 + (entry + 1) * 12);
      if (nextFirst <= Be32(sc.data() + 8 + entry * 12)) return false;
      if (nextFirst - 1 > chunk) break;
      ++entry;
    }
    const std::uint64_t perChunk = Be32(sc.data() + 8 + entry * 12 + 4);
    std::uint64_t offset = t.co64 ? Be64(co.data() + 8 + chunk * 8) : Be32(co.data() + 8 + chunk * 4);
    for (std::uint64_t k = 0; k < perChunk && movie->samples.size() < sampleCount; ++k) {
      const std::size_t i = movie->samples.size();
      const std::uint64_t size = uniformSize != 0 ? uniformSize : Be32(sz.data() + 12 + i * 4);
      // Every sample lies inside the file, which bounds their number too.
      if (offset > fileSize || size > fileSize - offset) return false;
      movie->samples.push_back(QuickTimeSample{offset, size});
      offset += size;
    }
  }
  // A sample that no chunk holds has nowhere to be read from.
  return movie->samples.size() == sampleCount;
}

}  // namespace

bool ReadQuickTimeMovie(int fd, QuickTimeMovie* movie) {
  struct stat st {};
  if (!movie || ::fstat(fd, &st) != 0 || st.st_size < 0) return false;
  std::vector<Atom> top, inMoov;
  // Damage behind the movie atom (a cut-off media atom after it) does not
  // matter: only the atoms up to it are needed.
  ListAtoms(fd, 0, std::uint64_t(st.st_size), &top);
  for (const Atom& moov : top) {
    if (!moov.Is("moov")) continue;
    if (!ListAtoms(fd, moov.content, moov.end, &inMoov)) return false;
    for (const Atom& trak : inMoov) {
      if (!trak.Is("trak")) continue;
      Track t;
      if (!ReadTrack(fd, trak, &t)) return false;
      if (!t.video || !t.described || t.format != "rle " || t.depth != 24) continue;
      if (t.width <= 0 || t.height <= 0) return false;
      movie->width = t.width;
      movie->height = t.height;
      movie->depth = t.depth;
      return LocateSamples(t, std::uint64_t(st.st_size), movie);
    }
    return false;
  }
  return false;
}

bool DecodeQuickTimeRleFrame(const std::uint8_t* data, std::size_t size, std::uint8_t* const* rows, int width,
                             int height, const std::function<void(int, int)>& lineDone) {
  if (size < 4) return true;
  const std::size_t end = std::min<std::size_t>(size, Be32(data) & 0x0FFFFFFF);
  if (end <= 7) return true;
  std::size_t at = 4;
  const std::uint16_t header = Be16(data + at);
  at += 2;
  int first = 0, count = height;
  if (header & 8) {
    if (end - at < 8) return false;
    first = Be16(data + at);
    count = Be16(data + at + 4);
    at += 8;
  }
  // Without bit 3 the frame codes every line from the top.
  const int last = int(std::min<std::int64_t>(std::int64_t(first) + count, height));
  for (int line = first; line < last; ++line) {
    std::uint8_t* row = rows[line];
    if (at >= end) return false;
    const int skip = data[at++];
    std::int64_t x = skip >= 2 ? skip - 1 : 0;
    for (;;) {
      if (at >= end) return false;
      const int code = std::int8_t(data[at++]);
      if (code == -1) break;
      if (code == 0) {
        // Another skip byte, counted from where the line stands.
        if (at >= end) return false;
        const int more = data[at++];
        if (more >= 2) x += more - 1;
      } else if (code > 0) {
        if (end - at < std::size_t(code) * 3) return false;
        for (int i = 0; i < code; ++i, ++x, at += 3)
          if (x < width) {
            row[x * 3] = data[at + 2];
            row[x * 3 + 1] = data[at + 1];
            row[x * 3 + 2] = data[at];
          }
      } else {
        if (end - at < 3) return false;
        const std::uint8_t r = data[at], g = data[at + 1], b = data[at + 2];
        at += 3;
        for (int i = 0; i < -code; ++i, ++x)
          if (x < width) {
            row[x * 3] = b;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = r;
          }
      }
    }
    if (lineDone) lineDone(line - first, last - first);
  }
  return true;
}
