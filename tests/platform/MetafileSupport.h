#pragma once
// Shared by the metafile and overlay tests: painting targets, recordings
// read back, and the Debian tools that read or write metafiles.
#include <QImage>
#include <cstdio>
#include <cstdlib>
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
  std::string stroke;
  std::vector<std::pair<double, double>> points;
};
inline std::vector<SvgPath> Emf2SvgPaths(const std::string& emf, const std::string& svg) {
  std::vector<SvgPath> out;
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
    if (stroke != std::string::npos && stroke < tagEnd) p.stroke = text.substr(stroke + 8, 7);
    const std::string d = text.substr(at, end - at);
    if (d.find('<') == std::string::npos) {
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

}  // namespace metafile_test
