/*
 * Splits one block of the stream into header, line documentation and data, after appending it to
 * the frame's level 0 file while recording is on. A documentation block then renews the frame
 * limits, position, detector and time fields; a block with line documentation is decoded, unpacked
 * and drawn. Navigation, file names and block times are built from whatever those fields last
 * held. The counters, text and documentation fields are written under m_statisticsLock, taken with
 * a timeout, so a getter can report failure instead of waiting for good.
 */
#include "ingest/Gvarscan.h"

#include "ingest/GvarDocumentationLayout.h"
#include "ingest/GvarscanInternal.h"

// One block of the stream: recording, counting, text messages, the
// documentation block and the line documentation.

using namespace gvarscan;

void CGvarscan::HandleBlock(const BYTE* block, int length, int id, bool hasLineDocumentation, bool* writing,
                            CLevel0File* file, bool* ok, const std::shared_ptr<BYTE[]>& owner) {
  if (length < 0) length = 0;
  if (*writing) {
    // The raw block goes to disk before it is taken apart. A write error only ends the recording;
    // the block is still counted, decoded and drawn below.
    int error = 0;
    if (!file->Write(block, static_cast<std::size_t>(length), &error)) CutLevel0File(writing, file, error);
  }

  // Copy into the block buffer; fields past the received bytes read zero.
  const int headerBytes = std::min(length, kGvarHeaderSize);
  std::memcpy(m_header.data(), block, headerBytes);
  std::fill(m_header.begin() + headerBytes, m_header.end(), 0);
  int offset = kGvarHeaderSize;
  if (hasLineDocumentation) {
    // A block that ends 10 bytes into the line documentation gives n = 10 and zeros for the rest.
    // The offset still moves by the full size, so dataLength then clamps to 0 instead of going
    // negative.
    const int n = std::clamp(length - offset, 0, kGvarLineDocSize);
    if (n > 0) std::memcpy(m_lineDocumentation.data(), block + offset, n);
    std::fill(m_lineDocumentation.begin() + n, m_lineDocumentation.end(), 0);
    offset += kGvarLineDocSize;
  }
  const int dataLength = std::clamp(length - offset, 0, kBlockBufferSize);
  // The data part is read where it lies; only a short one is copied, so that
  // the documentation fields it lacks read zero.
  if (dataLength >= kDocumentationFieldsEnd) {
    // m_blockData outlives this call, since BeginImage may read it later, so the owner of the
    // buffer is kept beside it.
    m_blockData = block + offset;
    m_blockOwner = owner;
  } else {
    m_blockOwner = nullptr;
    if (dataLength > 0) std::memcpy(m_data.data(), block + offset, dataLength);
    // Zeros reach only to kDocumentationFieldsEnd. Beyond that the buffer may hold bytes of an
    // earlier block, so other readers must respect m_dataLength.
    std::fill(m_data.begin() + dataLength, m_data.begin() + kDocumentationFieldsEnd, 0);
    m_blockData = m_data.data();
  }
  m_dataLength = dataLength;
  m_currentBlockId = id;

  std::string text;
  bool hasText = false;
  {
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    // Documentation blocks share slot 0 of the 32 counters; other ids below 32 count in the slot
    // of their own number.
    const int index = id == kGvarDocumentationId ? 0 : id;
    // Only a counted block is an arrival: the Status page accounts for each.
    if (guard && index < 32) {
      ++m_blockCounters[index];
      m_blockArrived = true;
    }
    if (id == 11) {
      // Counts id 11 blocks whose third data byte is 1. An id 11 block with another value leaves
      // the count alone, while a block of any other id sets it back to 0.
      if (dataLength > 2 && m_blockData[2] == 1) ++m_sadCounter;
      hasText = ExtractTextMessage(m_blockData, static_cast<std::size_t>(dataLength), &text);
      if (hasText && guard) m_text += text;
    } else {
      m_sadCounter = 0;
      // The search goes on until one name passes the plausibility check. It uses the fields of
      // earlier blocks, because this block's own documentation is decoded only further down.
      // MakeLevel0FileName takes m_statisticsLock again through GetSpacecraftName, so the lock has
      // to allow nesting on one thread.
      if ((id == kGvarDocumentationId || hasLineDocumentation) && !m_level0NameFound) {
        const std::string name = MakeLevel0FileName(true);
        if (!name.empty() && name[0] != '?') {
          m_level0Name = name;
          m_level0NameFound = true;
        }
      }
    }
  }
  if (hasText) {
    LogApplication("[SCAN] --------------- MESSAGE");
    LogApplication(text);
    LogApplication("[SCAN] --------------- END-MESSAGE");
  }

  if (id == kGvarDocumentationId) {
    ProcessDocumentationBlock();
  } else if (hasLineDocumentation) {
    // Goes first so that the scan count, width and sample count of this id are stored before the
    // line is unpacked and drawn.
    DecodeLineDocumentation(id);
    UnpackLine(id);
    // Outside a macro scan the result of drawing is ignored and the scan goes on. A macro scan
    // draws only while image output is wanted, and a failed line ends it.
    if (!m_macroScan) {
      AddLineToImage(id);
    } else if (m_imageOutputWanted) {
      if (!AddLineToImage(id)) {
        const std::string message = "-- ERROR, Cannot create image output!";
        LogApplication("[SCAN] " + message);
        Alarm(message + ".");
        // The line loop drops ok when it ends; without the stop every later
        // line would fail and mail the alarm again.
        SetStopRequested(true);
        *ok = false;
      }
    }
    LineNumber(nullptr);
  }
}

