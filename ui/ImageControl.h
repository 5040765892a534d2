/*
 * Declares a widget that shows a bitmap at a chosen zoom and scroll position, with an overlay, a
 * selection rectangle and mouse-driven zooming, panning and selecting. A point passes through
 * three spaces: client, scrolled (zoomed pixels) and image pixels, and the conversion methods
 * chain in that order or back. Mouse handlers change the selection, scroll or zoom state and then
 * call virtual hooks, so a subclass extends the behaviour without replacing the handlers. Changes
 * that need the screen are handed on as sync flags, and values shown elsewhere go out as numbered
 * reports.
 */
#pragma once
// The zoomable, scrollable image view. Its model (bitmap, geometry,
// selection) lives under the control's timed lock so that the scan thread
// can draw into it; everything that touches a widget (scroll bars, repaints,
// report windows) runs on the UI thread, and calls from other threads are
// turned into a queued update there.
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>

#include "imaging/PLDIBSection.h"
#include "platform/gdi/Metafile.h"
#include "ingest/GvarScanDisplay.h"
#include "ui/CustomControl.h"
#include "ui/TrackerRect.h"

class QScrollBar;

// Key flags handed to the hooks.
constexpr UINT MK_LBUTTON = 0x0001;
// A flag is a single bit, so KeysOf can OR them into one word and PostMouseMove can take them
// apart again: left button with Shift is 0x0001 | 0x0004 = 0x0005.
constexpr UINT MK_RBUTTON = 0x0002;
constexpr UINT MK_SHIFT = 0x0004;
constexpr UINT MK_CONTROL = 0x0008;
constexpr UINT MK_MBUTTON = 0x0010;

// The display bitmaps the main window and the sub-sampler hand over.
class CBrenlowBmp : public PLDIBSection {};

// One object serves both as a control and as the scan's display, which is why Lock and Unlock are
// forwarded below: both roles must take the same lock, or drawing and input would not exclude each
// other.
class CImageControl : public CCustomControl, public IGvarScanDisplay {
  Q_OBJECT
 public:
  // A subclass may use mode numbers outside 0 to 3. SetMouseMode keeps such a number when
  // AcceptMouseMode returns true and falls back to MouseNone when it returns false.
  enum MouseMode { MouseNone = 0, MouseSelect = 1, MousePan = 2, MouseZoom = 3 };
  static constexpr UINT kEdgeScrollTimerId = 0x1149;
  // Sets the pace of edge scrolling together with the step sizes: 80 ms is 12.5 ticks a second, so
  // a step of 50 scrolls about 625 pixels a second.
  static constexpr int kEdgeScrollPeriodMs = 80;

  explicit CImageControl(QWidget* parent = nullptr);
  ~CImageControl() override;

  // Control base.
  bool Initialise() override;
  bool ReleaseResources() override;
  bool Lock(unsigned timeoutMs) override { return CCustomControl::Lock(timeoutMs); }
  void Unlock() override { CCustomControl::Unlock(); }
  // Invalidates the whole view; with updateNow paints at once (on the UI thread).
  bool Refresh(int updateNow) override;
  int Draw(int argument) override;
  bool UpdateReport(int id, bool onlyIfChanged) override;
  bool PostReport(int id, bool onlyIfChanged) override;
  std::string FormatReport(int id, const std::string& format) override;

  // What the scan thread uses, with the control's lock held.
  void CreateImage(int width, int height, int bitsPerPixel) override;
  PLDIBSection* GetImage() override;
  void ClearImage() override;
  void Refresh() override { Refresh(0); }
  void ScrollTo(int x, int y) override { ScrollTo(x, y, false, true, true); }
  // Reads an atomic copy of the height, so the value is never torn, whichever thread asks.
  int GetClientHeight() override { return m_viewHeight.load(); }

