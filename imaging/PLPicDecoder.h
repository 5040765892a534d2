#pragma once
// Reading picture files: the framework opens a data source, lets the
// format's decoder read the header (Open), creates the caller's bitmap,
// lets the decoder fill the pixels (DecodePixels), converts to the format
// asked for and closes the source. Every failure is a PLTextException, and
// the decoder is closed before it reaches the caller.
#include <functional>
#include <memory>
#include <string>

#include "imaging/PLBmp.h"
#include "imaging/PLDataSource.h"

class PLPicDecoder : public PLBmpInfo {
 public:
  PLPicDecoder() = default;
  ~PLPicDecoder() override;
  PLPicDecoder(const PLPicDecoder&) = delete;
  PLPicDecoder& operator=(const PLPicDecoder&) = delete;

  virtual void DecodeFile(const std::string& path, PLBmp* bmp, const PLPixelFormat& pf = PLPixelFormat::DONTCARE,
                          PLIProgressNotification* progress = nullptr);
  virtual void DecodeFileW(const wchar_t* path, PLBmp* bmp, const PLPixelFormat& pf = PLPixelFormat::DONTCARE,
                           PLIProgressNotification* progress = nullptr);
  virtual void DecodeURL(const std::string& url, PLBmp* bmp, const PLPixelFormat& pf = PLPixelFormat::DONTCARE);
  virtual void DecodeResource(HMODULE module, int id, PLBmp* bmp, const PLPixelFormat& pf = PLPixelFormat::DONTCARE,
                              const char* type = nullptr);
  virtual void DecodeMemory(const PLBYTE* data, int size, PLBmp* bmp,
                            const PLPixelFormat& pf = PLPixelFormat::DONTCARE);
  virtual void TransferToBitmap(PLBmp* bmp, const PLPixelFormat& pf = PLPixelFormat::DONTCARE);
  virtual void Close();
  // The format decoder reads the header: size, resolution, pixel format.
  virtual void Open(PLDataSource* source) = 0;
  // Fills a bitmap that has the decoder's size and format.
  virtual void DecodePixels(PLBmp* bmp) = 0;

  void OpenFile(const std::string& path, PLIProgressNotification* progress = nullptr);
  PLDataSource* GetDataSource() const { return m_pDataSrc; }

  // Throws code with "Decoder error: " + text + newline, cut to 255 characters.
  [[noreturn]] static void RaiseError(int code, const std::string& text);

 protected:
  void SetDescription(int width, int height, PLPoint resolution, const PLPixelFormat& pf);
  void CopyDescription(const PLBmpInfo& other) { PLBmpInfo::operator=(other); }
  // Lets another decoder read from this decoder's source (the format detection forwards this way).
  static void LendSource(PLPicDecoder* to, PLDataSource* source) { to->m_pDataSrc = source; }
  // Raises 11 unless at least `bytes` remain: a header's size must be backed by data before the bitmap is made.
  void RequireBytes(std::int64_t bytes) const;

  PLDataSource* m_pDataSrc = nullptr;

 private:
  // Runs open, the transfer and the close; closes on every failure.
  void RunDecode(const std::function<void()>& open, PLBmp* bmp, const PLPixelFormat& pf);
  void RunOpen(std::unique_ptr<PLDataSource> source);
  std::unique_ptr<PLDataSource> m_OwnedSrc;
};
