/*
 * Shows a bitmap with zoom, scrolling, a metafile overlay and a selection outline. Points pass
 * through three spaces: client, scrolled (the zoomed image measured from its top left corner) and
 * image. A new bitmap goes through AfterImageChange, which resets or keeps the view, works out the
 * zoomed size, lays out the view and limits the scroll position. Changes to bars, scroll and
 * layout are gathered as flags by RequestSync, and Sync applies them to the widgets. Images and
 * overlays are refused until the control has been started.
 */
#include "ui/ImageControl.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gdi/GdiQt.h"

namespace {

bool Same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

LONG Clamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Limited to [left, right - 1] and [top, bottom - 1].
POINT ClampedTo(POINT p, const RECT& r) {
  return POINT{Clamp(p.x, r.left, r.right - 1), Clamp(p.y, r.top, r.bottom - 1)};
}

// Truncates toward zero and keeps the result inside int.
LONG Trunc(double v) {
  // NaN is the one value that differs from itself; converting it to an integer would be undefined,
  // so it becomes 0.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<LONG>(std::trunc(v));
}

COLORREF ButtonFaceColour() {
  const QColor c = QApplication::palette().color(QPalette::Button);
  return RGB(BYTE(c.red()), BYTE(c.green()), BYTE(c.blue()));
}

}  // namespace

CImageControl::CImageControl(QWidget* parent) : CCustomControl(parent) {
  // Qt no longer clears the background before a paint, so paintEvent has to fill the whole widget
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setContentsMargins(m_border, m_border, m_border, m_border);
  m_background = ButtonFaceColour();
  m_hBar = new QScrollBar(Qt::Horizontal, this);
  m_vBar = new QScrollBar(Qt::Vertical, this);
  m_hBar->hide();
  m_vBar->hide();
  m_hBarHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  m_vBarWidth = m_hBarHeight;
  connect(m_hBar, &QScrollBar::valueChanged, this, [this](int v) { OnScrollBar(Qt::Horizontal, v); });
  connect(m_vBar, &QScrollBar::valueChanged, this, [this](int v) { OnScrollBar(Qt::Vertical, v); });
  m_edgeTimer.setInterval(kEdgeScrollPeriodMs);
  connect(&m_edgeTimer, &QTimer::timeout, this, [this] { OnEdgeTimer(); });
  m_windowSize = size();
  SetEdgeScrollMargins(m_innerMargin, m_outerMargin);
}

CImageControl::~CImageControl() {
  m_edgeTimer.stop();
  RemoveOverlay();
  ReleaseImage();
}

bool CImageControl::Initialise() {
  {
    CTimedLockGuard lock(m_lock, 5000);
    m_imagePresent = false;
    m_background = ButtonFaceColour();
    m_stretchMode = COLORONCOLOR;
    m_monoStretchMode = BLACKONWHITE;
    m_viewRect = RECT();
    m_imageRect = RECT();
    m_zoomedRect = RECT();
    m_minZoom = 1.0 / 32;
    m_maxZoom = 16.0;
    m_scroll = POINT();
    m_zoom = 1.0;
    RemoveOverlay();
    m_overlayVisible = false;
    m_overlayOffset = POINT();
    m_overlayFrame = SIZE();
    // Mouse and selection state.
    m_mouseMode = MouseNone;
    m_cursor = Qt::ArrowCursor;
    m_leftDown = m_middleDown = m_rightDown = false;
    m_lastMouse = m_leftDownPoint = m_leftDownZoomed = POINT();
    m_selection = m_working = m_lastDrawnSelection = m_dragStartSelection = RECT();
    m_selecting = false;
    m_hitZone = 0;
    m_selectionBounds = RECT();
    m_minSelection = m_maxSelection = SIZE();
    // A QTimer may be stopped only from the thread it lives in.
    if (OnUiThread()) m_edgeTimer.stop();
    m_scrollBarsEnabled = false;
    Layout();
    ReleaseImage();
  }
  CCustomControl::Initialise();
  RequestSync(SyncBars | SyncRepaint);
  return true;
}

bool CImageControl::ReleaseResources() {
  {
    CTimedLockGuard lock(m_lock, 5000);
    RemoveOverlay();
    ReleaseImage();
  }
  return CCustomControl::ReleaseResources();
}