  // Images.
  virtual void ResetView();
  virtual bool SetImage(PLDIBSection* bitmap, bool owned, bool resetView, bool notify);
  virtual bool CreateImage(int width, int height, int bitsPerPixel, COLORREF colour, bool resetView, bool notify);
  // A bitsPerPixel of 0 keeps the depth of the decoded file.
  virtual bool LoadImage(const std::string& path, int bitsPerPixel, bool resetView,
                         PLIProgressNotification* progress, bool notify);
  // The format is 0 for BMP, 1 for TIFF, 2 for JPEG and 3 for PNG; quality matters for JPEG alone.
  virtual bool SaveImage(const std::string& path, int format, int quality, PLIProgressNotification* progress);
  virtual bool ResizeImage(int width, int height);
  // Resamples the bitmap itself, so pixels are replaced; to change just the view, use the zoom
  // methods.
  bool ResizeImageToFit();
  SIZE GetImageSize() const;
  bool HasImage() const { return m_imagePresent; }
  const std::string& GetLastError() const { return m_lastError; }

  // Overlay offset (image pixels).
  virtual bool SetOverlayOffset(POINT p, bool redraw) { return SetOverlayOffset(p.x, p.y, redraw); }
  virtual bool SetOverlayOffset(int x, int y, bool redraw);
  // The overlay metafile drawn over the image, scaled with it. A Windows
  // metafile is converted into an enhanced one.
  bool LoadOverlayMetafile(const std::string& path, bool copyIntoMemory, bool visible, bool redraw);
  bool SetOverlayMetafile(HENHMETAFILE metafile, bool owned, bool visible, bool redraw);
  HENHMETAFILE GetOverlayMetafile() const { return m_hOverlay; }
  bool IsOverlayVisible() const { return m_overlayVisible; }
  POINT GetOverlayOffset() const { return m_overlayOffset; }
  SIZE GetOverlayFrameSize() const { return m_overlayFrame; }

  // View.
  virtual void SetZoom(double zoom, bool rescroll, bool notifyCursor);
  virtual void ZoomIn();
  virtual void ZoomOut();
  virtual double NextZoomIn();
  virtual double NextZoomOut();
  // Takes x and y in scrolled coordinates, not client ones; the button handler converts the mouse
  // point before calling.
  void ZoomAt(double zoom, int x, int y);
  double GetZoom() const { return m_zoom; }
  virtual void ScrollTo(POINT p, bool fullRepaint, bool notifyCursor, bool onlyIfChanged) {
    ScrollTo(p.x, p.y, fullRepaint, notifyCursor, onlyIfChanged);
  }
  virtual void ScrollTo(int x, int y, bool fullRepaint, bool notifyCursor, bool onlyIfChanged);
  POINT GetScrollPosition() const { return m_scroll; }
  RECT GetViewRect() const { return m_viewRect; }
  RECT GetZoomedRect() const { return m_zoomedRect; }
  void SetBackgroundColour(COLORREF colour, bool redraw);
  COLORREF GetBackgroundColour() const { return m_background; }
  void ShowScrollBars(bool show, bool redraw);
  bool IsHorizontalBarShown() const { return m_hBarNeeded; }
  bool IsVerticalBarShown() const { return m_vBarNeeded; }
  void SetStretchMode(int mode) { m_stretchMode = mode; }
  int GetStretchMode() const { return m_stretchMode; }

  // Coordinate conversions (client = widget coordinates).
  POINT ClientToScrolled(POINT p, bool clamp) const;
  POINT ScrolledToImage(POINT p, bool clamp) const;
  // Runs both stages with the same clamp flag. Pass false to follow a pointer beyond the image, as
  // a selection drag does, and true to get the nearest valid pixel.
  POINT ClientToImage(POINT p, bool clamp) const { return ScrolledToImage(ClientToScrolled(p, clamp), clamp); }
  POINT ImageToScrolled(POINT p, bool clamp, bool centre) const;
  POINT ScrolledToClient(POINT p, bool clamp) const;
  POINT ImageToClient(POINT p, bool clamp, bool centre) const {
    return ScrolledToClient(ImageToScrolled(p, clamp, centre), clamp);
  }

