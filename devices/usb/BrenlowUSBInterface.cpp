/*
 * Runs the USB ingest device from two sides: m_control configures it and carries the vendor
 * requests, while a reader with its own handle on the same path fills the double buffer from a
 * thread. The order is AllocateBuffers and Open, then Start, then repeated GetNextBuffer calls,
 * then Stop or Close. Completed transfers come in through BufferCompleted, which writes their
 * packets to the buffer shared with the interface; GetNextBuffer swaps the halves and hands out
 * the filled one. The reader's running flag tells the consumer whether an empty half means "not
 * yet" or "no more".
 */
#include "devices/usb/BrenlowUSBInterface.h"

#include "platform/log/PlatformLog.h"

namespace {
constexpr DWORD kLockMs = CPingPongBuffer::kLockTimeoutMs;
}

bool CUsbIoBuf::ForEachIsoPacket(CPingPongBuffer* target) {
  if (target == nullptr || Size == 0) return false;
  return ForEachIsoPacketDo([target](const BYTE* data, DWORD length) { return target->Write(data, length); });
}

// ---------------------------------------------------------------- readers

bool CBrenlowUsbIoReader::StartReader(int maxErrors) {
  // The flag goes up before the thread exists, so that a thread that ends
  // at once cannot have its "not running" overwritten afterwards.
  m_running.Set(1, kLockMs);
  const bool started = StartThread(static_cast<DWORD>(maxErrors));
  // No thread means no ThreadExit to lower the flag, so it is lowered here.
  if (!started) m_running.Set(0, kLockMs);
  return started;
}

// A flag that cannot be read also gives false, so false alone does not prove that the thread has
// ended; DeleteReader asks ShutdownReader as well.
bool CBrenlowUsbIoReader::IsRunning() {
  int running = 0;
  if (!m_running.Get(&running, kLockMs)) return false;
  return running != 0;
}

void CBrenlowUsbIoReader::ThreadExit() { m_running.Set(0, kLockMs); }

DWORD CBrenlowUSBInterfaceReader::PrepareBuffer(CUsbIoBuf* buffer) {
  const DWORD size = CBrenlowUsbIoReader::PrepareBuffer(buffer);
  // Completion overwrites the packet entries in the header with what arrived, so they are laid out
  // afresh whenever a buffer is prepared.
  buffer->InitIsoHeader(m_packetSize, m_packetsPerTransfer);
  return size;
}

// A failed or empty transfer adds nothing to the double buffer and leaves no mark of the gap
// there.
void CBrenlowUSBInterfaceReader::BufferCompleted(CUsbIoBuf* buffer) {
  if (buffer->Status == 0 && buffer->BytesTransferred > 0) buffer->ForEachIsoPacket(m_buffer);
}

// ---------------------------------------------------------------- interface

CBrenlowUSBInterface::CBrenlowUSBInterface(int kind, bool auxiliaryRequest, DWORD packetSize,
                                           DWORD packetsPerTransfer, DWORD transferCount)
    : CIngestDevice(kind),
      m_auxiliaryRequest(auxiliaryRequest),
      m_packetSize(packetSize),
      m_packetsPerTransfer(packetsPerTransfer),
      m_transferCount(transferCount) {
  m_devicePath.clear();
  m_buffer->Free();
}

CBrenlowUSBInterface::~CBrenlowUSBInterface() {
  if (!DeleteReader()) {
    // Its thread would outlive the object; better to lose the memory.
    PlatformLog("[USB] The USB reader did not stop; it is left behind");
    (void)m_reader.release();
  }
  m_buffer->Free();
}

bool CBrenlowUSBInterface::Reset() {
  const bool result = CIngestDevice::Reset();
  m_devicePath.clear();
  FreeBuffers();
  return result;
}

bool CBrenlowUSBInterface::AllocateBuffers(int size) {
  // The old memory goes first, even when the size is then refused, so a failed call leaves no
  // earlier buffer in use.
  FreeBuffers();
  if (size < 0) return false;
  return m_buffer->Create(static_cast<ULONGLONG>(size));
}

bool CBrenlowUSBInterface::FreeBuffers() { return m_buffer->Free(); }

bool CBrenlowUSBInterface::Open(const std::string& devicePath) {
  if (!CIngestDevice::Open(devicePath)) return false;
  bool ok = m_control.Open(devicePath.c_str(), true) == 0;
  if (ok) {
    m_control.ResetDevice();
    TUsbConfiguration configuration{};
    // The libusb back end looks for a configuration whose value is 1 before it takes the one at
    // index 1.
    configuration.ConfigurationIndex = 1;
    configuration.NbOfInterfaces = 1;
    configuration.InterfaceList[0].InterfaceIndex = 0;
    configuration.InterfaceList[0].AlternateSettingIndex = 1;
    configuration.InterfaceList[0].MaximumTransferSize = m_packetSize;
    ok = m_control.SetConfiguration(&configuration) == 0;
  }
  if (!ok) {
    Close();
    return false;
  }
  // Set last, since Start opens the reader on this path; after a failed Open it stays empty.
  m_devicePath = devicePath;
  return true;
}

bool CBrenlowUSBInterface::Close() {
  m_devicePath.clear();
  // Stop needs the control handle for its requests, so it runs before the handle is unconfigured
  // and closed. On a closed device the requests are simply not sent.
  Stop();
  if (m_control.IsOpen()) {
    m_control.UnconfigureDevice();
    m_control.Close();
  }
  return true;
}

bool CBrenlowUSBInterface::IsOpen() { return m_control.IsOpen(); }