// Deletes the bitmap only if the control owns it; a borrowed one is merely forgotten. The overlay
// goes too, since it belongs to the image it lies on.
void CImageControl::ReleaseImage() {
  RemoveOverlay();
  if (m_ownBitmap) delete m_pBitmap;
  m_pBitmap = nullptr;
  m_ownBitmap = false;
  m_imagePresent = false;
}

void CImageControl::RemoveOverlay() {
  if (m_ownOverlay && m_hOverlay) DeleteEnhMetaFile(m_hOverlay);
  m_hOverlay = nullptr;
  m_ownOverlay = false;
}

// Tries the file as an enhanced metafile first, then as an old Windows metafile, whose bits are
// converted. The previous overlay is gone even when the new one cannot be loaded.
bool CImageControl::LoadOverlayMetafile(const std::string& path, bool copyIntoMemory, bool visible, bool redraw) {
  if (!m_started) return false;
  RemoveOverlay();
  HENHMETAFILE metafile = GetEnhMetaFile(path.c_str());
  if (!metafile) {
    if (HMETAFILE windows = GetMetaFile(path.c_str())) {
      // Called without a buffer, GetMetaFileBitsEx answers the size needed; the second call fills
      // the buffer and must deliver just as many bytes.
      std::vector<BYTE> bits(GetMetaFileBitsEx(windows, 0, nullptr));
      if (!bits.empty() && GetMetaFileBitsEx(windows, UINT(bits.size()), bits.data()) == bits.size())
        metafile = SetWinMetaFileBits(UINT(bits.size()), bits.data(), nullptr, nullptr);
      DeleteMetaFile(windows);
    }
  } else if (copyIntoMemory) {
    // The copy lives in memory, so the handle on the file can be closed. If copying fails there is
    // no overlay and the result is false.
    HENHMETAFILE copy = CopyEnhMetaFile(metafile, nullptr);
    DeleteEnhMetaFile(metafile);
    metafile = copy;
  }
  m_hOverlay = metafile;
  m_ownOverlay = metafile != nullptr;
  m_overlayVisible = visible;
  if (redraw) Refresh(0);
  return m_hOverlay != nullptr;
}

// With `owned` the control deletes the metafile when it is replaced or removed. If the control is
// not started nothing is taken over, and the caller still has to free it.
bool CImageControl::SetOverlayMetafile(HENHMETAFILE metafile, bool owned, bool visible, bool redraw) {
  if (!m_started) return false;
  RemoveOverlay();
  m_hOverlay = metafile;
  m_ownOverlay = owned;
  m_overlayVisible = visible;
  if (redraw) Refresh(0);
  return m_hOverlay != nullptr;
}

void CImageControl::DrawOverlay(HDC dc) {
  if (!m_hOverlay || !m_overlayVisible) return;
  // The overlay lies on the image, scaled with it and shifted by the offset.
  const LONG left = m_viewRect.left - m_scroll.x + Trunc(m_overlayOffset.x * m_zoom);
  const LONG top = m_viewRect.top - m_scroll.y + Trunc(m_overlayOffset.y * m_zoom);
  // The frame is the image's size, not the metafile's own: over an image 400 wide at zoom 0.5 the
  // overlay is drawn 200 wide.
  const RECT frame{left, top, left + Trunc(m_overlayFrame.cx * m_zoom), top + Trunc(m_overlayFrame.cy * m_zoom)};
  PlayEnhMetaFile(dc, m_hOverlay, &frame);
}

// Threading: the model changes on any thread under the lock; the widgets
// follow on the UI thread.

void CImageControl::RequestSync(int flags) {
  // The flags are added before any call is queued, so a Sync that is already waiting picks them up
  // as well.
  m_pending.fetch_or(flags);
  if (OnUiThread()) {
    Sync();
    return;
  }
  // Only the request that turns this from false to true queues a call; a burst of changes from a
  // worker thus leads to one Sync.
  if (!m_syncQueued.exchange(true))
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before Sync runs: a request that arrives meanwhile queues a new call instead
          // of being lost.
          m_syncQueued = false;
          Sync();
        },
        Qt::QueuedConnection);
}