  // Mouse modes and selection.
  void SetMouseMode(int mode);
  int GetMouseMode() const { return m_mouseMode; }
  void SetSelection(int x1, int y1, int x2, int y2);
  void SetSelection(const RECT& r) { SetSelection(r.left, r.top, r.right, r.bottom); }
  RECT GetSelection() const { return m_selection; }
  void ClearSelection();
  void GetSelectionSizeLimits(SIZE* minimum, SIZE* maximum) const;
  void SetSelectionBounds(int l, int t, int r, int b);
  RECT GetSelectionBounds() const { return m_selectionBounds; }
  void SetSelectionSizeLimits(int minW, int minH, int maxW, int maxH);
  void SetSelectionTopLeft(int x, int y);
  void SetSelectionBottomRight(int x, int y);
  bool IsPointOverControl(POINT p, bool isScreen) const;
  bool IsPointOverImage(POINT p, bool isScreen) const;
  void SetEdgeScrollMargins(int inner, int outer);
  const CTrackerRect& GetSelectionTracker();
  const CTrackerRect& GetInnerTracker() const { return m_innerTracker; }
  const CTrackerRect& GetOuterTracker() const { return m_outerTracker; }
  bool IsEdgeScrolling() const { return m_edgeTimer.isActive(); }
  // While off, ShowCursorShape neither sets nor remembers a shape, which leaves the cursor to the
  // subclass.
  void EnableSetCursor(bool on) { m_setCursorEnabled = on; }

