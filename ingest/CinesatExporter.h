#pragma once
// The CineSat export set of one GVAR channel: a binary PGM whose 16-bit
// big-endian samples run up to 1023, and beside it a calibration (".cal"),
// a projection (".prj") and a raw-data header (".hdr") file in text.
// Infra-red counts are converted with the scanner's own temperature
// conversion from the detector record of each row.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ingest/FilesNode.h"

class PLBmp;

using CCinesatLogSink = std::function<void(const std::string& text)>;

class CCinesatExporter {
 public:
  static constexpr int kCounts = 1024;
  using CountTable = std::array<float, kCounts>;

  CCinesatExporter() = default;
  virtual ~CCinesatExporter() = default;

  // "<satellite>_<band>_<first line><last line><first column><last column>_<yymmddHHMM>.pgm",
  // or "Untitled" without a record.
  static std::string MakeFileName(const FILESNODE* record);
  // The file name a set is written under: the name without its blanks.
  static std::string SetFileName(std::string name);
  // The paths of the set's files (image, calibration, projection, header)
  // from the path of its image, as written.
  static std::vector<std::string> SetFilePaths(const std::string& imagePath);
  static std::string SatelliteName(int satellite);
  static std::string BandName(int channel, int satellite);

  // Writes the set from the 32-bit work bitmap (the red byte of each pixel
  // is the channel's display value). Blanks are removed from the file name
  // and a missing folder is created. Every file is staged beside its final
  // name and renamed only when the whole set was written: on any failure
  // nothing of the new set is left, the reason goes to the log sink and the
  // result is false. With a modification time (an archive copy's) every
  // file of the set carries it from the moment it is in place.
  bool WriteImage(const std::string& path, PLBmp* bitmap, FILESNODE* record,
                  std::optional<std::int64_t> modified = std::nullopt);
  void SetLogSink(CCinesatLogSink log) { m_log = std::move(log); }

  // The temperatures of the counts seen by the last WriteImage, completed.
  const CountTable& GetCountTable() const { return m_table; }
  // Fills the missing (zero) entries: a linear ramp between successive
  // entries that end a gap; the entries before the first gap take the value
  // that ends it, those after the last gap-ending entry take its value.
  static void CompleteTable(CountTable* table);

 private:
  void Fail(const std::string& text);

  CountTable m_table{};
  CCinesatLogSink m_log;
};
