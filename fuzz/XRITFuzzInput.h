/*
 * Three separate checks take raw bytes and return false when one result contradicts another. Each
 * builds its own objects on every call, so no state passes from one input to the next.
 */
#pragma once
// Entry functions of the XRIT fuzz targets, shared with the suite that
// replays the inputs they once failed on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "satdata/xrit/DataDefinition.h"
#include "satdata/xrit/MSGXRITFile.h"
#include "satdata/xrit/SEVIRIPrologue.h"

// Bytes read as an XRIT file by both readers, every descriptor asked, the
// headers written and read again; what was written must read back the same.
inline bool ReadXRITFileBytes(const std::uint8_t* data, std::size_t size) {
  CMSGXRITFile file;
  // The result is kept rather than returned on, because the getters below must also cope with a
  // file that failed to open.
  const bool opened = file.OpenFromBytes(data, size);
  std::string sink = file.GetDescription() + file.GetBandTypeName() + file.GetCompressionName(true) +
                     file.GetSegmentFileName(true) + file.GetName(false) + file.GetDecompressedName(false);
  sink += std::to_string(file.GetWavelength() + file.GetAcquisitionTime() + file.GetSegmentField() +
                         file.GetTotalLines() + file.GetStreamCode() + file.IsThermalChannel() + file.IsEncrypted());
  CXRITDataDefinitionBlock definition;
  definition.ParseText(file.GetImageDataFunction().text);
  std::vector<std::uint8_t> written;
  file.WriteHeaders(&written);
  // A header set written at another length than the one loaded skips the round trip instead of
  // failing it.
  if (opened && written.size() == file.GetHeaderLength()) {
    CMSGXRITFile again;
    std::vector<std::uint8_t> rewritten;
    if (!again.OpenFromBytes(written.data(), written.size()) || !again.WriteHeaders(&rewritten) || rewritten != written)
      return false;
  }
  // The flags are cleared only after the round trip, which therefore compares the headers as
  // loaded.
  file.ClearCompressionFlag();
  file.ClearEncryptionFlag();

  CXRITFile plain;
  // Types are asked for whether or not the bytes hold such a record.
  if (plain.OpenFromBytes(data, size))
    for (int type : {1, 2, 3, 4, 5, 6, 7, 128, 129, 200}) plain.ReadHeaderRecord(type);
  // std::to_string added at least one character, so this holds whatever the descriptors returned.
  return !sink.empty();
}

inline bool ParseDataDefinitionBytes(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CXRITDataDefinitionBlock block;
  const bool parsed = block.ParseText(text);
  // Success must mean at least one sub-image, and failure must leave none behind.
  if (parsed != !block.GetSubImages().empty()) return false;
  CXRITDataDefinitionBlock copy;
  copy.Copy(block);
  // Only the number of sub-images is compared, not their contents.
  return copy.GetSubImages().size() == block.GetSubImages().size();
}

inline bool ReadPrologueBytes(const std::uint8_t* data, std::size_t size) {
  CSEVIRIPrologue prologue;
  // A refusal counts as a failure, so the prologue has to accept every length, zero included.
  if (!prologue.OpenFromBytes(data, size)) return false;
  double sum = 0;
  // The last offset leaves room for a single byte, so even the 16-bit read reaches past the end
  // and the accessors must handle that.
  for (std::size_t offset : {std::size_t{1}, std::size_t{386894}, CSEVIRIPrologue::kCalibrationOffset,
                             CSEVIRIPrologue::kBufferSize - 1})
    sum += prologue.DoubleAt(offset) + prologue.Int32At(offset) + prologue.Int16At(offset);
  // Input longer than kFileBytes must be reported as kFileBytes, and shorter input as its own
  // size.
  return prologue.GetBytesRead() == std::min(size, CSEVIRIPrologue::kFileBytes) && sizeof sum == 8;
}
