#pragma once
// The XRIT navigation adapted to the dissemination of particular
// satellites: MSG and Meteosat (HRV windows from the SEVIRI prologue, older
// Meteosat offsets), GOES LRIT, JMA, COMS and Electro segments.
#include <cstdint>

#include "satdata/xrit/XRITNavigation.h"

class CMSGXRITNavigation : public CXRITNavigation {
 public:
  static constexpr std::size_t kImageDescriptionSize = 101;

  CMSGXRITNavigation() : CXRITNavigation(NAVIGATION_MSG_XRIT) {}

  void Serialize(CArchive& ar) override;
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  // extra is the received-segment catalogue (CAvailableDataCatalogue), in
  // which the repeat cycle's prologue is looked up for MSG files.
  bool Initialise(const IReceivedImage* source, void* extra) override;

  // Host-order values of the image description at its own offsets.
  std::int32_t DescriptionInt32(std::size_t offset) const;
  std::uint8_t DescriptionByte(std::size_t offset) const { return offset < kImageDescriptionSize ? imageDescription[offset] : 0; }

  std::int32_t imageDescriptionPresent = 0;
  std::uint8_t imageDescription[kImageDescriptionSize] = {};
  std::int32_t hrvSplitLine = 0;
  std::int32_t hrvColumnShift = 0;
  std::int32_t hrvSplitActive = 0;

 protected:
  int ColumnShiftAt(int line) const override;

 private:
  void SetHRVSplit();
  void AdjustMeteosat(const class CXRITFile& file);
};

class CGOESLRITNavigation : public CXRITNavigation {
 public:
  struct SegmentRecord {
    std::uint8_t headerType = 0;
    std::uint16_t recordLength = 0;  // 17 when present
    std::uint16_t values[7] = {};    // the fourth is the segment's first line
  };

  CGOESLRITNavigation() : CXRITNavigation(NAVIGATION_GOES_LRIT) {}

  void Serialize(CArchive& ar) override;
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  bool Initialise(const IReceivedImage* source, void* extra) override;

  SegmentRecord segment;

 protected:
  int SegmentLineShift() const override;
};

// The 7-byte segment record of the JMA and COMS files.
struct TXRITShortSegmentRecord {
  std::uint8_t headerType = 0;
  std::uint16_t recordLength = 0;  // 7 when present
  std::uint8_t value1 = 0, value2 = 0;
  std::uint16_t firstLine = 0;
};

// JMA and COMS files carry a 7-byte segment record; COMS turns the line axis.
class CShortSegmentXRITNavigation : public CXRITNavigation {
 public:
  void Serialize(CArchive& ar) override;
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  bool Initialise(const IReceivedImage* source, void* extra) override;

  TXRITShortSegmentRecord segment;

 protected:
  CShortSegmentXRITNavigation(int type, bool turnLines) : CXRITNavigation(type), m_turnLines(turnLines) {}
  int SegmentLineShift() const override;

 private:
  bool m_turnLines;
};

class CJMAXRITNavigation : public CShortSegmentXRITNavigation {
 public:
  CJMAXRITNavigation() : CShortSegmentXRITNavigation(NAVIGATION_JMA_XRIT, false) {}
};

class CCOMSXRITNavigation : public CShortSegmentXRITNavigation {
 public:
  CCOMSXRITNavigation() : CShortSegmentXRITNavigation(NAVIGATION_COMS_XRIT, true) {}
};

class CElectroXRITNavigation : public CXRITNavigation {
 public:
  struct SegmentRecord {
    std::uint8_t headerType = 0;
    std::uint16_t recordLength = 0;  // 13 when present
    std::uint16_t value1 = 0;
    std::uint8_t value2 = 0;
    std::uint16_t segmentNumber = 0;
    std::uint16_t value3 = 0, value4 = 0;
    std::uint8_t value5 = 0;
  };

  CElectroXRITNavigation() : CXRITNavigation(NAVIGATION_ELECTRO_XRIT) {}

  void Serialize(CArchive& ar) override;
  CNavigation* CopyFrom(const CNavigation* other) override;
  int Reset() override;
  bool Initialise(const IReceivedImage* source, void* extra) override;

  SegmentRecord segment;
  std::int32_t lineShift = 0;

 protected:
  int SegmentLineShift() const override;
};
