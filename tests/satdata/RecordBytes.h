#pragma once
// Building and damaging stored records byte by byte.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/archive/Archive.h"

template <class T>
void Append(std::vector<std::uint8_t>& bytes, T value) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  bytes.insert(bytes.end(), b, b + sizeof(T));
}

// Calls visit(loading archive, position) for every copy of the record with
// one byte replaced by 0x00, 0x7f, 0x80 or 0xff.
template <class Visit>
void ForEachDamagedByte(const std::vector<std::uint8_t>& record, Visit visit) {
  for (std::size_t at = 0; at < record.size(); ++at)
    for (std::uint8_t damage : {0x00, 0x7f, 0x80, 0xff}) {
      std::vector<std::uint8_t> bytes = record;
      bytes[at] = damage;
      CArchive in(bytes);
      visit(in, at);
    }
}
