/*
 * Keeps a private working copy of an animation file and paints one of its frames through a back
 * buffer. LoadAnimation unloads or syncs, fills and opens m_working, then lays the frame out and
 * has GoToFrame read it into m_frame, from which paintEvent draws. The control must be started
 * first: without m_started a load ends in Unload and returns false. m_lock guards this state and
 * is taken again in nested calls, such as Unload inside LoadAnimation, so it has to admit its own
 * thread a second time. A method that cannot get the lock within kLockMs gives up without doing
 * its work.
 */
#include "ui/AnimationControl.h"

#include <QDir>
#include <QPaintEvent>
#include <cmath>
#include <filesystem>

#include "platform/files/TempFiles.h"

namespace {

constexpr unsigned kLockMs = 5000;
constexpr const char* kCaptionFormat = "%a %d %b %Y @ %H:%M";
constexpr const char* kOffsetFormat = " (GMT%c%d:%02d)";

// Reversed edges count as empty too, so a band whose right edge lies left of its left edge is
// skipped in Draw.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Cuts the folder off first, so a dot in a folder name is not taken for an extension:
// "a.b/Clip.MOV" gives ".mov" and "a.b/clip" gives an empty string. The dot is kept in the result.
std::string ExtensionLower(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  // The cast matters because tolower is undefined for negative char values, which bytes outside
  // ASCII can have.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

CAnimationControl::CAnimationControl(QWidget* parent) : CCustomControl(parent) {
  // Qt no longer clears the background before painting, so Draw has to fill what the frame leaves
  // uncovered.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CAnimationControl::~CAnimationControl() { Unload(false); }

bool CAnimationControl::Initialise() {
  CTimedLockGuard lock(m_lock, kLockMs);
  if (!lock) return false;
  // A folder set before Initialise is kept; the system's temporary folder is just the fallback.
  if (m_workingFolder.empty()) m_workingFolder = QDir::tempPath().toStdString();
  return CCustomControl::Initialise();
}

bool CAnimationControl::ReleaseResources() {
  Unload(true);
  return CCustomControl::ReleaseResources();
}

void CAnimationControl::SetWorkingFolder(const std::string& folder) {
  CTimedLockGuard lock(m_lock, kLockMs);
  if (lock) m_workingFolder = folder;
}

void CAnimationControl::SetFirstFrameOnly(bool on) {
  CTimedLockGuard lock(m_lock, kLockMs);
  if (lock) m_firstFrameOnly = on;
}

void CAnimationControl::ShowTimeStamp(bool show, bool redraw) {
  CTimedLockGuard lock(m_lock, kLockMs);
  if (!lock) return;
  const bool changed = show != m_showCaption;
  m_showCaption = show;
  if (changed && m_started && redraw) update();
}

void CAnimationControl::SetFitMode(int mode) {
  {
    CTimedLockGuard lock(m_lock, kLockMs);
    if (!lock) return;
    m_fitMode = mode;
  }
  // The lock is released by now and Layout takes it for itself. Passing -1 for width and height
  // keeps the current size of the frame rectangle.
  Layout(-1, -1, 0, true, true);
}

bool CAnimationControl::Stop() { return true; }

void CAnimationControl::DeleteCreatedFiles() {
  // The error_code overloads keep a file that cannot be removed from throwing, which matters
  // because the destructor comes through here. The paths are forgotten in either case.
  std::error_code ec;
  if (!m_workingPath.empty()) std::filesystem::remove(m_workingPath, ec);
  if (!m_sourceCopyPath.empty()) std::filesystem::remove(m_sourceCopyPath, ec);
  m_workingPath.clear();
  m_sourceCopyPath.clear();
}

// Closes both stores and deletes the private copies this control made; a
// store the control was given is closed, never deleted.
void CAnimationControl::Unload(bool redraw) {
  CTimedLockGuard lock(m_lock, kLockMs);
  if (!lock) return;
  Stop();
  m_loadedPath.clear();
  m_source.Close(false);
  m_working.Close(false);
  // Comes after both Close calls, so that the files are no longer held open by the stores when
  // they are removed.
  DeleteCreatedFiles();
  m_frame.Release();
  m_frameRect = RECT{};
  m_keptSourceCopy = false;
  if (redraw) update();
}

// Creates a temporary file in the working folder and renames it to end in .qva. If the rename
// fails, the file keeps its first name and is still used, so false means that no file could be
// created.
bool CAnimationControl::MakeWorkingName(std::string* path) {
  std::string temp;
  if (CreateTempFile(m_workingFolder, "GVA", &temp) != 0) return false;
  std::filesystem::path renamed(temp);
  renamed.replace_extension(".qva");
  std::error_code ec;
  std::filesystem::rename(temp, renamed, ec);
  *path = ec ? temp : renamed.string();
  return true;
}

bool CAnimationControl::LoadAnimation(const std::string& path, bool allowSync, bool keepSourceCopy,
                                      PLIProgressNotification* progress, bool redraw) {
  bool sync = false;
  bool loaded = false;
  {
    CTimedLockGuard lock(m_lock, kLockMs);
    if (!lock) return false;
    // Syncing needs the same path, the same choice about the source copy and an open working
    // store. The probe then compares frame size, caption band and pixel depth, because a sync
    // keeps the existing working store and m_frame, whose format is fixed when they are made. A
    // mismatch or a failed probe leads to a full load.
    if (allowSync && !path.empty() && path == m_loadedPath && keepSourceCopy == m_keptSourceCopy &&
        m_working.IsOpen()) {
      CAnimationFile probe;
      if (probe.Open(path, false))
        sync = probe.GetFrameSize().cx == m_working.GetFrameSize().cx &&
               probe.GetFrameSize().cy == m_working.GetFrameSize().cy &&
               probe.HasCaptionBand() == m_working.HasCaptionBand() &&
               probe.GetBitsPerPixel() == m_working.GetBitsPerPixel();
    }
    // Must run before new names are made: MakeWorkingName overwrites m_workingPath and
    // m_sourceCopyPath, and the old files could then no longer be found for deletion.
    if (!sync) Unload(redraw);
    if (m_started && !path.empty()) {
      bool ok = true;
      if (sync) {
        // The source store may still be open on m_sourceCopyPath, which is about to be overwritten
        // by a fresh copy.
        m_source.Close(false);
      } else {
        ok = MakeWorkingName(&m_workingPath) && (!keepSourceCopy || MakeWorkingName(&m_sourceCopyPath));
      }
      if (ok && !sync && ExtensionLower(path) == ".mov") {
        // With a source copy the import leaves it open as the source store
        // and fills the working store beside it; without one the working
        // store is the only target, and it is opened again below.
        ok = m_source.ImportQuickTime(path, keepSourceCopy ? m_sourceCopyPath : std::string(), m_workingPath,
                                      keepSourceCopy, m_firstFrameOnly ? 1 : 0, progress);
        if (!keepSourceCopy) m_source.Close(false);
      } else if (ok) {
        bool sourceOpen = false;
        if (keepSourceCopy) {
          std::error_code ec;
          std::filesystem::copy_file(path, m_sourceCopyPath, std::filesystem::copy_options::overwrite_existing, ec);
          sourceOpen = !ec && m_source.Open(m_sourceCopyPath, true);
        } else {
          sourceOpen = m_source.Open(path, false);
        }
        ok = sourceOpen;
        if (ok && sync) {
          ok = SyncWorkingStore(progress);
        } else if (ok) {
          const int limit = m_firstFrameOnly && !keepSourceCopy ? 1 : 0;
          ok = m_source.CopyTo(m_workingPath, false, limit, progress);
        }
        // Without a source copy m_source is open on the caller's own file, so it is let go as soon
        // as the frames are taken, whether or not that worked.
        if (!keepSourceCopy) m_source.Close(false);
      }
      if (ok) ok = m_working.Open(m_workingPath, true);
      if (ok && !sync) {
        const SIZE s = m_working.GetFrameSize();
        ok = m_frame.Create(s.cx, s.cy, m_working.HasCaptionBand(), m_working.GetBitsPerPixel(), 0);
        m_frameRect = m_frame.GetRect();
        // 640 x 480 gives about 1.333. A height of zero gives 1.0, which avoids the division.
        m_aspect = s.cy > 0 ? double(s.cx) / s.cy : 1.0;
        m_firstIndex = 0;
        m_lastIndex = m_working.GetFrameCount() - 1;
        m_keptSourceCopy = keepSourceCopy;
      }
      // Set after the other steps have succeeded, since the sync test above trusts this path to
      // describe the working store.
      if (ok) m_loadedPath = path;
      loaded = ok && m_working.IsOpen();
    }
  }
  // Reached for an empty path, a control that is not started and any failed step. Unload also
  // deletes files that were left half written, so a failed sync loses the earlier animation as
  // well.
  if (!loaded) {
    Unload(redraw);
    return false;
  }
  // After a sync the layout and the frame in m_frame are left as they were. After a full load,
  // Layout does not redraw because GoToFrame does so when asked.
  if (!sync) {
    Layout(m_frame.GetSize().cx, m_frame.GetSize().cy, 0, true, false);
    GoToFrame(0, false, redraw);
  }
  return true;
}

// Makes the working store match the source by frame guid. With A B C in the working store and B C
// D in the source, the first loop removes A, then B and C match at 0 and 1, and D is written at 2.
// On false the stores may be half updated, and LoadAnimation unloads them.
bool CAnimationControl::SyncWorkingStore(PLIProgressNotification* progress) {
  bool ok = true;
  // Runs from the end so that removing a frame does not shift the indexes still to be visited.
  for (int i = m_working.GetFrameCount() - 1; i >= 0; --i) {
    CAnimationData e;
    if (!m_working.GetEntry(i, &e)) return false;
    if (!m_source.HasFrameWithGuid(&e.guid) && !m_working.RemoveFrame(i)) return false;
  }
  const int n = m_source.GetFrameCount();
  const SIZE s = m_working.GetFrameSize();
  CAnimationFrame frame;
  if (!frame.Create(s.cx, s.cy, m_working.HasCaptionBand(), m_working.GetBitsPerPixel(), 0)) return false;
  for (int i = 0; i < n; ++i) {
    CAnimationData src, work;
    const bool same = m_source.GetEntry(i, &src) && m_working.GetEntry(i, &work) && src.guid == work.guid;
    if (!same) {
      // Each frame counts as two half steps: with n = 4 and i = 1 this reports 3/8 before the
      // copy, and the call below reports 4/8 after it. With no frames the loop is not entered, so
      // n is never a zero divisor.
      if (progress) progress->OnProgress(double(2 * i + 1) / (2.0 * n));
      if (!m_source.ReadFrame(i, &frame)) {
        // An unreadable source frame becomes a blank one carrying the source's guid, so later
        // frames keep their positions and the rest of the sync goes on.
        frame.Fill(0);
        frame.SetGuid(&src.guid);
      }
      // A failed write does not end the loop, but it prevents the flush and makes the result
      // false.
      if (!m_working.WriteFrame(&frame, i, false)) ok = false;
    }
    if (progress) progress->OnProgress(double(2 * i + 2) / (2.0 * n));
  }
  if (ok) {
    ok = m_working.Flush();
    if (ok && progress) progress->OnProgress(1.0);
  }
  return ok;
}

bool CAnimationControl::GoToFrame(int index, bool onlyIfChanged, bool redraw) {
  bool read = false;
  {
    CTimedLockGuard lock(m_lock, kLockMs);
    if (!lock || !m_started || !m_working.IsOpen()) return false;
    // With 10 frames, 12 becomes 9 and -1 becomes 0. The inner max keeps the upper bound at 0 for
    // an empty store, as clamp needs its bounds in order.
    index = std::clamp(index, 0, std::max(0, m_working.GetFrameCount() - 1));
    if (index == m_current && onlyIfChanged) return true;
    m_current = index;
    read = m_working.ReadFrame(index, &m_frame);
  }
  // repaint() runs paintEvent at once, and that takes m_lock itself, so the lock is released
  // first. The repaint happens even if the read failed; the return value tells the caller.
  if (redraw) repaint();
  return read;
}

RECT CAnimationControl::GetFrameRect() {
  CTimedLockGuard lock(m_lock, kLockMs);
  // The empty rectangle returned here is also what makes Layout do nothing while no animation is
  // open.
  if (!lock || !m_started || !m_working.IsOpen()) return RECT{};
  return m_frameRect;
}

// A null rect means the current frame rectangle. A height of zero gives 0.0 instead of a division
// by zero.
double CAnimationControl::GetAspect(const RECT* rect) {
  const RECT r = rect ? *rect : m_frameRect;
  const int h = r.bottom - r.top;
  return h != 0 ? double(r.right - r.left) / h : 0.0;
}

void CAnimationControl::Layout(int width, int height, int aspectMode, bool relayout, bool redraw) {
  CTimedLockGuard lock(m_lock, kLockMs);
  if (!lock || IsEmpty(GetFrameRect())) return;
  RECT r{0, 0, width >= 0 ? width : m_frameRect.right - m_frameRect.left,
         height >= 0 ? height : m_frameRect.bottom - m_frameRect.top};
  // Fits a box to m_aspect: mode 1 derives the height from the width, mode 0 picks whichever side
  // keeps the result inside the box, and mode 3 leaves it alone. At an aspect of 1.6, a 400 x 300
  // box becomes 400 x 250 in mode 0, while 400 x 200 becomes 320 x 200.
  auto shrink = [&](RECT& rect, int mode) {
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (m_aspect <= 0 || mode == 3) return;
    const int fromWidth = int(std::lround(w / m_aspect));
    const int fromHeight = int(std::lround(h * m_aspect));
    if (mode == 1 || (mode == 0 && fromWidth <= h))
      rect.bottom = rect.top + fromWidth;
    else
      rect.right = rect.left + fromHeight;
  };
  shrink(r, aspectMode);
  // Without relayout the rectangle stays at the origin and the fit mode is not applied.
  if (!relayout) {
    m_frameRect = r;
    if (redraw) update();
    return;
  }
  const QRect client = contentsRect();
  switch (m_fitMode) {
    case sizeToFrame: {
      m_frameRect = r;
      const QMargins m = contentsMargins();
      // The margins are added so that the contents area, not the outer widget, matches the frame:
      // 320 x 240 with margins of 1 gives 322 x 242.
      resize(r.right - r.left + m.left() + m.right(), r.bottom - r.top + m.top() + m.bottom());
      break;
    }
    case fitToControl: {
      // The requested size is dropped here. The frame fills as much of the contents area as its
      // aspect allows, starting at the top left.
      RECT fit{0, 0, client.width(), client.height()};
      shrink(fit, 0);
      m_frameRect = fit;
      break;
    }
    default: {
      const int w = r.right - r.left, h = r.bottom - r.top;
      // A frame larger than the control gets negative offsets and is cropped on both sides: 400
      // wide in 300 gives x = -50.
      const int x = (client.width() - w) / 2, y = (client.height() - h) / 2;
      m_frameRect = RECT{x, y, x + w, y + h};
      break;
    }
  }
  if (redraw) update();
}

void CAnimationControl::resizeEvent(QResizeEvent* e) {
  CCustomControl::resizeEvent(e);
  // In sizeToFrame mode Layout itself calls resize(), which would lead back here. No redraw is
  // asked for, as Qt paints after a resize.
  if (m_fitMode != sizeToFrame) Layout(-1, -1, 0, true, false);
}

std::string CAnimationControl::GetCaptionText() const {
  // A frame time below 86400 counts as no time and gives no caption.
  if (!m_showCaption || !m_working.IsOpen() || m_frame.GetTime().GetTime() < 86400) return {};
  const std::int64_t offset = m_frame.GetDisplayOffset();
  // The offset is added before formatting as UTC, which yields the local clock reading: 12:00 UTC
  // with an offset of two hours prints 14:00.
  return CUtcTime(m_frame.GetTime().GetTime() + offset).FormatUtc(kCaptionFormat) +
         FormatTimeZoneOffset(offset, kOffsetFormat);
}

int CAnimationControl::Draw(int) {
  if (!m_backBufferPresent || !m_memDC) return 0;
  const RECT client{0, 0, m_clientRect.width(), m_clientRect.height()};
  const RECT& f = m_frameRect;
  if (f.left != client.left || f.top != client.top || f.right != client.right || f.bottom != client.bottom) {
    HBRUSH brush = CreateSolidBrush(m_background);
    // Bands above, below, left and right of the frame. For a 400 x 300 client and a frame from
    // (40, 20) to (360, 280) they are 400 x 20 twice and 40 x 260 twice. Leaving out the frame's
    // own area avoids painting it twice.
    const RECT bands[4] = {{0, 0, client.right, std::max<LONG>(0, f.top)},
                           {0, f.bottom, client.right, client.bottom},
                           {0, f.top, std::max<LONG>(0, f.left), f.bottom},
                           {f.right, f.top, client.right, f.bottom}};
    for (const RECT& band : bands)
      if (!IsEmpty(band)) FillRect(m_memDC, &band, brush);
    if (IsEmpty(f)) FillRect(m_memDC, &client, brush);
    DeleteObject(brush);
  }
  if (m_working.IsOpen()) m_frame.Draw(m_memDC, f.left, f.top, f.right, f.bottom);
  const std::string caption = GetCaptionText();
  if (!caption.empty()) {
    ClearUsedMarks();
    HFONT font = GetFont("", 0, false, false, false, m_memDC);
    HGDIOBJ old = font ? SelectObject(m_memDC, font) : nullptr;
    SIZE size;
    GetTextExtentPoint32(m_memDC, caption.c_str(), int(caption.size()), &size);
    // The text ends 8 pixels above the bottom of the frame: with a bottom of 300 and a text height
    // of 16 it starts at 276.
    DrawOutlinedText(m_memDC, 10, f.bottom - 8 - size.cy, m_captionColour, caption, 0);
    // The old font goes back before the sweep, because a GDI object should not be deleted while it
    // is selected into a device context.
    if (old) SelectObject(m_memDC, old);
    SweepUnusedGdiObjects();
  }
  return 1;
}

void CAnimationControl::paintEvent(QPaintEvent* e) {
  CTimedLockGuard lock(m_lock, kLockMs);
  if (!lock || !m_started) return;
  // The back buffer is made at the first paint and again whenever the contents area has changed,
  // so Draw works on a buffer of the current size.
  if (!m_backBufferPresent || m_clientRect != contentsRect()) CreateBackBuffer(false, 0);
  Draw(0);
  CCustomControl::paintEvent(e);
}