// Reads the fields at fixed offsets without length checks, relying on HandleBlock to have
// zero-filled a short block. If the lock times out, the values of the previous block stay in
// force.
void CGvarscan::ProcessDocumentationBlock() {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard) return;
  const BYTE* d = m_blockData;
  // A failed checksum does not stop the decoding: the fields are stored all the same, and
  // m_documentationValid tells readers whether to believe them.
  const bool valid = IsDocumentationChecksumValid(d, static_cast<std::size_t>(m_dataLength));
  // Only checked blocks vote for a spacecraft, and the bound of 20 keeps the id inside the counter
  // table that GetSpacecraftName searches.
  if (valid && d[gvar_doc::kSpacecraft] < 20) ++m_spacecraftCounters[d[gvar_doc::kSpacecraft]];

  const int firstLine = BigEndian16(d + gvar_doc::kFirstLine);
  const int lastLine = BigEndian16(d + gvar_doc::kLastLine);
  if (firstLine > 0 && lastLine > firstLine && m_previousDocumentationValid) {
    m_frameFirstLine = firstLine;
    m_frameLines = lastLine - firstLine + 1;
    m_frameFirstColumn = m_firstColumn;
  }
  m_firstLine = firstLine;
  m_lastLine = lastLine;
  m_firstColumn = BigEndian16(d + gvar_doc::kFirstColumn);
  m_lastColumn = BigEndian16(d + gvar_doc::kLastColumn);
  m_referenceColumn = BigEndian16(d + gvar_doc::kReferenceColumn);
  m_referenceLine = BigEndian16(d + gvar_doc::kReferenceLine);

  m_latitude = std::clamp(static_cast<double>(DecodeGvarReal(d + gvar_doc::kSubSatelliteLatitude)), -180.0, 180.0);
  // The position is stored even after a failed checksum, so the clamp bounds an out-of-range
  // number from a damaged block.
  m_longitude = std::clamp(static_cast<double>(DecodeGvarReal(d + gvar_doc::kSubSatelliteLongitude)), -360.0, 360.0);
  m_documentationValue1 = BigEndian16(d + gvar_doc::kDocumentationValue1);
  m_documentationValue2 = BigEndian16(d + gvar_doc::kDocumentationValue2);
  m_previousDocumentationValid = valid;

  // One entry per detector, so kDetectorCount must not exceed seven. A value below its limit is
  // replaced by the default: for j = 2 a bias of 15 becomes 29.1287, while 25 is kept. There is no
  // upper limit.
  static const float kBiasLimit[7] = {60, 60, 20, 20, 10, 10, 10};
  static const float kBiasDefault[7] = {68.2167f, 68.2167f, 29.1287f, 29.1287f, 15.6854f, 15.6854f, 16.5892f};
  static const float kScaleLimit[7] = {200, 200, 30, 30, 4, 4, 4};
  static const float kScaleDefault[7] = {227.3889f, 227.3889f, 38.8383f, 38.8383f, 5.2285f, 5.2285f, 5.5297f};
  for (int j = 0; j < gvar_doc::kDetectorCount; ++j) {
    GVAR_DETECTOR_RECORD& r = m_detectorRecords[j];
    r.index = static_cast<std::int16_t>(j);
    r.bias = DecodeGvarReal(d + gvar_doc::kDetectorBias + 4 * j);
    r.scale = DecodeGvarReal(d + gvar_doc::kDetectorScale + 4 * j);
    if (r.bias < kBiasLimit[j]) r.bias = kBiasDefault[j];
    if (r.scale < kScaleLimit[j]) r.scale = kScaleDefault[j];
  }
  // The time codes are kept undecoded; GetBlockTime decodes the one it is asked for.
  std::memcpy(m_timeCodes.data(), d + gvar_doc::kTimeCodes, gvar_doc::kTimeCodeSize * gvar_doc::kTimeCodeCount);
  m_frameEndBit = (d[gvar_doc::kFlags] & gvar_doc::kFrameEndBit) != 0;
  m_documentationValid = valid;
}

