/*
 * Draws themed control parts through one shared table of functions, by default built over the
 * application's QStyle. The first helper object binds the table, later ones share it, and the last
 * one to go frees it; one lock guards the table, the count and the loader. Callers open a handle
 * for a class list, draw with it and close it again. A table that is not bound, or a negative
 * result code, reaches them as false or null.
 */
#include "ui/ThemeHelper.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>
#include <mutex>

// What a handle points to. OpenThemeData allocates it and CloseThemeData deletes it, so a handle
// must be closed once and not used afterwards.
struct ThemeData {
  QString themeClass;
  // Turns null when the widget is destroyed before the handle is closed; drawing then falls back
  // to the application's style and palette.
  QPointer<QWidget> window;
};

namespace {

// RECT's right and bottom lie just outside the area, so the differences are the size: {10, 5, 30,
// 25} becomes 20 by 20 at (10, 5).
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// The cast fails when there is no application object or when it is a QCoreApplication without
// widgets, and the style is then not asked for.
bool HaveStyledApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::style(); }

// The classes the style can draw.
QString KnownClass(const QString& name) {
  static const char* const known[] = {"Edit", "Button", "Scrollbar", "Tab", "Window", "Static", "ListView"};
  // Returns the table's spelling, not the caller's, because the drawing code compares class names
  // exactly: " edit" comes back as "Edit".
  for (const char* k : known)
    if (name.trimmed().compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return QLatin1String(k);
  return QString();
}

ThemeResult StyleDrawBackground(HTHEME theme, QPainter* p, int part, int state, const RECT* rect,
                                const RECT* clip) {
  if (!theme || !p || !rect || !HaveStyledApplication()) return -1;
  QStyle* style = theme->window ? theme->window->style() : QApplication::style();
  const QRect r = ToQRect(*rect);
  p->save();
  // Intersecting keeps a clip the caller has already set on the painter, such as the border region
  // of DrawThemedBorder.
  if (clip) p->setClipRect(ToQRect(*clip), Qt::IntersectClip);
  if (theme->themeClass == "Scrollbar") {
    // The size box between two scroll bars.
    const QPalette pal = theme->window ? theme->window->palette() : QApplication::palette();
    p->fillRect(r, pal.window());
  } else {
    QStyleOptionFrame opt;
    // initFrom fills in the widget's own rectangle and state, so the requested rectangle and the
    // state changes must come after it.
    if (theme->window) opt.initFrom(theme->window);
    opt.rect = r;
    opt.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, theme->window);
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (state == 4) opt.state &= ~QStyle::State_Enabled;  // disabled
    style->drawPrimitive(theme->themeClass == "Edit" ? QStyle::PE_FrameLineEdit : QStyle::PE_Frame, &opt, p,
                         theme->window);
  }
  p->restore();
  return 0;
}

class StyleThemeLibrary : public CThemeLibrary {
 public:
  StyleThemeLibrary() {
    CloseThemeData = [](HTHEME theme) -> ThemeResult {
      if (!theme) return -1;
      delete theme;
      return 0;
    };
    // The same function serves DrawThemeEdge below, which adds the content rectangle.
    DrawThemeBackground = StyleDrawBackground;
    DrawThemeParentBackground = [](QWidget* window, QPainter* p, const RECT* rect) -> ThemeResult {
      if (!window || !p) return -1;
      // A top-level window has no parent and is filled with its own background colour. Without a
      // rectangle the whole window is filled.
      QWidget* parent = window->parentWidget() ? window->parentWidget() : window;
      p->fillRect(rect ? ToQRect(*rect) : window->rect(), parent->palette().window());
      return 0;
    };
    DrawThemeText = [](HTHEME theme, QPainter* p, int, int, const std::u16string& text, DWORD,
                       const RECT* rect) -> ThemeResult {
      if (!theme || !p || !rect) return -1;
      // Part, state and flags have no effect here; font and colour are those already set on the
      // painter.
      p->drawText(ToQRect(*rect), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdU16String(text));
      return 0;
    };
    DrawThemeEdge = [](HTHEME theme, QPainter* p, int part, int state, const RECT* rect, UINT, UINT,
                       RECT* content) -> ThemeResult {
      if (StyleDrawBackground(theme, p, part, state, rect, nullptr) < 0) return -1;
      // A null rect has already failed in StyleDrawBackground, so it can be read here. The content
      // lies 2 pixels inside: {0, 0, 100, 20} gives {2, 2, 98, 18}.
      if (content) *content = RECT{rect->left + 2, rect->top + 2, rect->right - 2, rect->bottom - 2};
      return 0;
    };
    GetThemeBackgroundContentRect = [](HTHEME theme, QPainter*, int, int, const RECT* bounds,
                                       RECT* content) -> ThemeResult {
      if (!theme || !bounds || !content) return -1;
      *content = RECT{bounds->left + 2, bounds->top + 2, bounds->right - 2, bounds->bottom - 2};
      return 0;
    };
    IsAppThemed = [] { return HaveStyledApplication(); };
    IsThemeActive = [] { return HaveStyledApplication(); };
    OpenThemeData = [](QWidget* window, const std::u16string& classList) -> HTHEME {
      if (!HaveStyledApplication()) return nullptr;
      // The first name in the list that the style can draw wins: "Foo;edit;Tab" opens "Edit". A
      // list with no known name gives null.
      for (const QString& name : QString::fromStdU16String(classList).split(';')) {
        const QString k = KnownClass(name);
        if (!k.isEmpty()) return new ThemeData{k, window};
      }
      return nullptr;
    };
    EnableThemeDialogTexture = [](QWidget* window, DWORD flags) -> ThemeResult {
      if (!window) return -1;
      // Tab pages take the tab body's background.
      if (flags & ETDT_ENABLETAB) window->setAutoFillBackground(true);
      return 0;
    };
  }
};

