#pragma once
// The image library's one error: a code and a message.
#include <exception>
#include <string>

#include "imaging/PLObject.h"

enum : int {
  PL_ERR_WRONG_KIND = 1,           // not a file of the expected kind
  PL_ERR_BAD_HEADER = 2,           // unsupported variant or bad header value
  PL_ERR_OPEN_FAILED = 4,          // file or resource could not be opened
  PL_ERR_CODEC = 6,                // a codec failed, or a request cannot be met
  PL_ERR_LIMIT = 7,                // a decoder's limit, or a source not ready
  PL_ERR_UNKNOWN_TYPE = 8,         // unknown file type
  PL_ERR_TOO_LARGE = 9,            // the bitmap would be too large
  PL_ERR_NO_MEMORY = 10,           // out of memory
  PL_ERR_END_OF_DATA = 11,         // data ended, or a bounded output is full
  PL_ERR_NOT_BUILT = 12,           // not built into the library
  PL_ERR_BAD_EXIF = 14,            // malformed EXIF data
  PL_ERR_OUTPUT_OPEN_FAILED = -1,  // an output file could not be opened
};

class PLTextException : public PLObject, public std::exception {
 public:
  PLTextException(int code, const char* text) : m_code(code), m_text(text ? text : "") {}
  PLTextException(int code, std::string text) : m_code(code), m_text(std::move(text)) {}
  PLTextException(const PLTextException&) = default;
  PLTextException& operator=(const PLTextException&) = default;

  virtual int GetCode() const { return m_code; }
  virtual const char* GetText() const { return m_text.c_str(); }
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  int m_code;
  std::string m_text;
};
