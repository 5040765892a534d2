#pragma once
// Feeds bytes to the SMTP reply reader as a server would send them. The
// first byte picks the size of the pieces; the same bytes fed whole must give
// the same replies, whatever the split.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "station/SmtpReply.h"

// False when the split changed the replies read (a fault of the reader).
inline bool ReadSmtpReplyBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  const std::size_t piece = 1 + data[0] % 17;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  std::vector<CSmtpReplyReader::Reply> pieced, whole;
  CSmtpReplyReader a, b;
  CSmtpReplyReader::Reply reply;
  for (std::size_t at = 0; at < length; at += piece) {
    const std::size_t n = length - at < piece ? length - at : piece;
    if (!a.Feed(bytes + at, n)) break;
    while (a.Next(&reply)) {
      if (reply.lines.empty() || reply.code < 0 || reply.code > 999) return false;
      pieced.push_back(reply);
    }
  }
  if (b.Feed(bytes, length))
    while (b.Next(&reply)) whole.push_back(reply);
  if (a.Overflowed() || b.Overflowed()) return true;
  if (pieced.size() != whole.size()) return false;
  for (std::size_t i = 0; i < whole.size(); ++i)
    if (pieced[i].code != whole[i].code || pieced[i].lines != whole[i].lines) return false;
  return true;
}
