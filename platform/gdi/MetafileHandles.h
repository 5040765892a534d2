#pragma once
// What the metafile handles hold, for the files of the metafile module.
#include <string>
#include <vector>

#include "platform/gdi/Metafile.h"

struct GdiEnhMetaFile {
  std::vector<BYTE> bytes;
  EmfParsed parsed;
};

struct GdiMetaFile {
  std::vector<BYTE> bytes;  // as given, placeable header included
};

// Parses the bytes; null when they are not a sound enhanced metafile.
HENHMETAFILE NewEnhMetaFile(std::vector<BYTE> bytes);
// Whole files, refused above the largest metafile the station handles.
bool ReadMetafileBytes(const std::string& path, std::vector<BYTE>* bytes);
bool WriteMetafileBytes(const std::string& path, const std::vector<BYTE>& bytes);
