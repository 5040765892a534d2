/*
 * Runs the file information panel inside a host widget, with its registry and files in a temporary
 * folder, and checks its preview check box, details and previews. The fixture writes one image
 * before each test; Open then builds a new panel that starts from the stored check. Destroying the
 * host destroys the panel, which stores the check, so a test resets the host before it reads the
 * registry. The second argument of ShowPreview decides whether the image control or the animation
 * control shows the file.
 */
#include "ui/FileInformationDlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "station/RegistryHelpers.h"
#include "tests/ui/DialogTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AnimationControl.h"
#include "ui/FilePreviewSetting.h"
#include "ui/ImageControl.h"

namespace fs = std::filesystem;

namespace {

// The panel and StoredPreview must use the same key, or the checks would read a value the panel
// never wrote.
constexpr const char* kSticky = "Software\\Brenlow\\GVAR\\Sticky";

// Reads the stored check from the registry without going through the panel. If the key or value is
// missing, or the data is not 4 bytes long, it returns false and leaves *value as it was.
bool StoredPreview(DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kSticky, &key) != 0) return false;
  std::vector<std::uint8_t> data;
  DWORD type = 0;
  const bool ok = RegQueryValueEx(key, CFilePreviewSetting::kValueName, &type, &data) == 0 && data.size() == 4;
  RegCloseKey(key);
  // The lowest byte comes first: 1, 0, 0, 0 gives 1. The last byte is widened to DWORD before the
  // shift, because 128 or more shifted by 24 does not fit an int.
  if (ok) *value = data[0] | data[1] << 8 | data[2] << 16 | DWORD(data[3]) << 24;
  return ok;
}

class FileInformationDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_registry.Folder() / "tmp");
    // The image view as ImageMagick writes a Windows bitmap: 64 x 32, red.
    m_view = m_registry.Folder() / "GV_08_view.hsi";
    // The BMP3: prefix sets the format, since the ending .hsi does not tell ImageMagick to write a
    // bitmap.
    const std::string cmd = "/usr/bin/convert -size 64x32 xc:'rgb(255,0,0)' -type TrueColor 'BMP3:" + m_view + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Builds and shows a fresh panel, destroying an earlier host with its panel. Key and temp folder
  // are set before the panel's own Open so that it can use them. The ASSERT at the end leaves only
  // this function, not the calling test.
  void Open(const std::string& key = kSticky) {
    m_host = std::make_unique<QWidget>();
    m_host->resize(400, 500);
    // The host owns the panel, so m_panel dangles after m_host.reset() until the next Open.
    m_panel = new CFileInformationDlg(m_host.get());
    m_panel->setGeometry(0, 0, 400, 500);
    m_panel->SetRegistryKey(key);
    m_panel->SetTempFolder(m_registry.Folder() / "tmp");
    m_panel->Open();
    m_host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_host.get()));
  }
  // Must stay ahead of m_host: members are destroyed in reverse order, and the panel still writes
  // its check to this registry while it is destroyed.
  ScratchRegistry m_registry;
  std::string m_view;
  std::unique_ptr<QWidget> m_host;
  CFileInformationDlg* m_panel = nullptr;
};

TEST_F(FileInformationDlgTest, AFirstRunShowsThePreviewAndStoresTheCheckWhenClosed) {
  // 7 is neither of the two stored states, so a value left unread could not pass for one.
  DWORD value = 7;
  EXPECT_FALSE(StoredPreview(&value));
  Open();
  EXPECT_TRUE(m_panel->GetPreviewCheck()->isChecked());
  m_host.reset();
  ASSERT_TRUE(StoredPreview(&value));
  EXPECT_EQ(value, 1u);
  Open();
  m_panel->ShowDetails(true);
  // Aims at the box near the left edge. The default centre of a wide check box can lie beyond its
  // label, where a click does nothing.
  ClickWidget(m_panel->GetPreviewCheck(), QPoint(4, 8));
  m_host.reset();
  ASSERT_TRUE(StoredPreview(&value));
  EXPECT_EQ(value, 0u);
  Open();
  EXPECT_FALSE(m_panel->GetPreviewCheck()->isChecked());
}