void CGvarscan::DecodeLineDocumentation(int id) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard) return;
  WORD words[16];
  UnpackTenBitWords(m_lineDocumentation.data(), kGvarLineDocSize, 16, words);
  m_detectorWord = words[3];
  m_channelWord = words[4];
  if (m_documentationValid && id >= 0 && id < 32) {
    // Each count is split over two ten-bit words, high part first: words 5 and 236 give 5 * 1024 +
    // 236 = 5356. Without valid documentation the slot keeps its former values.
    m_scanCount[id] = words[5] * 1024 + words[6];
    m_lineWidth[id] = words[9] * 1024 + words[10];
    m_samplesPerLine[id] = words[11] * 1024 + words[12];
  }
}

bool CGvarscan::GetBlockTime(int code, CUtcTime* time) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || code < 0 || code > 15) return false;
  GvarBcdTime t;
  bool valid = DecodeBcdTime(m_timeCodes.data() + 8 * code, &t);
  // Codes 5 and 6 stand in for each other: if the one asked for does not decode, the other is
  // tried before giving up. On failure the caller's time is left untouched.
  if (!valid && (code == 5 || code == 6)) valid = DecodeBcdTime(m_timeCodes.data() + 8 * (code == 6 ? 5 : 6), &t);
  if (!valid) return false;
  if (time) time->SetTime(CUtcTime::SecondsFromUtcDate(t.year, t.month, t.day, t.hour, t.minute, t.second));
  return true;
}

void CGvarscan::GetSpacecraftName(std::string* name, int* number) {
  static const char* const kNames[] = {"GOES 8 (I)",  "GOES 9 (J)",  "GOES 10 (K)", "GOES 11 (L)",
                                       "GOES 12 (M)", "GOES 13 (N)", "GOES 14 (O)", "GOES 15 (P)"};
  std::string found = "Unknown";
  int id = 0;
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (guard) {
    int best = 0;
    // The id seen most often wins, so a few misread blocks do no harm. With 2 votes for 9 and 40
    // for 13 the result is kNames[5], "GOES 13 (N)". A tie goes to the lower id, and a winner
    // outside 8 to 15 stays "Unknown" with number 0.
    for (int i = 1; i < 20; ++i)
      if (m_spacecraftCounters[i] > m_spacecraftCounters[best]) best = i;
    if (m_spacecraftCounters[best] > 0 && best >= 8 && best <= 15) {
      found = kNames[best - 8];
      id = best;
    }
  }
  if (name) *name = found;
  if (number) *number = id;
}

CGvarscan::NavigationFields CGvarscan::CurrentNavigationFields() {
  NavigationFields n;
  n.scale = m_columnScale;
  n.valid = m_documentationValid;
  if (n.valid) {
    // An empty or reversed range is not copied and makes the whole result invalid, even though the
    // checksum was good. The column range is held to the same rule.
    if (m_firstLine < m_lastLine) {
      n.firstLine = m_firstLine;
      n.lastLine = m_lastLine;
    } else {
      n.valid = false;
    }
    if (m_firstColumn < m_lastColumn) {
      n.firstColumn = m_firstColumn;
      n.lastColumn = m_lastColumn;
    } else {
      n.valid = false;
    }
  }
  n.referenceLine = m_referenceLine;
  n.referenceColumn = m_referenceColumn;
  n.latitude = m_latitude;
  n.longitude = m_longitude;
  n.documentationValue1 = m_documentationValue1;
  n.documentationValue2 = m_documentationValue2;
  n.satellite = m_satellite;
  n.imageFormat = m_displayChannel;
  return n;
}

