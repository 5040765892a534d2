#pragma once
// The enhanced calibration texts written from a calibration coefficient
// record, each line ending "\r\n".
#include <cstdint>
#include <cstdio>
#include <string>

enum class HRPTTextKind { NOAA12, NOAA14, KLM };

// From an HRPT coefficient record (HRPTRecord::kSize bytes).
std::string HRPTCalibrationText(HRPTTextKind kind, const std::string& satelliteName, const std::uint8_t* record);
// From a CHRPT coefficient record (CHRPTRecord::kSize bytes).
std::string CHRPTCalibrationText(const std::string& satelliteName, const std::uint8_t* record);
// Writes a text in one piece; false without a file or when it could not
// be written whole.
bool WriteCalibrationText(std::FILE* file, const std::string& text);
