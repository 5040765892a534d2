#pragma once
// The GVAR scanner: the scan thread takes the blocks that its acquisition
// frames, records each frame's blocks in a level 0 file (live ingest), reads
// the documentation blocks, collects the text messages, draws the imager
// lines into the display image and hands every finished frame over as a
// FILESNODE.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ingest/FilesNode.h"
#include "ingest/GvarAcquire.h"
#include "ingest/GvarBlockDecode.h"
#include "ingest/GvarDetectorRecord.h"
#include "ingest/GvarScanDisplay.h"
#include "ingest/WorkerStatus.h"
#include "platform/WinTypes.h"
#include "platform/files/SharedFile.h"
#include "satdata/GVARCalibration.h"
#include "satdata/GVARNavigation.h"
#include "station/TimedLock.h"
#include "station/UtcTime.h"

class PLBmp;
class CReceiverSettings;

using CScanAlarmSink = std::function<void(const std::string& text)>;

// What a re-scan needs of the post-ingest macro it runs for.
struct GVAR_MACRO_SCAN {
  std::string referenceLevel0File;
  std::int32_t width = 0, height = 0;
  std::int32_t firstPixel = 0, lastPixel = 0;
  std::int32_t firstLine = 0, lastLine = 0;
  std::int16_t redChannel = 1, greenChannel = 1, blueChannel = 1, greyChannel = 0;
  BOOL32 animation = 0;
  std::int16_t frameSource = 0;  // 0 identical format, 1 any encompassing frame
  std::int16_t outputType = 0;   // 1 CineSat set
  // The re-scan stops once it has finished this image of the file (from 1;
  // 0: no such stop), so that the work bitmap holds that image.
  std::int32_t lastImage = 0;
};

// The station settings that a scan takes when it starts.
struct GVAR_SCAN_SETTINGS {
  int maxIdleBlocks = 4000;
  bool imageTimeFromStream = true;
  int receiverType = 0;
  const CReceiverSettings* receiverSettings = nullptr;
};

class CGvarscan {
 public:
  static constexpr int kLineBufferSize = 25000;
  static constexpr int kStatisticsTimeoutMs = 2000;
  static constexpr int kDisplayTimeoutMs = 5000;
  static constexpr std::uint64_t kMinimumFreeSpace = 524288000;
  static constexpr std::int64_t kMinimumLevel0Size = 5242880;
  static constexpr int kBlockOverrunLimit = 3000;
  // How often a waiting Stop lets the window answer its messages.
  static constexpr unsigned kStopPollMs = 100;

  CGvarscan();
  virtual ~CGvarscan();
  CGvarscan(const CGvarscan&) = delete;
  CGvarscan& operator=(const CGvarscan&) = delete;

  // The application's event log, which every scanner writes its frame,
  // level 0 and text lines to; the main scanner also logs through it.
  void SetApplicationLog(CAcquireLogSink log) { m_applicationLog = std::move(log); }
  // Mails an alarm text.
  void SetAlarmSink(CScanAlarmSink alarm) { m_alarm = std::move(alarm); }
  void SetStationSettings(const GVAR_SCAN_SETTINGS& settings) { m_settings = settings; }

  // mode 0 live ingest, 2 file scan.
  bool Start(int mode, const std::string& devicePath, const std::string& level0Folder, const std::string& fileName,
             int red, int green, int blue, int grey, PLBmp* copyBitmap, PLBmp* displayBitmap,
             IGvarScanDisplay* imageControl);
  bool StartMacroScan(const std::string& level0Folder, const std::string& fileName, const GVAR_MACRO_SCAN& macro,
                      PLBmp* displayBitmap);
  // Waits for the scan thread to end, dispatching the window's messages
  // meanwhile on the UI thread; a Start from them is refused.
  void Stop();
  // True when Stop ended the last scan before it ended by itself.
  bool WasStopped() const { return m_wasStopped; }

