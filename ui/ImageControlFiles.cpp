// Loading, saving and resampling the image control's image.
#include <cmath>

#include <memory>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLBmpEncoder.h"
#include "imaging/PLJPEGEncoder.h"
#include "imaging/PLPNGEncoder.h"
#include "imaging/PLTIFFEncoder.h"
#include "imaging/PLFilterResizeBilinear.h"
#include "ui/ImageControl.h"

// Turns the library's exceptions into a bool, so callers can undo or keep state without a try
// block of their own. The error text is not cleared on success, so it describes this call only
// when the result is false. Exceptions of types other than the two below pass through.
bool CImageControl::RunImageStep(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const PLTextException& e) {
    m_lastError = e.GetText();
  } catch (const std::exception& e) {
    m_lastError = e.what();
  }
  return false;
}

// Decodes into one bitmap, converts into a second, and copies into the control's bitmap last. On
// failure the control ends up without an image.
bool CImageControl::LoadImage(const std::string& path, int bitsPerPixel, bool resetView,
                              PLIProgressNotification* progress, bool notify) {
  if (!m_started) return false;
  const bool loaded = RunImageStep([&] {
    PLAnyBmp decoded;
    PLAnyPicDecoder decoder;
    decoder.DecodeFile(path, &decoded, PLPixelFormat::DONTCARE, progress);
    PLDIBSection section;
    // With 0 passed and an 8-bit file, bits becomes 8; passing 32 converts the same file to 32
    // bits.
    const int bits = bitsPerPixel ? bitsPerPixel : decoded.GetBitsPerPixel();
    const PLPixelFormat& pf = section.PixelLayoutForBitCount(bits);
    // DONTCARE means there is no layout for this depth. The throw lands in RunImageStep, so the
    // user gets a readable error text.
    if (pf == PLPixelFormat::DONTCARE)
      throw PLTextException(PL_ERR_CODEC, "Images of " + std::to_string(bits) + " bits per pixel cannot be shown");
    section.CopyInFormat(decoded, pf);
    // An existing bitmap is refilled in place and keeps its ownership flag; only one allocated
    // here is marked as owned.
    if (!m_pBitmap) {
      m_pBitmap = new PLDIBSection;
      m_ownBitmap = true;
    }
    m_pBitmap->CopyInFormat(section);
  });
  if (loaded) {
    m_imageRect = RECT{0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight()};
    m_overlayFrame = SIZE{m_imageRect.right, m_imageRect.bottom};
    m_imagePresent = true;
    AfterImageChange(resetView, notify);
  } else {
    // No image rather than one that is not the file's.
    ReleaseImage();
    RequestSync(SyncBars | SyncRepaint);
  }
  if (notify) NotifyCursor();
  return loaded;
}

// An unknown format number returns false before anything is written and leaves the last error text
// as it was.
bool CImageControl::SaveImage(const std::string& path, int format, int quality, PLIProgressNotification* progress) {
  if (!m_imagePresent || !m_pBitmap) return false;
  std::unique_ptr<PLPicEncoder> encoder;
  switch (format) {
    case 0: encoder = std::make_unique<PLBmpEncoder>(); break;
    case 1: encoder = std::make_unique<PLTIFFEncoder>(); break;
    case 2: {
      auto jpeg = std::make_unique<PLJPEGEncoder>();
      jpeg->SetQuality(quality);
      jpeg->SetOptimizeCoding(true);
      jpeg->SetDensity(72, 72);
      encoder = std::move(jpeg);
      break;
    }
    case 3: {
      auto png = std::make_unique<PLPNGEncoder>();
      png->SetCompressionLevel(3);
      encoder = std::move(png);
      break;
    }
    default: return false;
  }
  return RunImageStep([&] { encoder->EncodeFile(path, m_pBitmap, progress); });
}

bool CImageControl::ResizeImage(int width, int height) {
  if (!m_imagePresent || !m_pBitmap || width < 1 || height < 1) return false;
  const bool done = RunImageStep([&] {
    // A copy, taken before any conversion, so the result can be brought back to the image's own
    // format.
    const PLPixelFormat pf = m_pBitmap->GetPixelFormat();
    // The new pixels are made apart from the image, which stays as it was
    // when any step fails.
    PLAnyBmp resized;
    // Interpolation needs colour values. In a palette image the average of indexes 3 and 7 would
    // be index 5, an unrelated colour, so shallower images are widened to 32 bits first.
    if (m_pBitmap->GetBitsPerPixel() >= 32) {
      PLFilterResizeBilinear(width, height).ApplyTo(m_pBitmap, &resized);
    } else {
      PLAnyBmp wide;
      wide.CopyInFormat(*m_pBitmap, PLPixelFormat::X8R8G8B8);
      PLFilterResizeBilinear(width, height).ApplyTo(&wide, &resized);
    }
    PLDIBSection result;
    result.SetQuantizationMode(0, 1);
    result.CopyInFormat(resized, pf);
    m_pBitmap->SetQuantizationMode(0, 1);
    m_pBitmap->CopyInFormat(result);
  });
  if (!done) return false;
  m_imageRect = RECT{0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight()};
  m_overlayFrame = SIZE{m_imageRect.right, m_imageRect.bottom};
  // The zoomed extents follow from the image size, so they are stale until recomputed here.
  UpdateZoomedExtents(true, true);
  return true;
}

bool CImageControl::ResizeImageToFit() {
  if (!m_imagePresent || !m_pBitmap) return false;
  const double w = m_pBitmap->GetWidth(), h = m_pBitmap->GetHeight();
  // The smaller ratio makes both sides fit: a 1600x1200 image in an 800x300 view gives min(0.5,
  // 0.25) = 0.25, hence 400x300. A small image is enlarged in the same way.
  const double s = std::min((m_viewRect.right - m_viewRect.left) / w, (m_viewRect.bottom - m_viewRect.top) / h);
  // Truncation keeps the result within the view. A very thin image can reach 0, such as 2 rows at
  // scale 0.2, and ResizeImage then refuses it.
  return ResizeImage(int(std::trunc(w * s)), int(std::trunc(h * s)));
}
