// Mouse modes, selection and edge scrolling of the image control.
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

#include "ui/ImageControl.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Right and bottom are exclusive: a rectangle from 0 to 10 contains 9 but not 10, and an empty one
// contains nothing.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
// Orders the corners: {30, 5, 10, 20} becomes {10, 5, 30, 20}.
RECT Normalised(const RECT& r) {
  return RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
              std::max(r.top, r.bottom)};
}
// A negative d shrinks the rectangle, which the inner edge-scroll margin relies on.
RECT Inflated(const RECT& r, int d) { return RECT{r.left - d, r.top - d, r.right + d, r.bottom + d}; }
// Floors rather than truncates, so -0.5 becomes -1. Truncation would give 0 and place a pointer
// just outside the widget on its first pixel.
POINT PointOf(const QPointF& p) { return POINT{LONG(std::floor(p.x())), LONG(std::floor(p.y()))}; }
// Moves v toward `toward` by `by`.
LONG Toward(LONG v, LONG toward, LONG by) { return v >= toward ? v - by : v + by; }

}  // namespace

UINT CImageControl::KeysOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) const {
  UINT k = 0;
  if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
  if (buttons & Qt::RightButton) k |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
  if (mods & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// A control without a parent depends on its own state alone.
bool CImageControl::IsEnabledForInput() const {
  const QWidget* parent = parentWidget();
  return (!parent || parent->isEnabled()) && isEnabled();
}

bool CImageControl::IsPointOverControl(POINT p, bool isScreen) const {
  QPoint local(p.x, p.y);
  if (isScreen) local = mapFromGlobal(local);
  return rect().contains(local);
}

bool CImageControl::IsPointOverImage(POINT p, bool isScreen) const {
  QPoint local(p.x, p.y);
  if (isScreen) local = mapFromGlobal(local);
  // Tests the view area, not the bitmap: a point on the background beside a small image counts as
  // over. The second test drops points outside the widget's current size.
  return Contains(m_viewRect, POINT{local.x(), local.y()}) && rect().contains(local);
}

void CImageControl::ShowCursorShape(Qt::CursorShape shape) {
  if (!m_setCursorEnabled) return;
  m_cursor = shape;
  // Widgets may be touched on the UI thread only. A call from another thread just records the
  // shape, and a later mouse move in MouseNone applies it.
  if (OnUiThread()) setCursor(shape);
}

void CImageControl::SetMouseMode(int mode) {
  switch (mode) {
    case MouseNone: ShowCursorShape(Qt::ArrowCursor); break;
    case MouseSelect:
      for (int id = 4; id <= 7; ++id) PostReport(id, false);
      break;
    case MousePan: break;
    case MouseZoom:
      ShowCursorShape(Qt::ArrowCursor);
      PostReport(2, false);
      PostReport(3, false);
      break;
    default: break;
  }
  // A mode outside 0 to 3 survives only with the subclass's consent: 7 stays 7 if accepted and
  // becomes MouseNone if not.
  if (!AcceptMouseMode(mode) && (mode < MouseNone || mode > MouseZoom)) {
    ShowCursorShape(Qt::ArrowCursor);
    mode = MouseNone;
  }
  m_mouseMode = mode;
}

// Selection.

void CImageControl::SetSelection(int x1, int y1, int x2, int y2) {
  if (!m_imagePresent) return;
  const RECT n = Normalised(RECT{x1, y1, x2, y2});
  // An oversized selection is trimmed at its second corner while the first stays put. With x1 =
  // 10, x2 = 110 and a maximum of 60, the excess is 40 and x2 becomes 70; with the corners
  // swapped, x2 goes from 10 to 50.
  if (n.right - n.left > m_maxSelection.cx) x2 = Toward(x2, x1, (n.right - n.left) - m_maxSelection.cx);
  if (n.bottom - n.top > m_maxSelection.cy) y2 = Toward(y2, y1, (n.bottom - n.top) - m_maxSelection.cy);
  // Shifted, keeping its size, into the bounds.
  auto shift = [&](LONG dx, LONG dy) {
    x1 += dx;
    x2 += dx;
    y1 += dy;
    y2 += dy;
  };
  const RECT& b = m_selectionBounds;
  // Moves the whole rectangle, so a selection pushed against an edge keeps its size: 90 to 120 in
  // bounds 0 to 100 becomes 70 to 100. This works because both limit setters hold the maximum size
  // to that of the bounds; a larger rectangle could not satisfy both sides.
  if (std::min(x1, x2) < b.left) shift(b.left - std::min(x1, x2), 0);
  if (std::min(y1, y2) < b.top) shift(0, b.top - std::min(y1, y2));
  if (std::max(x1, x2) > b.right) shift(b.right - std::max(x1, x2), 0);
  if (std::max(y1, y2) > b.bottom) shift(0, b.bottom - std::max(y1, y2));
  // The unordered corners are kept for the drag code, which must know which corner is fixed;
  // readers get the normalised copy.
  m_working = RECT{x1, y1, x2, y2};
  m_selection = Normalised(m_working);
  if (!Same(m_selection, m_lastDrawnSelection)) {
    m_lastDrawnSelection = m_selection;
    RequestSync(SyncSelection);
  }
  for (int id = 4; id <= 8; ++id) PostReport(id, false);
}

void CImageControl::ClearSelection() {
  m_selection = RECT();
  m_working = RECT();
  if (!Same(m_selection, m_lastDrawnSelection)) {
    m_lastDrawnSelection = RECT();
    RequestSync(SyncSelection);
  }
  for (int id = 4; id <= 8; ++id) PostReport(id, false);
}

void CImageControl::GetSelectionSizeLimits(SIZE* minimum, SIZE* maximum) const {
  // Without an image the caller's variables are left untouched, so initialise them first. Either
  // pointer may be null.
  if (!m_imagePresent) return;
  if (minimum) *minimum = m_minSelection;
  if (maximum) *maximum = m_maxSelection;
}

void CImageControl::SetSelectionBounds(int l, int t, int r, int b) {
  if (!m_imagePresent) return;
  r = std::min<int>(r, m_imageRect.right);
  b = std::min<int>(b, m_imageRect.bottom);
  l = std::max<int>(l, m_imageRect.left);
  t = std::max<int>(t, m_imageRect.top);
  // The limits can shrink here but not grow: bounds 100 wide cut a maximum of 500 to 100, and
  // later bounds 300 wide leave it at 100. Call SetSelectionSizeLimits after widening the bounds.
  m_minSelection.cx = std::min<LONG>(m_minSelection.cx, r - l);
  m_maxSelection.cx = std::min<LONG>(m_maxSelection.cx, r - l);
  m_minSelection.cy = std::min<LONG>(m_minSelection.cy, b - t);
  m_maxSelection.cy = std::min<LONG>(m_maxSelection.cy, b - t);
  m_selectionBounds = RECT{l, t, r, b};
  // Runs an existing selection through the new limits; an empty one is left alone.
  if (m_selection.right > m_selection.left && m_selection.bottom > m_selection.top) SetSelection(m_selection);
}

void CImageControl::SetSelectionSizeLimits(int minW, int minH, int maxW, int maxH) {
  if (!m_imagePresent) return;
  const int w = m_selectionBounds.right - m_selectionBounds.left;
  const int h = m_selectionBounds.bottom - m_selectionBounds.top;
  // The limits are cut to the current bounds, so set the bounds first.
  m_minSelection = SIZE{std::min(minW, w), std::min(minH, h)};
  m_maxSelection = SIZE{std::min(maxW, w), std::min(maxH, h)};
  if (m_selection.right > m_selection.left && m_selection.bottom > m_selection.top) SetSelection(m_selection);
}

void CImageControl::SetSelectionTopLeft(int x, int y) {
  const RECT w = m_working;
  // SetSelection would trim the second corner, which is the fixed one here, so the moving corner
  // is trimmed beforehand. With the right edge at 100, a maximum of 60 and x = 10, the excess is
  // 30 and x becomes 40.
  if (std::abs(x - w.right) > m_maxSelection.cx) x = Toward(x, w.right, std::abs(x - w.right) - m_maxSelection.cx);
  if (std::abs(y - w.bottom) > m_maxSelection.cy)
    y = Toward(y, w.bottom, std::abs(y - w.bottom) - m_maxSelection.cy);
  // Stops the dragged corner at the bounds. Otherwise SetSelection would shift the whole rectangle
  // and move the opposite corner too.
  x = std::min<int>(std::max<int>(x, m_selectionBounds.left), m_selectionBounds.right);
  y = std::min<int>(std::max<int>(y, m_selectionBounds.top), m_selectionBounds.bottom);
  SetSelection(x, y, w.right, w.bottom);
}

// Needs no size check of its own, since SetSelection trims exactly this corner. The clamp to the
// bounds is still needed to keep the top left corner in place.
void CImageControl::SetSelectionBottomRight(int x, int y) {
  const RECT w = m_working;
  x = std::min<int>(std::max<int>(x, m_selectionBounds.left), m_selectionBounds.right);
  y = std::min<int>(std::max<int>(y, m_selectionBounds.top), m_selectionBounds.bottom);
  SetSelection(w.left, w.top, x, y);
}

// Rebuilt on every call because scrolling and zooming move the selection on screen. The reference
// is to a member, so the next call changes what it shows.
const CTrackerRect& CImageControl::GetSelectionTracker() {
  const QRect r = SelectionClientRect();
  // Uses left plus width because QRect::right() is one less: for left 10 and width 5 it returns
  // 14, while RECT needs the exclusive edge 15.
  m_selectionTracker.SetRect(RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  return m_selectionTracker;
}

// Edge scrolling.

void CImageControl::SetEdgeScrollMargins(int inner, int outer) {
  m_innerMargin = inner;
  m_outerMargin = outer;
  // For a view of 0,0 to 800,600 and margins -20 and 4000, the inner rectangle is 20,20 to 780,580
  // and the outer one -3980,-3980 to 4780,4580. Both are fixed from the view as it is now, so this
  // must be called again when the view changes.
  const RECT innerRect = Inflated(m_viewRect, inner);
  m_innerTracker = CTrackerRect(innerRect, std::abs(inner));
  m_outerTracker = CTrackerRect(Inflated(innerRect, outer), std::abs(outer));
}

void CImageControl::EdgeScroll(POINT p, bool onlyWhenNoTimer) {
  // Mouse moves pass true, so shaking the mouse cannot scroll faster than the timer; the timer
  // itself passes false.
  if (onlyWhenNoTimer && m_edgeTimer.isActive()) return;
  const bool inner = Contains(m_innerTracker.GetRect(), p);
  const CTrackerRect& tracker = inner ? m_innerTracker : m_outerTracker;
  const int s = std::max(1, inner ? m_innerStep : m_outerStep);
  const int zone = tracker.HitTest(p.x, p.y);
  // Indexed by hit zone, clockwise from the top left. Zone 3, the top right, is {1, -1}: with a
  // step of 10 the view goes 10 right and 10 up.
  static const int steps[9][2] = {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  if (zone >= 1 && zone <= 8)
    ScrollTo(m_scroll.x + steps[zone][0] * s, m_scroll.y + steps[zone][1] * s, false, true, true);
  // A QTimer has to be started on its own thread, hence the check. Zones 0 and 9 start nothing,
  // but they do not stop a running timer either; StopEdgeScroll does that.
  if (zone != 0 && zone != 9 && OnUiThread()) m_edgeTimer.start(kEdgeScrollPeriodMs);
}

void CImageControl::StopEdgeScroll() {
  if (m_edgeTimer.isActive()) m_edgeTimer.stop();
}

// Scrolls one step and then posts a mouse move at the old position, so that HandleMouseMove
// stretches the selection over the part scrolled into view.
void CImageControl::OnEdgeTimer() {
  UINT keys = 0;
  POINT last;
  {
    CTimedLockGuard lock(m_lock, 5000);
    if (!lock) return;
    EdgeScroll(m_lastMouse, false);
    // Copied under the lock for use after it is released. The button bits matter: HandleMouseMove
    // treats a missing bit as a released button and would end the drag.
    keys = (m_leftDown ? MK_LBUTTON : 0) | (m_rightDown ? MK_RBUTTON : 0) | (m_middleDown ? MK_MBUTTON : 0);
    last = m_lastMouse;
  }
  // The drag goes on while the mouse stands still.
  PostMouseMove(keys, last);
}

void CImageControl::PostMouseMove(UINT keys, POINT p) {
  Qt::MouseButtons buttons;
  if (keys & MK_LBUTTON) buttons |= Qt::LeftButton;
  if (keys & MK_RBUTTON) buttons |= Qt::RightButton;
  if (keys & MK_MBUTTON) buttons |= Qt::MiddleButton;
  Qt::KeyboardModifiers mods;
  if (keys & MK_SHIFT) mods |= Qt::ShiftModifier;
  if (keys & MK_CONTROL) mods |= Qt::ControlModifier;
  const QPointF local(p.x, p.y);
  // The event queue takes ownership of the event and deletes it. Posting rather than calling lets
  // the current handler finish and release the lock first.
  QCoreApplication::postEvent(
      this, new QMouseEvent(QEvent::MouseMove, local, mapToGlobal(local), Qt::NoButton, buttons, mods));
}

void CImageControl::BringParentToTop() {
  // When the control is itself the top-level window, window() returns this and nothing is raised.
  if (QWidget* top = window(); top && top != this) top->raise();
}

void CImageControl::StopTracking() {
  StopEdgeScroll();
  // The flag lets reports 9 and 10 go out once when tracking ends, not on every later move outside
  // the view.
  if (m_tracking) {
    m_tracking = false;
    PostReport(9, false);
    PostReport(10, false);
  }
}

// Event handlers.

bool CImageControl::event(QEvent* e) {
  // A disabled control still answers the mouse: it lets go of the tracking
  // and its cursor reports, and a click raises its window.
  if (!isEnabled()) {
    // QWidget drops mouse events for a disabled widget, so the handlers are called directly. They
    // check the enabled state themselves. Wheel events are swallowed, so they do not travel on to
    // the parent.
    switch (e->type()) {
      case QEvent::MouseMove: mouseMoveEvent(static_cast<QMouseEvent*>(e)); return true;
      case QEvent::MouseButtonPress: mousePressEvent(static_cast<QMouseEvent*>(e)); return true;
      case QEvent::MouseButtonRelease: mouseReleaseEvent(static_cast<QMouseEvent*>(e)); return true;
      case QEvent::MouseButtonDblClick: mouseDoubleClickEvent(static_cast<QMouseEvent*>(e)); return true;
      case QEvent::Wheel: return true;
      default: break;
    }
  }
  return CCustomControl::event(e);
}

void CImageControl::mouseMoveEvent(QMouseEvent* e) {
  HandleMouseMove(KeysOf(e->buttons(), e->modifiers()), PointOf(e->position()));
}

void CImageControl::leaveEvent(QEvent* e) {
  CTimedLockGuard lock(m_lock, 5000);
  // While a button is held the drag continues outside the widget, so tracking and edge scrolling
  // must survive the leave event.
  if (lock && !m_leftDown && !m_middleDown && !m_rightDown) StopTracking();
  CCustomControl::leaveEvent(e);
}

void CImageControl::HandleMouseMove(UINT keys, POINT p) {
  CTimedLockGuard lock(m_lock, 5000);
  if (!lock || !m_imagePresent) return;
  // Stays false unless some step below wants tracking to go on. A disabled control skips them all
  // and so ends its tracking at the bottom.
  bool keep = false;
  if (IsEnabledForInput()) {
    const bool over = IsPointOverImage(p, false);
    if (over) {
      m_tracking = true;
      keep = true;
    }
    // A release may have gone to another window, so the flags are checked against the buttons the
    // event reports. A move can clear a flag but not set one.
    if (!(keys & MK_LBUTTON)) m_leftDown = false;
    if (!(keys & MK_MBUTTON)) m_middleDown = false;
    if (!(keys & MK_RBUTTON)) m_rightDown = false;
    if (m_mouseMode == MouseNone) {
      ShowCursorShape(m_cursor);
    } else if (m_mouseMode == MouseSelect && m_leftDown && m_selecting) {
      keep = true;
      EdgeScroll(p, true);
      POINT shifted = p;
      // A new selection rounds its moving corner by half an image pixel: 4 client pixels at zoom
      // 8, nothing below zoom 2. Dragging an existing edge works by differences and needs no
      // rounding.
      if (m_hitZone == 0) {
        shifted.x += LONG(std::trunc(m_zoom / 2));
        shifted.y += LONG(std::trunc(m_zoom / 2));
      }
      // Unclamped, so the distance keeps growing beyond the image; the selection setters apply the
      // bounds afterwards.
      const POINT ip = ClientToImage(shifted, false);
      const POINT s = ScrolledToImage(m_leftDownZoomed, false);
      // The offset from the press in image pixels. Pressing at 10 and moving to 25 gives dx = 15,
      // so a right edge that started at 40 goes to 55.
      const LONG dx = ip.x - s.x, dy = ip.y - s.y;
      const RECT S = m_dragStartSelection;
      switch (m_hitZone) {
        case 0:
        // A new selection starts empty at the press point, so adding the offset to its bottom
        // right corner works the same as dragging that corner.
        case 5: SetSelectionBottomRight(S.right + dx, S.bottom + dy); break;
        case 1: SetSelectionTopLeft(S.left + dx, S.top + dy); break;
        // One edge moves; the other coordinate comes from m_working and therefore stays as it is.
        case 2: SetSelectionTopLeft(m_working.left, S.top + dy); break;
        case 3:
          // The top right corner takes two calls, as no setter moves that pair of edges. The
          // second reads m_working again and so keeps the top edge just set.
          SetSelectionTopLeft(m_working.left, S.top + dy);
          SetSelectionBottomRight(S.right + dx, m_working.bottom);
          break;
        case 4: SetSelectionBottomRight(S.right + dx, m_working.bottom); break;
        case 6: SetSelectionBottomRight(m_working.right, S.bottom + dy); break;
        case 7:
          SetSelectionTopLeft(S.left + dx, m_working.top);
          SetSelectionBottomRight(m_working.right, S.bottom + dy);
          break;
        case 8: SetSelectionTopLeft(S.left + dx, m_working.top); break;
        // Moves both corners alike. At the bounds SetSelection shifts the rectangle back, so it
        // stops there without shrinking.
        case 9: SetSelection(S.left + dx, S.top + dy, S.right + dx, S.bottom + dy); break;
        default: break;
      }
    } else if (m_mouseMode == MouseSelect) {
      const POINT z = ClientToScrolled(p, false);
      // The unclamped point is needed here, as a clamped one would always seem to lie on the
      // image.
      if (!Contains(m_zoomedRect, z)) {
        ShowCursorShape(Qt::ArrowCursor);
      } else if (Contains(m_selectionBounds, ClientToImage(p, true))) {
        // Remembered for HandleButtonDown, which does no hit test of its own. Scrolling by the
        // wheel posts a mouse move so that this value is refreshed.
        m_hitZone = GetSelectionTracker().HitTest(p.x, p.y);
        static const Qt::CursorShape shapes[10] = {Qt::CrossCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                                   Qt::SizeBDiagCursor, Qt::SizeHorCursor,  Qt::SizeFDiagCursor,
                                                   Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                                   Qt::SizeAllCursor};
        ShowCursorShape(shapes[m_hitZone]);
      } else {
        ShowCursorShape(Qt::ArrowCursor);
      }
    }
    if (m_mouseMode == MousePan && over && m_leftDown) {
      // The image follows the pointer: moving from x = 100 to 90 adds 10 to the scroll position.
      ScrollTo(m_scroll.x + m_lastMouse.x - p.x, m_scroll.y + m_lastMouse.y - p.y, false, false, true);
      keep = true;
    }
    MouseMoveHook(keys, p.x, p.y, &keep);
    // Set after the pan step, which needs the previous position; earlier, every pan distance would
    // be zero.
    m_lastMouse = p;
    PostReport(9, true);
    PostReport(10, true);
  }
  if (!keep) StopTracking();
}

void CImageControl::mousePressEvent(QMouseEvent* e) {
  HandleButtonDown(e->button(), KeysOf(e->buttons(), e->modifiers()), PointOf(e->position()));
}

void CImageControl::mouseReleaseEvent(QMouseEvent* e) {
  HandleButtonUp(e->button(), KeysOf(e->buttons(), e->modifiers()), PointOf(e->position()));
}

void CImageControl::mouseDoubleClickEvent(QMouseEvent* e) {
  const UINT keys = KeysOf(e->buttons(), e->modifiers());
  const POINT p = PointOf(e->position());
  {
    // The inner block releases the lock before HandleButtonDown takes it for itself.
    CTimedLockGuard lock(m_lock, 5000);
    if (!lock || !m_imagePresent) return;
    if (IsEnabledForInput()) {
      switch (e->button()) {
        case Qt::LeftButton: LButtonDblClkHook(keys, p.x, p.y); break;
        case Qt::MiddleButton: MButtonDblClkHook(keys, p.x, p.y); break;
        case Qt::RightButton: RButtonDblClkHook(keys, p.x, p.y); break;
        default: break;
      }
    }
  }
  // A double-click also counts as a second press.
  HandleButtonDown(e->button(), 0, p);
}

void CImageControl::HandleButtonDown(Qt::MouseButton button, UINT keys, POINT p) {
  {
    CTimedLockGuard lock(m_lock, 5000);
    if (lock && m_imagePresent && IsEnabledForInput()) {
      const LONG half = LONG(std::trunc(m_zoom / 2));
      if (button == Qt::LeftButton) {
        m_leftDown = true;
        if (m_mouseMode == MouseSelect) {
          // A press outside the selection bounds starts no drag, although the button still counts
          // as down.
          if (Contains(m_selectionBounds, ClientToImage(POINT{p.x + half, p.y + half}, true))) {
            m_selecting = true;
            if (m_hitZone == 0) {
              const POINT q = ClientToImage(p, true);
              SetSelection(q.x, q.y, q.x, q.y);
            }
            // Taken after SetSelection, so a new selection is dragged from the empty rectangle at
            // the press point and not from the previous selection.
            m_dragStartSelection = m_selection;
          }
        } else if (m_mouseMode == MouseZoom) {
          const POINT z = ClientToScrolled(p, true);
          ZoomAt(NextZoomIn(), z.x, z.y);
        }
        LButtonDownHook(keys, p.x, p.y);
        m_leftDownPoint = p;
        // Converted after any zoom made by this press, so the point belongs to the zoom now in
        // force.
        m_leftDownZoomed = ClientToScrolled(p, true);
      } else if (button == Qt::MiddleButton) {
        m_middleDown = true;
        if (m_mouseMode == MouseZoom) {
          const POINT z = ClientToScrolled(p, true);
          ZoomAt(1.0, z.x, z.y);
        }
        MButtonDownHook(keys, p.x, p.y);
      } else if (button == Qt::RightButton) {
        m_rightDown = true;
        if (m_mouseMode == MouseZoom) {
          const POINT z = ClientToScrolled(p, true);
          ZoomAt(NextZoomOut(), z.x, z.y);
        }
        RButtonDownHook(keys, p.x, p.y);
      }
    }
  }
  // Outside the lock, and reached even when the control is disabled or has no image, so a click
  // still raises the window.
  BringParentToTop();
}

void CImageControl::HandleButtonUp(Qt::MouseButton button, UINT keys, POINT p) {
  CTimedLockGuard lock(m_lock, 5000);
  if (!lock || !m_imagePresent) return;
  const bool enabled = IsEnabledForInput();
  if (button == Qt::LeftButton) {
    if (enabled && m_leftDown) {
      m_selecting = false;
      if (m_mouseMode == MouseSelect) {
        // Passing the normalised selection puts the corners of m_working in order too. The next
        // edge drag takes its left and right from there and would otherwise grab the wrong side.
        SetSelection(m_selection);
        StopEdgeScroll();
      }
    }
    // Cleared even when the control was disabled during the drag, so no button stays stuck; just
    // the hook is withheld.
    m_leftDown = false;
    if (enabled) LButtonUpHook(keys, p.x, p.y);
  } else if (button == Qt::MiddleButton) {
    m_middleDown = false;
    if (enabled) MButtonUpHook(keys, p.x, p.y);
  } else if (button == Qt::RightButton) {
    m_rightDown = false;
    if (enabled) RButtonUpHook(keys, p.x, p.y);
  }
}

void CImageControl::wheelEvent(QWheelEvent* e) {
  const UINT keys = KeysOf(e->buttons(), e->modifiers());
  // Falls back to the horizontal angle for devices that report sideways movement alone.
  const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
  const POINT p = PointOf(e->position());
  bool over = false;
  {
    CTimedLockGuard lock(m_lock, 5000);
    if (!lock || !m_imagePresent || !IsEnabledForInput()) return;
    const QPoint global = e->globalPosition().toPoint();
    if (!MouseWheelHook(keys, delta, global.x(), global.y())) return;
    bool horizontal = false;
    // Over the horizontal bar the wheel scrolls sideways. In the strip beside the bar it does so
    // only when there is no vertical bar.
    if (m_hBarNeeded && p.y >= m_viewRect.bottom && p.y < m_viewRect.bottom + m_hBarHeight) {
      if (p.x >= m_viewRect.left && p.x < m_viewRect.right)
        horizontal = true;
      else
        horizontal = !m_vBarNeeded;
    }
    // A usual wheel notch is 120, so turning towards the user gives -120 and moves the view 120
    // pixels down.
    if (horizontal)
      ScrollTo(m_scroll.x - delta, m_scroll.y, false, true, true);
    else
      ScrollTo(m_scroll.x, m_scroll.y - delta, false, true, true);
    over = IsPointOverImage(p, false);
  }
  e->accept();
  // The image has moved under a resting pointer, so a posted move brings the cursor shape, hit
  // zone and position reports up to date.
  if (over) PostMouseMove(keys, p);
}