void CImageControl::Sync() {
  // Callers such as resizeEvent already hold this lock when they get here, so it has to be one
  // that the same thread can take again.
  CTimedLockGuard lock(m_lock, 5000);
  if (!lock) {
    update();
    return;
  }
  // Taken only once the lock is held, so after a timeout the flags stay pending for the next Sync.
  const int flags = m_pending.exchange(0);
  if (!flags) return;
  if (flags & SyncBars) {
    // Changing a bar's range or value emits valueChanged; this makes OnScrollBar ignore what the
    // program sets itself.
    m_syncingBars = true;
    const RECT& v = m_viewRect;
    const int vw = v.right - v.left, vh = v.bottom - v.top;
    const int zw = m_zoomedRect.right, zh = m_zoomedRect.bottom;
    m_hBar->setGeometry(v.left, v.bottom, std::max(0, vw), m_hBarHeight);
    m_vBar->setGeometry(v.right, v.top, m_vBarWidth, std::max(0, vh));
    // The limit is the one ScrollTo uses: 1000 zoomed pixels in a view of 300 give 0 to 700.
    // Ranges come before the values below, because setValue clamps to the current range.
    m_hBar->setRange(0, std::max(0, zw - vw));
    m_hBar->setPageStep(std::max(1, vw));
    m_hBar->setSingleStep(1);
    m_vBar->setRange(0, std::max(0, zh - vh));
    m_vBar->setPageStep(std::max(1, vh));
    m_vBar->setSingleStep(1);
    m_hBar->setValue(m_scroll.x);
    m_vBar->setValue(m_scroll.y);
    m_hBar->setVisible(m_hBarNeeded);
    m_vBar->setVisible(m_vBarNeeded);
    m_syncingBars = false;
  }
  const QRect view(m_viewRect.left, m_viewRect.top, m_viewRect.right - m_viewRect.left,
                   m_viewRect.bottom - m_viewRect.top);
  if (flags & SyncRepaint) {
    update();
  } else if (flags & SyncScroll) {
    // How far the picture moves on screen: scrolling from 100 to 130 gives -30, so the pixels go
    // 30 to the left.
    const int dx = m_shownScroll.x - m_scroll.x, dy = m_shownScroll.y - m_scroll.y;
    // After a shift as large as the view no pixel on screen can be reused, so the view is painted
    // anew.
    if (std::abs(dx) >= view.width() || std::abs(dy) >= view.height() || !isVisible())
      update(view);
    else if (dx || dy)
      scroll(dx, dy, view);
  }
  if (flags & (SyncScroll | SyncSelection | SyncRepaint)) {
    // The outline moves with the image; its old and new places are repainted.
    const QRect outline = SelectionClientRect();
    if (!(flags & SyncRepaint)) {
      // A ring one pixel wide, so that moving the outline does not repaint the image inside it.
      auto band = [](const QRect& r) { return QRegion(r).subtracted(QRegion(r.adjusted(1, 1, -1, -1))); };
      // Scrolling the widget has carried the old outline's pixels along, so they now lie shifted
      // by the same distance.
      const QRect old = m_shownSelection.translated(m_shownScroll.x - m_scroll.x, m_shownScroll.y - m_scroll.y);
      if (flags & SyncSelection) update(band(m_shownSelection) + band(old));
      update(band(outline));
    }
    m_shownSelection = outline;
  }
  // What the screen shows from now on, and the base for the next shift.
  m_shownScroll = m_scroll;
}

bool CImageControl::Refresh(int updateNow) {
  // From another thread the repaint is only queued, and `updateNow` has no effect.
  if (!OnUiThread()) {
    RequestSync(SyncRepaint);
    return true;
  }
  update();
  if (updateNow) repaint();
  return true;
}

int CImageControl::Draw(int) { return Refresh(0) ? 1 : 0; }

// Images.

PLDIBSection* CImageControl::GetImage() { return m_imagePresent ? m_pBitmap : nullptr; }

SIZE CImageControl::GetImageSize() const {
  if (!m_imagePresent || !m_pBitmap) return SIZE();
  return SIZE{m_pBitmap->GetWidth(), m_pBitmap->GetHeight()};
}

void CImageControl::ClearImage() {
  RemoveOverlay();
  ReleaseImage();
}

