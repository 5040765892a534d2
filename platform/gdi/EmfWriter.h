#pragma once
// Assembles enhanced-metafile bytes: records appended in order, the bounds of
// what they draw gathered, and the header and EOF record put around them.
// Shared by the recorder and the Windows-metafile conversion.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/gdi/MetafileRecords.h"

class EmfWriter {
 public:
  // Room for a typical overlay recording from the start: pages that are
  // never written cost nothing, while a growing buffer copies itself into
  // fresh ones again and again.
  EmfWriter() { m_records.reserve(std::size_t(1) << 20); }

  // A record whose fixed part is T (its EMR header is filled in here),
  // followed by `extra` bytes.
  template <class T>
  void Add(DWORD type, T record, const void* extra = nullptr, std::size_t extraSize = 0) {
    EMR& emr = reinterpret_cast<EMR&>(record);
    emr.iType = type;
    emr.nSize = DWORD(sizeof(T) + ((extraSize + 3) & ~std::size_t(3)));
    Append(&record, sizeof(T), extra, extraSize);
  }
  // A record of the EMR header alone (BEGINPATH, SAVEDC, ...).
  void AddEmpty(DWORD type) { Add(type, EMR{}); }
  void AddDword(DWORD type, DWORD value) { Add(type, EMRDWORD{{}, value}); }
  void AddPoint(DWORD type, int x, int y) { Add(type, EMRPOINT{{}, POINT{x, y}}); }
  void AddRect(DWORD type, const RECT& r) { Add(type, EMRRECT{{}, r}); }
  // POLYLINE16 when every point fits in 16 bits, else POLYLINE (and the
  // relatives: pass the 32-bit type).
  void AddPoly(DWORD type32, const POINT* points, std::size_t count, const RECT& bounds);

  // Device pixels, inclusive.
  void IncludeBounds(const RECT& r);
  bool HasBounds() const { return m_hasBounds; }
  const RECT& Bounds() const { return m_bounds; }

  // Header, records and EOF. `frame` in 0.01 mm, or null for the bounds
  // converted with the reference device's size. The records are handed
  // over, not copied: the writer is spent.
  std::vector<BYTE> Finish(const RECT* frame, const std::vector<std::string>& description, WORD handles);

 private:
  void Append(const void* fixed, std::size_t fixedSize, const void* extra, std::size_t extraSize);

  std::vector<BYTE> m_records;
  DWORD m_count = 0;
  bool m_hasBounds = false;
  RECT m_bounds{};
};

// 16-bit POLY* record types for their 32-bit ones (0 when there is none).
DWORD Emf16BitType(DWORD type32);
