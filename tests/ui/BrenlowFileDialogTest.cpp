#include "ui/BrenlowFileDialog.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ingest/ImageDocumentHeader.h"
#include "satdata/GVARNavigation.h"
#include "tests/ui/DialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

class BrenlowFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tz.emplace("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    m_folder = m_registry.Folder() / "level0";
    fs::create_directories(m_folder);
    std::ofstream(m_folder + "/GV_08_a.gl0") << "blocks";
    std::ofstream(m_folder + "/GV_08_b.gl0") << "blocks";
  }
  void TearDown() override {
    m_tz.reset();
    tzset();
  }
  // The quicklook document of a level 0 file: header and image view.
  void WriteDocument(const std::string& base, const std::string& viewName) {
    CImageDocumentHeader h;
    h.satelliteCode = 24;
    h.formatCode = 7;
    h.imageType = 3;
    h.SetImageTime(1'700'000'000);  // 22:13:20 UTC, 23:13:20 in Berlin
    h.String(2) = viewName;
    auto nav = std::make_unique<CGVARNavigation>();
    h.SetNavigation(std::move(nav));
    ASSERT_TRUE(h.Save(m_folder + "/" + base + ".qvd", true));
    const std::string cmd = "/usr/bin/convert -size 48x24 xc:'rgb(0,0,255)' -type TrueColor 'BMP3:" + m_folder +
                            "/" + base + ".hsi'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  ScratchRegistry m_registry;
  std::optional<ScopedEnv> m_tz;
  std::string m_folder;
};

TEST_F(BrenlowFileDialogTest, ALevel0FileShowsItsDocumentsDetailsAndImageView) {
  WriteDocument("GV_08_a", "GV_08_a.hsi");
  CFileDetails d;
  std::string preview;
  bool animation = true;
  ASSERT_TRUE(CBrenlowFileDialog::ReadDocumentDetails(m_folder + "/GV_08_a.gl0", 1, &d, &preview, &animation));
  EXPECT_EQ(d.date, "Tue, 14 Nov 2023");
  EXPECT_EQ(d.time, "23:13:20 (GMT+1:00)");
  EXPECT_EQ(d.format, "GVAR image");
  EXPECT_FALSE(d.satellite.empty());
  EXPECT_FALSE(d.type.empty());
  EXPECT_NE(d.size, "(unknown)");
  EXPECT_EQ(preview, m_folder + "/GV_08_a.hsi");
  EXPECT_FALSE(animation);
  EXPECT_FALSE(CBrenlowFileDialog::ReadDocumentDetails(m_folder + "/GV_08_b.gl0", 1, &d, &preview, &animation));
}

TEST_F(BrenlowFileDialogTest, AViewNameWithFoldersIsTakenByItsFileNameOnly) {
  for (const char* stored : {"../../etc/GV_08_a.hsi", "/tmp/GV_08_a.hsi", "C:\\Data\\GV_08_a.hsi"}) {
    SCOPED_TRACE(stored);
    WriteDocument("GV_08_a", stored);
    CFileDetails d;
    std::string preview;
    bool animation = false;
    ASSERT_TRUE(CBrenlowFileDialog::ReadDocumentDetails(m_folder + "/GV_08_a.gl0", 1, &d, &preview, &animation));
    EXPECT_EQ(preview, m_folder + "/GV_08_a.hsi");
  }
}

}  // namespace
