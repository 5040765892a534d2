/*
 * Runs shell tools, turns their PNM output into RGBA pixels and compares decoded bitmaps with
 * them. CheckToolCases makes source pictures in a temporary folder, lets a case's command write a
 * file, and has the case's reader turn that file into the reference through RunTool and ParsePnm.
 * It then decodes the same file with PLAnyPicDecoder and hands both to SamePixels. CheckRefusals
 * needs no tool: it feeds bytes from memory to a decoder and checks the PLTextException that comes
 * out. An ASSERT inside these helpers leaves only the helper, so the calling test goes on.
 */
#pragma once
// Support for the picture file tests: running the Debian tools that make and
// read our files, reading their PNM output, and comparing pixels.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLBmp.h"
#include "tests/platform/TempFolder.h"

// gtest finds this by argument-dependent lookup, so a failed comparison of formats prints their
// names instead of raw bytes.
inline void PrintTo(const PLPixelFormat& pf, std::ostream* os) { *os << '"' << pf.GetName() << '"'; }

// Runs a shell command; answers its exit status and, when asked, its output.
inline int RunTool(const std::string& command, std::string* output = nullptr) {
  // The braces group the command, so the redirections cover every part of a pipeline or && chain
  // and not just the last. Error output is dropped: a failing tool shows only in the status.
  FILE* p = ::popen(("{ " + command + "; }" + (output ? "" : " >/dev/null") + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (output) *output = out;
  // A shell that did not exit normally gives -1, the same as a pipe that could not be opened. For
  // a pipeline the status is that of its last command.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// ImageMagick: the Debian build, not the sandbox stand-in earlier on the path.
inline const char* kConvert = "/usr/bin/convert";

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A PNM picture as RGBA, 8 bits a sample (16-bit samples keep their high byte).
struct PnmImage {
  int width = 0, height = 0;
  std::vector<PLPixel32> pixels;
  PLPixel32 at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Kinds 1 to 3 are text, 4 to 6 binary, 7 is PAM. After a false answer *out may already hold a
// size, so use it only after true.
inline bool ParsePnm(const std::vector<unsigned char>& d, PnmImage* out) {
  std::size_t pos = 0;
  // A comment is skipped up to its newline, which the next turn takes as ordinary white space.
  const auto skipSpace = [&] {
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') ++pos;
      } else if (std::isspace(d[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  };
  // Answers -1 when no digit follows, which the tests for width, height and maximum <= 0 then
  // catch.
  const auto number = [&]() -> long {
    skipSpace();
    long v = 0;
    bool any = false;
    while (pos < d.size() && std::isdigit(d[pos])) {
      v = v * 10 + (d[pos++] - '0');
      any = true;
    }
    return any ? v : -1;
  };
  if (d.size() < 3 || d[0] != 'P') return false;
  const int kind = d[1] - '0';
  pos = 2;
  if (kind == 7) {  // PAM
    long w = 0, h = 0, depth = 0, maxval = 0;
    std::string line;
    // Reads the header a line at a time. The first line is the empty rest after "P7", and keys not
    // listed are passed over. After ENDHDR pos stands on the first sample.
    while (pos < d.size()) {
      std::size_t end = pos;
      while (end < d.size() && d[end] != '\n') ++end;
      line.assign(d.begin() + long(pos), d.begin() + long(end));
      pos = end + 1;
      std::istringstream s(line);
      std::string key;
      s >> key;
      if (key == "WIDTH") s >> w;
      if (key == "HEIGHT") s >> h;
      if (key == "DEPTH") s >> depth;
      if (key == "MAXVAL") s >> maxval;
      if (key == "ENDHDR") break;
    }
    const int bytes = maxval > 255 ? 2 : 1;
    if (w <= 0 || h <= 0 || d.size() < pos + std::size_t(w * h * depth * bytes)) return false;
    out->width = int(w);
    out->height = int(h);
    out->pixels.resize(std::size_t(w * h));
    for (long i = 0; i < w * h; ++i) {
      unsigned v[4] = {0, 0, 0, 255};
      for (long c = 0; c < depth && c < 4; ++c) v[c] = d[pos + std::size_t((i * depth + c) * bytes)] * 255u * (bytes == 2 ? 256u : 1u) / unsigned(maxval);
      // One or two samples a pixel are grey, without or with alpha; three or four are colour,
      // without or with alpha.
      if (depth <= 2) out->pixels[std::size_t(i)] = PLPixel32(PLBYTE(v[0]), PLBYTE(v[0]), PLBYTE(v[0]), depth == 2 ? PLBYTE(v[1]) : 255);
      else out->pixels[std::size_t(i)] = PLPixel32(PLBYTE(v[0]), PLBYTE(v[1]), PLBYTE(v[2]), depth == 4 ? PLBYTE(v[3]) : 255);
    }
    return true;
  }
  const long w = number(), h = number();
  // Bitmaps carry no maximum in their header, so calling number() for them would eat into the
  // pixels.
  const long maxval = (kind == 1 || kind == 4) ? 1 : number();
  if (w <= 0 || h <= 0 || maxval <= 0) return false;
  out->width = int(w);
  out->height = int(h);
  out->pixels.assign(std::size_t(w * h), PLPixel32());
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;
  // With a maximum of 15, 7 becomes 7 * 255 / 15 = 119. With 65535 only the high bytes count:
  // 0x1234 becomes 0x12 * 255 / 255 = 18.
  const auto scale = [&](long v) { return PLBYTE(maxval > 255 ? (v >> 8) * 255 / (maxval >> 8) : v * 255 / maxval); };
  if (kind <= 3) {
    for (long i = 0; i < w * h; ++i) {
      long v[3];
      for (int c = 0; c < channels; ++c) {
        // Text bitmaps may have no space between digits, so one character is taken at a time;
        // number() would read "0110" as one value. A 1 is black, hence 0 here, and missing data
        // comes out white.
        if (kind == 1) {
          skipSpace();
          v[c] = pos < d.size() && d[pos++] == '1' ? 0 : 1;
        } else {
          v[c] = number();
        }
      }
      out->pixels[std::size_t(i)] = channels == 3 ? PLPixel32(scale(v[0]), scale(v[1]), scale(v[2]))
                                                  : PLPixel32(scale(v[0]), scale(v[0]), scale(v[0]));
    }
    return true;
  }
  ++pos;  // the single white space after the header
  if (kind == 4) {
    // Lines are padded to whole bytes: 37 pixels take 5. The highest bit of a byte is its leftmost
    // pixel.
    const long rowBytes = (w + 7) / 8;
    if (d.size() < pos + std::size_t(rowBytes * h)) return false;
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x) {
        const bool black = d[pos + std::size_t(y * rowBytes + x / 8)] & (0x80 >> (x % 8));
        out->pixels[std::size_t(y * w + x)] = black ? PLPixel32(0, 0, 0) : PLPixel32(255, 255, 255);
      }
    return true;
  }
  const int bytes = maxval > 255 ? 2 : 1;
  if (d.size() < pos + std::size_t(w * h * channels * bytes)) return false;
  for (long i = 0; i < w * h; ++i) {
    long v[3];
    for (int c = 0; c < channels; ++c) {
      const std::size_t at = pos + std::size_t((i * channels + c) * bytes);
      v[c] = bytes == 2 ? (d[at] << 8 | d[at + 1]) : d[at];
    }
    out->pixels[std::size_t(i)] = channels == 3 ? PLPixel32(scale(v[0]), scale(v[1]), scale(v[2]))
                                                : PLPixel32(scale(v[0]), scale(v[0]), scale(v[0]));
  }
  return true;
}

// Runs a tool that writes PNM to its output and parses it.
inline bool ToolPnm(const std::string& command, PnmImage* out) {
  std::string text;
  if (RunTool(command, &text) != 0) return false;
  return ParsePnm(std::vector<unsigned char>(text.begin(), text.end()), out);
}

// A bitmap pixel as a colour, whatever the format.
inline PLPixel32 ColourAt(const PLBmp& bmp, int x, int y) {
  const PLBYTE* line = bmp.GetLineArray()[y];
  switch (bmp.GetBitsPerPixel()) {
    case 1: return bmp.GetPalette()[(line[x / 8] >> (7 - x % 8)) & 1];
    case 8: return bmp.GetPalette()[line[x]];
    case 16: {
      // Takes a 16-bit pixel as grey and keeps its second byte, the high one in little-endian
      // order.
      const PLBYTE v = line[2 * x + 1];
      return PLPixel32(v, v, v);
    }
    case 24: return PLPixel32(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
    case 32: return PLPixel32(line[4 * x + 2], line[4 * x + 1], line[4 * x], line[4 * x + 3]);
    default: return PLPixel32();
  }
}

// Same size, and every colour within `tolerance` per channel (alpha not compared).
inline ::testing::AssertionResult SamePixels(const PLBmp& bmp, const PnmImage& ref, int tolerance = 0) {
  if (bmp.GetWidth() != ref.width || bmp.GetHeight() != ref.height)
    return ::testing::AssertionFailure() << "size " << bmp.GetWidth() << "x" << bmp.GetHeight() << " against "
                                         << ref.width << "x" << ref.height;
  int worst = 0, wx = 0, wy = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const PLPixel32 a = ColourAt(bmp, x, y), b = ref.at(x, y);
      const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      // Keeps the first of equally bad pixels in reading order, so a failure names the largest
      // error and where it first occurs.
      if (d > worst) worst = d, wx = x, wy = y;
    }
  if (worst > tolerance) {
    const PLPixel32 a = ColourAt(bmp, wx, wy), b = ref.at(wx, wy);
    return ::testing::AssertionFailure() << "at (" << wx << "," << wy << ") ours " << int(a.r) << "," << int(a.g)
                                         << "," << int(a.b) << " theirs " << int(b.r) << "," << int(b.g) << ","
                                         << int(b.b);
  }
  return ::testing::AssertionSuccess();
}

// A picture with colour in every channel and every position: sharp edges,
// gradients and a few pure colours, as a binary PPM.
inline void WriteTestPpm(const std::string& path, int width, int height) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Red rises from left to right and green from top to bottom, both from 0 to 255; blue is a
      // checkerboard of 4-pixel squares. std::max keeps a side of one pixel from dividing by zero.
      out += char((x * 255) / std::max(width - 1, 1));
      out += char((y * 255) / std::max(height - 1, 1));
      out += char(((x / 4 + y / 4) % 2) ? 230 : 20);
    }
  // The temporary stream closes at the end of the statement, so a tool started next finds the
  // whole file.
  std::ofstream(path, std::ios::binary) << out;
}

inline std::string C(const std::string& args) { return std::string(kConvert) + " " + args; }

struct ToolCase {
  // Also the name of the file made in the folder.
  const char* name;
  std::string make;    // shell command run in the folder, writing the file to standard output
  std::string reader;  // command reading "$F" and writing PNM
  PLPixelFormat format;
  int tolerance;
  int fileType;
};

// Each case's file is made by a tool from the test picture (in.ppm, q200.ppm,
// grey.pgm, bw.pbm, grey16.pgm in the folder) and decodes to what the reader makes of it.
inline void CheckToolCases(const std::vector<ToolCase>& cases) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 37, 23);
  // The order matters: bw.pbm and grey16.pgm are made from grey.pgm. If one step fails, the
  // assertion ends the function before a case is run.
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) +
                    " && pnmquant 200 in.ppm > q200.ppm && ppmtopgm in.ppm > grey.pgm && pgmtopbm grey.pgm > bw.pbm"
                    " && pamdepth 65535 grey.pgm > grey16.pgm && pnmquant 16 in.ppm > q16.ppm"),
            0);
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / c.name;
    // When c.make is a pipeline, the redirection added here catches the output of its last
    // command.
    ASSERT_EQ(RunTool("cd " + Quote(dir.path()) + " && " + c.make + " > " + Quote(file)), 0) << c.make;
    PnmImage ref;
    std::string reader = c.reader;
    // "$F" is replaced in the text and is not a shell variable. Only its first occurrence is
    // filled in, so a reader may use it once.
    if (reader.find("$F") != std::string::npos) reader.replace(reader.find("$F"), 2, Quote(file));
    ASSERT_TRUE(ToolPnm(reader, &ref)) << reader;
    PLAnyPicDecoder d;
    PLAnyBmp bmp;
    d.DecodeFile(file, &bmp);
    EXPECT_EQ(d.GetFileFormat(), c.fileType);
    EXPECT_EQ(bmp.GetPixelFormat(), c.format);
    EXPECT_TRUE(SamePixels(bmp, ref, c.tolerance));
  }
}

struct Refusal {
  const char* what;
  std::vector<unsigned char> file;
  int code;
  const char* text;  // null: any text
  bool textIsStart = false;
};

// Through the format detection, or straight to one decoder (for headers the detection already turns away).
template <class Decoder = PLAnyPicDecoder>
inline void CheckRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    Decoder d;
    PLAnyBmp bmp;
    try {
      d.DecodeMemory(c.file.data(), int(c.file.size()), &bmp);
      ADD_FAILURE() << c.what << " decoded";
    } catch (const PLTextException& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.what << ": " << e.GetText();
      if (c.text && c.textIsStart) {
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(std::string(e.GetText()).rfind(c.text, 0), 0u) << c.what << ": " << e.GetText();
      } else if (c.text) {
        EXPECT_STREQ(e.GetText(), c.text) << c.what;
      }
    }
    // The decoder must have let go of its data source even when decoding ended in an exception.
    EXPECT_EQ(d.GetDataSource(), nullptr);
  }
}