struct SharedState {
  // Recursive because the constructor holds it while LoadThemeLibrary locks it again on the same
  // thread.
  std::recursive_mutex mutex;
  int count = 0;
  std::unique_ptr<CThemeLibrary> library;
  bool available = false;
  CThemeLibraryLoader loader;
};

SharedState& Shared() {
  // Created at the first call, so a helper that is itself a static object in another source finds
  // it ready.
  static SharedState state;
  return state;
}

}  // namespace

std::unique_ptr<CThemeLibrary> LoadStyleThemeLibrary() { return std::make_unique<StyleThemeLibrary>(); }

CXThemeHelper::CXThemeHelper() {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  ++s.count;
  // A failed binding leaves available false, so the next helper to be constructed tries again.
  if (!s.available) LoadThemeLibrary();
}

CXThemeHelper::~CXThemeHelper() {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.count > 0) --s.count;
  // The table goes with the last helper, and handles can no longer be closed through it; an owner
  // must close its handles before its helper is destroyed. The loader stays for the next binding.
  if (s.count == 0) {
    s.library.reset();
    s.available = false;
  }
}

void CXThemeHelper::SetLibraryLoader(CThemeLibraryLoader loader) {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // A table already bound stays in use. With two helpers alive, the new loader is called once both
  // are gone and another is made, or when LoadThemeLibrary is called directly.
  s.loader = std::move(loader);
}

bool CXThemeHelper::IsAvailable() {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // Also false while no helper object exists, since the last destructor clears the flag.
  return s.available;
}

int CXThemeHelper::InstanceCount() {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.count;
}

void CXThemeHelper::LoadThemeLibrary() {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  std::unique_ptr<CThemeLibrary> library = s.loader ? s.loader() : LoadStyleThemeLibrary();
  // On this return and the one for an incomplete table, a library bound earlier stays in place.
  // The shared state changes only after all ten functions are found.
  if (!library) return;
  const CThemeLibrary& l = *library;
  const bool complete = l.CloseThemeData && l.DrawThemeBackground && l.DrawThemeParentBackground &&
                        l.DrawThemeText && l.DrawThemeEdge && l.GetThemeBackgroundContentRect && l.IsAppThemed &&
                        l.IsThemeActive && l.OpenThemeData && l.EnableThemeDialogTexture;
  if (!complete) return;  // the incomplete library is freed here
  s.library = std::move(library);
  s.available = true;
}

bool CXThemeHelper::CloseThemeData(HTHEME theme) {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.available && theme && s.library->CloseThemeData(theme) >= 0;
}

bool CXThemeHelper::DrawThemeBackground(HTHEME theme, QPainter* dc, int part, int state, const RECT* rect,
                                        const RECT* clip) {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // A result of 0 or more counts as success. The availability test comes first because library is
  // null until a binding succeeds.
  return s.available && theme && s.library->DrawThemeBackground(theme, dc, part, state, rect, clip) >= 0;
}

bool CXThemeHelper::DrawThemeParentBackground(QWidget* window, QPainter* dc, const RECT* rect) {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.available && window && s.library->DrawThemeParentBackground(window, dc, rect) >= 0;
}

bool CXThemeHelper::EnableThemeDialogTexture(QWidget* window, DWORD flags) {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.available) s.library->EnableThemeDialogTexture(window, flags);
  return false;
}

bool CXThemeHelper::IsAppThemed() {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.available && s.library->IsAppThemed();
}

bool CXThemeHelper::IsThemeActive() {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.available && s.library->IsThemeActive();
}

HTHEME CXThemeHelper::OpenThemeData(QWidget* window, const char* classList) {
  SharedState& s = Shared();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (!s.available || !classList) return nullptr;
  // The class list is 8-bit text in the Windows-1252 sense; the names are ASCII.
  return s.library->OpenThemeData(window, QString::fromLatin1(classList).toStdU16String());
}
