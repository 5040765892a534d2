/*
 * Runs a decode from source to finished bitmap for the format decoders. The entry points that can
 * decode differ only in the source they make; RunDecode puts the opening, the transfer and the
 * closing into one guarded sequence. RunOpen takes ownership of the source and sets m_pDataSrc
 * before it calls the virtual Open. TransferToBitmap then creates the bitmap from the size and
 * format that Open described, so Open has to come first.
 */
#include "imaging/PLPicDecoder.h"

#include <new>

#include "imaging/PLAnyBmp.h"

PLPicDecoder::~PLPicDecoder() {
  // The Close of a derived class is out of reach in this destructor, so just the source is closed.
  if (m_OwnedSrc) m_OwnedSrc->Close();
}

void PLPicDecoder::RaiseError(int code, const std::string& text) {
  std::string message = "Decoder error: " + text + "\n";
  if (message.size() > 255) message.resize(255);
  throw PLTextException(code, message);
}

void PLPicDecoder::SetDescription(int width, int height, PLPoint resolution, const PLPixelFormat& pf) {
  m_Size = PLPoint{width, height};
  m_Resolution = resolution;
  m_pf = pf;
}

void PLPicDecoder::RequireBytes(std::int64_t bytes) const {
  if (!m_pDataSrc || bytes > m_pDataSrc->GetBytesLeft()) PLDataSource::RaiseEndOfFile();
}

void PLPicDecoder::RunOpen(std::unique_ptr<PLDataSource> source) {
  m_OwnedSrc = std::move(source);
  // m_pDataSrc only borrows; a decoder reading a lent source has it set while m_OwnedSrc stays
  // empty.
  m_pDataSrc = m_OwnedSrc.get();
  try {
    Open(m_pDataSrc);
  } catch (...) {
    // After a failed open RunDecode closes a second time and finds m_OwnedSrc already empty.
    Close();
    throw;
  }
}

void PLPicDecoder::OpenFile(const std::string& path, PLIProgressNotification* progress) {
  auto source = std::make_unique<PLFileSource>(progress);
  const int r = source->Open(path.c_str());
  if (r != 0) RaiseError(r, "Opening " + path + " failed");
  RunOpen(std::move(source));
}

void PLPicDecoder::RunDecode(const std::function<void()>& open, PLBmp* bmp, const PLPixelFormat& pf) {
  try {
    open();
    TransferToBitmap(bmp, pf);
    Close();
  } catch (const std::bad_alloc&) {
    Close();
    throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory");
  } catch (...) {
    Close();
    throw;
  }
}

void PLPicDecoder::DecodeFile(const std::string& path, PLBmp* bmp, const PLPixelFormat& pf,
                              PLIProgressNotification* progress) {
  RunDecode([&] { OpenFile(path, progress); }, bmp, pf);
}

void PLPicDecoder::DecodeFileW(const wchar_t* path, PLBmp*, const PLPixelFormat&, PLIProgressNotification*) {
  RaiseError(-1, "Opening " + PLNarrowPathForMessage(path) + " failed");
}

void PLPicDecoder::DecodeURL(const std::string&, PLBmp*, const PLPixelFormat&) {
  RaiseError(PL_ERR_NOT_BUILT, "URL support not compiled into library");
}

void PLPicDecoder::DecodeResource(HMODULE module, int id, PLBmp* bmp, const PLPixelFormat& pf, const char* type) {
  RunDecode(
      [&] {
        auto source = std::make_unique<PLResourceSource>();
        const int r = source->Open(module, id, type);
        if (r != 0) RaiseError(r, "Opening resource " + std::to_string(id) + " failed");
        RunOpen(std::move(source));
      },
      bmp, pf);
}

void PLPicDecoder::DecodeMemory(const PLBYTE* data, int size, PLBmp* bmp, const PLPixelFormat& pf) {
  RunDecode(
      [&] {
        auto source = std::make_unique<PLMemSource>();
        source->Open(data, size);
        RunOpen(std::move(source));
      },
      bmp, pf);
}

void PLPicDecoder::TransferToBitmap(PLBmp* bmp, const PLPixelFormat& requested) {
  const PLPixelFormat pf = requested;
  if (pf == PLPixelFormat::DONTCARE || pf == GetPixelFormat()) {
    bmp->CreateFromDecoder(*this);
    DecodePixels(bmp);
    return;
  }
  // Only a step up in depth is converted: 8 to 32 bits goes through temp, while 32 to 8, or
  // another format of equal depth, is refused.
  if (pf.GetBitsPerPixel() <= GetBitsPerPixel())
    throw PLTextException(PL_ERR_CODEC, "Image bit depth doesn't match request");
  PLAnyBmp temp;
  temp.CreateFromDecoder(*this);
  DecodePixels(&temp);
  bmp->CopyInFormat(temp, pf);
}

void PLPicDecoder::Close() {
  if (m_OwnedSrc) {
    m_OwnedSrc->Close();
    m_OwnedSrc.reset();
  }
  // With a lent source only this pointer is dropped; the source stays open for its owner.
  m_pDataSrc = nullptr;
}
