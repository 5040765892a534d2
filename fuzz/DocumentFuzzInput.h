#pragma once
// Reads bytes as an image document header and as a macro set file, as the
// program reads them from disk; what was read must write and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ingest/Gvarmacros.h"
#include "ingest/ImageDocumentHeader.h"

inline void ReadDocumentHeaderBytes(const std::uint8_t* data, std::size_t size) {
  CImageDocumentHeader header;
  try {
    CArchive in(data, size);
    header.Serialize(in);
  } catch (const CArchiveException&) {
    return;
  }
  (void)header.GetSatelliteName();
  (void)header.GetFormatName(false, true);
  (void)header.GetImageTypeName(false, true);
  CArchive out;
  header.Serialize(out);
  CImageDocumentHeader again;
  CArchive back(out.Buffer());
  again.Serialize(back);  // what we write we must read: no catch
  if (back.Remaining() != 0) std::abort();
}

inline void ReadMacroSetBytes(const std::uint8_t* data, std::size_t size) {
  std::list<GVAR_MACRO_RECORD> macros;
  try {
    CArchive in(data, size);
    ReadMacroSet(in, &macros);
  } catch (const CArchiveException&) {
    return;
  }
  CGvarmacros processor;
  for (const auto& macro : macros) {
    processor.AddMacro(macro, true);
    (void)processor.DescribeMacro(macro.name);
  }
  CArchive out;
  WriteMacroSet(out, macros);
  std::list<GVAR_MACRO_RECORD> again;
  CArchive back(out.Buffer());
  ReadMacroSet(back, &again);
  if (again.size() != macros.size() || back.Remaining() != 0) std::abort();
}
