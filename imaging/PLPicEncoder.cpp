#include "imaging/PLPicEncoder.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>

void PLPicEncoder::RaiseError(int code, const std::string& text) {
  std::string message = "Encoder error: " + text + "\n";
  if (message.size() > 255) message.resize(255);
  throw PLTextException(code, message);
}

void PLPicEncoder::WriteOrRaise(PLDataSink* sink, int n, const void* data) {
  if (sink->WriteNBytes(n, data) != n) RaiseError(PL_ERR_CODEC, "Error writing file");
}

void PLPicEncoder::EncodeFile(const std::string& path, PLBmp* bmp, PLIProgressNotification* progress) {
  m_pProgressNotification = progress;
  PLFileSink sink;
  const std::int64_t hint = std::int64_t(bmp->GetBitsPerPixel()) / 8 * bmp->GetHeight() * bmp->GetWidth() + 65536;
  const int r = sink.Open(path.c_str(), int(std::min<std::int64_t>(hint, 0x7fffffff)));
  if (r != 0) RaiseError(r, "Opening " + path + " failed: " + std::strerror(errno));
  EncodeToSink(bmp, &sink);
  // A full disk shows only when the buffered bytes go out: the file is not complete.
  if (!sink.Flush()) {
    const int err = errno;
    RaiseError(PL_ERR_CODEC, "Writing " + path + " failed: " + std::strerror(err));
  }
  sink.Close();
}

void PLPicEncoder::EncodeFileW(const wchar_t* path, PLBmp*, PLIProgressNotification* progress) {
  m_pProgressNotification = progress;
  std::string name;
  if (path) {
    std::mbstate_t state{};
    const wchar_t* p = path;
    const std::size_t n = std::wcsrtombs(nullptr, &p, 0, &state);
    if (n == std::size_t(-1) || n >= 900) {
      name = "{{Filename too long}}";
    } else {
      name.assign(n, '\0');
      p = path;
      state = std::mbstate_t{};
      std::wcsrtombs(name.data(), &p, n, &state);
    }
  }
  RaiseError(PL_ERR_OUTPUT_OPEN_FAILED, "Opening " + name + " failed: " + std::strerror(ENOENT));
}

void PLPicEncoder::EncodeToSink(PLBmp* bmp, PLDataSink* sink) {
  EncodeFormat(bmp, sink);
  ReportProgress(1.0);
}
