// Post-processing of every finished image on the UI thread: the data copy,
// the quicklook documents, the archive copy, the retention sweep, queueing or
// renaming the level 0 file, and the sweep of stale temporary files.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/AppPrompt.h"
#include "app/AppStrings.h"
#include "app/Level0Sweep.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"
#include "imaging/PLTextException.h"
#include "ingest/FilesNode.h"
#include "platform/files/TempFiles.h"
#include "station/Paths.h"
#include "station/RollingArchive.h"
#include "ui/ImageControl.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kTemporaryFileAge = 6 * 3600;

// The name with its last three characters replaced.
std::string ReplaceEnding(const std::string& name, const char* ending) {
  return (name.size() >= 3 ? name.substr(0, name.size() - 3) : name) + ending;
}

// The quicklook of a scanned file's first image is "<file>.qvd"; a frame cut
// by idle blocks finishes more images from one file: "<file> (2).qvd" and on.
std::string QuicklookName(const std::string& level0Name, int imageInFile) {
  if (imageInFile <= 1) return ReplaceEnding(level0Name, "qvd");
  std::string stem = ReplaceEnding(level0Name, "");
  if (!stem.empty() && stem.back() == '.') stem.pop_back();
  return stem + " (" + std::to_string(imageInFile) + ").qvd";
}

// Where the frame's level 0 file is now: under its final name once renamed,
// else still under the one it was recorded under.
std::string Level0PathNow(const FILESNODE& record) {
  struct stat st {};
  if (!record.finalLevel0Path.empty() && ::lstat(record.currentLevel0Path.c_str(), &st) != 0 && errno == ENOENT &&
      ::lstat(record.finalLevel0Path.c_str(), &st) == 0)
    return record.finalLevel0Path;
  return record.currentLevel0Path;
}

}  // namespace

void CTessmirDlg::AttachProcessors(bool attach) {
  CTessmirApp& app = m_app;
  const COverlays* overlays = &app.m_defaultOverlays;
  if (attach) {
    app.m_processorA.Attach(app.m_appDataFolder, app.m_imageFolder, app.m_cineSatFolder, app.m_mapFolder, overlays,
                         &m_dataCopy, nullptr, &app.m_scanner, nullptr, m_recentView);
  } else {
    app.m_processorA.Attach(app.m_appDataFolder, app.m_imageFolder, app.m_cineSatFolder, app.m_mapFolder, overlays,
                         nullptr, nullptr, &app.m_scanner, nullptr, nullptr);
  }
  // Processor B is bound again only while its thread is idle: the thread
  // reads its folders, overlays and bitmaps.
  if (!attach || !app.m_processorB.IsThreadActive()) {
    app.m_processorB.Attach(app.m_appDataFolder, app.m_imageFolder, app.m_cineSatFolder, app.m_mapFolder, overlays,
                         attach ? &m_processorBitmaps[0] : nullptr, attach ? &m_processorBitmaps[1] : nullptr,
                         nullptr, nullptr, nullptr);
    if (CGvarscan* own = app.m_processorB.GetScanner()) {
      own->SetApplicationLog([&app](const std::string& line) { app.Log(line); });
      own->SetAlarmSink([&app](const std::string& text) { app.SendAlarm(text); });
    }
  }
}

void CTessmirDlg::StopPostProcessing(bool renameQueued) {
  m_app.m_processorB.Stop();
  if (renameQueued) m_app.m_processorB.RenameQueuedLevel0Files();
}

