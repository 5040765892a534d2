#pragma once
// The image document (".qvd") and animation document (".qvm") record: what
// the image is, when it was taken, the names of its companion files, its
// characteristics, navigation, calibrations and map overlays. Written at the
// newest version, read from every older one.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ingest/ImageCharacteristics.h"
#include "platform/archive/Archive.h"
#include "satdata/CalibrationArray.h"
#include "satdata/Navigation.h"
#include "satdata/overlays/Overlays.h"

class CImageDocumentHeader {
 public:
  static constexpr std::int32_t kVersion = 24;
  static constexpr int kStringCount = 12;

  CImageDocumentHeader();
  CImageDocumentHeader(const CImageDocumentHeader& other);
  CImageDocumentHeader& operator=(const CImageDocumentHeader& other);
  ~CImageDocumentHeader();

  // Every field at its default, no navigation.
  void SetDefaults();

  // Loading reads into a copy and takes it over only when the whole record
  // was read: a damaged stream throws CArchiveException and leaves this
  // header as it was.
  void Serialize(CArchive& ar);
  // catchErrors: any error gives false. Without it a file that cannot be
  // opened gives false and archive errors reach the caller.
  bool Load(const std::string& path, bool catchErrors);
  bool Save(const std::string& path, bool catchErrors);

  // The image time (UTC): the local time is UTC plus the local offset in
  // force then, and the time offset 0.
  void SetImageTime(std::int64_t utc);

  std::string GetSatelliteName() const;
  std::string GetFormatName(bool keepCase, bool bracketUnknown) const;
  std::string GetImageTypeName(bool keepCase, bool bracketUnknown) const;
  static std::string SatelliteCodeText(int code);

  CNavigation* GetNavigation() const { return m_navigation.get(); }
  // Takes ownership; null removes the navigation.
  void SetNavigation(std::unique_ptr<CNavigation> navigation) { m_navigation = std::move(navigation); }

  // Strings are numbered 1-12 as the document's roles name them.
  std::string& String(int number) { return strings.at(number - 1); }
  const std::string& String(int number) const { return strings.at(number - 1); }

  std::int32_t version = kVersion;
  std::int32_t satelliteCode = 0;
  std::int32_t formatCode = 0;
  std::int32_t imageType = 0;
  // Image time in the station's local time (UTC + the local offset).
  std::int64_t localTime = 0;
  std::int64_t timeOffset = 0;
  std::array<std::string, kStringCount> strings;
  std::int32_t integerA = 3;
  float viewScale = 1.0f;
  WORD viewX = 0;
  WORD viewY = 0;
  std::int32_t integerB = 1;
  std::int32_t rangeStart = -1;
  std::int32_t rangeEnd = -1;
  double rangeFactor = 1.0;
  std::int32_t rangeStep = 0;
  double valueC = 0.0;
  std::int32_t integerD = 1;
  CImageCharacteristics characteristics;
  CCalibrationArray calibrations;
  COverlays overlays;
  std::int32_t overlaysPresent = 0;
  std::int64_t utcTime = 0;
  std::string satelliteName;
  std::int32_t integerE = 1000;
  std::int32_t integerF = -1;
  std::int32_t integerG = -1;

 private:
  void Read(CArchive& ar);
  void Write(CArchive& ar) const;

  std::unique_ptr<CNavigation> m_navigation;
};

// Format codes whose older documents keep their time in local time.
bool IsLocalTimeFormat(int formatCode);
