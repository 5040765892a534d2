#pragma once
// Shared by the metafile and overlay tests: painting targets, recordings
// read back, and the Debian tools that read or write metafiles.
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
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
  static const std::regex path(R"re(<path d="([^"<]*)" stroke="(#[0-9A-Fa-f]{6})")re");
  static const std::regex point(R"re([ML] (-?[0-9.]+),(-?[0-9.]+))re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path); it != std::sregex_iterator(); ++it) {
    SvgPath p;
    p.stroke = (*it)[2];
    const std::string d = (*it)[1];
    for (auto q = std::sregex_iterator(d.begin(), d.end(), point); q != std::sregex_iterator(); ++q)
      p.points.emplace_back(std::stod((*q)[1]), std::stod((*q)[2]));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace metafile_test
