#pragma once
// Writing a bitmap to a file: the framework opens a file sink, runs the
// format's encoder and closes the sink. Every failure, a short write
// included, is a PLTextException, and leaves a file that was there before as
// it was.
#include <memory>
#include <string>

#include "imaging/PLBmp.h"
#include "imaging/PLDataSink.h"
#include "imaging/PLDataSource.h"

class PLPicEncoder : public PLObject {
 public:
  PLPicEncoder() = default;
  ~PLPicEncoder() override = default;
  PLPicEncoder(const PLPicEncoder&) = delete;
  PLPicEncoder& operator=(const PLPicEncoder&) = delete;

  virtual void EncodeFile(const std::string& path, PLBmp* bmp, PLIProgressNotification* progress = nullptr);
  // The encoded file, complete beside path and not yet in place: for files
  // that are put in place together (CSafeFileSet).
  std::unique_ptr<CSafeFile> EncodeFinishedFile(const std::string& path, PLBmp* bmp,
                                                PLIProgressNotification* progress = nullptr);
  virtual void EncodeFileW(const wchar_t* path, PLBmp* bmp, PLIProgressNotification* progress = nullptr);
  virtual void EncodeToSink(PLBmp* bmp, PLDataSink* sink);
  virtual void EncodeFormat(PLBmp* bmp, PLDataSink* sink) = 0;

  // Throws code with "Encoder error: " + text + newline, cut to 255 characters.
  [[noreturn]] static void RaiseError(int code, const std::string& text);

 protected:
  // Writes all n bytes or raises "Error writing file".
  static void WriteOrRaise(PLDataSink* sink, int n, const void* data);
  void ReportProgress(double done) const {
    if (m_pProgressNotification) m_pProgressNotification->OnProgress(done);
  }

  PLIProgressNotification* m_pProgressNotification = nullptr;
};
