#pragma once
// Arrival and removal notices of device interfaces, delivered on the UI
// thread: the udev monitor's socket is watched by the Qt event loop. Tests
// replace the source with a fake that they drive.
#include <functional>
#include <memory>
#include <string>

struct DeviceNotice {
  bool arrival = false;  // false: removal complete
  std::string interfaceGuid;
  std::string path;
};

using DeviceNoticeHandler = std::function<void(const DeviceNotice&)>;

class IDeviceNoticeSource {
 public:
  virtual ~IDeviceNoticeSource() = default;
  // Notices of the interface GUID go to the handler from now on; false when
  // none can come. A second registration replaces the first.
  virtual bool Register(const std::string& interfaceGuid, DeviceNoticeHandler handler) = 0;
  virtual void Unregister() = 0;
};

class CFakeDeviceNoticeSource : public IDeviceNoticeSource {
 public:
  bool Register(const std::string& interfaceGuid, DeviceNoticeHandler handler) override;
  void Unregister() override;
  bool IsRegistered() const { return static_cast<bool>(m_handler); }
  // Delivers a notice now, as the system would (also one of another GUID).
  void Send(const DeviceNotice& notice);

 private:
  DeviceNoticeHandler m_handler;
};

// A new source of the kind in use: udev unless a factory was set.
std::unique_ptr<IDeviceNoticeSource> CreateDeviceNoticeSource();
using DeviceNoticeSourceFactory = std::function<std::unique_ptr<IDeviceNoticeSource>()>;
void SetDeviceNoticeSourceFactory(DeviceNoticeSourceFactory factory);