void CGvarscan::ToNavigation(const NavigationFields& n, CGVARNavigation* navigation) const {
  navigation->Reset();
  navigation->SetScale(n.scale);
  navigation->valid = n.valid ? 1 : 0;
  navigation->firstLine = n.firstLine;
  navigation->lastLine = n.lastLine;
  navigation->firstColumn = n.firstColumn;
  navigation->lastColumn = n.lastColumn;
  navigation->referenceLine = n.referenceLine;
  navigation->referenceColumn = n.referenceColumn;
  navigation->subSatelliteLatitude = n.latitude;
  navigation->subSatelliteLongitude = n.longitude;
  navigation->documentationValue1 = n.documentationValue1;
  navigation->documentationValue2 = n.documentationValue2;
  navigation->satelliteNumber = n.satellite;
  navigation->imageFormat = n.imageFormat;
}

void CGvarscan::FillNavigation(CGVARNavigation* navigation) {
  if (navigation) ToNavigation(CurrentNavigationFields(), navigation);
}

// Works from the snapshot in m_frameNavigation, not from the live documentation fields, which may
// already describe the next frame. Scale, satellite and display channel are the current ones.
void CGvarscan::FillFinishedNavigation(CGVARNavigation* navigation) {
  if (!navigation) return;
  NavigationFields n;
  {
    // The UI thread reads the frame navigation while the scan thread
    // replaces it.
    CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
    if (guard) n = m_frameNavigation;
  }
  NavigationFields out;
  out.scale = m_columnScale;
  out.valid = n.valid;
  if (n.firstLine < n.lastLine) {
    out.firstLine = n.firstLine;
    out.lastLine = n.lastLine;
  } else {
    out.valid = false;
  }
  if (n.firstColumn < n.lastColumn) {
    out.firstColumn = n.firstColumn;
    out.lastColumn = n.lastColumn;
  } else {
    out.valid = false;
  }
  out.referenceLine = n.referenceLine;
  out.referenceColumn = n.referenceColumn;
  out.latitude = n.latitude;
  out.longitude = n.longitude;
  out.documentationValue1 = n.documentationValue1;
  out.documentationValue2 = n.documentationValue2;
  out.satellite = m_satellite;
  out.imageFormat = m_displayChannel;
  ToNavigation(out, navigation);
}

// Callers treat an empty name, or one that starts with '?', as no usable name.
std::string CGvarscan::MakeLevel0FileName(bool checkPlausibility) {
  int satellite = 0;
  GetSpacecraftName(nullptr, &satellite);
  const NavigationFields n = CurrentNavigationFields();
  return FormatLevel0FileName(satellite, n.valid, n.firstLine, n.lastLine, n.firstColumn, n.lastColumn, n.longitude,
                              checkPlausibility);
}

bool CGvarscan::GetBlockIdCounters(std::array<DWORD, 32>* counters) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || !counters) return false;
  *counters = m_blockCounters;
  return true;
}

bool CGvarscan::GetLineDocumentationTable(std::array<DWORD, 31>* widths) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  if (!guard || !widths) return false;
  // Slot 0 is left out and the rest move down by one: id 1 lands in entry 0 and id 31 in entry 30.
  for (int i = 1; i < 32; ++i) (*widths)[i - 1] = static_cast<DWORD>(m_lineWidth[i]);
  return true;
}

std::string CGvarscan::GetText(CUtcTime* imageTime) {
  CTimedLockGuard guard(m_statisticsLock, kStatisticsTimeoutMs);
  // An empty result can mean a lock timeout as well as a frame without messages; imageTime is set
  // only when the lock was obtained.
  if (!guard) return std::string();
  if (imageTime) *imageTime = m_textImageTime;
  return m_text;
}
