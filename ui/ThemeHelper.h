#pragma once
// The visual-styles library, bound at run time. Here it is a table of ten
// functions that a loader hands over (by default filled from the QStyle of
// the running application); a table that lacks any of them counts as no
// library at all, and every wrapper then reports failure so that callers
// fall back to classic drawing.
#include <QString>
#include <functional>
#include <memory>

#include "platform/gdi/Gdi.h"

class QPainter;
class QWidget;

// A library result code: negative for failure.
using ThemeResult = long;
struct ThemeData;
using HTHEME = ThemeData*;

struct CThemeLibrary {
  virtual ~CThemeLibrary() = default;
  // The entry points, looked up by LoadThemeLibrary in this order.
  std::function<ThemeResult(HTHEME)> CloseThemeData;
  std::function<ThemeResult(HTHEME, QPainter*, int part, int state, const RECT* rect, const RECT* clip)>
      DrawThemeBackground;
  std::function<ThemeResult(QWidget*, QPainter*, const RECT*)> DrawThemeParentBackground;
  std::function<ThemeResult(HTHEME, QPainter*, int part, int state, const std::u16string& text, DWORD flags,
                            const RECT* rect)>
      DrawThemeText;
  std::function<ThemeResult(HTHEME, QPainter*, int part, int state, const RECT* rect, UINT edge, UINT flags,
                            RECT* content)>
      DrawThemeEdge;
  std::function<ThemeResult(HTHEME, QPainter*, int part, int state, const RECT* bounds, RECT* content)>
      GetThemeBackgroundContentRect;
  std::function<bool()> IsAppThemed;
  std::function<bool()> IsThemeActive;
  std::function<HTHEME(QWidget*, const std::u16string& classList)> OpenThemeData;
  std::function<ThemeResult(QWidget*, DWORD flags)> EnableThemeDialogTexture;
};

// Makes the library, or null when it cannot be loaded.
using CThemeLibraryLoader = std::function<std::unique_ptr<CThemeLibrary>()>;

// The library drawn from the application's QStyle.
std::unique_ptr<CThemeLibrary> LoadStyleThemeLibrary();

constexpr DWORD ETDT_ENABLETAB = 6;

class CXThemeHelper {
 public:
  CXThemeHelper();
  virtual ~CXThemeHelper();
  CXThemeHelper(const CXThemeHelper&) : CXThemeHelper() {}
  CXThemeHelper& operator=(const CXThemeHelper&) { return *this; }

  // Replaces the loader (tests put in libraries of their own); a null
  // loader restores the QStyle one. Takes effect at the next binding.
  static void SetLibraryLoader(CThemeLibraryLoader loader);
  static bool IsAvailable();
  static int InstanceCount();

  void LoadThemeLibrary();

  bool CloseThemeData(HTHEME theme);
  bool DrawThemeBackground(HTHEME theme, QPainter* dc, int part, int state, const RECT* rect, const RECT* clip);
  bool DrawThemeParentBackground(QWidget* window, QPainter* dc, const RECT* rect);
  bool EnableThemeDialogTexture(QWidget* window, DWORD flags);
  bool IsAppThemed();
  bool IsThemeActive();
  HTHEME OpenThemeData(QWidget* window, const char* classList);
};