void CTessmirDlg::PostProcessImage(bool live, bool postIngest) {
  if (m_currentImage == nullptr) return;
  FILESNODE& record = *m_currentImage;

  m_dataCopyValid = false;
  auto copy = [this](const PLBmp& from) {
    if (from.GetWidth() <= 0 || from.GetHeight() <= 0) return;
    SetProcessingStatus("Creating data copy...");
    if (!m_dataCopy.Lock(kBitmapTimeoutMs)) return;
    try {
      m_dataCopy.Create(from.GetWidth(), from.GetHeight(), from.GetPixelFormat());
      m_dataCopy.CopyPixelsFrom(from);
      m_dataCopyValid = true;
    } catch (const PLTextException& e) {
      m_app.Log(std::string("[MAIN] Could not copy the finished image: ") + e.what());
    }
    m_dataCopy.Unlock();
  };
  // The scanner's own copy of this image: the display bitmap may already
  // hold the next one.
  if (record.picture) {
    copy(*record.picture);
    record.picture.reset();
  } else if (m_displayBitmap.Lock(kBitmapTimeoutMs)) {
    if (m_displayBitmap.GetHandle()) copy(m_displayBitmap);
    m_displayBitmap.Unlock();
  }

  CWaitCursor wait;
  const std::string level0Path = live ? record.finalLevel0Path : record.currentLevel0Path;
  std::string folder, fileName;
  GetFolderFromPath(level0Path, &folder);
  GetFileNameFromPath(level0Path, &fileName);
  const std::string quicklookName = QuicklookName(fileName, record.imageInFile);

  // What could not be made is named on the Processing line until a
  // quicklook is made whole again.
  std::vector<std::string> failures;
  // Without a copy of the image there is no quicklook, but the level 0 file
  // still goes on its way: left under its temporary name it would be swept.
  if (m_dataCopyValid) {
    const std::string quicklookPath = MakePath(folder, quicklookName);
    if (!MakeQuicklook(record)) failures.push_back("Could not make the map overlays for " + quicklookPath);
    if (!SaveQuicklook(record, folder, quicklookName, "base imagery"))
      failures.push_back("Could not write the quicklook " + quicklookPath);
  } else {
    failures.push_back("No copy of the finished image: no quicklook for " + MakePath(folder, quicklookName));
  }

  // Why the level 0 file could not be archived; the line names the file as
  // it is called once its renaming below is done.
  std::string archiveFailure;
  if (m_app.m_station.archiveType > 0 && live) {
    SetProcessingStatus("Archiving Quicklook...");
    CRollingArchive archive;
    archive.SetMode(static_cast<int>(m_app.m_station.archiveType));
    archive.SetRootFolder(MakePath(m_app.m_level0Folder, ""));
    archive.SetBaseFolder("");
    // Besides the level 0 copies, the quicklooks with their companions.
    std::vector<std::string> endings = CGvarmacros::kDocumentEndings;
    endings.push_back("gl0");
    archive.SetArchivedNames(archive.GetArchiveNamePatterns("GV_*", endings));
    m_app.Log("[MAIN] Starting post-proc archive...");
    std::string archiveFolder, archivedName;
    const bool archived = archive.ArchiveFile(record.currentLevel0Path, "", fileName, record.imageTime, false,
                                              &archiveFolder, &archivedName);
    ReportSweep(archive.GetCleaning(), "old archive file");
    if (!archived || archiveFolder.empty()) {
      // Nothing stands in the archive: no quicklook goes there either.
      archiveFailure = archive.GetLastError();
    } else {
      std::string level0Name =
          ReplaceEnding(archive.GetArchiveFileName(quicklookName, record.imageTime, false), "gl0");
      GetFileNameFromPath(level0Name, &level0Name);
      m_app.Log("[MAIN] Finished post-proc archive of " + MakePath(archiveFolder, level0Name));
    }
    if (archived && !archiveFolder.empty() && m_dataCopyValid) {
      std::string archivedQuicklook = archive.GetArchiveFileName(quicklookName, record.imageTime, false);
      GetFileNameFromPath(archivedQuicklook, &archivedQuicklook);
      // The archive keeps only files dated on the frame's day in a day's
      // folder: the quicklook is dated like the level 0 copy beside it, or
      // the next frame's archiving would take it for a stale one.
      if (!SaveQuicklook(record, archiveFolder, archivedQuicklook, "archive", &record.imageTime))
        failures.push_back("Could not write the quicklook " + MakePath(archiveFolder, archivedQuicklook));
    }
  }

  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (m_app.m_station.archivePeriod > 0) {
    // A frame time in the future (a damaged documentation block) must not
    // reach back further than the clock does.
    const std::int64_t frameTime = std::min(record.imageTime.GetTime(), now);
    const CUtcTime limit(frameTime - static_cast<std::int64_t>(m_app.m_station.archivePeriod) * kSecondsPerDay);
    m_app.Log("[MAIN] Deleting all L0 files older than " + limit.FormatUtc(kLongTimeFormat));
    // The archive's copies are dated with the UTC clock reading as local
    // time: each is judged by the frame time it stands for. The level 0
    // files themselves keep the times they were written at.
    CRollingArchive archive;
    archive.SetRootFolder(MakePath(m_app.m_level0Folder, ""));
    std::vector<SweepSubtree> archiveTrees;
    for (const std::string& tree : archive.GetTreeFolders())
      archiveTrees.push_back({tree, [](std::int64_t modified) { return ArchiveTimeOfFile(modified, false); }});
    std::set<std::string> keep;
    if (ProtectedFiles(&keep))
      ReportSweep(SweepFiles(m_app.m_level0Folder, "GV_*.*", limit.GetTime(), true, keep, archiveTrees),
                  "old L0 file");
    else
      m_app.Log("[MAIN] Old L0 files not deleted: the post-processing queue could not be read");
  }

  if (postIngest)
    m_app.m_processorB.QueueImage(record);
  else
    m_app.m_processorA.RenameLevel0File(&record);
  if (!archiveFailure.empty()) failures.push_back("Could not archive " + Level0PathNow(record) + ": " + archiveFailure);
  DeleteTemporaryFiles(now - kTemporaryFileAge);
  std::string notice;
  for (const std::string& failure : failures) {
    m_app.Log("[MAIN] " + failure);
    notice += (notice.empty() ? "" : "; ") + failure;
  }
  SetProcessingNotice(notice);
  SetProcessingStatus("Idle");
  if (m_view == MostRecentView) ShowImageView(MostRecentView);
  if (m_view == TextView) RefreshTextView();
}

