#include "ui/BrenlowAboutDlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <functional>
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

// The picture a label of the shown box holds; null when there is none.
QImage Shown(const CBrenlowAboutDlg& dlg, const char* name) {
  auto* label = dlg.findChild<QLabel*>(name);
  EXPECT_NE(label, nullptr) << name;
  if (!label) return QImage();
  EXPECT_TRUE(label->isVisible()) << name;
  return label->pixmap().toImage();
}

int Opaque(const QImage& image, const std::function<bool(const QColor&)>& colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += c.alpha() > 200 && colour(c);
    }
  return n;
}

bool Blue(const QColor& c) { return c.blue() > 150 && c.red() < 120; }

// The icon and the picture beside the maker's address are the program's own,
// drawn from its SVGs, not stock ones.
TEST(AboutBox, ShowsTheProgramsOwnIconAndPicture) {
  const QIcon icon = ProgramIcon(), picture = AboutPicture();
  ASSERT_FALSE(icon.isNull()) << "the SVG plugins (libqt6svg6) are missing";
  ASSERT_FALSE(picture.isNull());
  CBrenlowAboutDlg dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

  const QImage shownIcon = Shown(dlg, "icon");
  ASSERT_FALSE(shownIcon.isNull());
  EXPECT_GE(shownIcon.width(), 64);
  EXPECT_EQ(shownIcon, icon.pixmap(shownIcon.size()).toImage());
  // Drawn, not empty: the disc's blue and the satellite's gold are there.
  EXPECT_GT(Opaque(shownIcon, Blue), shownIcon.width() * shownIcon.height() / 10);
  EXPECT_GT(Opaque(shownIcon, [](const QColor& c) { return c.red() > 180 && c.green() > 150 && c.blue() < 140; }), 4);

  const QImage shownPicture = Shown(dlg, "picture");
  ASSERT_FALSE(shownPicture.isNull());
  EXPECT_EQ(shownPicture.size(), QSize(160, 64));
  EXPECT_EQ(shownPicture, picture.pixmap(shownPicture.size()).toImage());
  // The night sky fills it, with the disc's blue and the downlink's orange.
  EXPECT_GT(Opaque(shownPicture, [](const QColor&) { return true; }), 160 * 64 * 9 / 10);
  EXPECT_GT(Opaque(shownPicture, Blue), 200);
  EXPECT_GT(Opaque(shownPicture, [](const QColor& c) {
              return c.red() > 200 && c.green() > 120 && c.green() < 190 && c.blue() < 90;
            }),
            10);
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
