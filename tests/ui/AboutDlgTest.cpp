#include "ui/BrenlowAboutDlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <string>
#include <vector>

#include "tests/ui/DesktopTestSupport.h"
#include "tests/ui/DialogTestSupport.h"
#include "ui/ProgramIcon.h"
#include "ui/XHyperLink.h"

namespace {

TEST(AboutBox, ShowsNameVersionCompiledInAndLinksWithTheirPrefixes) {
  std::vector<std::string> opened;
  CXHyperLink::SetOpener([&](const std::string& target, bool) {
    opened.push_back(target);
    return true;
  });
  CBrenlowAboutDlg dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  EXPECT_EQ(dlg.windowTitle(), "About");
  EXPECT_EQ(dlg.GetProgramText(), "Brenlow Halvane");
  const QString version = QString("Version %1.%2").arg(HALVANE_VERSION_MAJOR).arg(HALVANE_VERSION_MINOR) +
                          (HALVANE_VERSION_PATCH ? QString(QChar('a' + HALVANE_VERSION_PATCH - 1)) : QString()) +
                          " (file format v24)";
  EXPECT_EQ(dlg.GetVersionText(), version);
  EXPECT_FALSE(dlg.GetRightsText().isEmpty());

  CXHyperLink* mail = dlg.GetMailLink();
  CXHyperLink* web = dlg.GetWebLink();
  EXPECT_EQ(mail->GetTarget(), "mailto:" + mail->text().toStdString());
  EXPECT_EQ(web->GetTarget(), "https://" + web->text().toStdString());
  for (CXHyperLink* link : {mail, web}) {
    EXPECT_EQ(link->GetUnderlineMode(), 1);
    EXPECT_EQ(link->GetTextColour(), RGB(0, 0, 255));
  }
  ClickWidget(web, QPoint(2, 2));
  ClickWidget(mail, QPoint(2, 2));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], web->GetTarget());
  EXPECT_EQ(opened[1], mail->GetTarget());
  EXPECT_EQ(web->GetTextColour(), RGB(0, 0, 255));
  CXHyperLink::SetOpener(nullptr);

  QTabWidget* tabs = dlg.GetTabs();
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0), "Acknowledgements");
  auto* text = dlg.findChild<QPlainTextEdit*>("acknowledgements");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  for (const char* library : {"JPEG", "libpng", "libtiff", "giflib", "zlib", "LZ4", "GCTP"})
    EXPECT_TRUE(text->toPlainText().contains(library)) << library;
}

// The picture is the program's own icon, drawn from its SVG, not a stock one.
TEST(AboutBox, ShowsTheProgramsOwnIcon) {
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull()) << "the SVG plugins (libqt6svg6) are missing";
  CBrenlowAboutDlg dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  auto* picture = dlg.findChild<QLabel*>("icon");
  ASSERT_NE(picture, nullptr);
  const QImage shown = picture->pixmap().toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_GE(shown.width(), 64);
  EXPECT_EQ(shown, icon.pixmap(shown.size()).toImage());
  // Drawn, not empty: the disc's blue and the satellite's gold are there.
  int blue = 0, gold = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      blue += c.alpha() > 200 && c.blue() > 150 && c.red() < 120;
      gold += c.alpha() > 200 && c.red() > 180 && c.green() > 150 && c.blue() < 140;
    }
  EXPECT_GT(blue, shown.width() * shown.height() / 10);
  EXPECT_GT(gold, 4);
}

// The bitmap static beside the maker's address shows a picture of the
// program's own, drawn from its SVG like the icon.
TEST(AboutBox, ShowsTheProgramsOwnPictureBesideTheAddress) {
  const QIcon picture = AboutPicture();
  ASSERT_FALSE(picture.isNull()) << "the SVG plugins (libqt6svg6) are missing";
  CBrenlowAboutDlg dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  auto* label = dlg.findChild<QLabel*>("picture");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isVisible());
  const QImage shown = label->pixmap().toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), QSize(160, 64));
  EXPECT_EQ(shown, picture.pixmap(shown.size()).toImage());
  // Drawn, not empty: the night sky fills it, with the disc's blue and the
  // downlink's orange in it.
  int opaque = 0, blue = 0, orange = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      opaque += c.alpha() > 200;
      blue += c.alpha() > 200 && c.blue() > 150 && c.red() < 120;
      orange += c.alpha() > 200 && c.red() > 200 && c.green() > 120 && c.green() < 190 && c.blue() < 90;
    }
  EXPECT_GT(opaque, shown.width() * shown.height() * 9 / 10);
  EXPECT_GT(blue, 200);
  EXPECT_GT(orange, 10);
}

// Through xdg-open, as on a station without a desktop environment: a link
// that the browser takes turns visited; one that nothing opens stays as it
// was, also when the opener answers only after it was taken for a success.
// On a busy machine xdg-open may still run when the click returns, so each
// case waits for the link's final state.
TEST(AboutBox, LinksOpenThroughTheDesktopsOpener) {
  const struct {
    bool opens;
    int answerAfter;
  } cases[] = {{true, 0}, {false, 0}, {false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.opens << " after " << c.answerAfter << " s");
    FakeBrowser browser(c.opens, c.answerAfter);
    CBrenlowAboutDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    CXHyperLink* web = dlg.GetWebLink();
    ClickWidget(web, QPoint(2, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.Opened().empty() && web->IsVisited() == c.opens; }, 120000));
    EXPECT_EQ(browser.Opened()[0], "https://www.brenlow.example");
    if (!c.opens) continue;
    CXHyperLink* mail = dlg.GetMailLink();
    ClickWidget(mail, QPoint(2, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.Opened().size() == 2 && mail->IsVisited(); }, 120000));
    EXPECT_EQ(browser.Opened().back(), "mailto:support@brenlow.example");
  }
}

}  // namespace
