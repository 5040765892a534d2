/*
 * Encodes and decodes Base64 through two buffers that are reused from call to call. Input is
 * copied before the output buffer is touched, so an object's own output may be passed back to it.
 */
#include "station/Base64.h"

#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Growing discards the old content: 100 gives 4096 bytes, 4096 gives 8192. A buffer already large
// enough is only zeroed and never shrinks.
void CBase64::Reserve(std::vector<char>* buffer, std::size_t size) {
  if (size > buffer->size()) {
    std::vector<char>(size / 4096 * 4096 + 4096).swap(*buffer);
  } else if (!buffer->empty()) {
    std::memset(buffer->data(), 0, buffer->size());
  }
}

void CBase64::Encode(const std::string& text) { Encode(text.data(), text.size()); }

void CBase64::Encode(const void* data, std::size_t length) {
  Reserve(&m_input, length);
  if (length) std::memcpy(m_input.data(), data, length);
  m_inputLength = length;
  // Four characters for each started group of three, plus the terminator: 4 bytes need 9.
  Reserve(&m_output, (length + 2) / 3 * 4 + 1);
  const auto* in = reinterpret_cast<const unsigned char*>(m_input.data());
  char* out = m_output.data();
  std::size_t o = 0, i = 0;
  for (; i + 3 <= length; i += 3) {
    // Three bytes form 24 bits, cut into four groups of six: "Man" becomes "TWFu".
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // The missing bits are zero and padding fills the group: "M" gives "TQ==", "Ma" gives "TWE=".
  if (length - i == 1) {
    unsigned v = in[i] << 16;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (length - i == 2) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  out[o] = '\0';
  m_outputLength = o;
}

void CBase64::Decode(const std::string& text) { Decode(text.data(), text.size()); }

void CBase64::Decode(const void* data, std::size_t length) {
  Reserve(&m_input, length);
  if (length) std::memcpy(m_input.data(), data, length);
  m_inputLength = length;
  Reserve(&m_output, length / 4 * 3 + 4);
  const auto* in = reinterpret_cast<const unsigned char*>(m_input.data());
  char* out = m_output.data();
  std::size_t o = 0;
  unsigned accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = in[i];
    if ((c >= 7 && c <= 13) || c == ' ') continue;
    int v = valueOf(c);
    if (v < 0) break;
    accumulator = (accumulator << 6) | static_cast<unsigned>(v);
    bits += 6;
    // A byte is written once eight bits are there; fewer left over at the end are dropped.
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  out[o] = '\0';
  m_outputLength = o;
}