  // Hands over the oldest finished image, deleting the one passed in.
  bool GetFinishedImage(FILESNODE** record);
  bool GetCounters(bool* displayUpdated, bool* blockArrived, bool* newImage, bool* reset, int* always0,
                   int* missingBlocks, int* otherBlocks, int* goodBlocks);
  bool GetMissingBlocksReport(std::string* report);
  void FillFinishedNavigation(CGVARNavigation* navigation);
  bool GetBlockIdCounters(std::array<DWORD, 32>* counters);
  // The line-width table from block id 1 on.
  bool GetLineDocumentationTable(std::array<DWORD, 31>* widths);
  void GetSpacecraftName(std::string* name, int* number = nullptr);
  bool GetBlockTime(int code, CUtcTime* time);
  // The text messages collected since the image began, and that image's time.
  std::string GetText(CUtcTime* imageTime = nullptr);

  std::string GetStatusText();
  int GetAcquisitionStatus(std::string* status);
  bool IsRunning();
  bool IsStopped();
  bool IsThreadActive() { return !IsStopped(); }
  // True once the scan thread has stopped, waiting at most ms for it.
  bool WaitUntilStopped(unsigned ms) { return m_status.WaitUntilStopped(ms); }
  void SetStopRequested(bool flag = true);
  void SetStopped(bool flag = true);
  void SetStatusText(const std::string& text);
  // For the texts set once a block: no allocation when the text fits.
  void SetStatusText(const char* text);
  void Log(const std::string& text);

  std::string MakeLevel0FileName(bool checkPlausibility);
  // A live frame whose level 0 file has this many bytes is kept under its
  // final name (at its end or when the ingest stops); a smaller one is not.
  static bool IsKeptLevel0Size(std::int64_t bytes) { return bytes > kMinimumLevel0Size; }
  // The final name of a recorded level 0 file, found from its blocks as a
  // live ingest names the frame it records; false when they give no
  // plausible one. Runs a file scan of its own and waits for it.
  static bool NameRecordedLevel0File(const std::string& path, std::string* name);
  void FillNavigation(CGVARNavigation* navigation);
  // Refused (false) for a channel outside 0-6.
  bool SetViewChannels(int red, int green, int blue, int grey);
  int GetDisplayChannel();
  int LineNumber(bool* overrun = nullptr);

 protected:
  // The documentation fields that make a navigation.
  struct NavigationFields {
    bool valid = false;
    int firstLine = 0, lastLine = 0, firstColumn = 0, lastColumn = 0;
    int referenceLine = 0, referenceColumn = 0;
    double latitude = 0.0, longitude = 0.0;
    int documentationValue1 = 0, documentationValue2 = 0;
    int satellite = 0, imageFormat = 0;
    double scale = 1.0;
  };

  // The frame's level 0 file, locked from its creation (see CLevel0Hold).
  class CLevel0File {
   public:
    CLevel0File() = default;
    ~CLevel0File();
    CLevel0File(const CLevel0File&) = delete;
    CLevel0File& operator=(const CLevel0File&) = delete;

    // Makes a temporary level 0 file in folder and opens it for writing.
    bool Create(const std::string& folder);
    bool Write(const BYTE* data, std::size_t size, int* error);
    // Ends the writing; the file stays held (shared) until TakeHold.
    bool Close();
    // A failed write closes the file, which keeps the start of its frame:
    // that frame's end still names or removes it, and no other file opens
    // for the frame meanwhile.
    void Cut();
    bool IsCut() const { return m_cut; }
    // The frame's end has dealt with the cut file.
    void ForgetCut() { m_cut = false; }
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    // The lock of the closed file, for whoever gives it its final name.
    std::shared_ptr<CLevel0Hold> TakeHold() { return std::move(m_hold); }

   private:
    int m_fd = -1;
    std::shared_ptr<CLevel0Hold> m_hold;
    std::string m_path;
    bool m_cut = false;
  };

