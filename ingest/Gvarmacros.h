#pragma once
// The macro processor: turns finished images into products. Processor A is
// bound to the main scanner and saves the quicklook documents on the UI
// thread; processor B owns a scanner of its own and works through a queue of
// finished images on its macro thread, re-scanning each level 0 file once per
// enabled macro and giving the file its final name afterwards.
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ingest/Enhancement.h"
#include "ingest/FilesNode.h"
#include "ingest/GvarMacroRecord.h"
#include "ingest/GvarScanDisplay.h"
#include "ingest/Gvarscan.h"
#include "ingest/ImageDocumentHeader.h"
#include "ingest/PendingLevel0Names.h"
#include "ingest/PromptService.h"
#include "platform/files/SafeSave.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "satdata/overlays/Overlays.h"
#include "station/Diagnostics.h"
#include "station/TimedLock.h"
#include "station/UtcTime.h"

class PLBmp;
class PLDIBSection;

using CMacroLogSink = std::function<void(const std::string& line)>;

class CGvarmacros {
 public:
  static constexpr unsigned kLockTimeoutMs = 2000;
  static constexpr int kPollIntervalMs = 100;
  // The endings of an image document's files: the definition and every
  // companion it may have.
  static inline const std::vector<std::string> kDocumentEndings{"qvd", "hmi", "hsi", "hmd", "hsd", "inf", "nmf", "enh"};

  CGvarmacros();
  virtual ~CGvarmacros();
  CGvarmacros(const CGvarmacros&) = delete;
  CGvarmacros& operator=(const CGvarmacros&) = delete;

  // Set-up. A null scanner makes the processor create (once) and own one,
  // which logs to the same event log. Null overlays: the processor's set
  // takes the built-in defaults. The event log may be null.
  void Attach(const std::string& dataFolder, const std::string& imageFolder, const std::string& cinesatFolder,
              const std::string& overlayFolder, const COverlays* overlays, PLBmp* work, PLBmp* product,
              CGvarscan* scanner, CDiagnostics* log, IGvarScanDisplay* imageControl);
  // Where "[MACR] " lines and alarm texts go in place of the event log.
  void SetLogSink(CMacroLogSink log) { m_log = std::move(log); }
  void SetAlarmSink(CMacroLogSink alarm) { m_alarm = std::move(alarm); }
  // Dialogs and messages for the operator; none by default.
  void SetPromptService(IPromptService* prompt) { m_prompt = prompt; }
  // Where a level 0 file that cannot be renamed is remembered; without one
  // the failure is only logged.
  void SetPendingLevel0Names(CPendingLevel0Names* names) { m_pendingNames = names; }
  void SetOverlays(const COverlays* overlays);
  void SetDocumentOverlays(const COverlays* overlays);
  void SetDataFolder(const std::string& folder) { m_dataFolder = folder; }
  // While quiet the status text stays as it is (cleared by Reset).
  void SetQuiet(bool quiet) { m_quiet = quiet; }

  // Queue and thread.
  void QueueImage(const FILESNODE& record);
  // False, with nothing started, while a hold is on.
  bool StartThread();
  void Stop();
  // While one exists no thread starts: a record queued meanwhile waits in
  // the queue. Stop holds one while it waits, since what it pumps can queue
  // records; whoever ends the session holds one until the queue is renamed.
  class StartHold {
   public:
    explicit StartHold(CGvarmacros& processor) : m_processor(processor) { ++m_processor.m_startHolds; }
    ~StartHold() { --m_processor.m_startHolds; }
    StartHold(const StartHold&) = delete;
    StartHold& operator=(const StartHold&) = delete;

   private:
    CGvarmacros& m_processor;
  };
  void Reset();
  bool IsRunning();
  bool IsStopped();
  bool IsThreadActive() { return !IsStopped(); }
  void SetStopRequested(bool flag);
  void SetStopped(bool flag);
  void SetStatusText(const std::string& text);
  std::string GetStatus() { return GetStatusText(); }
  std::string GetStatusText();
  // What went wrong with the products of macros whose last product failed,
  // "(name) Error: ..." joined by "; " (empty when every product was made);
  // a macro's entry goes when its next product is made.
  std::string GetProductFailureText();
  // Temporary level 0 paths of the records this processor still holds (the
  // one being processed and the queued ones): sweeps of "*.tmp" skip them.
  std::vector<std::string> GetPendingLevel0Paths();
  // The same, false when the list lock was not obtained (and nothing is
  // known about what the processor holds).
  bool GetPendingLevel0Paths(std::vector<std::string>* paths);
  // Gives every queued record its final level 0 name and empties the queue:
  // what a stopped processor will not process any more.
  void RenameQueuedLevel0Files();
  int GetQueuedCount();