bool CImageControl::SetImage(PLDIBSection* bitmap, bool owned, bool resetView, bool notify) {
  if (!m_started) return false;
  // Setting the same bitmap again must not release it, as that would delete an owned bitmap just
  // before its use. Only its ownership changes then, and the overlay stays.
  if (bitmap != m_pBitmap || !bitmap) {
    ReleaseImage();
    m_pBitmap = bitmap;
    m_ownBitmap = owned;
  } else {
    m_ownBitmap = owned;
  }
  // An owned bitmap without a handle is deleted here, so the caller must not use it after this
  // failure.
  if (!m_pBitmap || !m_pBitmap->GetHandle()) {
    ReleaseImage();
    return false;
  }
  m_imageRect = RECT{0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight()};
  m_overlayFrame = SIZE{m_imageRect.right, m_imageRect.bottom};
  m_imagePresent = true;
  AfterImageChange(resetView, notify);
  if (notify) NotifyCursor();
  return true;
}

bool CImageControl::CreateImage(int width, int height, int bitsPerPixel, COLORREF colour, bool resetView,
                                bool notify) {
  if (!m_started) return false;
  if (width < 1 || height < 1) {
    ReleaseImage();
    return false;
  }
  const bool created = RunImageStep([&] {
    // An existing bitmap object is reused and keeps its owner, so one that belongs to the caller
    // gets the new size and pixels too.
    if (!m_pBitmap) {
      m_pBitmap = new PLDIBSection;
      m_ownBitmap = true;
    }
    const PLPixelFormat& pf = m_pBitmap->PixelLayoutForBitCount(bitsPerPixel);
    m_pBitmap->Create(width, height, pf);
    PLBYTE** lines = m_pBitmap->GetLineArray();
    const BYTE r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    if (bitsPerPixel == 8) {
      // COLORREF has red in its lowest byte, while the value passed here has it highest: RGB(255,
      // 128, 0) becomes 0xFF8000.
      const PLBYTE index = m_pBitmap->NearestPaletteEntry((std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b);
      for (int y = 0; y < height; ++y) std::fill(lines[y], lines[y] + width, index);
    } else if (bitsPerPixel == 24) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Pixels are stored blue first, three bytes each: the pixel at x = 2 begins at byte 6.
          lines[y][3 * x] = b;
          lines[y][3 * x + 1] = g;
          lines[y][3 * x + 2] = r;
        }
    } else if (bitsPerPixel == 32) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          lines[y][4 * x] = b;
          lines[y][4 * x + 1] = g;
          lines[y][4 * x + 2] = r;
          // Alpha 255 makes the pixel opaque.
          lines[y][4 * x + 3] = 255;
        }
    }
  });
  if (!created) {
    ReleaseImage();
    return false;
  }
  m_imageRect = RECT{0, 0, width, height};
  m_overlayFrame = SIZE{width, height};
  m_imagePresent = true;
  AfterImageChange(resetView, notify);
  if (notify) NotifyCursor();
  return true;
}

// For callers that want an exception instead of a result: makes a black image with a reset view,
// and throws both when the control is not started and when creation fails.
void CImageControl::CreateImage(int width, int height, int bitsPerPixel) {
  if (!m_started) throw PLTextException(PL_ERR_CODEC, "The image control is not initialised");
  if (!CreateImage(width, height, bitsPerPixel, RGB(0, 0, 0), true, true)) {
    throw PLTextException(PL_ERR_CODEC, m_lastError.empty() ? std::string("The image could not be created")
                                                            : m_lastError);
  }
}

bool CImageControl::AfterImageChange(bool resetView, bool notify) {
  if (!m_imagePresent || !m_pBitmap) return false;
  if (resetView) {
    ResetView();
  } else {
    m_selectionBounds = m_imageRect;
    m_minSelection = SIZE();
    m_maxSelection = SIZE{m_imageRect.right, m_imageRect.bottom};
    // Set again so that the kept selection is subject to the new image's bounds and sizes.
    SetSelection(m_selection);
  }
  // Needed even after ResetView: SetZoom does nothing when the zoom is already 1, so the zoomed
  // size would still be the previous image's.
  UpdateZoomedExtents(true, notify);
  PostReport(0, false);
  PostReport(1, false);
  return true;
}

