// Loading, saving and resampling the image control's image.
#include <cmath>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLFilterResizeBilinear.h"
#include "ui/ImageControl.h"

bool CImageControl::LoadImage(const std::string& path, int bitsPerPixel, bool resetView,
                              PLIProgressNotification* progress, bool notify) {
  if (!m_started) return false;
  m_lastError = "Loading images is not available";
  if (notify) NotifyCursor();
  return false;
}

bool CImageControl::SaveImage(const std::string& path, int format, int quality, PLIProgressNotification* progress) {
  if (!m_imagePresent || !m_pBitmap) return false;
  if (format < 0 || format > 3) return false;
  m_lastError = "Saving images is not available";
  return false;
}

bool CImageControl::ResizeImage(int width, int height) {
  if (!m_imagePresent || !m_pBitmap || width < 1 || height < 1) return false;
  try {
    const PLPixelFormat pf = m_pBitmap->GetPixelFormat();
    // The new pixels are made apart from the image, which stays as it was
    // when any step fails.
    PLAnyBmp resized;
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
  } catch (const PLTextException& e) {
    m_lastError = e.GetText();
    return false;
  } catch (const std::exception& e) {
    m_lastError = e.what();
    return false;
  }
  m_imageRect = RECT{0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight()};
  m_overlayFrame = SIZE{m_imageRect.right, m_imageRect.bottom};
  UpdateZoomedExtents(true, true);
  return true;
}

bool CImageControl::ResizeImageToFit() {
  if (!m_imagePresent || !m_pBitmap) return false;
  const double w = m_pBitmap->GetWidth(), h = m_pBitmap->GetHeight();
  const double s = std::min((m_viewRect.right - m_viewRect.left) / w, (m_viewRect.bottom - m_viewRect.top) / h);
  return ResizeImage(int(std::trunc(w * s)), int(std::trunc(h * s)));
}
