// libFuzzer target: arbitrary bytes parsed as the EXIF block of a JPEG APP1 marker.
#include <cstddef>
#include <cstdint>

#include "imaging/PLExif.h"
#include "imaging/PLTextException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PLExifReader reader;
  try {
    reader.ReadFromBlock(data, size);
  } catch (const PLTextException&) {
    return 0;
  }
  for (const auto& entry : reader.GetAllEntries()) (void)entry->GetValue().size();
  return 0;
}