  // Macro list.
  bool AddMacro(const GVAR_MACRO_RECORD& macro, bool replace);
  bool RemoveMacro(const std::string& name);
  bool GetMacro(GVAR_MACRO_RECORD* macro);
  // The macro names in list order (what the Configuration page lists).
  std::vector<std::string> GetMacroNames();
  std::string DescribeMacro(const std::string& name);
  static std::string GetOutputTypeDescription(const GVAR_MACRO_RECORD* macro);
  static bool IsDocumentOutput(const GVAR_MACRO_RECORD* macro) { return macro && macro->outputType == 0; }
  static bool IsCineSatOutput(const GVAR_MACRO_RECORD* macro) { return macro && macro->outputType == 1; }
  // The macro set file; a damaged file is logged, reported to the operator
  // and leaves the list as it was.
  int LoadMacros();
  bool SaveMacros();
  std::string GetMacroSetPath();

  // Products.
  virtual void MakeProduct();
  bool SaveImage(bool silent, std::string* folder, const std::string& name, std::string* outPath,
                 FILESNODE* record = nullptr);
  // SaveImage, silently, of a document copy for the rolling archive: every
  // file it writes carries the archive's file time of archiveTime (a UTC
  // time) from the moment the copy is in place.
  bool SaveArchiveCopy(std::string* folder, const std::string& name, std::string* outPath, FILESNODE* record,
                       const CUtcTime& archiveTime);
  bool SaveImageAs(std::string* folder, std::string* outPath);
  // False, with the reason logged, when no metafile could be made.
  bool MakeOverlayMetafile(FILESNODE* record = nullptr);
  bool DrawOverlays(HDC dc, PLBmp* bitmap, FILESNODE* record = nullptr);
  bool GetLatLon(int x, int y, float* latitude, float* longitude, FILESNODE* record = nullptr);
  void DrawLatLonLegends(HDC dc, PLBmp* bitmap, int spacing, FILESNODE* record);
  void RenameLevel0File(const FILESNODE* record);
  // At start-up: renames the level 0 files whose final names were stored
  // when they kept their temporary names, where they lie in level0Folder,
  // never over an existing file (a numbered name "<name> (n).gl0" then, or
  // the temporary name is kept). A stored name that is gone, outside the
  // folder or not the program's regular file is forgotten; each is logged.
  void RenamePendingLevel0Files(const std::string& level0Folder);
  // At start-up, after RenamePendingLevel0Files: the temporary level 0 files
  // that an earlier run left in level0Folder (a crash or power cut during a
  // frame) are given the final names of their frames when they hold what a
  // stop keeps, and deleted when smaller; each is logged.
  void NameLeftLevel0Files(const std::string& level0Folder);

  // The overlay metafile of the current product (null and no bytes: none);
  // the processor keeps both until the next product or Reset.
  HENHMETAFILE GetOverlayMetafile() const { return m_overlayMetafileHandle; }
  const std::vector<BYTE>& GetOverlayMetafileBits() const { return m_overlayMetafile; }
  bool HasOverlayMetafile() const { return m_overlayMetafileHandle != nullptr; }
  CGvarscan* GetScanner() const { return m_scanner; }
  bool OwnsScanner() const { return m_ownsScanner; }
  CImageDocumentHeader& GetDocumentHeader() { return m_header; }
  CEnhancement& GetEnhancement() { return m_enhancement; }
  const GVAR_MACRO_RECORD& GetCurrentMacro() const { return m_currentMacro; }
  FILESNODE* GetCurrentRecord() const { return m_currentRecord; }

 protected:
  void MacroThreadProc();
  void ProcessQueue();
  void Log(const std::string& line);
  void Alarm(const std::string& text);
  void LogSystemError(int error);
  void LogImageError(const std::string& text);
  void LogFileError(const std::string& text);
  // "Could not write <path> - <reason>", for any file of a save or a copy.
  void LogWriteError(const std::string& path, const std::string& reason);
  void LogWriteError(const std::string& path, int error);
  // Keeps the first error of the product being made (or, with naming, the
  // one that names what was lost) for the product failure text.
  void NoteProductError(const std::string& text, bool naming = false);
  // Makes the current macro's product and records whether it failed.
  void MakeProductOf(const GVAR_MACRO_RECORD& macro);
  // The rename of one level 0 file; one that fails keeps its temporary name
  // and is remembered.
  bool RenameTemporaryLevel0File(const std::string& temporaryPath, const std::string& finalPath);
  // Ends the thread's queue loop under the list lock (held by the caller).
  void EndQueueLoop();
  // Takes every record of the last re-scan: the one of the queued image
  // becomes the current record, the others are dropped.
  bool TakeReScannedImage(int imageInFile);
  bool OnMacroThread() const;
  void SetCurrentMacro(const GVAR_MACRO_RECORD& macro);
  void ReleaseOverlayMetafile();
  // The names of a document's companion files; no metafile name without one.
  struct DocumentNames {
    std::string image, data, info, metafile, enhancement;
  };
  static DocumentNames NamesOf(const std::string& documentName, bool colour, bool metafile);
  // Header codes, times, navigation, calibrations and companion names of the
  // record's document of that name in that folder.
  DocumentNames FillDocumentHeader(FILESNODE* record, const std::string& folder, const std::string& documentName);
  // A copy of the document just saved under another name, for the archive
  // at archiveTime (a UTC time), put in place as one set with its
  // definition: its companions are second names of the saved ones where
  // their times stand for the same day as the archive's file time of
  // archiveTime (and the file system gives second names), else files of
  // their own carrying that file time, as the definition, which names them,
  // does. False, with the failure logged and nothing of the copy left.
  bool LinkDocumentCopy(const std::string& folder, const std::string& name, FILESNODE* record,
                        const std::string& copyFolder, const std::string& copyName, const CUtcTime& archiveTime);
  // SaveImage; with a modification time, every file of the document carries it.
  bool SaveDocument(bool silent, std::string* folder, const std::string& name, std::string* outPath,
                    FILESNODE* record, std::optional<std::int64_t> modified);
  // Writes a view (the data or the image) of the document about to be saved
  // ahead of the rest, on a thread of its own as soon as its bitmap is
  // final, so that it is made and taken by the disk while the product is
  // still being made; the bitmap is only read until the view is taken or
  // discarded. The save uses it when it saves to that path. Nothing when
  // it fails: the save writes the view itself then.
  void StageView(const std::string& path, PLBmp* bitmap);
  std::unique_ptr<CSafeFile> TakeStagedView(const std::string& path);
  void DiscardStagedViews();
  // Satellite code, format code and image type of a document of the record.
  static void SetDocumentCodes(CImageDocumentHeader* header, const FILESNODE& record);

