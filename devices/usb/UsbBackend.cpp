/*
 * Keeps one process-wide back end behind a mutex and builds the libusb one on first demand;
 * callers share ownership, so a replaced back end lives until its last holder lets go.
 */
#include "devices/usb/UsbBackend.h"

#include <mutex>

#include "devices/usb/LibusbBackend.h"

namespace {
std::mutex g_backendMutex;
std::shared_ptr<IUsbBackend> g_backend;
}  // namespace

std::shared_ptr<IUsbBackend> GetUsbBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (!g_backend) g_backend = std::make_shared<CLibusbBackend>();
  return g_backend;
}

std::shared_ptr<IUsbBackend> SetUsbBackend(std::shared_ptr<IUsbBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  std::shared_ptr<IUsbBackend> previous = std::move(g_backend);
  g_backend = std::move(backend);
  return previous;
}
