#pragma once
// Fill filters: set every pixel of a bitmap, or of a rectangle (right and
// bottom exclusive), to one value. PixelT matches the bitmap's depth
// (PLPixel8, PLPixel24 or PLPixel32); a bitmap of another depth is left
// alone, and the rectangle is clipped to the bitmap.
#include <algorithm>

#include "imaging/PLFilter.h"

template <class PixelT>
class PLFilterFillRect : public PLInPlaceFilter {
 public:
  PLFilterFillRect(int left, int top, int right, int bottom, const PixelT& value)
      : m_left(left), m_top(top), m_right(right), m_bottom(bottom), m_value(value) {}

  void ApplyInPlace(PLBmp* bmp, PLIProgressNotification* progress) const override {
    if (!bmp || !bmp->GetLineArray() || bmp->GetBitsPerPixel() != int(sizeof(PixelT)) * 8) return;
    const int left = std::max(m_left, 0), right = std::min(m_right, bmp->GetWidth());
    const int top = std::max(m_top, 0), bottom = std::min(m_bottom, bmp->GetHeight());
    PLBYTE** lines = bmp->GetLineArray();
    for (int y = top; y < bottom; ++y) {
      PixelT* line = reinterpret_cast<PixelT*>(lines[y]);
      if (left < right) std::fill(line + left, line + right, m_value);
      if (progress) progress->OnProgress(double(y) / bottom);
    }
    if (progress) progress->OnProgress(1.0);
  }

 private:
  int m_left, m_top, m_right, m_bottom;
  PixelT m_value;
};

template <class PixelT>
class PLFilterFill : public PLInPlaceFilter {
 public:
  explicit PLFilterFill(const PixelT& value) : m_value(value) {}

  void ApplyInPlace(PLBmp* bmp, PLIProgressNotification* progress) const override {
    if (!bmp) return;
    PLFilterFillRect<PixelT>(0, 0, bmp->GetWidth(), bmp->GetHeight(), m_value).ApplyInPlace(bmp, progress);
  }

 private:
  PixelT m_value;
};
