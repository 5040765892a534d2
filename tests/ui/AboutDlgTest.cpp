#include "ui/BrenlowAboutDlg.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <string>
#include <vector>

#include "ui/XHyperLink.h"
#include "tests/ui/DialogTestSupport.h"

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

}  // namespace
