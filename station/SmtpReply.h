#pragma once
// Reads SMTP replies from the bytes a server sends, however they are split
// into segments: a reply is complete at its final line (one whose fourth
// character is not "-"), ended by a line feed (a CR before it is dropped).
#include <cstddef>
#include <string>
#include <vector>

class CSmtpReplyReader {
 public:
  // More than this many bytes without a complete reply is a broken server.
  static constexpr std::size_t kMaxPendingBytes = 65536;

  struct Reply {
    int code = 0;  // of the final line; 0 when it does not begin with three digits
    std::vector<std::string> lines;
  };

  // False once the pending bytes exceed the limit (the reader is then spent).
  bool Feed(const char* data, std::size_t size);
  // Takes the next complete reply, if one has arrived.
  bool Next(Reply* reply);
  bool Overflowed() const { return m_overflow; }
  void Clear();

  // The code of a reply line: its first three characters as a number.
  static int LineCode(const std::string& line);

 private:
  std::string m_pending;
  bool m_overflow = false;
};