bool CTessmirDlg::MakeQuicklook(FILESNODE& record) {
  SetProcessingStatus("Creating Quicklook image...");
  const bool shown = m_view == MostRecentView && m_recentView->isVisible();
  if (shown) m_recentView->setUpdatesEnabled(false);
  if (m_recentView->Lock(kBitmapTimeoutMs)) {
    const int width = m_dataCopy.GetWidth(), height = m_dataCopy.GetHeight();
    const int bits = m_dataCopy.GetBitsPerPixel();
    if (m_recentView->CreateImage(width, height, bits, RGB(0, 0, 0), true, false)) {
      PLDIBSection* image = m_recentView->GetImage();
      if (bits == 8 && image) {
        PLBYTE** from = m_dataCopy.GetLineArray();
        PLBYTE** to = image->GetLineArray();
        for (int y = 0; y < height; ++y) std::memcpy(to[y], from[y], static_cast<std::size_t>(width));
      }
      if (image)
        m_app.m_processorA.GetEnhancement().Enhance(static_cast<int>(m_app.m_station.quicklookEnhancement), &m_dataCopy,
                                                 image);
    } else {
      m_app.Log("[MAIN] Could not create the quicklook image: " + m_recentView->GetLastError());
    }
    m_recentView->Unlock();
  }

  SetProcessingStatus("Creating map overlays for Quicklook...");
  m_app.m_processorA.SetOverlays(&m_app.m_defaultOverlays);
  // The control shows processor A's metafile, which A replaces with the
  // next quicklook's: the control lets go of the old one first.
  m_recentView->SetOverlayMetafile(nullptr, false, false, false);
  const bool overlays = m_app.m_processorA.MakeOverlayMetafile(&record);
  m_recentView->SetOverlayMetafile(m_app.m_processorA.GetOverlayMetafile(), false, true, true);
  if (shown) {
    m_recentView->setUpdatesEnabled(true);
    m_recentView->Refresh(0);
  }
  return overlays;
}

bool CTessmirDlg::SaveQuicklook(FILESNODE& record, const std::string& folder, const std::string& name,
                                const char* what, const CUtcTime* archiveTime) {
  m_app.Log(std::string("[MAIN] Starting post-proc quicklook for ") + what + "...");
  // A name without a folder names no place to write to.
  if (folder.empty()) return false;
  std::string saveFolder = folder, path;
  const bool saved = archiveTime ? m_app.m_processorA.SaveArchiveCopy(&saveFolder, name, &path, &record, *archiveTime)
                                 : m_app.m_processorA.SaveImage(true, &saveFolder, name, &path, &record);
  m_app.Log("[MAIN] Finished post-proc quicklook for " + MakePath(folder, name));
  return saved;
}

bool CTessmirDlg::ProtectedFiles(std::set<std::string>* keep) {
  *keep = m_protectedFiles;
  if (m_currentImage) {
    keep->insert(m_currentImage->currentLevel0Path);
    if (!m_currentImage->finalLevel0Path.empty()) keep->insert(m_currentImage->finalLevel0Path);
  }
  if (!m_app.m_scanFile.empty()) keep->insert(m_app.m_scanFile);
  for (const PendingLevel0Name& name : m_app.m_pendingLevel0Names.List()) keep->insert(name.temporaryPath);
  std::vector<std::string> pending;
  if (!m_app.m_processorB.GetPendingLevel0Paths(&pending)) return false;
  keep->insert(pending.begin(), pending.end());
  return true;
}

// Only what this run made goes: a frame that an earlier run left is given its
// name at start, and another program's file is none of ours.
void CTessmirDlg::DeleteTemporaryFiles(std::int64_t limit) {
  std::set<std::string> keep;
  if (ProtectedFiles(&keep))
    ReportSweep(SweepFiles(m_app.m_level0Folder, "*.tmp", limit, false, keep, {}, IsTempFileOfThisRun), "temporary file");
  else
    m_app.Log("[MAIN] Temporary files not deleted: the post-processing queue could not be read");
}

void CTessmirDlg::ReportSweep(const DeletedFiles& result, const std::string& what) {
  for (const std::string& line : result.LogLines(what)) m_app.Log("[MAIN] " + line);
}
