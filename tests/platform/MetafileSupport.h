/*
 * Gives tests a bitmap to paint on and read back pixel by pixel, helpers that turn a metafile into
 * data a test can compare, and a writer of Windows metafile bytes. A recording goes through Bytes
 * into RecordTypes, or from a file on disk through an external converter into Emf2SvgPaths, which
 * leans on Run and ReadText. The reading helpers report failure as an empty result, so a test has
 * to check that there is content.
 */
#pragma once
// Shared by the metafile and overlay tests: painting targets, recordings
// read back, and the Debian tools that read or write metafiles.
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"

namespace metafile_test {

// A 32-bit bitmap in a memory context, white unless told otherwise.
class Canvas {
 public:
  Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) : m_w(w), m_h(h) {
    m_bitmap = CreateCompatibleBitmap(nullptr, w, h);
    m_dc = CreateCompatibleDC(nullptr);
    m_old = SelectObject(m_dc, m_bitmap);
    HBRUSH b = CreateSolidBrush(fill);
    RECT r{0, 0, w, h};
    FillRect(m_dc, &r, b);
    DeleteObject(b);
  }
  ~Canvas() {
    // The former bitmap goes back first, because GDI does not delete a bitmap that is still
    // selected into a context.
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  HDC dc() const { return m_dc; }
  COLORREF At(int x, int y) { return GetPixel(m_dc, x, y); }
  int Width() const { return m_w; }
  int Height() const { return m_h; }
  // Pixels that differ from `other` (same size).
  int Differences(Canvas& other) {
    int n = 0;
    for (int y = 0; y < m_h; ++y)
      for (int x = 0; x < m_w; ++x) n += At(x, y) != other.At(x, y);
    return n;
  }
  int CountColour(COLORREF c) {
    int n = 0;
    for (int y = 0; y < m_h; ++y)
      for (int x = 0; x < m_w; ++x) n += At(x, y) == c;
    return n;
  }

 private:
  int m_w, m_h;
  HBITMAP m_bitmap;
  HDC m_dc;
  HGDIOBJ m_old;
};

inline std::vector<BYTE> Bytes(HENHMETAFILE m) {
  // The call without a buffer returns the size, and the second call fills a vector of exactly that
  // size.
  std::vector<BYTE> b(GetEnhMetaFileBits(m, 0, nullptr));
  GetEnhMetaFileBits(m, UINT(b.size()), b.data());
  return b;
}

inline std::vector<DWORD> RecordTypes(const std::vector<BYTE>& bytes) {
  EmfParsed parsed;
  std::vector<DWORD> types;
  if (!ParseEnhMetaFile(bytes.data(), bytes.size(), &parsed, nullptr)) return types;
  for (const EmfRecordView& r : parsed.records) types.push_back(r.type);
  return types;
}

inline int Run(const std::string& command) { return std::system(command.c_str()); }

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The polylines of every SVG path that emf2svg-conv writes for the file,
// as "M x,y L x,y ..." coordinate lists.
struct SvgPath {
  // Seven characters such as "#00FF00", or empty when the tag has no stroke after its path data.
  std::string stroke;
  std::vector<std::pair<double, double>> points;
};
inline std::vector<SvgPath> Emf2SvgPaths(const std::string& emf, const std::string& svg) {
  std::vector<SvgPath> out;
  // A non-zero status, which the shell also gives when the tool is not installed, yields no paths.
  if (Run("emf2svg-conv -i '" + emf + "' -o '" + svg + "' >/dev/null 2>&1") != 0) return out;
  const std::string text = ReadText(svg);
  // A plain scan: std::regex recurses per character and overflows the stack
  // on the long paths of a grid.
  std::size_t at = 0;
  while ((at = text.find("<path d=\"", at)) != std::string::npos) {
    at += 9;
    const std::size_t end = text.find('"', at);
    const std::size_t tagEnd = text.find('>', at);
    if (end == std::string::npos || tagEnd == std::string::npos) break;
    SvgPath p;
    const std::size_t stroke = text.find("stroke=\"", end);
    // A stroke found beyond this tag's end belongs to a later element, so it is not taken.
    if (stroke != std::string::npos && stroke < tagEnd) p.stroke = text.substr(stroke + 8, 7);
    const std::string d = text.substr(at, end - at);
    if (d.find('<') == std::string::npos) {
      // In "M 10,10 L 150,10" the number after "M " stops at the comma and the second one starts
      // just past it, giving (10,10) and then (150,10). Other path commands add no points.
      for (std::size_t i = 0; i + 2 < d.size(); ++i) {
        if ((d[i] != 'M' && d[i] != 'L') || d[i + 1] != ' ') continue;
        char* next = nullptr;
        const double x = std::strtod(d.c_str() + i + 2, &next);
        if (!next || *next != ',') continue;
        const double y = std::strtod(next + 1, nullptr);
        p.points.emplace_back(x, y);
      }
    }
    out.push_back(std::move(p));
    at = end;
  }
  return out;
}

// A Windows metafile written record by record, parameters as stored (last argument of the call first).
class WmfBuilder {
 public:
  void Add(WORD function, std::vector<std::int16_t> stored) {
    // Sizes count 16-bit words: two for the size itself, one for the function, one per parameter.
    // A LINETO with two parameters is 5 words, 10 bytes.
    const DWORD words = DWORD(3 + stored.size());
    Put(&words, 4);
    Put(&function, 2);
    for (std::int16_t p : stored) Put(&p, 2);
    m_max = std::max(m_max, words);
  }
  std::vector<BYTE> Bytes(bool placeable, std::int16_t right = 0, std::int16_t bottom = 0, WORD inch = 1440) {
    // The end record goes onto a copy, so more records can be added and Bytes called again.
    std::vector<BYTE> body = m_records;
    const DWORD eof = 3;
    const WORD zero = 0;
    body.insert(body.end(), reinterpret_cast<const BYTE*>(&eof), reinterpret_cast<const BYTE*>(&eof) + 4);
    body.insert(body.end(), reinterpret_cast<const BYTE*>(&zero), reinterpret_cast<const BYTE*>(&zero) + 2);
    // The total is in words and leaves out the placeable header; the 4 is the number of object
    // slots.
    METAHEADER h{1, 9, 0x0300, DWORD((18 + body.size()) / 2), 4, m_max, 0};
    std::vector<BYTE> out;
    if (placeable) {
      PLACEABLEHEADER p{WMF_PLACEABLE_KEY, 0, 0, 0, right, bottom, inch, 0, 0};
      const auto* w = reinterpret_cast<const WORD*>(&p);
      // The checksum is the XOR of the ten words before it, so it is computed once the other
      // fields are set.
      for (int i = 0; i < 10; ++i) p.checksum ^= w[i];
      out.insert(out.end(), reinterpret_cast<const BYTE*>(&p), reinterpret_cast<const BYTE*>(&p) + sizeof p);
    }
    out.insert(out.end(), reinterpret_cast<const BYTE*>(&h), reinterpret_cast<const BYTE*>(&h) + sizeof h);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

 private:
  void Put(const void* p, std::size_t n) {
    m_records.insert(m_records.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
  }
  std::vector<BYTE> m_records;
  // Starts at 3 words, the size of the end record that Bytes appends.
  DWORD m_max = 3;
};

}  // namespace metafile_test