  // The product road: undrawn lines rebuilt, then the macro's output.
  void RepairLines(FILESNODE* record, PLBmp* work);
  void MakeDocumentProduct(FILESNODE* record, PLDIBSection* work);
  void MakeCineSatProduct(FILESNODE* record, PLDIBSection* work);
  // A new frame of the macro's rolling animation from the product: drawn
  // (the product shrunk, its overlays and legends) into a canvas bitmap,
  // then added to the macro's frame store. The update may run on a thread
  // of its own, into a bitmap of its own, while the document is saved and
  // archived: it only reads the product, the overlays, the record and the
  // macro, and writes only the animation's files. Its errors are handed
  // back for the macro thread to log.
  void DrawAnimationFrame(FILESNODE* record, PLDIBSection* canvas);
  std::vector<std::string> StoreAnimationFrame(FILESNODE* record, PLDIBSection* canvas, const std::string& folder);
  void StartAnimationUpdate(FILESNODE* record, const std::string& folder);
  void ForgetAnimationUpdate();
  void FinishAnimationUpdate(FILESNODE* record, PLDIBSection* work, const std::string& folder);
  // The output folder of the current macro: its own path or the default.
  std::string OutputFolder(const std::string& defaultFolder) const;

  CTimedCriticalSection m_listLock, m_statusLock;
  bool m_stopRequested = true;
  bool m_stopped = true;
  std::atomic<bool> m_abort{false};
  std::atomic<int> m_startHolds{0};
  std::string m_statusText = "Idle";
  std::map<std::string, std::string> m_productFailures;  // by macro name, under m_statusLock
  std::string m_productError;                            // of the product being made
  bool m_productErrorNamed = false;
  std::string m_currentLevel0Path;
  std::atomic<bool> m_quiet{false};
  PLBmp* m_workBitmap = nullptr;
  PLBmp* m_productBitmap = nullptr;
  IGvarScanDisplay* m_imageControl = nullptr;
  CEnhancement m_enhancement;
  // The bitmap the enhancement's histogram was counted from during this
  // product, so that its save need not count it again.
  const PLBmp* m_histogramOf = nullptr;
  std::map<std::string, std::future<std::unique_ptr<CSafeFile>>> m_stagedViews;  // by path
  std::unique_ptr<PLDIBSection> m_animationFrame;
  std::future<std::vector<std::string>> m_animationUpdate;
  COverlays m_overlays;
  bool m_overlaysSet = false;
  CImageDocumentHeader m_header;
  std::string m_dataFolder, m_imageFolder, m_cinesatFolder, m_overlayFolder;
  CGvarscan* m_scanner = nullptr;
  std::unique_ptr<CGvarscan> m_ownScanner;
  bool m_ownsScanner = false;
  FILESNODE* m_currentRecord = nullptr;
  CMacroLogSink m_log, m_alarm;
  IPromptService* m_prompt = nullptr;
  CPendingLevel0Names* m_pendingNames = nullptr;
  // The locks of level 0 files whose renaming failed, held for the whole run.
  std::mutex m_keptLevel0HoldsLock;
  std::vector<std::shared_ptr<CLevel0Hold>> m_keptLevel0Holds;
  GVAR_MACRO_RECORD m_currentMacro;
  std::list<GVAR_MACRO_RECORD> m_macros;
  std::deque<FILESNODE*> m_queue;
  std::vector<BYTE> m_overlayMetafile;
  HENHMETAFILE m_overlayMetafileHandle = nullptr;
  // Serialises the UI thread's stop of the scanner with the macro thread's
  // use of it.
  std::mutex m_scanLock;
  std::thread m_thread;
  std::thread::id m_threadId;
};
