#pragma once
// Helpers that the scanner's files share.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/PLBmp.h"
#include "ingest/GvarBlockDecode.h"
#include "imaging/PLTextException.h"
#include "ingest/GvarBlockDecode.h"
#include "ingest/GvarDocumentationLayout.h"
#include "platform/WinTypes.h"
#include "platform/threads/Thread.h"
#include "station/Paths.h"

namespace gvarscan {

inline constexpr int kBlockBufferSize = kGvarBlockBufferSize;
// The documentation block's furthest field ends here; shorter blocks read
// zeros beyond what they carry.
inline constexpr int kDocumentationFieldsEnd = gvar_doc::kDetectorScale + 4 * gvar_doc::kDetectorCount;

inline int BigEndian16(const BYTE* p) { return static_cast<std::int16_t>((p[0] << 8) | p[1]); }

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline std::string Format(const char* format, int a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

inline std::string Format(const char* format, int a, int b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

struct ChannelSample {
  int plane = -1;  // -1: no data for this channel
  int detectorLine = 1;
  int record = -1;  // -1: no detector record
};

// Where a channel's samples lie for a satellite; the second choice of a pair
// applies from block 7 on.
inline ChannelSample SampleOf(int channel, int satellite, int blockId) {
  const bool late = blockId >= 7;
  ChannelSample s;
  if (channel == 1) {
    s.plane = 2;
    return s;
  }
  const bool goes12or13 = satellite == 12 || satellite == 13;
  const bool goes14or15 = satellite == 14 || satellite == 15;
  if (goes12or13 || goes14or15) {
    switch (channel) {
      case 2: s = {0, late ? 2 : 1, late ? 1 : 0}; break;
      case 3: s = {0, late ? 4 : 3, late ? 3 : 2}; break;
      case 4: s = {1, late ? 2 : 1, late ? 5 : 4}; break;
      case 5:
        if (goes14or15)
          s = {1, late ? 4 : 3, 6};
        else
          s = {1, 3, 6};
        break;
      default: break;  // channel 6 of GOES 12 and 13 has no samples here
    }
    return s;
  }
  switch (channel) {
    case 2: s = {1, late ? 2 : 1, late ? 5 : 4}; break;
    case 3: s = {1, 3, 6}; break;
    case 4: s = {0, late ? 2 : 1, late ? 1 : 0}; break;
    case 5: s = {0, late ? 4 : 3, late ? 3 : 2}; break;
    default: break;
  }
  return s;
}

inline bool IsInfraredChannel(int channel, int satellite) {
  if (channel >= 2 && channel <= 5) return true;
  return channel == 6 && satellite >= 12 && satellite <= 15;
}

// Channels drawn on two display rows per line: their blocks carry two
// detectors per pair of scan lines.
inline bool HasSecondPass(int channel, int satellite) {
  if (satellite == 12 || satellite == 13) return channel >= 2 && channel <= 4;
  if (satellite == 14 || satellite == 15) return channel >= 2 && channel <= 6;
  return channel == 2 || channel == 4 || channel == 5;
}

inline void PutLittleEndian16(BYTE* p, std::uint32_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

inline void PutLittleEndian32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline void PutFloat(BYTE* p, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  PutLittleEndian32(p, v);
}

// The part of a level 0 name from "GV_" up to the first "[" or "." after it.
inline bool Level0NameStem(const std::string& name, std::string* stem) {
  // Only the file's own name: folders of a path may hold dots.
  std::string upper = name;
  GetFileNameFromPath(name, &upper);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::size_t start = upper.find("GV_");
  const std::size_t end = upper.find_first_of("[.");
  if (start == std::string::npos || end == std::string::npos || end <= start) return false;
  *stem = upper.substr(start, end - start);
  return true;
}

}  // namespace gvarscan
