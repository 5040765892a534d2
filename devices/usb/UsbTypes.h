#pragma once
// Control codes, status codes and the records exchanged with the USB driver
// of the GVAR interface. The records are byte images shared with the driver:
// little-endian and packed, whatever the compiler would otherwise do.
#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

// Statuses answered by the class library itself.
enum : DWORD {
  USBIO_ERR_SUCCESS = 0,
  USBIO_ERR_NO_MEMORY = 0xE0000100,  // no event could be made
  USBIO_ERR_TIMEOUT = 0xE000100C,
  USBIO_ERR_VERSION_MISMATCH = 0xE000101C,
  USBIO_ERR_UNCOUNTED_TRANSFER = 0xE000101B,  // a transfer status the reader loop does not count
  USBIO_ERR_STOP_EVENT = 0xE000101E,
  USBIO_ERR_DEVICE_NOT_FOUND = 0xE0001100,
  USBIO_ERR_DEVICE_NOT_OPEN = 0xE0001102,
  USBIO_ERR_ALREADY_OPEN = 0xE0001107,
};

// Further Windows statuses the driver stand-ins answer (the common ones are
// in WinTypes.h).
enum : DWORD {
  USB_ERROR_INVALID_FUNCTION = 1,
  USB_ERROR_GEN_FAILURE = 31,
  USB_ERROR_NOT_SUPPORTED = 50,
  USB_ERROR_BUSY = 170,
  USB_ERROR_SEM_TIMEOUT = 121,
  USB_ERROR_OPERATION_ABORTED = 995,
  USB_ERROR_IO_PENDING = 997,
  USB_ERROR_DEVICE_NOT_CONNECTED = 1167,
};

// Packet status a driver reports for a packet that arrived damaged.
inline constexpr DWORD USBD_STATUS_ISO_PACKET_ERROR = 0xC0000011;

// The eight control codes (device type 0x8094).
enum : DWORD {
  IOCTL_USBIO_SET_CONFIGURATION = 0x80942024,
  IOCTL_USBIO_UNCONFIGURE_DEVICE = 0x80942028,
  IOCTL_USBIO_CLASS_OR_VENDOR_IN_REQUEST = 0x80942032,
  IOCTL_USBIO_CLASS_OR_VENDOR_OUT_REQUEST = 0x80942035,
  IOCTL_USBIO_RESET_DEVICE = 0x80942054,
  IOCTL_USBIO_GET_DRIVER_INFO = 0x8094206C,
  IOCTL_USBIO_BIND_PIPE = 0x80942078,
  IOCTL_USBIO_ABORT_PIPE = 0x80942084,
};

// Name of a control code for logs and test output ("?" for others).
const char* UsbControlCodeName(DWORD code);

inline constexpr DWORD kUsbIsoHeaderFlags = 0x00030000;

#pragma pack(push, 1)
struct TUsbIsoHeader {
  DWORD NumberOfPackets;
  DWORD Flags;
  DWORD Reserved1;
  DWORD Reserved2;
};

struct TUsbIsoPacket {
  DWORD Offset;  // from the start of the transfer buffer
  DWORD Length;
  DWORD Status;
};

struct TUsbDriverInfo {
  WORD APIVersion;  // major in the high byte, minor in the low byte
  BYTE Reserved[6];
  DWORD Flags;
};

struct TUsbVendorRequest {
  DWORD Flags;
  DWORD Type;
  DWORD Recipient;
  BYTE RequestTypeReservedBits;
  BYTE Request;
  WORD Value;
  WORD Index;
};

struct TUsbInterfaceSetting {
  WORD InterfaceIndex;
  WORD AlternateSettingIndex;
  DWORD MaximumTransferSize;
};

inline constexpr int kUsbMaxInterfaces = 32;

struct TUsbConfiguration {
  WORD ConfigurationIndex;
  WORD NbOfInterfaces;
  TUsbInterfaceSetting InterfaceList[kUsbMaxInterfaces];
};
#pragma pack(pop)

static_assert(sizeof(TUsbIsoHeader) == 16);
static_assert(sizeof(TUsbIsoPacket) == 12);
static_assert(sizeof(TUsbDriverInfo) == 12);
static_assert(sizeof(TUsbVendorRequest) == 18);
static_assert(sizeof(TUsbConfiguration) == 260);

// Vendor-request flag asking the driver to accept a shorter answer.
inline constexpr DWORD kUsbShortTransferOk = 0x00010000;
// Request type and recipient values of the records.
inline constexpr DWORD kUsbRequestTypeVendor = 2;
inline constexpr DWORD kUsbRecipientDevice = 0;

// The driver API version the library requires: major 2, minor at least 50.
inline constexpr WORD kUsbRequiredApiMajor = 2;
inline constexpr WORD kUsbMinimumApiMinor = 50;
