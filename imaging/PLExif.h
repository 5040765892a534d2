#pragma once
// EXIF blocks of JPEG files (APP1): parsed into named entries with value
// texts ("Main.Make", "Sub.FStop", maker notes of five camera makers), and
// written back as an APP1 marker.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

#include "imaging/PLBmp.h"

template <class T>
using PLRefPtr = std::shared_ptr<T>;

// Thrown for a format or a count the reader does not understand.
class PLExifException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PLExifTagRow;
struct PLExifFormatRow;

class PLExifEntry {
 public:
  std::uint16_t m_Tag = 0;
  std::uint16_t m_Format = 0;
  std::uint32_t m_Count = 0;
  std::uint32_t m_Size = 0;
  std::vector<PLBYTE> m_Raw;  // released once formatted
  std::uint32_t m_ValueOffset = 0;
  std::string m_Key, m_KeyLower;
  std::string m_Value, m_Value2;
  std::int64_t m_Num1 = 0, m_Num2 = 0;
  bool m_HasNum2 = false;
  const PLExifTagRow* m_pTag = nullptr;
  const PLExifFormatRow* m_pFormat = nullptr;

  const std::string& GetKey() const { return m_Key; }
  const std::string& GetValue() const { return m_Value; }
  const char* GetDescription() const;
};

using PLExifEntryList = std::vector<PLRefPtr<PLExifEntry>>;

class PLExifReader {
 public:
  void Clear();
  // The last saved APP1 marker that holds an EXIF block, keeping every APP1
  // marker to write back; raises 14 for a malformed block outside the maker notes.
  void ReadFromJPEG(j_decompress_ptr cinfo);
  // The data of an APP1 marker ("Exif", two zero bytes, then the TIFF block).
  void ReadFromBlock(const PLBYTE* data, std::size_t size);
  // Writes the APP1 markers read from a JPEG file in their order (else the
  // stored block); compression must have started.
  void WriteToJPEG(j_compress_ptr cinfo) const;

  PLRefPtr<PLExifEntry> Find(const std::string& key) const;
  std::string GetValueText(const std::string& key) const;
  const PLExifEntryList& GetAllEntries() const { return m_All; }
  const PLExifEntryList& GetMainEntries() const { return m_Main; }
  const PLExifEntryList& GetSubEntries() const { return m_Sub; }
  const PLExifEntryList& GetMakerEntries() const { return m_Maker; }
  const std::vector<PLBYTE>& GetBlock() const { return m_Data; }

  struct Table;  // a directory's tag names, descriptions and value texts

 private:
  void ParseIFDs();
  void ReadIFD(const Table& table, PLExifEntryList& list);
  void ReadMakerNote();
  void ExpandArray(const std::string& key, const Table& table);
  void ExpandCustomFunctions();
  void Add(const PLRefPtr<PLExifEntry>& e, PLExifEntryList& list);
  std::uint16_t Get16(std::size_t at) const;
  std::uint32_t Get32(std::size_t at) const;
  bool Has(std::size_t at, std::size_t n) const { return at <= m_Data.size() && n <= m_Data.size() - at; }

  std::vector<PLBYTE> m_Data;
  std::vector<std::vector<PLBYTE>> m_Segments;  // every APP1 marker of the file, EXIF or not
  std::size_t m_Pos = 0;
  std::size_t m_Base = 0;
  bool m_Swap = false;
  PLExifEntryList m_All, m_Main, m_Sub, m_Maker;
  std::map<std::string, PLRefPtr<PLExifEntry>> m_Map;
};
