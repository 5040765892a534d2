// Post-processing of every finished image on the UI thread: the data copy,
// the quicklook, the archive copy, the retention sweep, queueing or renaming
// the level 0 file, and the sweep of stale temporary files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/AppPrompt.h"
#include "app/AppStrings.h"
#include "app/BitmapView.h"
#include "app/Level0Sweep.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"
#include "ingest/FilesNode.h"
#include "station/Paths.h"
#include "station/RollingArchive.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kTemporaryFileAge = 6 * 3600;

}  // namespace

void CTessmirDlg::PostProcessImage(bool live, bool postIngest) {
  if (m_currentImage == nullptr) return;
  const FILESNODE& record = *m_currentImage;

  m_dataCopyValid = false;
  if (m_displayBitmap.Lock(kBitmapTimeoutMs)) {
    if (m_displayBitmap.GetWidth() > 0 && m_displayBitmap.GetHeight() > 0 && m_displayBitmap.GetHandle()) {
      SetProcessingStatus("Creating data copy...");
      if (m_dataCopy.Lock(kBitmapTimeoutMs)) {
        try {
          m_dataCopy.Create(m_displayBitmap.GetWidth(), m_displayBitmap.GetHeight(),
                            m_displayBitmap.GetPixelFormat());
          m_dataCopy.CopyPixelsFrom(m_displayBitmap);
          m_dataCopyValid = true;
        } catch (const PLTextException&) {
        }
        m_dataCopy.Unlock();
      }
    }
    m_displayBitmap.Unlock();
  }

  CWaitCursor wait;
  const std::string level0Path = live ? record.finalLevel0Path : record.currentLevel0Path;
  std::string folder, fileName;
  GetFolderFromPath(level0Path, &folder);
  GetFileNameFromPath(level0Path, &fileName);
  const std::string quicklookName =
      fileName.size() >= 3 ? fileName.substr(0, fileName.size() - 3) + "qvd" : fileName + "qvd";

  // Without a copy of the image there is no quicklook, but the level 0 file
  // still goes on its way: left under its temporary name it would be swept.
  if (m_dataCopyValid) {
    SetProcessingStatus("Creating Quicklook image...");
    m_recentView->SetBitmap(&m_dataCopy);
  } else {
    m_app.Log("[MAIN] No copy of the finished image: no quicklook for " + MakePath(folder, quicklookName));
  }

  if (m_app.m_station.archiveType > 0 && live) {
    SetProcessingStatus("Archiving Quicklook...");
    CRollingArchive archive;
    archive.SetMode(static_cast<int>(m_app.m_station.archiveType));
    archive.SetRootFolder(MakePath(m_app.m_level0Folder, ""));
    archive.SetBaseFolder("");
    m_app.Log("[MAIN] Starting post-proc archive...");
    std::string archiveFolder, archivedName;
    archive.ArchiveFile(record.currentLevel0Path, "", fileName, record.imageTime, false, &archiveFolder,
                        &archivedName);
    std::string level0Name = archive.GetArchiveFileName(quicklookName, record.imageTime, false);
    if (level0Name.size() >= 3) level0Name = level0Name.substr(0, level0Name.size() - 3) + "gl0";
    GetFileNameFromPath(level0Name, &level0Name);
    m_app.Log("[MAIN] Finished post-proc archive of " + MakePath(archiveFolder, level0Name));
  }

  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (m_app.m_station.archivePeriod > 0) {
    // A frame time in the future (a damaged documentation block) must not
    // reach back further than the clock does.
    const std::int64_t frameTime = std::min(record.imageTime.GetTime(), now);
    const CUtcTime limit(frameTime - static_cast<std::int64_t>(m_app.m_station.archivePeriod) * kSecondsPerDay);
    m_app.Log("[MAIN] Deleting all L0 files older than " + limit.FormatUtc(kLongTimeFormat));
    SweepFiles(m_app.m_level0Folder, "GV_*.*", limit.GetTime(), true, ProtectedFiles());
  }

  RenameLevel0File(record);
  DeleteTemporaryFiles(now - kTemporaryFileAge);
  SetProcessingStatus("Idle");
  if (m_view == MostRecentView) ShowImageView(MostRecentView);
}

std::set<std::string> CTessmirDlg::ProtectedFiles() const {
  std::set<std::string> keep = m_protectedFiles;
  if (m_currentImage) {
    keep.insert(m_currentImage->currentLevel0Path);
    if (!m_currentImage->finalLevel0Path.empty()) keep.insert(m_currentImage->finalLevel0Path);
  }
  if (!m_app.m_scanFile.empty()) keep.insert(m_app.m_scanFile);
  return keep;
}

void CTessmirDlg::DeleteTemporaryFiles(std::int64_t limit) {
  SweepFiles(m_app.m_level0Folder, "*.tmp", limit, false, ProtectedFiles());
}

void CTessmirDlg::RenameLevel0File(const FILESNODE& record) {
  if (record.finalLevel0Path.empty() || record.currentLevel0Path.empty()) return;
  std::remove(record.finalLevel0Path.c_str());
  if (std::rename(record.currentLevel0Path.c_str(), record.finalLevel0Path.c_str()) == 0)
    m_app.Log("[MAIN] L0 temp file " + record.currentLevel0Path + " finally renamed to " + record.finalLevel0Path);
  else
    m_app.Log("[MAIN] Could not rename L0 temp file " + record.currentLevel0Path + " to " + record.finalLevel0Path +
              ": " + std::strerror(errno));
}