void CImageControl::ResetView() {
  ScrollTo(0, 0, false, true, true);
  SetZoom(1.0, true, true);
  if (m_imagePresent) {
    m_selectionBounds = m_imageRect;
    m_minSelection = SIZE();
    m_maxSelection = SIZE{m_imageRect.right, m_imageRect.bottom};
  }
  ClearSelection();
}

bool CImageControl::SetOverlayOffset(int x, int y, bool redraw) {
  if (!m_started) return false;
  if (m_overlayOffset.x == x && m_overlayOffset.y == y) return true;
  m_overlayOffset = POINT{x, y};
  if (redraw) Refresh(0);
  return true;
}

void CImageControl::SetBackgroundColour(COLORREF colour, bool redraw) {
  m_background = colour;
  if (redraw) Refresh(0);
}

void CImageControl::ShowScrollBars(bool show, bool redraw) {
  m_scrollBarsEnabled = show;
  Layout();
  RequestSync(SyncBars);
  if (redraw) Refresh(0);
}

// Geometry.

void CImageControl::SetZoom(double zoom, bool rescroll, bool notifyCursor) {
  // The lower limits win over the upper one, and 0.01 holds whatever m_minZoom is, so divisions by
  // the zoom stay possible. With limits 1/32 and 16, a zoom of 40 becomes 16 and 0.001 becomes
  // 0.03125.
  zoom = std::max({std::min(zoom, m_maxZoom), m_minZoom, 0.01});
  if (zoom != m_zoom) {
    m_zoom = zoom;
    UpdateZoomedExtents(rescroll, true);
    PostReport(2, false);
  }
  if (notifyCursor) NotifyCursor();
}

// Steps through 1/4, 1/3, 1/2, 1, 2, 3: from 0.25, trunc(4 - 0.5) is 3, which gives 1/3. The half
// keeps a reciprocal that is slightly off, such as 3.9999999, from landing on the wrong step.
double CImageControl::NextZoomIn() {
  if (m_zoom >= 1.0) return m_zoom + 1.0;
  // Between 2/3 and 1 the step would divide by zero: the next step is 1.
  const double d = std::trunc(1.0 / m_zoom - 0.5);
  return d < 1.0 ? 1.0 : 1.0 / d;
}

// The way back: from 1, trunc(1 + 1.5) is 2, which gives 1/2; from 0.5, trunc(2 + 1.5) is 3, which
// gives 1/3. Above 1 it takes off 1.
double CImageControl::NextZoomOut() {
  if (m_zoom <= 1.0) return 1.0 / std::trunc(1.0 / m_zoom + 1.5);
  return m_zoom - 1.0;
}

// The scroll position is the view's top left corner, so that corner of the picture stays in place.
void CImageControl::ZoomIn() { ZoomAt(NextZoomIn(), m_scroll.x, m_scroll.y); }
void CImageControl::ZoomOut() { ZoomAt(NextZoomOut(), m_scroll.x, m_scroll.y); }

// Zooms so that the image point at x, y (scrolled coordinates) keeps its place in the view. From
// zoom 1 to 2 with scroll 100 and x = 150: the image point is 150 and lies 50 into the view; at
// zoom 2 it is at 300, so the scroll becomes 250.
void CImageControl::ZoomAt(double zoom, int x, int y) {
  const POINT p = ScrolledToImage(POINT{x, y}, true);
  const POINT topLeft = ClientToScrolled(POINT{m_viewRect.left, m_viewRect.top}, true);
  const POINT d{x - topLeft.x, y - topLeft.y};
  // Without rescrolling, as the ScrollTo below sets the final position; p was worked out before,
  // since the old zoom is lost here.
  SetZoom(zoom, false, false);
  const POINT q = ImageToScrolled(p, true, false);
  ScrollTo(q.x - d.x, q.y - d.y, true, true, true);
}

void CImageControl::UpdateZoomedExtents(bool rescroll, bool notifyCursor) {
  if (!m_imagePresent) return;
  // The order matters: Layout needs the zoomed size to decide on the bars, and ScrollTo needs both
  // that size and the view.
  m_zoomedRect = RECT{0, 0, Trunc(m_imageRect.right * m_zoom), Trunc(m_imageRect.bottom * m_zoom)};
  Layout();
  if (rescroll) ScrollTo(m_scroll.x, m_scroll.y, true, notifyCursor, true);
  Refresh(0);
}

