/*
 * Gives derived controls an off-screen bitmap to draw in, a cache of fonts, and short texts shown
 * in other widgets. Initialise drops any back buffer, so CreateBackBuffer has to follow it;
 * paintEvent copies the bitmap to the screen once both have run. Fonts from GetFont stay cached
 * until a sweep or a full release. A report is registered by AddReport, worded by an overridden
 * FormatReport and written by UpdateReport, with PostReport choosing the route. The lock is for
 * callers: the other methods here do not take it.
 */
#include "ui/CustomControl.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale.h>
#include <vector>

#include "platform/gdi/GdiQt.h"

namespace {

// Reports read the same whatever the user's locale: printf runs in "C".
class CNumericLocale {
 public:
  // uselocale affects the calling thread alone, so other threads keep their locale. The "C" locale
  // is created once and shared; if that fails, the destructor has nothing to restore.
  CNumericLocale() {
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    if (c) m_previous = uselocale(c);
  }
  ~CNumericLocale() {
    if (m_previous) uselocale(m_previous);
  }

 private:
  locale_t m_previous = static_cast<locale_t>(0);
};

// The first snprintf only measures, the second writes with room for the terminator. The conversion
// in spec must fit the type of value, which the callers ensure by building both together.
std::string Printf(const std::string& spec, auto value) {
  CNumericLocale numeric;
  const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (n <= 0) return std::string();
  std::vector<char> buffer(std::size_t(n) + 1);
  std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
  return std::string(buffer.data(), std::size_t(n));
}

long long AsInteger(CReportValue v) {
  if (const int* i = std::get_if<int>(&v)) return *i;
  const double d = std::get<double>(v);
  // Casting a double outside the range of long long is undefined, so huge values are clamped and
  // NaN or infinity gives 0. Otherwise the fraction is cut: -3.7 becomes -3.
  if (!std::isfinite(d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<long long>::max();
  if (d <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(std::trunc(d));
}

double AsDouble(CReportValue v) {
  if (const int* i = std::get_if<int>(&v)) return *i;
  return std::get<double>(v);
}

// Rounds a × b ÷ c to the nearest integer, halves away from zero.
LONG MulDivRound(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  // Adding half the divisor to the magnitude turns the truncating division into rounding: 11 × 96
  // ÷ 72 is (1056 + 36) / 72 = 15. The sign is put back afterwards.
  const long long half = std::llabs(c) / 2;
  const long long q = ((p < 0) != (c < 0)) ? -((std::llabs(p) + half) / std::llabs(c))
                                           : (std::llabs(p) + half) / std::llabs(c);
  return static_cast<LONG>(q);
}

}  // namespace

std::string FormatReportValue(const std::string& format, CReportValue value) {
  std::string out;
  bool used = false;
  const std::size_t n = format.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < n && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    std::string spec = "%";
    while (j < n && std::strchr("-+ #0", format[j]) && format[j] != '\0') spec += format[j++];
    // Widths and precisions are kept small: a report is one short line.
    auto number = [&] {
      // The cap also keeps v from overflowing, while the remaining digits are still consumed:
      // "%250d" is treated as "%99d".
      int v = 0;
      while (j < n && std::isdigit(static_cast<unsigned char>(format[j]))) v = std::min(v * 10 + (format[j++] - '0'), 99);
      return v;
    };
    // A missing width must add nothing, since number() would return 0 and printf would read that
    // "0" as a flag.
    const bool hasWidth = j < n && std::isdigit(static_cast<unsigned char>(format[j]));
    const int width = number();
    if (hasWidth) spec += std::to_string(width);
    if (j < n && format[j] == '.') {
      ++j;
      // A bare point becomes ".0", which means the same to printf.
      spec += '.' + std::to_string(number());
    }
    while (j < n && std::strchr("hlLqjzt", format[j])) ++j;
    if (j >= n) break;  // an unfinished conversion prints nothing
    const char conversion = format[j++];
    // Moves past the conversion before it can be skipped, so the text after it is still copied:
    // "%d of %d" with 3 gives "3 of ".
    i = j;
    if (used) continue;
    // Set before the switch, so an unsupported conversion uses up the value as well.
    used = true;
    switch (conversion) {
      case 'd':
      // The caller's length modifiers were dropped above; "ll" matches the long long passed here.
      case 'i': out += Printf(spec + "lld", AsInteger(value)); break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        // A negative value wraps to 64 bits, so -1 with %x prints sixteen f digits.
        out += Printf(spec + "ll" + conversion, static_cast<unsigned long long>(AsInteger(value)));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': out += Printf(spec + conversion, AsDouble(value)); break;
      case 's': {
        // A double goes through %g and keeps six significant digits: 1234567.0 reads
        // "1.23457e+06".
        const std::string text = std::holds_alternative<int>(value) ? std::to_string(std::get<int>(value))
                                                                    : Printf("%g", std::get<double>(value));
        out += Printf(spec + "s", text.c_str());
        break;
      }
      default: break;  // %c, %p, %n and the like print nothing
    }
  }
  return out;
}

std::string GetReportWindowText(QWidget* window) {
  if (!window) return std::string();
  QString text;
  if (auto* edit = qobject_cast<QLineEdit*>(window))
    text = edit->text();
  else if (auto* label = qobject_cast<QLabel*>(window))
    text = label->text();
  else if (auto* button = qobject_cast<QAbstractButton*>(window))
    text = button->text();
  else
    text = window->property("text").toString();
  return text.toStdString();
}

void SetReportWindowText(QWidget* window, const std::string& text) {
  if (!window) return;
  // On a widget of another kind, setProperty creates "text" if the class does not declare it, and
  // GetReportWindowText can read it back.
  const QString t = QString::fromStdString(text);
  if (auto* edit = qobject_cast<QLineEdit*>(window))
    edit->setText(t);
  else if (auto* label = qobject_cast<QLabel*>(window))
    label->setText(t);
  else if (auto* button = qobject_cast<QAbstractButton*>(window))
    button->setText(t);
  else
    window->setProperty("text", t);
}

CCustomControl::CCustomControl(QWidget* parent) : QWidget(parent) {}

// Virtual calls in a destructor reach this class's versions, so a derived class must free its own
// resources in its own destructor.
CCustomControl::~CCustomControl() {
  ReleaseBackBuffer();
  FreeGdiCache();
  m_started = false;
}

bool CCustomControl::OnUiThread() const { return QThread::currentThread() == thread(); }

bool CCustomControl::Initialise() {
  // Must come before m_started is set, because ReleaseResources clears that flag.
  ReleaseResources();
  m_tracking = false;
  m_started = true;
  if (OnUiThread() && QWidget::mouseGrabber() == this) releaseMouse();
  return true;
}

bool CCustomControl::ReleaseResources() {
  ReleaseBackBuffer();
  FreeGdiCache();
  m_started = false;
  return true;
}

bool CCustomControl::Lock(unsigned timeoutMs) { return m_lock.Lock(timeoutMs); }
void CCustomControl::Unlock() { m_lock.Unlock(); }

bool CCustomControl::Refresh(int argument) { return Draw(argument) != 0; }

// The base draws nothing and just tells whether a back buffer exists; Refresh turns a nonzero
// result into true.
int CCustomControl::Draw(int) { return m_backBufferPresent ? 1 : 0; }

bool CCustomControl::CreateBackBuffer(bool drawNow, int argument) {
  ReleaseBackBuffer();
  // The size is fixed here and paintEvent reuses it, so a resized control needs a new back buffer.
  m_clientRect = contentsRect();
  m_memDC = CreateCompatibleDC(nullptr);
  if (!m_memDC) return false;
  // An empty control still gets a bitmap of at least 1 by 1.
  m_backBitmap = CreateCompatibleBitmap(m_memDC, std::max(1, m_clientRect.width()), std::max(1, m_clientRect.height()));
  if (m_backBitmap) m_previousBitmap = SelectObject(m_memDC, m_backBitmap);
  m_backBufferPresent = true;
  if (drawNow) Draw(argument);
  return true;
}

bool CCustomControl::ReleaseBackBuffer() {
  if (m_memDC) {
    // GDI does not delete a bitmap that is selected into a device context, so the earlier one goes
    // back first, then the context and the bitmap are deleted.
    if (m_previousBitmap) SelectObject(m_memDC, m_previousBitmap);
    DeleteDC(m_memDC);
  }
  if (m_backBitmap) DeleteObject(m_backBitmap);
  m_memDC = nullptr;
  m_backBitmap = nullptr;
  m_previousBitmap = nullptr;
  m_backBufferPresent = false;
  return true;
}

void CCustomControl::paintEvent(QPaintEvent* e) {
  if (m_started && m_backBufferPresent && m_memDC && !e->region().isEmpty()) {
    QPainter painter(this);
    if (HDC dc = GdiCreateDCForPainter(&painter)) {
      BitBlt(dc, m_clientRect.left(), m_clientRect.top(), m_clientRect.width(), m_clientRect.height(), m_memDC, 0,
             0, SRCCOPY);
      // The context draws through the painter, so it is closed before the painter is used for the
      // frame.
      DeleteDC(dc);
    }
    PaintControlFrame(this, this, &painter);
  }
}

void CCustomControl::changeEvent(QEvent* e) {
  if (e->type() == QEvent::StyleChange) {
    // The theme belongs to the old style. Draw(0) then lets a derived control render again in the
    // new one.
    CloseTheme();
    Draw(0);
  }
  QWidget::changeEvent(e);
}

HFONT CCustomControl::GetFont(const std::string& face, int pointSize, bool bold, bool italic, bool underline,
                              HDC dc) {
  LONG height = 0;
  if (pointSize >= 1) {
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : logicalDpiY();
    // A negative height asks GDI for the character height without internal leading: 12 points at
    // 96 dpi gives -16.
    height = -MulDivRound(pointSize, dpi > 0 ? dpi : 96, 72);
  }
  std::string name = face;
  // An empty face or a zero size is taken from the widget's own font. A negative size leaves
  // height 0, for which GDI picks a default.
  if (face.empty() || pointSize == 0) {
    const QFont own = font();
    if (face.empty()) name = own.family().toStdString();
    if (pointSize == 0) {
      const int pixels = own.pixelSize() > 0 ? own.pixelSize()
                                             : int(std::lround(own.pointSizeF() * logicalDpiY() / 72.0));
      height = -pixels;
    }
  }
  // Face names hold at most 31 characters.
  name = QString::fromStdString(name).left(31).toStdString();
  // The context is part of the key, so one font used with two contexts is cached twice. Bold Arial
  // at -16 without a context has the key "Arial,-16,1,0,0,0".
  char key[512];
  std::snprintf(key, sizeof key, "%s,%ld,%d,%d,%d,%zu", name.c_str(), static_cast<long>(height), bold ? 1 : 0,
                italic ? 1 : 0, underline ? 1 : 0, reinterpret_cast<std::size_t>(dc));
  auto it = m_fontCache.find(key);
  HFONT result = nullptr;
  if (it != m_fontCache.end()) {
    result = it->second;
  } else {
    LOGFONT lf;
    lf.lfHeight = height;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = italic ? 1 : 0;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfCharSet = 0;
    lf.lfFaceName = name;
    result = CreateFontIndirect(&lf);
    // A failure is not cached, so the next call tries again.
    if (!result) return nullptr;
    m_fontCache.emplace(key, result);
  }
  // Marks cached and new fonts alike, so both survive the next sweep.
  m_fontUsed.insert(key);
  return result;
}

void CCustomControl::ClearUsedMarks() { m_fontUsed.clear(); }

// Meant to follow a paint that began with ClearUsedMarks: fonts not requested since then are
// deleted, so a handle must not be kept past the sweep without asking GetFont again. Sweeping
// straight after clearing the marks empties the cache.
void CCustomControl::SweepUnusedGdiObjects() {
  for (auto it = m_fontCache.begin(); it != m_fontCache.end();) {
    if (m_fontUsed.count(it->first)) {
      ++it;
    } else {
      DeleteObject(it->second);
      it = m_fontCache.erase(it);
    }
  }
}

// Handles given out by GetFont are invalid after this.
bool CCustomControl::FreeGdiCache() {
  for (auto& [key, font] : m_fontCache) DeleteObject(font);
  m_fontCache.clear();
  return true;
}

int CCustomControl::AddReport(QWidget* window, int id, const std::string& format, bool updateNow) {
  if (!window) return 0;
  // An id already in use has its window and format replaced.
  m_reports[id] = CReportDetails{window, format};
  // 1 means the text was written. Without updateNow the result is 0 although the report is
  // registered.
  return updateNow ? (UpdateReport(id, false) ? 1 : 0) : 0;
}

std::string CCustomControl::FormatReport(int, const std::string&) { return std::string(); }

bool CCustomControl::UpdateReport(int id, bool onlyIfChanged) {
  auto it = m_reports.find(id);
  // The QPointer turns null when the report window is destroyed, so such a report fails here
  // instead of reaching a dead widget.
  if (it == m_reports.end() || !it->second.window) return false;
  const std::string text = it->second.format.empty() ? std::string() : FormatReport(id, it->second.format);
  QWidget* window = it->second.window;
  // An unchanged text counts as success. Only the window's text is cut to 255 bytes, so a longer
  // report is written each time.
  if (onlyIfChanged && GetReportWindowText(window).substr(0, 255) == text) return true;
  SetReportWindowText(window, text);
  return true;
}

// With a notification object, true means that an event was queued and not that the text was
// written. Otherwise the text is written at once on the UI thread, or by a queued call from
// another thread.
bool CCustomControl::PostReport(int id, bool onlyIfChanged) {
  if (!m_started) return false;
  if (m_notify) {
    auto it = m_reports.find(id);
    if (it == m_reports.end() || !it->second.window) return false;
    // The event queue owns and deletes the event. It carries the id but not onlyIfChanged, so the
    // receiver chooses that when it calls UpdateReport.
    QCoreApplication::postEvent(m_notify, new CReportEvent(id, this));
    return true;
  }
  // The queued call enters PostReport again on the UI thread and tests m_started afresh, so a
  // control released in the meantime writes nothing.
  if (!OnUiThread()) {
    // Report windows belong to the UI thread.
    QMetaObject::invokeMethod(this, [this, id, onlyIfChanged] { PostReport(id, onlyIfChanged); },
                              Qt::QueuedConnection);
    return true;
  }
  return UpdateReport(id, onlyIfChanged);
}