 protected:
  // Hooks for subclasses.
  virtual bool AcceptMouseMode(int mode) { return true; }
  virtual void DrawAfterImageHook(HDC dc) {}
  virtual void DrawAfterOverlayHook(HDC dc) {}
  // Called under the lock after the control's own handling. keepTracking arrives holding the
  // control's decision and may be overwritten; false makes the control stop tracking and edge
  // scrolling.
  virtual void MouseMoveHook(UINT keys, int x, int y, bool* keepTracking) {}
  // Returning false suppresses the control's own scrolling. The point is in screen coordinates
  // here, whereas the button and move hooks get client coordinates.
  virtual bool MouseWheelHook(UINT keys, int delta, int x, int y) { return true; }
  // The button hooks run with the control's lock held, so long work in one blocks a thread that
  // waits for the lock. The down hooks come after the control's own selecting or zooming for that
  // press.
  virtual void LButtonDownHook(UINT keys, int x, int y) {}
  virtual void LButtonUpHook(UINT keys, int x, int y) {}
  virtual void LButtonDblClkHook(UINT keys, int x, int y) {}
  virtual void MButtonDownHook(UINT keys, int x, int y) {}
  virtual void MButtonUpHook(UINT keys, int x, int y) {}
  virtual void MButtonDblClkHook(UINT keys, int x, int y) {}
  virtual void RButtonDownHook(UINT keys, int x, int y) {}
  virtual void RButtonUpHook(UINT keys, int x, int y) {}
  virtual void RButtonDblClkHook(UINT keys, int x, int y) {}

  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent* e) override;

  bool AfterImageChange(bool resetView, bool notify);
  void UpdateZoomedExtents(bool rescroll, bool notifyCursor);
  void Layout();
  void NotifyCursor();
  void ReleaseImage();
  void RemoveOverlay();
  bool IsEnabledForInput() const;

 private:
  // Bits, so that one request can ask for several kinds of update, as a failed load does with
  // SyncBars | SyncRepaint.
  enum SyncFlags { SyncBars = 1, SyncRepaint = 2, SyncScroll = 4, SyncSelection = 8 };
  void RequestSync(int flags);
  void Sync();
  void OnScrollBar(Qt::Orientation o, int value);
  // Runs an image-library step; its error becomes the last error text.
  bool RunImageStep(const std::function<void()>& step);
  void PaintSelection(QPainter& painter);
  void DrawOverlay(HDC dc);
  QRect SelectionClientRect() const;
  void HandleMouseMove(UINT keys, POINT p);
  void HandleButtonDown(Qt::MouseButton b, UINT keys, POINT p);
  void HandleButtonUp(Qt::MouseButton b, UINT keys, POINT p);
  void EdgeScroll(POINT p, bool onlyWhenNoTimer);
  void StopEdgeScroll();
  void OnEdgeTimer();
  void ShowCursorShape(Qt::CursorShape shape);
  void StopTracking();
  void PostMouseMove(UINT keys, POINT p);
  void BringParentToTop();
  UINT KeysOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) const;

  // Image.
  PLDIBSection* m_pBitmap = nullptr;
  // True when the control allocated the bitmap itself, as LoadImage does when there is none yet.
  bool m_ownBitmap = false;
  // Kept apart from the pointer; mouse and selection code tests this flag before it uses any image
  // geometry.
  bool m_imagePresent = false;
  // Starts at 0,0 with right and bottom exclusive, so right and bottom are also the width and
  // height.
  RECT m_imageRect;
  COLORREF m_background;
  std::string m_lastError;

  // Overlay.
  HENHMETAFILE m_hOverlay = nullptr;
  bool m_ownOverlay = false;
  bool m_overlayVisible = false;
  POINT m_overlayOffset;
  // Set to the image size on loading and resampling, so the overlay keeps matching the image.
  SIZE m_overlayFrame;

  // View.
  RECT m_viewRect;
  POINT m_scroll;
  // Client pixels covered by one image pixel: at 8.0 a pixel is 8 wide, and half of it, 4, is what
  // the mouse code uses for rounding.
  double m_zoom = 1.0;
  double m_minZoom = 1.0 / 32;
  double m_maxZoom = 16.0;
  // The extent of the zoomed image in scrolled coordinates; compare it with the result of
  // ClientToScrolled, not with a raw mouse point.
  RECT m_zoomedRect;
  bool m_scrollBarsEnabled = false;
  bool m_hBarNeeded = false;
  bool m_vBarNeeded = false;
  int m_stretchMode = COLORONCOLOR;
  int m_monoStretchMode = BLACKONWHITE;
  std::atomic<int> m_viewHeight{0};
  // Widget geometry as the model sees it, kept under the lock.
  QSize m_windowSize;
  int m_border = 2;
  int m_hBarHeight = 16;
  int m_vBarWidth = 16;

  // Mouse and selection.
  int m_mouseMode = MouseNone;
  Qt::CursorShape m_cursor = Qt::ArrowCursor;
  bool m_setCursorEnabled = true;
  bool m_leftDown = false, m_middleDown = false, m_rightDown = false;
  // The last mouse position in client coordinates. Panning measures its movement from it, and the
  // edge timer reuses it while the mouse stands still.
  POINT m_lastMouse;
  POINT m_leftDownPoint;
  // The press point in scrolled coordinates. Unlike a client point it stays on the same spot of
  // the image while the view scrolls, so a drag that edge-scrolls still measures the full
  // distance.
  POINT m_leftDownZoomed;
  // In image pixels and normalised: left is not greater than right, nor top than bottom.
  RECT m_selection;
  // The same selection with its corners in the order given, so left may exceed right while a drag
  // has crossed its fixed corner.
  RECT m_working;
  // The selection for which a repaint was last requested; an equal new one requests none.
  RECT m_lastDrawnSelection;
  // The selection when the button went down. Drag offsets are added to this, not to the current
  // selection, so clamped moves do not add up.
  RECT m_dragStartSelection;
  bool m_selecting = false;
  // 0 is outside the selection, 1 to 8 run clockwise from the top left corner, and 9 is the
  // inside. It is found while hovering and then decides what the next press drags.
  int m_hitZone = 0;
  CTrackerRect m_selectionTracker;
  RECT m_selectionBounds;
  SIZE m_minSelection;
  SIZE m_maxSelection;
  // Negative, so the inner rectangle lies inside the view and scrolling can begin before the
  // pointer leaves it.
  int m_innerMargin = -20;
  int m_outerMargin = 4000;
  CTrackerRect m_innerTracker;
  CTrackerRect m_outerTracker;
  // Scroll distance per tick in pixels: the small step inside the inner rectangle, the large one
  // beyond it.
  int m_innerStep = 10;
  int m_outerStep = 50;
  QTimer m_edgeTimer;

  // Widgets and the UI-thread side of the model.
  QScrollBar* m_hBar = nullptr;
  QScrollBar* m_vBar = nullptr;
  bool m_syncingBars = false;
  std::atomic<int> m_pending{0};
  std::atomic<bool> m_syncQueued{false};
  POINT m_shownScroll;
  QRect m_shownSelection;
};
