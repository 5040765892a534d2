#pragma once
// The base of the display controls that worker threads and timers draw
// into: a timed lock over the control's data, a back buffer, a font cache
// that lives from one paint to the next, and report windows that show one
// value of the control each.
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/OutlinedText.h"
#include "station/TimedLock.h"
#include "ui/ThemedControl.h"

struct CReportDetails {
  QPointer<QWidget> window;  // a QLineEdit, a QLabel, or any widget with a "text" property
  std::string format;
};

// Posted to the notification object in place of writing a report window;
// the receiver is expected to call UpdateReport(id, ...).
class CReportEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 600);
  CReportEvent(int id, QWidget* control) : QEvent(kType), m_id(id), m_control(control) {}
  int ReportId() const { return m_id; }
  QWidget* Control() const { return m_control; }

 private:
  int m_id;
  QWidget* m_control;
};

// Formats one value with a printf format holding one conversion; the value
// is converted to what the conversion expects (a double for %d is cut to an
// integer, an int for %f widened), %s takes its decimal text and a second
// conversion gets nothing.
using CReportValue = std::variant<int, double>;
std::string FormatReportValue(const std::string& format, CReportValue value);

// The text of a report window, and setting it; "" for a null window.
std::string GetReportWindowText(QWidget* window);
void SetReportWindowText(QWidget* window, const std::string& text);

class CCustomControl : public QWidget, public CThemedControl {
  Q_OBJECT
 public:
  explicit CCustomControl(QWidget* parent = nullptr);
  ~CCustomControl() override;

  virtual bool Initialise();
  virtual bool ReleaseResources();
  virtual bool Lock(unsigned timeoutMs);
  virtual void Unlock();
  virtual bool Refresh(int argument);
  virtual bool UpdateReport(int id, bool onlyIfChanged);
  virtual bool CreateBackBuffer(bool drawNow, int argument);
  virtual bool ReleaseBackBuffer();
  virtual int Draw(int argument);
  virtual bool FreeGdiCache();
  virtual bool PostReport(int id, bool onlyIfChanged);
  virtual std::string FormatReport(int id, const std::string& format);

  // A font the cache keeps; null when it cannot be created. Without a
  // device context the widget's own resolution sizes it.
  HFONT GetFont(const std::string& face, int pointSize, bool bold, bool italic, bool underline, HDC dc);
  void ClearUsedMarks();
  void SweepUnusedGdiObjects();
  int GetFontCacheSize() const { return int(m_fontCache.size()); }

  int AddReport(QWidget* window, int id, const std::string& format, bool updateNow);
  void SetNotificationWindow(QObject* receiver) { m_notify = receiver; }

  bool IsStarted() const { return m_started; }
  bool HasBackBuffer() const { return m_backBufferPresent; }
  HDC GetMemoryDC() const { return m_memDC; }
  QRect GetClientRect() const { return m_clientRect; }
  bool IsTracking() const { return m_tracking; }
  CTimedCriticalSection& GetLock() { return m_lock; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool OnUiThread() const;

  bool m_started = false;
  bool m_backBufferPresent = false;
  CTimedCriticalSection m_lock;
  HDC m_memDC = nullptr;
  QRect m_clientRect;
  HBITMAP m_backBitmap = nullptr;
  HGDIOBJ m_previousBitmap = nullptr;
  std::map<std::string, HFONT> m_fontCache;
  std::set<std::string> m_fontUsed;
  std::map<int, CReportDetails> m_reports;
  QPointer<QObject> m_notify;
  bool m_tracking = false;
};

