#pragma once
// GVAR block acquisition: one worker thread turns a raw GVAR byte stream (a
// live ingest device or a recorded level 0 file) into whole blocks, checks
// each triple header and queues a copy of every good block for the scanner.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/IngestDevice.h"
#include "ingest/GvarBlockDecode.h"
#include "platform/WinTypes.h"
#include "platform/files/SharedFile.h"
#include "ingest/WorkerStatus.h"
#include "station/TimedLock.h"

class CReceiverSettings;

// One queued block: the raw 90-byte triple header followed by the data part
// (for imager blocks the data part begins with 20 bytes of line documentation).
// The bytes stay where the stream was read into; the node shares that buffer.
struct BLOCKNODE {
  WORD blockId = 0;
  BOOL32 hasLineDoc = 0;
  LONG length = 0;  // bytes at data
  const BYTE* data = nullptr;
  std::shared_ptr<BYTE[]> buffer;
};

// Where the acquisition's event-log lines go ("[ACQU] ..."); empty for none.
using CAcquireLogSink = std::function<void(const std::string& line)>;

// The receiver that a live ingest tunes before it reads. An implementation
// owns the receiver and its copy of the settings; Apply gives the receiver the
// ingest device and the settings' port name, then applies the settings
// (mode 3, all of them, no context).
class CAcquireReceiver {
 public:
  virtual ~CAcquireReceiver() = default;
  virtual bool Apply(CIngestDevice& device) = 0;
};

// Makes the receiver for a receiver type from the given settings (never
// null); answers null when the type has none. Without a factory the station's
// receivers are made (CreateReceiver, CreateReceiverSettings).
using CAcquireReceiverFactory =
    std::function<std::unique_ptr<CAcquireReceiver>(int receiverType, const CReceiverSettings* settings)>;
// Makes the ingest device of a live ingest; null when there is none. Without
// a factory the device is the USB GVAR interface.
using CIngestDeviceFactory = std::function<std::unique_ptr<CIngestDevice>()>;

class CGvaracquire {
 public:
  enum : WORD { kModeLive = 0, kModeFile = 2 };
  static constexpr int kBufferSize = kGvarBlockBufferSize;  // a block; a live stream buffer
  static constexpr int kFileStreamSize = 1 << 18;  // a file is read in large pieces
  static constexpr int kHeaderSize = kGvarHeaderSize;
  static constexpr int kLineDocSize = kGvarLineDocSize;
  static constexpr int kMaxQueuedBlocks = 250;
  static constexpr int kDeviceBufferSize = 262144;
  static constexpr unsigned kLockTimeoutMs = 2000;
  static constexpr std::size_t kWakeBatch = 16;

  CGvaracquire();
  virtual ~CGvaracquire();
  CGvaracquire(const CGvaracquire&) = delete;
  CGvaracquire& operator=(const CGvaracquire&) = delete;

  // mode kModeLive reads the ingest device at devicePath (receiverSettings
  // may be null: a live ingest without a receiver ends at once); kModeFile
  // reads the level 0 file at level0Path. True at once when already running;
  // false while a Stop waits for the thread to end.
  bool Start(WORD mode, const std::string& devicePath, const std::string& level0Path, CAcquireLogSink eventLog,
             int receiverType, const CReceiverSettings* receiverSettings);
  // Safe to call from several threads at once, from the messages it
  // dispatches on the UI thread while it waits, and when idle; always clears
  // the queue and releases the receiver and the level 0 file.
  void Stop();

  // Takes the oldest queued block; its bytes are then at GetBlockData()
  // (valid until the next GetBlock; for the one thread that takes blocks).
  bool GetBlock(WORD* blockId, bool* hasLineDoc, LONG* length);
  const BYTE* GetBlockData() const { return m_outputData; }
  // Holds the bytes at GetBlockData(): a copy keeps them valid past the next GetBlock.
  const std::shared_ptr<BYTE[]>& GetBlockBuffer() const { return m_outputBuffer; }
  int GetQueueCount();
  // Waits (at most timeoutMs) until a block is queued or the acquisition has
  // stopped: a file scan's taker is woken at once instead of polling.
  void WaitForBlock(int timeoutMs);
  int GetStatus(std::string* statusText);
  bool IsRunning();
  bool IsStopped();
  void SetStopRequested(bool flag);
  void SetStopped(bool flag);
  void SetStatusText(const std::string& text);
  // For the texts set once a block: no allocation when nothing changes.
  void SetStatusText(const char* text);
  void Log(const std::string& text);

