/*
 * Encodes a bitmap into a file that takes its final place only after everything has been written.
 * EncodeFinishedFile opens the sink, runs the format's EncodeFormat through EncodeToSink and
 * finishes the sink; EncodeFile then commits the result. An exception at an earlier step keeps
 * Commit from being reached.
 */
#include "imaging/PLPicEncoder.h"

#include <cerrno>
#include <cstring>
#include <memory>

void PLPicEncoder::RaiseError(int code, const std::string& text) {
  std::string message = "Encoder error: " + text + "\n";
  if (message.size() > 255) message.resize(255);
  throw PLTextException(code, message);
}

void PLPicEncoder::WriteOrRaise(PLDataSink* sink, int n, const void* data) {
  if (sink->WriteNBytes(n, data) != n) RaiseError(PL_ERR_CODEC, "Error writing file");
}

std::unique_ptr<CSafeFile> PLPicEncoder::EncodeFinishedFile(const std::string& path, PLBmp* bmp,
                                                            PLIProgressNotification* progress) {
  m_pProgressNotification = progress;
  PLFileSink sink;
  // A size estimate with 65536 bytes to spare, worked out in 64 bits and capped at the largest
  // int: 100 by 100 pixels of 32 bits give 105536.
  const std::int64_t hint = std::int64_t(bmp->GetBitsPerPixel()) / 8 * bmp->GetHeight() * bmp->GetWidth() + 65536;
  const int r = sink.Open(path.c_str(), int(std::min<std::int64_t>(hint, 0x7fffffff)));
  if (r != 0) RaiseError(r, "Opening " + path + " failed: " + std::strerror(errno));
  EncodeToSink(bmp, &sink);
  // A full disk shows only when the buffered bytes go out: the file is not complete.
  std::unique_ptr<CSafeFile> finished = sink.Finish();
  if (!finished) {
    // errno is saved first, since building the message may change it.
    const int err = errno;
    RaiseError(PL_ERR_CODEC, "Writing " + path + " failed: " + std::strerror(err));
  }
  return finished;
}

void PLPicEncoder::EncodeFile(const std::string& path, PLBmp* bmp, PLIProgressNotification* progress) {
  std::unique_ptr<CSafeFile> finished = EncodeFinishedFile(path, bmp, progress);
  if (!finished->Commit()) RaiseError(PL_ERR_CODEC, "Writing " + path + " failed: " + std::strerror(finished->Error()));
}

void PLPicEncoder::EncodeFileW(const wchar_t* path, PLBmp*, PLIProgressNotification* progress) {
  m_pProgressNotification = progress;
  const std::string name = PLNarrowPathForMessage(path);
  RaiseError(PL_ERR_OUTPUT_OPEN_FAILED, "Opening " + name + " failed: " + std::strerror(ENOENT));
}

void PLPicEncoder::EncodeToSink(PLBmp* bmp, PLDataSink* sink) {
  EncodeFormat(bmp, sink);
  ReportProgress(1.0);
}
