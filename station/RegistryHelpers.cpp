/*
 * Typed reading and writing of registry values on top of the Reg calls, with the outcome returned
 * as an error code. Once past their null checks, the DWORD and string readers always fill the
 * output: with the stored value, or with the default, which is also written back when the value
 * was missing or of the wrong form. The value functions work on a key the caller has opened and
 * closes afterwards. The check box functions do the whole round themselves: open or create the
 * key, move one DWORD, close the key.
 */
#include "station/RegistryHelpers.h"

#include <cstring>
#include <vector>

namespace {

// A value that is missing or unreadable as its type is written back with
// its default; one the store could not read (locked, damaged) is left as it
// is, since it may well hold the operator's setting.
bool WriteBackDefault(LONG readResult) {
  return readResult == ERROR_FILE_NOT_FOUND || readResult == ERROR_INVALID_DATA;
}

}  // namespace

LONG RegistryOpenKey(HKEY root, const std::string& subkey, HKEY* key, DWORD* disposition, bool create) {
  if (!key) return ERROR_INVALID_PARAMETER;
  if (create) return RegCreateKeyEx(root, subkey, key, disposition);
  // Opening never creates, so the disposition is known beforehand; it is set even when the open
  // then fails.
  if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
  return RegOpenKeyEx(root, subkey, key);
}

LONG RegistryReadDword(HKEY key, const std::string& name, DWORD* value, DWORD defaultValue) {
  if (!key || !value) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  LONG rc = RegQueryValueEx(key, name, &type, &data);
  // A value of another type or size is unreadable as a DWORD.
  if (rc == ERROR_SUCCESS && (type != REG_DWORD || data.size() != sizeof(DWORD))) rc = ERROR_INVALID_DATA;
  // The bytes are stored lowest first, as RegistryWriteDword lays them out: 10 27 00 00 in hex
  // gives 0x2710, which is 10000.
  if (rc == ERROR_SUCCESS) {
    *value = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
             static_cast<DWORD>(data[3]) << 24;
    return ERROR_SUCCESS;
  }
  *value = defaultValue;
  // The result of the write is dropped and the read's own code is returned, so a caller can tell a
  // default from a stored value even though the next read may succeed.
  if (WriteBackDefault(rc)) RegistryWriteDword(key, name, defaultValue);
  return rc;
}

LONG RegistryReadString(HKEY key, const std::string& name, std::string* text, const std::string& defaultText) {
  if (!key || !text) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  LONG rc = RegQueryValueEx(key, name, &type, &data);
  if (rc == ERROR_SUCCESS && type != REG_SZ) rc = ERROR_INVALID_DATA;
  if (rc == ERROR_SUCCESS) {
    std::string s(data.begin(), data.end());
    // Text may be stored with or without a closing NUL; everything from the first NUL on is cut
    // off.
    std::size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    *text = std::move(s);
    return ERROR_SUCCESS;
  }
  *text = defaultText;
  if (WriteBackDefault(rc)) RegistryWriteString(key, name, defaultText);
  return rc;
}

// There is no default here: on a missing value, another type or another size the buffer stays
// untouched, and each of these gives the same error code.
LONG RegistryReadBinary(HKEY key, const std::string& name, void* buffer, DWORD expectedSize) {
  if (!key || !buffer) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  if (RegQueryValueEx(key, name, &type, &data) != ERROR_SUCCESS || type != REG_BINARY ||
      data.size() != expectedSize)
    return ERROR_INVALID_PARAMETER;
  // An empty value may have a null data pointer, which memcpy must not be given even for a size of
  // 0.
  if (expectedSize > 0) std::memcpy(buffer, data.data(), expectedSize);
  return ERROR_SUCCESS;
}

bool RegistryValueExists(HKEY key, const std::string& name) {
  return key && RegQueryValueEx(key, name, nullptr, nullptr) == ERROR_SUCCESS;
}

LONG RegistryWriteDword(HKEY key, const std::string& name, DWORD value) {
  if (!key) return ERROR_INVALID_PARAMETER;
  std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return RegSetValueEx(key, name, REG_DWORD, b, sizeof b);
}

LONG RegistryWriteString(HKEY key, const std::string& name, const std::string& text) {
  if (!key) return ERROR_INVALID_PARAMETER;
  // The size leaves out the closing NUL, which RegistryReadString does not need.
  return RegSetValueEx(key, name, REG_SZ, text.data(), text.size());
}

LONG RegistryWriteBinary(HKEY key, const std::string& name, const void* data, DWORD size) {
  if (!key || (!data && size > 0)) return ERROR_INVALID_PARAMETER;
  return RegSetValueEx(key, name, REG_BINARY, data, size);
}

LONG RegistryDeleteValue(HKEY key, const std::string& name) {
  if (!key) return ERROR_INVALID_PARAMETER;
  return RegDeleteValue(key, name);
}

LONG RegistryDeleteKeyTree(HKEY root, const std::string& subkey) {
  if (!root) return ERROR_INVALID_PARAMETER;
  // An empty subkey would name the root itself and empty all of it.
  if (subkey.find_first_not_of('\\') == std::string::npos) return ERROR_INVALID_PARAMETER;
  LONG rc = RegDeleteKeyTree(root, subkey);
  // A tree that is not there is as good as deleted.
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG RegistryReadCheckBox(HKEY root, const std::string& subkey, ICheckBoxState* box, const std::string& name,
                          DWORD defaultValue) {
  if (!box) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG rc = RegistryOpenKey(root, subkey, &key, &disposition, true);
  if (rc != ERROR_SUCCESS) {
    // The box shows the default even when the key cannot be opened.
    box->SetCheck(static_cast<int>(defaultValue));
    return rc;
  }
  // In a key that this call has just created there is no value to read: the box keeps its state
  // and nothing is written.
  if (disposition == REG_OPENED_EXISTING_KEY) {
    DWORD value = defaultValue;
    rc = RegistryReadDword(key, name, &value, defaultValue);
    box->SetCheck(static_cast<int>(rc == ERROR_SUCCESS ? value : defaultValue));
  }
  // The key is closed whatever the read gave, and the read's code is returned, so an error can
  // come back although the box was set to the default.
  RegCloseKey(key);
  return rc;
}

LONG RegistryWriteCheckBox(HKEY root, const std::string& subkey, ICheckBoxState* box, const std::string& name) {
  if (!box) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG rc = RegistryOpenKey(root, subkey, &key, nullptr, true);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegistryWriteDword(key, name, static_cast<DWORD>(box->GetCheck()));
  RegCloseKey(key);
  return rc;
}
