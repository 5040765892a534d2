/*
 * Checks how a report value becomes text, how a control hands reports to a registered window or a
 * notification object, how it caches fonts, and how its drawing reaches the screen. The control
 * tests use the control directly or through a small subclass whose report is one settable number
 * or whose Draw fills the memory context. Initialise has to come first: before it a post fails,
 * after it the kept registrations are written. The last test draws outlined text into a bitmap and
 * counts its pixels.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <clocale>

#include "imaging/PLDIBSection.h"
#include "tests/devices/ReceiverCommaLocale.h"
#include "platform/gdi/Gdi.h"
#include "ui/CustomControl.h"

namespace {

// A control that reports one settable value.
class ValueControl : public CCustomControl {
 public:
  CReportValue value = 0;
  // Id 1 is the one report with content. The value is read when the report is formatted, so a test
  // sets it first and posts afterwards.
  std::string FormatReport(int id, const std::string& format) override {
    return id == 1 ? FormatReportValue(format, value) : std::string();
  }
};

}  // namespace

TEST(ReportFormat, ValuesAreConvertedToWhatTheFormatAsksFor) {
  struct Case {
    const char* format;
    CReportValue value;
    const char* text;
  };
  // Integer conversions cut toward zero (-2.75 gives -2) and stop at the largest signed 64-bit
  // number (1e300). There is one value per report, so a second conversion yields nothing: "x=%d
  // y=%d" with 3 gives "x=3 y=". Conversions such as %n and %c and a lone % also yield nothing,
  // and a huge width is cut to a short one.
  const Case cases[] = {
      {"%d", 2.75, "2"},           {"%d", -2.75, "-2"},        {"%.2f", 3, "3.00"},    {"%d", 42, "42"},
      {"%5d|", 7, "    7|"},       {"%-4d|", 7, "7   |"},     {"%05.1f", 2.25, "002.2"}, {"%s", 1.5, "1.5"},
      {"%s", 12, "12"},            {"%d%%", 50, "50%"},        {"x=%d y=%d", 3, "x=3 y="}, {"%ld", 9, "9"},
      {"%x", 255, "ff"},           {"%n", 5, ""},              {"%c", 65, ""},         {"%", 1, ""},
      {"zoom %g", 1.0 / 3, "zoom 0.333333"}, {"%d", 1e300, "9223372036854775807"}, {"", 4, ""},
      {"%999999999d", 1, "                                                                                                  1"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatReportValue(c.format, c.value), c.text) << c.format;
}

TEST(ReportFormat, NumbersUseTheDecimalPointWhateverTheLocale) {
  CommaLocale comma;
  // Skipped rather than passed: under a locale with a decimal point the checks below would succeed
  // without proving anything.
  if (!comma.ok()) GTEST_SKIP() << "localedef could not build a comma-decimal locale";
  EXPECT_EQ(FormatReportValue("%.1f", 2.5), "2.5");
  EXPECT_EQ(FormatReportValue("%s", 0.25), "0.25");
}

TEST(CustomControl, ReportsWriteTheirWindowsOnlyWhenAsked) {
  QWidget dialog;
  // Declared after dialog and so destroyed before it. The dialog owns edit and label, and the
  // control must not outlive the windows registered with it.
  ValueControl control;
  auto* edit = new QLineEdit(&dialog);
  auto* label = new QLabel(&dialog);
  // Not initialised: posting fails and writes nothing.
  EXPECT_EQ(control.AddReport(edit, 1, "%d", false), 0);
  control.value = 5;
  EXPECT_FALSE(control.PostReport(1, false));
  EXPECT_EQ(edit->text(), "");
  // A report without a window writes nothing, so the result is 0 even though an immediate write is
  // asked for.
  EXPECT_EQ(control.AddReport(nullptr, 2, "%d", true), 0);
  EXPECT_FALSE(control.UpdateReport(2, false));

  // The registration of edit made before this call still holds, although AddReport returned 0 for
  // it, and the next post writes the window.
  control.Initialise();
  EXPECT_TRUE(control.PostReport(1, false));
  EXPECT_EQ(edit->text(), "5");
  // Only if changed: an equal text is left alone (its cursor stays put).
  edit->setCursorPosition(0);
  EXPECT_TRUE(control.UpdateReport(1, true));
  // QLineEdit::setText moves the cursor to the end, so writing "5" a second time would leave it at
  // 1.
  EXPECT_EQ(edit->cursorPosition(), 0);
  control.value = 6.9;
  EXPECT_TRUE(control.UpdateReport(1, true));
  EXPECT_EQ(edit->text(), "6");
  // A later registration replaces the earlier one; an empty format empties the window.
  EXPECT_EQ(control.AddReport(label, 1, "%.1f", true), 1);
  // With true as the last argument AddReport writes the window itself; no post comes in between.
  EXPECT_EQ(label->text(), "6.9");
  label->setText("stale");
  control.AddReport(label, 1, "", true);
  EXPECT_EQ(label->text(), "");
  // Registrations outlive a reset.
  control.ReleaseResources();
  control.Initialise();
  control.value = 1;
  // Posting succeeds although the text is empty. What survived the reset is the label with its
  // empty format, so the value 1 does not appear.
  EXPECT_TRUE(control.PostReport(1, false));
  EXPECT_EQ(label->text(), "");
}

TEST(CustomControl, ANotificationObjectReceivesReportsInsteadOfTheWindow) {
  struct Receiver : QObject {
    std::vector<int> ids;
    bool event(QEvent* e) override {
      // Other events stay with QObject, and the cast below is valid only because the type was
      // checked here.
      if (e->type() != CReportEvent::kType) return QObject::event(e);
      ids.push_back(static_cast<CReportEvent*>(e)->ReportId());
      return true;
    }
  } receiver;
  ValueControl control;
  auto* edit = new QLineEdit(&control);
  control.AddReport(edit, 1, "%d", false);
  control.SetNotificationWindow(&receiver);
  control.Initialise();
  control.value = 3;
  EXPECT_TRUE(control.PostReport(1, false));
  // Id 7 was never registered, so posting it fails, and the list compared below must not contain
  // it.
  EXPECT_FALSE(control.PostReport(7, false));
  // Runs the event queue so that a report posted as an event has arrived before the ids are
  // compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(receiver.ids, std::vector<int>{1});
  EXPECT_EQ(edit->text(), "");
}

TEST(CustomControl, FontsAreCachedPerContextAndSweptWhenUnused) {
  ValueControl control;
  control.Initialise();
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  // Starts a paint cycle. Fonts asked for from here on count as used, and the next sweep spares
  // them.
  control.ClearUsedMarks();
  HFONT f1 = control.GetFont("DejaVu Sans", 10, false, false, false, a);
  ASSERT_NE(f1, nullptr);
  EXPECT_EQ(control.GetFont("DejaVu Sans", 10, false, false, false, a), f1);
  // The context is part of the cache key: the same face and size for b gives another handle than
  // for a.
  HFONT f2 = control.GetFont("DejaVu Sans", 10, false, false, false, b);
  EXPECT_NE(f2, f1);
  HFONT bold = control.GetFont("DejaVu Sans", 10, true, false, false, a);
  EXPECT_NE(bold, f1);
  // 10 points at 96 dots per inch, rounded: 13 pixels.
  EXPECT_EQ(bold->lf.lfWeight, FW_BOLD);
  // With the rounding the next test spells out, (10 * 96 + 36) / 72 is 996 / 72, cut to 13. In GDI
  // a negative height is the character height, a positive one the cell height.
  EXPECT_EQ(f1->lf.lfHeight, -13);
  control.SweepUnusedGdiObjects();
  // f1, f2 and bold remain; the repeated request for f1 added no entry.
  EXPECT_EQ(control.GetFontCacheSize(), 3);
  // Next paint cycle asks for one of them only.
  control.ClearUsedMarks();
  EXPECT_EQ(control.GetFont("DejaVu Sans", 10, false, false, false, b), f2);
  control.SweepUnusedGdiObjects();
  // f1 and bold were not asked for in this cycle and are gone, so their handles must not be used
  // from here on.
  EXPECT_EQ(control.GetFontCacheSize(), 1);
  DeleteDC(a);
  DeleteDC(b);
}

TEST(CustomControl, AFontWithoutAContextTakesTheWidgetsResolutionAndFont) {
  ValueControl control;
  control.Initialise();
  // The flags run bold, italic, underline. With no context to ask, the height follows the widget's
  // own resolution.
  HFONT f = control.GetFont("DejaVu Sans", 12, false, true, true, nullptr);
  ASSERT_NE(f, nullptr);
  const int dpi = control.logicalDpiY();
  // Adding 36, half of 72, rounds to the nearest pixel: at 96 dots per inch 1188 / 72 gives 16.
  EXPECT_EQ(f->lf.lfHeight, -((12 * dpi + 36) / 72));
  EXPECT_EQ(f->lf.lfItalic, 1);
  EXPECT_EQ(f->lf.lfUnderline, 1);
  // An empty face and size 0 take the widget's own font.
  QFont own("DejaVu Serif");
  // A size in pixels makes the expected height -17 at every screen resolution.
  own.setPixelSize(17);
  control.setFont(own);
  HFONT g = control.GetFont("", 0, false, false, false, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->lf.lfFaceName, "DejaVu Serif");
  EXPECT_EQ(g->lf.lfHeight, -17);
  // Face names are cut to 31 characters.
  HFONT h = control.GetFont(std::string(40, 'x'), 9, false, false, false, nullptr);
  // A Windows LOGFONT has room for 32 characters, the ending zero included.
  EXPECT_EQ(h->lf.lfFaceName.size(), 31u);
}

TEST(CustomControl, TheBackBufferIsCopiedToTheScreen) {
  struct Painted : CCustomControl {
    int Draw(int) override {
      // The rectangle covers the whole client area, so the pixel checked later does not depend on
      // where the paint starts.
      RECT r{0, 0, GetClientRect().width(), GetClientRect().height()};
      HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
      FillRect(GetMemoryDC(), &r, brush);
      DeleteObject(brush);
      return 1;
    }
  } control;
  control.resize(40, 30);
  control.Initialise();
  ASSERT_TRUE(control.CreateBackBuffer(true, 0));
  EXPECT_TRUE(control.HasBackBuffer());
  // grab() paints the widget into a pixmap. Draw touches only the memory context, so its colour
  // gets here only if painting copies the back buffer.
  const QImage shot = control.grab().toImage();
  EXPECT_EQ(shot.pixel(20, 15), qRgb(10, 200, 30));
  control.ReleaseResources();
  EXPECT_FALSE(control.HasBackBuffer());
  // A release also ends the started state; Initialise is needed before further use.
  EXPECT_FALSE(control.IsStarted());
}

TEST(DrawOutlinedText, DrawsAnOutlineAndLeavesTheContextAsItWas) {
  PLDIBSection bmp;
  bmp.Create(80, 30, bmp.PixelLayoutForBitCount(32));
  PLBYTE** lines = bmp.GetLineArray();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) {
      // Grey 128 differs from both the white text and the black outline, so the counts below can
      // tell the three apart.
      lines[y][4 * x] = lines[y][4 * x + 1] = lines[y][4 * x + 2] = 128;
      lines[y][4 * x + 3] = 255;
    }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp.GetHandle());
  LOGFONT lf;
  lf.lfHeight = -22;
  lf.lfQuality = 3;  // no antialiasing: every pixel is text, outline or background
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  // Opaque mode and this odd text colour differ from what the drawing needs, so a setting that is
  // not put back shows up below.
  SetBkMode(dc, OPAQUE);
  SetTextColor(dc, RGB(1, 2, 3));
  DrawOutlinedText(dc, 5, 2, RGB(255, 255, 255), "W", RGB(0, 0, 0));
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  // Bitmap and font leave the context before they go away; GDI objects must not be deleted while
  // selected.
  SelectObject(dc, old);
  SelectObject(dc, oldFont);
  DeleteObject(font);
  DeleteDC(dc);
  int white = 0, black = 0, grey = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) {
      // One byte per pixel is enough, since the text, outline and background colours have equal
      // red, green and blue.
      const int v = lines[y][4 * x];
      white += v == 255;
      black += v == 0;
      grey += v == 128;
    }
  EXPECT_GT(white, 5);
  EXPECT_GT(black, white);  // the outline surrounds every letter pixel
  // Of 80 * 30 = 2400 pixels, more than 1500 must still hold 128.
  EXPECT_GT(grey, 1500);    // and the background was not painted
  // A null context must be tolerated; the check is that the call returns.
  DrawOutlinedText(nullptr, 0, 0, 0, "x", 0);
}