void CImageControl::Layout() {
  // A hidden widget gets its resize event only when shown.
  if (OnUiThread()) m_windowSize = size();
  const int b = m_border;
  int w = std::max(0, m_windowSize.width() - 2 * b);
  int h = std::max(0, m_windowSize.height() - 2 * b);
  const int zw = m_zoomedRect.right - m_zoomedRect.left, zh = m_zoomedRect.bottom - m_zoomedRect.top;
  bool needH = false, needV = false;
  if (m_scrollBarsEnabled) {
    // Each bar takes room from the other direction. With room for 300 x 200, bars of 20 and a
    // picture of 290 x 250, the width fits at first; the vertical bar then leaves 280, so the
    // horizontal one is needed after all and the height drops to 180.
    needH = w < zw;
    if (needH) h = std::max(0, h - m_hBarHeight);
    needV = h < zh;
    if (needV) {
      w = std::max(0, w - m_vBarWidth);
      if (!needH && w < zw) {
        needH = true;
        h = std::max(0, h - m_hBarHeight);
      }
    }
  }
  m_viewRect = RECT{b, b, b + w, b + h};
  m_viewHeight = h;
  m_hBarNeeded = needH;
  m_vBarNeeded = needV;
  SetEdgeScrollMargins(m_innerMargin, m_outerMargin);
  RequestSync(SyncBars);
}

// Limits the position to the zoomed size less the view: with 1000 and 300, a wish for 750 gives
// 700. A picture smaller than the view has a negative limit, which ends as 0.
void CImageControl::ScrollTo(int x, int y, bool fullRepaint, bool notifyCursor, bool onlyIfChanged) {
  const int vw = m_viewRect.right - m_viewRect.left, vh = m_viewRect.bottom - m_viewRect.top;
  x = std::min(x, int(m_zoomedRect.right - m_zoomedRect.left) - vw);
  if (x < 1) x = 0;
  y = std::min(y, int(m_zoomedRect.bottom - m_zoomedRect.top) - vh);
  if (y < 1) y = 0;
  if (x != m_scroll.x || y != m_scroll.y || !onlyIfChanged) {
    m_scroll = POINT{x, y};
    // A plain scroll lets Sync move the pixels already on screen; after a zoom these are of the
    // wrong scale, hence the full repaint.
    RequestSync(SyncBars | (fullRepaint ? SyncRepaint : SyncScroll));
    PostReport(11, false);
    PostReport(12, false);
  }
  if (notifyCursor) NotifyCursor();
}

void CImageControl::NotifyCursor() {
  PostReport(9, false);
  PostReport(10, false);
}

void CImageControl::OnScrollBar(Qt::Orientation o, int value) {
  if (m_syncingBars) return;
  CTimedLockGuard lock(m_lock, 5000);
  if (!lock) return;
  if (o == Qt::Horizontal)
    ScrollTo(value, m_scroll.y, false, false, true);
  else
    ScrollTo(m_scroll.x, value, false, false, true);
}

void CImageControl::resizeEvent(QResizeEvent* e) {
  CCustomControl::resizeEvent(e);
  CTimedLockGuard lock(m_lock, 5000);
  if (!lock) return;
  m_windowSize = size();
  // Before ScrollTo, whose limits come from the view rectangle set here.
  Layout();
  // A larger view may leave the scroll past its new limit.
  ScrollTo(m_scroll.x, m_scroll.y, true, false, true);
  update();
}

// Conversions. Without an image every conversion answers its input.

POINT CImageControl::ClientToScrolled(POINT p, bool clamp) const {
  if (!m_imagePresent) return p;
  // With the view starting at 10 and a scroll of 200, client x = 60 is 250 in the zoomed image.
  POINT s{p.x + m_scroll.x - m_viewRect.left, p.y + m_scroll.y - m_viewRect.top};
  if (clamp) s = ClampedTo(s, m_zoomedRect);
  return s;
}

POINT CImageControl::ScrolledToImage(POINT p, bool clamp) const {
  if (!m_imagePresent) return p;
  POINT s{Trunc(p.x / m_zoom), Trunc(p.y / m_zoom)};
  if (clamp) s = ClampedTo(s, m_imageRect);
  return s;
}

