/*
 * Checks the theme helper, the controls and buttons drawn through it, and the cutting of a bitmap
 * into an image list. The theme tests put a loader of their own behind CXThemeHelper; its library
 * counts openings and closings and notes each background instead of painting it, so the checks
 * read numbers rather than pixels. The library is shared by all helper instances, so the order of
 * objects matters: the record first, then the loader scope, then the helpers or controls. The
 * button tests send events straight to the widget and count its clicks.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "tests/platform/TempFolder.h"
#include "ui/ThemedControl.h"

namespace {

// A library that records what it is asked, with one entry point left out
// when `missing` names it.
struct Record {
  // "libraries" is the number alive now: the loader raises it and the library's destructor lowers
  // it. The other two only grow.
  int libraries = 0, opens = 0, closes = 0;
  std::vector<std::array<int, 6>> backgrounds;  // part, state, rect
};

// The loader and every library it makes keep the bare record pointer, so the record must outlive
// them all.
CThemeLibraryLoader RecordingLoader(Record* record, const std::string& missing = "") {
  return [record, missing]() -> std::unique_ptr<CThemeLibrary> {
    struct Library : CThemeLibrary {
      Record* record;
      ~Library() override { --record->libraries; }
    };
    auto l = std::make_unique<Library>();
    l->record = record;
    ++record->libraries;
    std::unique_ptr<CThemeLibrary> style = LoadStyleThemeLibrary();
    *static_cast<CThemeLibrary*>(l.get()) = *style;
    // The wrappers are set after the assignment above, which copies all the entry points of the
    // style library and would overwrite them. Each wrapper holds its own copy of the function it
    // passes on to, as "style" is gone once the loader returns.
    l->OpenThemeData = [record, open = style->OpenThemeData](QWidget* w, const std::u16string& c) {
      ++record->opens;
      return open(w, c);
    };
    l->CloseThemeData = [record, close = style->CloseThemeData](HTHEME t) {
      ++record->closes;
      return close(t);
    };
    // Nothing is painted. A null theme gives a negative result, which stands for failure as in an
    // HRESULT.
    l->DrawThemeBackground = [record](HTHEME t, QPainter*, int part, int state, const RECT* r, const RECT*) {
      record->backgrounds.push_back({part, state, int(r->left), int(r->top), int(r->right), int(r->bottom)});
      return t ? 0L : -1L;
    };
    if (missing == "DrawThemeEdge") l->DrawThemeEdge = nullptr;
    if (missing == "EnableThemeDialogTexture") l->EnableThemeDialogTexture = nullptr;
    return l;
  };
}

// Objects are destroyed in reverse order, so declaring this after the record and before the
// helpers lets the helpers release the library first, then resets the loader while the record
// still exists.
struct LoaderScope {
  explicit LoaderScope(CThemeLibraryLoader loader) { CXThemeHelper::SetLibraryLoader(std::move(loader)); }
  ~LoaderScope() { CXThemeHelper::SetLibraryLoader(nullptr); }
};

}  // namespace

TEST(ThemeHelper, ALibraryMissingOneFunctionIsUnavailableAndUnloaded) {
  // A helper left alive elsewhere would keep a library bound, and the loader set below would not
  // be asked.
  ASSERT_EQ(CXThemeHelper::InstanceCount(), 0);
  for (const char* missing : {"DrawThemeEdge", "EnableThemeDialogTexture"}) {
    Record record;
    LoaderScope scope(RecordingLoader(&record, missing));
    CXThemeHelper helper;
    EXPECT_FALSE(CXThemeHelper::IsAvailable()) << missing;
    // The loader raised the count to 1; 0 here means that the incomplete library was destroyed at
    // once, while the helper itself is still alive.
    EXPECT_EQ(record.libraries, 0) << missing;
    EXPECT_FALSE(helper.IsAppThemed());
    EXPECT_EQ(helper.OpenThemeData(nullptr, "Edit"), nullptr);
    // The handle is made up and must not be used: without a library the call just returns false.
    EXPECT_FALSE(helper.CloseThemeData(reinterpret_cast<HTHEME>(1)));
  }
}

TEST(ThemeHelper, TheLastHelperUnloadsTheLibraryAndANewOneBindsItAgain) {
  ASSERT_EQ(CXThemeHelper::InstanceCount(), 0);
  Record record;
  LoaderScope scope(RecordingLoader(&record));
  {
    CXThemeHelper first;
    EXPECT_TRUE(CXThemeHelper::IsAvailable());
    EXPECT_EQ(record.libraries, 1);
    {
      CXThemeHelper second;
      EXPECT_EQ(record.libraries, 1);  // bound once for all instances
      EXPECT_TRUE(second.IsAppThemed());
      EXPECT_TRUE(second.IsThemeActive());
      EXPECT_FALSE(second.EnableThemeDialogTexture(nullptr, ETDT_ENABLETAB));
    }
    // The second helper is gone, but the first still holds the library; only the end of the outer
    // block brings the count to zero.
    EXPECT_TRUE(CXThemeHelper::IsAvailable());
  }
  EXPECT_FALSE(CXThemeHelper::IsAvailable());
  EXPECT_EQ(record.libraries, 0);
  CXThemeHelper again;
  EXPECT_TRUE(CXThemeHelper::IsAvailable());
  EXPECT_EQ(record.libraries, 1);
}

TEST(ThemedControl, OpenThemeWithReuseKeepsTheOpenHandle) {
  Record record;
  LoaderScope scope(RecordingLoader(&record));
  QWidget window;
  {
    CThemedControl control;
    ASSERT_TRUE(control.OpenTheme(&window, "Edit", false));
    const HTHEME first = control.GetTheme();
    EXPECT_TRUE(control.OpenTheme(&window, "Edit", true));
    EXPECT_EQ(control.GetTheme(), first);
    EXPECT_EQ(record.opens, 1);
    EXPECT_EQ(record.closes, 0);
    EXPECT_TRUE(control.IsThemed());
    // Without reuse the handle is closed and opened again.
    EXPECT_TRUE(control.OpenTheme(&window, "Edit", false));
    EXPECT_EQ(record.opens, 2);
    EXPECT_EQ(record.closes, 1);
    // The class is unknown, so this opening fails. In total two openings succeeded and two
    // closings follow; the failed one adds none.
    EXPECT_FALSE(control.OpenScrollbarTheme(&window, "NoSuchClass", false));
  }
  EXPECT_EQ(record.closes, 2);  // the destructor closes what is open
}

TEST(ThemedControl, TheBorderIsTheFrameBandAndTheSizeBoxLiesBetweenTheBars) {
  Record record;
  LoaderScope scope(RecordingLoader(&record));
  QWidget window;
  window.resize(100, 80);
  // The contents margins serve as the frame band: 2 pixels on each side of the 100 x 80 window.
  window.setContentsMargins(2, 2, 2, 2);
  QImage canvas(100, 80, QImage::Format_RGB32);
  {
    // The block ends the painter before the next one starts on the same image, since Qt allows
    // only one active painter per paint device.
    CThemedControl control;
    QPainter p(&canvas);
    EXPECT_TRUE(control.DrawThemedBorder(&window, &p, "Edit", 1, 6, true));
    ASSERT_EQ(record.backgrounds.size(), 1u);  // no bars: no size box
    // The rectangle handed over is the whole window, not just the 2-pixel band.
    EXPECT_EQ(record.backgrounds[0], (std::array<int, 6>{1, 6, 0, 0, 100, 80}));
  }
  record.backgrounds.clear();
  auto* h = new QScrollBar(Qt::Horizontal, &window);
  auto* v = new QScrollBar(Qt::Vertical, &window);
  // The horizontal bar covers x 2 to 82 and y 62 to 78, the vertical one x 82 to 98 and y 2 to 62.
  // That leaves the corner from (82, 62) to (98, 78), the rectangle expected for the size box.
  h->setGeometry(2, 62, 80, 16);
  v->setGeometry(82, 2, 16, 60);
  h->show();
  v->show();
  {
    CThemedControl control;
    QPainter p(&canvas);
    EXPECT_TRUE(control.DrawThemedBorder(&window, &p, "Edit", 1, 6, true));
    ASSERT_EQ(record.backgrounds.size(), 2u);
    EXPECT_EQ(record.backgrounds[1], (std::array<int, 6>{10, 1, 82, 62, 98, 78}));
    record.backgrounds.clear();
    // With the last argument false the size box is left out although both bars are visible, so
    // only the frame is recorded.
    EXPECT_TRUE(control.DrawThemedBorder(&window, &p, "Edit", 1, 6, false));
    EXPECT_EQ(record.backgrounds.size(), 1u);
  }
  // A window without a frame band gets nothing drawn.
  window.setContentsMargins(0, 0, 0, 0);
  CThemedControl control;
  QPainter p(&canvas);
  EXPECT_FALSE(control.DrawThemedBorder(&window, &p, "Edit", 1, 6, false));
}

TEST(ThemedControl, WithoutALibraryEditsFallBackToAClassicFrame) {
  // A loader that returns null stands for a system without the theme library.
  LoaderScope scope([] { return std::unique_ptr<CThemeLibrary>(); });
  ASSERT_EQ(CXThemeHelper::InstanceCount(), 0);
  CThemedEdit edit;
  edit.resize(80, 24);
  EXPECT_FALSE(CXThemeHelper::IsAvailable());
  QPainter* none = nullptr;
  // The painter is null, so the call has to give up before it draws anything.
  EXPECT_FALSE(edit.DrawThemedBorder(&edit, none, "Edit", 1, 6, false));
  // grab() paints the widget into a pixmap without it ever being shown.
  const QImage shot = edit.grab().toImage();
  // The sunken panel darkens the top-left edge.
  EXPECT_NE(shot.pixel(0, 10), shot.pixel(40, 12));
}

TEST(ThemedButton, KeysAndDoubleClicksClickItAsOften) {
  QWidget dialog;
  auto* button = new CThemedButton("Go", &dialog);
  auto* other = new QPushButton("Other", &dialog);
  button->setGeometry(0, 0, 80, 30);
  other->setGeometry(0, 40, 80, 30);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QSignalSpy clicks(button, &QAbstractButton::clicked);
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(clicks.count(), 1);
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(clicks.count(), 2);
  // An auto-repeated press is swallowed.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
  QApplication::sendEvent(button, &repeat);
  EXPECT_FALSE(button->IsPressed());
  EXPECT_EQ(clicks.count(), 2);
  // A double-click counts twice: once for the first press, once on the release after it.
  // The order a window system delivers: press, release, double-click, release.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    // "buttons" is the state after the event, so on a release the left button is no longer among
    // those held.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(10, 10), button->mapToGlobal(QPointF(10, 10)), Qt::LeftButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(button, &e);
  }
  // Two clicks from the keys and two from the mouse sequence.
  EXPECT_EQ(clicks.count(), 4);
  EXPECT_FALSE(button->IsPressed());
  // Tab still moves the focus on.
  button->setFocus();
  // Sent to the dialog, whose Tab handling moves the focus from the current widget to the next
  // one.
  QTest::keyClick(&dialog, Qt::Key_Tab);
  EXPECT_TRUE(other->hasFocus());
}

TEST(ThemedButton, HotFollowsTheMouse) {
  QWidget dialog;
  auto* button = new CThemedButton("Go", &dialog);
  button->setGeometry(0, 0, 80, 30);
  dialog.resize(200, 100);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // A move with no button held; being hot must not depend on a press.
  QMouseEvent in(QEvent::MouseMove, QPointF(10, 10), button->mapToGlobal(QPointF(10, 10)), Qt::NoButton,
                 Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(button, &in);
  EXPECT_TRUE(button->IsHot());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->IsHot());
}

TEST(ImageList, ABitmapIsCutIntoMaskedImages) {
  TempFolder folder;
  // Two 17 x 16 images side by side on magenta, each with a green dot
  // (ImageMagick writes the file).
  const std::string path = folder / "2600.bmp";
  const std::string command = "/usr/bin/convert -size 34x16 xc:'#FF00FF' -fill '#00FF00' -draw 'point 3,4' -draw "
                              "'point 20,5' -type TrueColor BMP3:'" + path + "' 2>/dev/null";
  // Without a working convert program the test stops here, as there would be no bitmap to read.
  ASSERT_EQ(std::system(command.c_str()), 0);
  CTCImageList list;
  ASSERT_TRUE(list.CreateFromBitmap(folder.path().c_str(), 2600, 17, 16, RGB(255, 0, 255)));
  // A width of 34 cut every 17 pixels gives 2 images.
  ASSERT_EQ(list.GetImageCount(), 2);
  const QImage first = list.GetImage(0).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage second = list.GetImage(1).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0);  // the mask colour is transparent
  EXPECT_EQ(first.pixel(3, 4), qRgba(0, 255, 0, 255));
  // The second dot is at x 20 of the bitmap, which is 20 - 17 = 3 in the second image.
  EXPECT_EQ(second.pixel(3, 5), qRgba(0, 255, 0, 255));
  // The number names the file, and there is no 2601.bmp. The next call has the right file but a
  // width of 0, which can't divide the bitmap.
  EXPECT_FALSE(list.CreateFromBitmap(folder.path().c_str(), 2601, 17, 16, RGB(255, 0, 255)));
  EXPECT_FALSE(list.CreateFromBitmap(folder.path().c_str(), 2600, 0, 16, RGB(255, 0, 255)));
}
