#pragma once
// Base64 of RFC 4648 (A-Z a-z 0-9 + /, "=" padding). The output is kept
// zero-terminated in a buffer of the object's own.
#include <cstddef>
#include <string>
#include <vector>

class CBase64 {
 public:
  CBase64() = default;
  virtual ~CBase64() = default;

  virtual void Encode(const std::string& text);
  virtual void Encode(const void* data, std::size_t length);
  // Decodes up to the first "=" or character outside the alphabet; tabs,
  // line breaks (bytes 7 to 13) and blanks are skipped.
  virtual void Decode(const std::string& text);
  virtual void Decode(const void* data, std::size_t length);

  const char* GetOutput() const { return m_output.empty() ? "" : m_output.data(); }
  // Bytes of output, without the terminator.
  std::size_t GetOutputLength() const { return m_outputLength; }

 private:
  // A buffer grows to the smallest multiple of 4096 above the size asked
  // for, zero-filled.
  static void Reserve(std::vector<char>* buffer, std::size_t size);

  std::vector<char> m_input;
  std::size_t m_inputLength = 0;
  std::vector<char> m_output;
  std::size_t m_outputLength = 0;
};
