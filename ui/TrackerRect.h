#pragma once
// A rectangle with handle bands along its inner edges, answering which
// zone a point lies in: 0 outside, 1 top-left, 2 top, 3 top-right, 4 right,
// 5 bottom-right, 6 bottom, 7 bottom-left, 8 left, 9 inside. The top band
// wins over the bottom one and the left band over the right one.
#include "platform/gdi/Gdi.h"

class CTrackerRect {
 public:
  CTrackerRect() = default;
  CTrackerRect(const RECT& r, int handleWidth) : m_rect(r), m_handleWidth(handleWidth) {}

  int HitTest(int x, int y) const {
    if (x < m_rect.left || x >= m_rect.right || y < m_rect.top || y >= m_rect.bottom) return 0;
    const int w = m_handleWidth;
    const bool top = y < m_rect.top + w;
    const bool bottom = !top && y >= m_rect.bottom - w;
    const bool left = x < m_rect.left + w;
    const bool right = !left && x >= m_rect.right - w;
    if (top) return left ? 1 : right ? 3 : 2;
    if (bottom) return left ? 7 : right ? 5 : 6;
    if (left) return 8;
    if (right) return 4;
    return 9;
  }
  void SetHandleWidth(int w) { m_handleWidth = w; }
  int GetHandleWidth() const { return m_handleWidth; }
  void SetRect(const RECT& r) { m_rect = r; }
  const RECT& GetRect() const { return m_rect; }

 private:
  RECT m_rect;
  int m_handleWidth = 6;
};