bool CBrenlowUSBInterface::CreateReader() {
  if (!DeleteReader()) return false;  // never two readers on one pipe
  m_reader = std::make_unique<CBrenlowUSBInterfaceReader>(m_buffer, m_packetSize, m_packetsPerTransfer);
  return m_reader != nullptr;
}

bool CBrenlowUSBInterface::DeleteReader() {
  if (!m_reader) return true;
  // Always shut down, also when the flag says the thread has ended: it may
  // still be finishing, and it must be joined before its object goes.
  const bool stopped = m_reader->ShutdownReader();
  // On false the reader is kept, so that a later Stop or Start can try again and no object is
  // deleted under a live thread.
  if (!stopped || m_reader->IsRunning()) return false;
  m_reader.reset();
  return true;
}

bool CBrenlowUSBInterface::IsReaderRunning() { return m_reader && m_reader->IsRunning(); }

// Streaming is switched on last, when the reader is already running. A failure on the way leaves
// the reader in place; the next Start, Stop or the destructor removes it. m_readerStarted records
// how this call went and is not cleared by Stop.
bool CBrenlowUSBInterface::Start() {
  m_readerStarted = false;
  if (!CreateReader()) return false;
  if (m_reader->Open(m_devicePath.c_str(), true) != 0) return false;
  if (m_reader->Bind(kBrenlowIsoPipe) != 0) return false;
  if (!m_reader->AllocateBuffers(CUsbIoBuf::IsoBufferSize(m_packetSize, m_packetsPerTransfer), m_transferCount))
    return false;
  m_readerStarted = m_reader->StartReader(kBrenlowReaderMaxErrors);
  if (!m_readerStarted) return false;
  return SetStreaming(true);
}

// The answer is that of the streaming request alone, so it is false on a closed device even if the
// reader ended well.
bool CBrenlowUSBInterface::Stop() {
  DeleteReader();
  SetAuxiliary(false);
  return SetStreaming(false);
}

// 0 stands both for a status byte of 0 and for a request that failed.
int CBrenlowUSBInterface::GetStatus() {
  BYTE status = 0;
  if (!ReadStatus(&status)) return 0;
  return status != 0 ? 1 : 0;
}

bool CBrenlowUSBInterface::GetNextBuffer(void** data, int* length, bool* overflow) {
  if (!CIngestDevice::GetNextBuffer(data, length, overflow)) return false;
  // The flag is read before the swap: a reader seen as ended then has
  // written all it ever will, so an empty half means the end and no last
  // packets are left behind in the other half.
  const bool running = IsReaderRunning();
  if (!m_buffer->Swap()) return false;
  ULONGLONG filled = 0;
  if (!m_buffer->GetFrontData(data, &filled)) return false;
  *length = static_cast<int>(static_cast<DWORD>(filled));
  *overflow = m_buffer->IsFrontFull();
  // True with length 0 means nothing has come yet and the caller should ask again; false with
  // length 0 means the reader has ended and the data is used up.
  if (*length != 0) return true;
  return running;
}

// Unlike GetNextBuffer this does not swap, and the size is the capacity of the front half, not the
// bytes filled.
bool CBrenlowUSBInterface::PeekBuffer(void** data, int* size) {
  if (!CIngestDevice::PeekBuffer(data, size)) return false;
  ULONGLONG capacity = 0;
  if (!m_buffer->GetFrontBuffer(data, &capacity)) capacity = 0;
  *size = static_cast<int>(static_cast<DWORD>(capacity));
  if (*size != 0) return true;
  return IsReaderRunning();
}

bool CBrenlowUSBInterface::VendorRequest(bool in, BYTE request, WORD value, DWORD flags, void* data, DWORD length,
                                         DWORD* moved) {
  TUsbVendorRequest record{};
  record.Flags = flags;
  record.Type = kUsbRequestTypeVendor;
  record.Recipient = kUsbRecipientDevice;
  record.RequestTypeReservedBits = 0;
  record.Request = request;
  record.Value = value;
  record.Index = 0;
  // Goes in as the room or data length and comes back as the bytes moved, which the caller sees
  // only on success.
  DWORD bytes = length;
  const DWORD status =
      in ? m_control.VendorRequestIn(data, &bytes, &record) : m_control.VendorRequestOut(data, &bytes, &record);
  if (status != 0) return false;
  if (moved != nullptr) *moved = bytes;
  return true;
}

bool CBrenlowUSBInterface::SetStreaming(bool on) {
  if (!m_control.IsOpen()) return false;
  return VendorRequest(false, 1, on ? 1 : 0, 0, nullptr, 0, nullptr);
}

bool CBrenlowUSBInterface::SetAuxiliary(bool on) {
  if (!m_control.IsOpen()) return false;
  if (!m_auxiliaryRequest) return true;
  return VendorRequest(false, 3, 1, 0, nullptr, 0, nullptr);
}

bool CBrenlowUSBInterface::ReadStatus(BYTE* status) {
  if (status == nullptr || !m_control.IsOpen()) return false;
  DWORD moved = 0;
  // A short answer is allowed at the USB level, so the count is checked afterwards: without a byte
  // the status would be meaningless.
  if (!VendorRequest(true, 2, 0, kUsbShortTransferOk, status, 1, &moved)) return false;
  return moved >= 1;
}

// Packets of 320 bytes, 16 to a transfer, make 5120 packet bytes; with 16 transfers that is room
// for 81920 bytes.
CBrenlowUSBGVARInterface::CBrenlowUSBGVARInterface() : CBrenlowUSBInterface(1, false, 320, 16, 16) {}