TEST_F(FileInformationDlgTest, TheImageViewIsFittedIntoThePreviewAndTheSameFileLoadsOnce) {
  Open();
  EXPECT_FALSE(m_panel->AreDetailsShown());
  m_panel->SetDetails({"Tue, 14 Nov 2023", "22:13:20 (GMT+1:00)", "5200 x 3000", "GOES-16", "GVAR image", "Full disc"});
  m_panel->ShowDetails(true);
  m_panel->ShowPreview(m_view, false);
  EXPECT_TRUE(m_panel->AreDetailsShown());
  CImageControl* image = m_panel->GetImageControl();
  ASSERT_TRUE(image->HasImage());
  EXPECT_TRUE(image->isVisible());
  EXPECT_FALSE(m_panel->GetAnimationControl()->isVisible());
  const SIZE fitted = image->GetImageSize();
  EXPECT_EQ(fitted.cx, 2 * fitted.cy);  // the view's 2:1 kept
  // The 64 x 32 view is enlarged to fill the preview, not just shrunk when too big.
  EXPECT_GT(fitted.cx, 64);
  const PLPixel32* px = reinterpret_cast<const PLPixel32*>(image->GetImage()->GetLineArray()[fitted.cy / 2]);
  // The PLPixel32 cast fits only rows with 4 bytes per pixel, so the colour is compared at that
  // depth alone.
  if (image->GetImage()->GetBitsPerPixel() == 32) {
    EXPECT_EQ(px[fitted.cx / 2].r, 255);
  }
  m_panel->ShowPreview(m_view, false);
  // The second call named the file already shown, so the count stays at 1.
  EXPECT_EQ(m_panel->GetPreviewLoads(), 1);
  EXPECT_EQ(m_panel->GetDetails().satellite, "GOES-16");
}

TEST_F(FileInformationDlgTest, WithPreviewUntickedDetailsShowWithoutPreviewAndTickingLoadsIt) {
  Open();
  m_panel->ShowDetails(true);
  ClickWidget(m_panel->GetPreviewCheck(), QPoint(4, 8));
  ASSERT_FALSE(m_panel->GetPreviewCheck()->isChecked());
  m_panel->ShowPreview(m_view, false);
  EXPECT_FALSE(m_panel->GetImageControl()->HasImage());
  // The path given while the box was unticked was remembered, so ticking loads it without another
  // ShowPreview.
  ClickWidget(m_panel->GetPreviewCheck(), QPoint(4, 8));
  EXPECT_TRUE(m_panel->GetImageControl()->HasImage());
  // "(not available)": details hidden and the preview cleared.
  m_panel->ShowDetails(false);
  EXPECT_FALSE(m_panel->AreDetailsShown());
  EXPECT_FALSE(m_panel->GetImageControl()->HasImage());
  EXPECT_TRUE(m_panel->GetPreviewPath().empty());
}

TEST_F(FileInformationDlgTest, AnAnimationShowsItsFirstFrameThroughAWorkingCopyInTheTempFolder) {
  const std::string store = m_registry.Folder() / "loop.qva";
  {
    CAnimationFile s;
    ASSERT_TRUE(s.Open(store, true));
    // Four frames with blue from 10 to 13 go into the store, yet the preview below must report
    // just one.
    for (int i = 0; i < 4; ++i) {
      CAnimationFrame f;
      ASSERT_TRUE(f.Create(30, 20, false, 24, RGB(0, 0, 10 + i)));
      ASSERT_TRUE(s.AddFrame(&f, 0, true));
    }
  }
  Open();
  m_panel->ShowDetails(true);
  m_panel->ShowPreview(store, true);
  CAnimationControl* anim = m_panel->GetAnimationControl();
  EXPECT_TRUE(anim->isVisible());
  EXPECT_FALSE(m_panel->GetImageControl()->isVisible());
  EXPECT_EQ(anim->GetFrameCount(), 1);
  // The control works on a copy in the folder given to SetTempFolder, not on the store itself.
  EXPECT_EQ(fs::path(anim->GetWorkingPath()).parent_path(), fs::path(m_registry.Folder() / "tmp"));
  EXPECT_EQ(anim->GetCaptionText(), "");
  // A preview that cannot be loaded leaves an empty area.
  m_panel->ShowPreview(m_registry.Folder() / "missing.hsi", false);
  EXPECT_FALSE(m_panel->GetImageControl()->HasImage());
  EXPECT_FALSE(anim->IsLoaded());
  // Loading the next preview unloaded the animation even though that preview failed, and its
  // working copy was removed with it.
  EXPECT_TRUE(fs::is_empty(m_registry.Folder() / "tmp"));
}

}  // namespace
