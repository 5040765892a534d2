#pragma once
// Arbitrary bytes taken as a receiver's reply: split into the protocol's
// fields and read as the numbers the receivers ask for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/receivers/QuorumXRDReceiver.h"
#include "devices/receivers/ReceiverSettings.h"
#include "devices/receivers/ReceiverText.h"

// False when the reply reader broke a promise: a field handed out that is
// not part of the payload, or more fields than the payload has separators.
inline bool ReadReceiverReplyBytes(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  CQuorumLRD200BReceiverSettings settings;
  CQuorumLRD200BReceiver receiver(&settings, 3);
  receiver.ParseReply(reply);
  const std::string payload = receiver.GetLastPayload();
  std::size_t fields = 0, separators = 0;
  for (char c : payload) separators += c == ';';
  std::string field;
  while (receiver.GetNextField(&field)) {
    if (++fields > separators + 1 || payload.find(field) == std::string::npos) return false;
    double number = 0;
    int integer = 0;
    ParseDecimal(field, &number);
    ParseInteger(field, &integer);
    ParseInteger(field, &integer, 16);
  }
  double number = 0;
  int integer = 0;
  ParseDecimal(reply, &number);
  ParseInteger(reply, &integer, 16);
  (void)TrimText(reply);
  return true;
}