  // Seams for the live path. The process-wide defaults serve every
  // acquisition that has no factory of its own.
  void SetReceiverFactory(CAcquireReceiverFactory factory) { m_receiverFactory = std::move(factory); }
  void SetIngestDeviceFactory(CIngestDeviceFactory factory) { m_deviceFactory = std::move(factory); }
  static void SetDefaultReceiverFactory(CAcquireReceiverFactory factory);
  static void SetDefaultIngestDeviceFactory(CIngestDeviceFactory factory);

 private:
  void AcquireThreadProc();
  bool FindBlock();
  bool DecodeBlockHeader(const BYTE* header);
  void ReadBlock();
  // Takes count bytes of the block being read, refilling when they are not
  // all in the buffer; the number of them that are data, not filler.
  int TakeBytes(int count);
  bool ReadByte(BYTE* byte);
  bool FillBuffer();
  bool FillFromDevice(BYTE* tail, int wanted);
  bool FillFromFile(BYTE* tail, int wanted);
  void QueueBlock();
  // A stream buffer to refill into when queued blocks still lie in the
  // current one: a free one of the pool, else a new one; null without memory.
  std::shared_ptr<BYTE[]> SpareStreamBuffer();
  void EmptyStreamBuffer();
  // Wakes whoever waits for a block or, in a file scan, for room in the queue.
  void Wake();
  void WaitForRoom(int timeoutMs);
  void WriteLog(const std::string& line);
  bool OnAcquireThread() const { return std::this_thread::get_id() == m_threadId.load(); }
  void CloseLevel0File();
  void ClearQueue();

  CTimedCriticalSection m_queueLock;
  // Taken only around the waits and wake-ups, never with another lock held.
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  CWorkerStatus m_status{kLockTimeoutMs};
  // Serialises Start and Stop between threads. A Stop does not hold it
  // while it waits for the thread and dispatches window messages.
  std::mutex m_startStopMutex;
  int m_waitingStops = 0;  // Stops waiting for the thread; Start is refused meanwhile

  WORD m_mode = kModeLive;
  CAcquireLogSink m_eventLog;
  std::unique_ptr<CAcquireReceiver> m_receiver;
  std::string m_devicePath;
  std::unique_ptr<CIngestDevice> m_device;
  CAcquireReceiverFactory m_receiverFactory;
  CIngestDeviceFactory m_deviceFactory;

  // The device buffer last handed out, and the read position in it.
  const BYTE* m_deviceData = nullptr;
  int m_deviceLength = 0;
  int m_devicePos = 0;


  // Stream buffer: unread bytes run from m_streamPos to m_streamSize; bytes
  // from m_streamValidEnd on are 0xFF filler after the end of a level 0 file.
  // Blocks are queued where they lie in it, so a refill moves on to another
  // buffer once a block of this one is queued (m_streamShared); the block
  // being read (from m_blockStart) is carried over whole.
  std::shared_ptr<BYTE[]> m_stream;
  std::vector<std::shared_ptr<BYTE[]>> m_streamPool;
  bool m_streamShared = false;
  int m_streamSize = kBufferSize;
  int m_streamPos = kBufferSize;
  int m_streamValidEnd = kBufferSize;
  int m_blockStart = -1;

  BYTE m_headerId = 0;
  BYTE m_headerWordSize = 0;
  WORD m_headerWordCount = 0;

  bool m_blockComplete = false;
  bool m_blockHasLineDoc = false;
  int m_dataLength = 0;

  CSharedFile m_level0File;
  std::list<BLOCKNODE> m_queue;
  // The block last taken, kept alive until the next is taken.
  std::shared_ptr<BYTE[]> m_outputBuffer;
  const BYTE* m_outputData = nullptr;

  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{};
};