POINT CImageControl::ImageToScrolled(POINT p, bool clamp, bool centre) const {
  if (!m_imagePresent) return p;
  POINT s{Trunc(p.x * m_zoom), Trunc(p.y * m_zoom)};
  // Aims at the middle of the enlarged pixel instead of its corner: at zoom 4, pixel 3 covers 12
  // to 15 and the result is 14.
  if (centre && m_zoom >= 2.0) {
    s.x += Trunc(m_zoom / 2);
    s.y += Trunc(m_zoom / 2);
  }
  if (clamp) s = ClampedTo(s, m_zoomedRect);
  return s;
}

POINT CImageControl::ScrolledToClient(POINT p, bool clamp) const {
  if (!m_imagePresent) return p;
  if (clamp) p = ClampedTo(p, m_zoomedRect);
  return POINT{p.x + m_viewRect.left - m_scroll.x, p.y + m_viewRect.top - m_scroll.y};
}

// Painting.

void CImageControl::paintEvent(QPaintEvent* e) {
  CTimedLockGuard lock(m_lock, 5000);
  if (!lock) return;
  const QRegion updateRegion = e->region();
  if (updateRegion.isEmpty()) return;
  QPainter painter(this);
  const QRect view(m_viewRect.left, m_viewRect.top, m_viewRect.right - m_viewRect.left,
                   m_viewRect.bottom - m_viewRect.top);
  // Parts of the window outside the view: the frame and the corner between the bars.
  painter.fillRect(rect(), palette().window());
  PaintControlFrame(this, this, &painter);
  if (m_started) {
    if (!Same(m_shownScroll, m_scroll)) {
      // The screen outside this paint still shows the old scroll position.
      m_shownScroll = m_scroll;
      if (!updateRegion.contains(view)) update(view);
    }
    QRect src, dst;
    if (m_imagePresent && m_pBitmap) {
      const double z = m_zoom;
      // At whole ratios such as 3 or 1/2, image pixels and screen pixels share their edges, so the
      // visible part can be drawn alone. At other zooms rounding a part's corners would shift the
      // picture, so the whole image is mapped and clipped.
      if (std::fmod(z, 1.0) == 0.0 || std::fmod(1.0 / z, 1.0) == 0.0) {
        const POINT s0 = ClientToImage(POINT{m_viewRect.left, m_viewRect.top}, true);
        POINT s1 = ScrolledToImage(ClientToScrolled(POINT{m_viewRect.right, m_viewRect.bottom}, false), true);
        // Turns the last visible pixel into an exclusive end. At zoom 4, unscrolled in a view 102
        // wide, 102 / 4 gives pixel 25, so the end is 26; it lands at 104 and the clip cuts the
        // surplus.
        if (s1.x - s0.x < m_imageRect.right) ++s1.x;
        if (s1.y - s0.y < m_imageRect.bottom) ++s1.y;
        const POINT d0 = ImageToClient(s0, true, false);
        // Not clamped: an end at the image's edge lies one past the last pixel, and clamping would
        // pull it back.
        const POINT d1 = ImageToClient(s1, false, false);
        // A QRect built from two points includes both, hence the - 1.
        src = QRect(QPoint(s0.x, s0.y), QPoint(s1.x - 1, s1.y - 1));
        dst = QRect(QPoint(d0.x, d0.y), QPoint(d1.x - 1, d1.y - 1));
      } else {
        src = QRect(0, 0, m_imageRect.right, m_imageRect.bottom);
        dst = QRect(m_viewRect.left - m_scroll.x, m_viewRect.top - m_scroll.y, m_zoomedRect.right,
                    m_zoomedRect.bottom);
      }
    }
    const QRegion viewRegion(view);
    const QRegion imageRegion = QRegion(dst).intersected(viewRegion).intersected(updateRegion);
    // Leaves out what the image will cover, so no pixel is filled first and then drawn over.
    const QRegion background = viewRegion.subtracted(imageRegion).intersected(updateRegion);
    painter.setClipRegion(background);
    painter.fillRect(view, GdiColour(m_background));
    painter.setClipRegion(imageRegion);
    if (HDC dc = GdiCreateDCForPainter(&painter)) {
      // Without an image dst stays empty, and this region with it, so m_pBitmap is used only when
      // there is one.
      if (!imageRegion.isEmpty()) {
        SetStretchBltMode(dc, m_pBitmap->GetBitsPerPixel() == 1 ? m_monoStretchMode : m_stretchMode);
        m_pBitmap->StretchDrawRect(dc, dst.left(), dst.top(), dst.left() + dst.width(), dst.top() + dst.height(),
                                   src.left(), src.top(), src.left() + src.width(), src.top() + src.height(),
                                   SRCCOPY);
      }
      // Wider than the image's clip: the hooks and the overlay may draw anywhere in the view.
      painter.setClipRegion(viewRegion.intersected(updateRegion));
      DrawAfterImageHook(dc);
      DrawOverlay(dc);
      DrawAfterOverlayHook(dc);
      DeleteDC(dc);
    }
    painter.setClipRegion(viewRegion.intersected(updateRegion));
    PaintSelection(painter);
    painter.setClipping(false);
  }
}