  void JoinEndingScan();
  void ScanThreadProc();
  void ScanLoop();
  void GetNextBlock(bool* writing, CLevel0File* file, bool* ok, bool* gotBlock, int* blockId);
  // Steps of GetNextBlock after a block was taken: record, count, decode, draw.
  // owner, when given, holds the block's bytes: a plane then keeps its line
  // where it lies instead of copying it.
  void HandleBlock(const BYTE* block, int length, int id, bool hasLineDocumentation, bool* writing,
                   CLevel0File* file, bool* ok, const std::shared_ptr<BYTE[]>& owner = nullptr);
  void ProcessDocumentationBlock();
  void DecodeLineDocumentation(int id);
  void UnpackLine(int id);
  // The 10-bit sample at index of a plane's latest line; 0 where the line has none.
  WORD SampleAt(int plane, int index) const;
  // The display values (sample / 4, inverted for the infra-red planes) of
  // width columns from start on in steps of step.
  void SampleRow(int plane, double start, double step, int width, BYTE* values) const;
  bool AddLineToImage(int id);
  // Draws one row; the copies rows below it take the same values.
  void DrawLine(bool colour, const int channels[3], int row, int width, float columnScale, int copies);
  void RecordLineCalibration(int row);
  // recordCurrentBlock: a level 0 file opened here starts with the
  // documentation block being handled.
  void BeginImage(bool* writing, CLevel0File* file, bool recordCurrentBlock = false);
  void EndScan(bool* writing, CLevel0File* file);
  bool IsFrameFormatUnchanged();
  bool IsFrameStartTimeUnchanged();
  bool IsFrameEndBitSet();
  bool IsBlockOverrun();
  void LogApplication(const std::string& text);
  void Alarm(const std::string& text);
  void ReportError(const std::string& text);
  // A level 0 write failed with error: recording stops until the frame ends.
  void CutLevel0File(bool* writing, CLevel0File* file, int error);

  NavigationFields CurrentNavigationFields();
  void ToNavigation(const NavigationFields& fields, CGVARNavigation* navigation) const;
  void FillSummary(std::array<BYTE, kGvarDocumentationSummarySize>* summary);
  bool CarriesDisplayChannel(int id) const;
  bool CreateDisplayImage();
  // Draws the rows from row to lastRow with the current line, unless row
  // was drawn already in this pass.
  void DrawRow(int row, int lastRow, const int channels[3]);
  void MakeRecord(const std::string& currentPath, const std::string& finalPath,
                  std::shared_ptr<CLevel0Hold> hold = nullptr);
  // Moves records not yet handed over to the finished list; false while some remain.
  bool HandOverRecords();
  void RemoveTemporaryLevel0File(const std::string& path);
  bool StartScan(int mode, const std::string& devicePath, const std::string& level0Folder,
                 const std::string& fileName, CAcquireLogSink eventLog, int receiverType,
                 const CReceiverSettings* receiverSettings);

  // Locks.
  CTimedCriticalSection m_finishedLock, m_statisticsLock;
  CWorkerStatus m_status{kStatisticsTimeoutMs};

  // Scan.
  int m_mode = 0;
  bool m_macroScan = false;
  bool m_failure = false;
  CAcquireLogSink m_applicationLog;
  CAcquireLogSink m_eventLog;
  CScanAlarmSink m_alarm;
  GVAR_SCAN_SETTINGS m_settings;
  std::string m_currentLevel0Path, m_level0Folder, m_fileName;
  CGvaracquire m_acquire;
  std::thread m_thread;
  std::atomic<int> m_waitingStops{0};
  std::atomic<bool> m_wasStopped{false};
  CLevel0File m_level0File;

  // The block being handled: header, line documentation and data part. The
  // data part is read in the acquisition's buffer (valid until the next
  // block is taken; m_blockOwner holds it), or in m_data when short.
  std::vector<BYTE> m_header, m_lineDocumentation, m_data;
  const BYTE* m_blockData = nullptr;
  int m_dataLength = 0;
  std::shared_ptr<BYTE[]> m_blockOwner;