QRect CImageControl::SelectionClientRect() const {
  if (!m_imagePresent) return QRect();
  const POINT a = ImageToClient(POINT{m_selection.left, m_selection.top}, true, false);
  // The right and bottom edges are exclusive and so not clamped: columns 10 to 20 at zoom 2 in an
  // unscrolled view starting at 0 cover 20 to 39.
  const POINT b = ImageToClient(POINT{m_selection.right, m_selection.bottom}, false, false);
  return QRect(QPoint(a.x, a.y), QPoint(b.x - 1, b.y - 1));
}

void CImageControl::PaintSelection(QPainter& painter) {
  m_lastDrawnSelection = m_selection;
  if (!m_imagePresent || m_selection.right <= m_selection.left || m_selection.bottom <= m_selection.top) return;
  const QRect r = SelectionClientRect();
  if (r.isEmpty()) return;
  // A dotted frame that inverts what lies under it, as a focus rectangle does.
  painter.save();
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  QPen pen(Qt::white, 0, Qt::DotLine);
  pen.setCosmetic(true);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // With a pen of one pixel drawRect reaches one pixel past the given width and height, so both
  // are reduced by one.
  painter.drawRect(r.adjusted(0, 0, -1, -1));
  painter.restore();
}

// Reports.

bool CImageControl::UpdateReport(int id, bool onlyIfChanged) {
  if (!m_imagePresent) return false;
  return CCustomControl::UpdateReport(id, onlyIfChanged);
}

bool CImageControl::PostReport(int id, bool onlyIfChanged) {
  // Lets the geometry methods post freely; while there is no image nothing goes out.
  if (!m_imagePresent) return false;
  return CCustomControl::PostReport(id, onlyIfChanged);
}

std::string CImageControl::FormatReport(int id, const std::string& format) {
  CTimedLockGuard lock(m_lock, 5000);
  if (!lock) return std::string();
  const SIZE size = GetImageSize();
  switch (id) {
    case 0: return FormatReportValue(format, int(size.cx));
    case 1: return FormatReportValue(format, int(size.cy));
    case 2: return FormatReportValue(format, m_zoom);
    case 3: return FormatReportValue(format, m_zoom * 100.0);
    case 4: return FormatReportValue(format, int(m_selection.left));
    case 5: return FormatReportValue(format, int(m_selection.top));
    case 6: return FormatReportValue(format, int(m_selection.right - m_selection.left));
    case 7: return FormatReportValue(format, int(m_selection.bottom - m_selection.top));
    case 8: return FormatReportValue(format, 1);
    case 9:
    case 10: {
      // Over the view but beyond the image's edge there is no pixel to name.
      const POINT z = ClientToScrolled(m_lastMouse, false);
      const bool onImage = z.x >= 0 && z.y >= 0 && z.x < m_zoomedRect.right && z.y < m_zoomedRect.bottom;
      if (!m_tracking || !IsPointOverImage(m_lastMouse, false) || !onImage) return std::string();
      const POINT p = ClientToImage(m_lastMouse, true);
      return FormatReportValue(format, int(id == 9 ? p.x : p.y));
    }
    case 11: return FormatReportValue(format, int(m_scroll.x));
    case 12: return FormatReportValue(format, int(m_scroll.y));
    default: return std::string();
  }
}