  // Statistics.
  std::array<DWORD, 32> m_blockCounters{};
  std::array<WORD, 20> m_spacecraftCounters{};
  int m_firstLine = 0, m_lastLine = 0, m_firstColumn = 0, m_lastColumn = 0;
  int m_referenceLine = 0, m_referenceColumn = 0;
  double m_latitude = 0.0, m_longitude = 0.0;
  int m_documentationValue1 = 0, m_documentationValue2 = 0;
  bool m_frameEndBit = false, m_documentationValid = false, m_previousDocumentationValid = false;
  std::array<BYTE, 128> m_timeCodes{};
  std::array<GVAR_DETECTOR_RECORD, 7> m_detectorRecords{};
  std::array<std::int32_t, 32> m_scanCount{}, m_lineWidth{}, m_samplesPerLine{};
  WORD m_detectorWord = 0, m_channelWord = 0;
  std::string m_text;
  CUtcTime m_textImageTime;  // the image time of the frame m_text belongs to
  int m_frameLines = 0, m_frameFirstLine = 0, m_frameFirstColumn = 0;
  int m_sadCounter = 0;
  std::string m_level0Name;
  bool m_level0NameFound = false;
  std::atomic<bool> m_blockArrived{false};

  // Image planes and display. Each plane keeps the packed samples of its
  // latest line where the block lies (its owner keeps them), or in copy for
  // a block without an owner; only the samples drawn are unpacked.
  struct PlaneLine {
    std::shared_ptr<BYTE[]> owner;
    const BYTE* packed = nullptr;
    int bytes = 0;
    int samples = 0;
    std::vector<BYTE> copy;
  };
  PlaneLine m_planes[3];
  std::vector<BYTE> m_rowValues[3];
  std::array<GVAR_DETECTOR_RECORD, 7> m_snapshots[3]{};
  int m_red = 0, m_green = 0, m_blue = 0, m_grey = 0;
  bool m_colour = false;
  // Read by the UI thread with the frame navigation.
  std::atomic<int> m_displayChannel{1};
  std::atomic<int> m_satellite{0};
  std::atomic<float> m_columnScale{1.0f};
  int m_width = 0, m_height = 0;
  float m_rowScale = 1.0f;
  bool m_imageCreated = false;
  int m_firstScrollRow = 0;
  int m_currentRow = 0, m_highestRow = -1;
  std::vector<BOOL32> m_drawn;
  std::array<GVAR_DETECTOR_RECORD, 3> m_componentRecords{};
  std::vector<std::array<GVAR_DETECTOR_RECORD, 3>> m_rowRecords;
  std::atomic<bool> m_displayUpdated{false};
  IGvarScanDisplay* m_imageControl = nullptr;
  PLBmp* m_displayBitmap = nullptr;
  PLBmp* m_copyBitmap = nullptr;
  int m_currentBlockId = 255;
  int m_line = 0;

  // Frames.
  NavigationFields m_currentNavigation, m_frameNavigation;
  bool m_formatStored = false, m_timeStored = false;
  CUtcTime m_storedStartTime;
  GVAR_MACRO_SCAN m_macro;
  bool m_imageOutputWanted = false;
  std::array<CGVARCalibration, 3> m_calibrations, m_finishedCalibrations;
  std::vector<std::array<GVAR_DETECTOR_RECORD, 3>> m_finishedRowRecords;
  int m_finishedSatellite = 0, m_finishedDisplayChannel = 0;
  int m_finishedRed = 0, m_finishedGreen = 0, m_finishedBlue = 0, m_finishedGrey = 0;
  float m_finishedColumnScale = 0.0f, m_finishedRowScale = 0.0f;
  CGVARNavigation m_finishedNavigation;
  CUtcTime m_imageTime;
  std::string m_missingReport = "Line\tBlocks";
  int m_goodBlocks = 0, m_missingBlocks = 0, m_otherBlocks = 0;
  bool m_newImage = false, m_reset = false;
  std::deque<std::unique_ptr<FILESNODE>> m_finished;
  // Records whose hand-over found the finished list locked; the scan thread
  // tries again, so that no frame loses its record (and its level 0 file).
  std::vector<std::unique_ptr<FILESNODE>> m_unhanded;
  // Images finished from the scanned file since the scan started.
  int m_imagesFinished = 0;
  std::shared_ptr<const PLBmp> m_finishedPicture;
};
