#pragma once
// Registry helpers shared by every settings reader. Each returns a Windows
// error code (0 for success, 87 for a null required argument) unless said
// otherwise. A DWORD or string missing on reading is written back with its
// default, so that every key fills itself on the first run; one that the
// store could not read (1012) is not written over.
#include <string>

#include "platform/registry/Registry.h"

LONG RegistryOpenKey(HKEY root, const std::string& subkey, HKEY* key, DWORD* disposition, bool create);
LONG RegistryReadDword(HKEY key, const std::string& name, DWORD* value, DWORD defaultValue);
LONG RegistryReadString(HKEY key, const std::string& name, std::string* text, const std::string& defaultText);
LONG RegistryReadBinary(HKEY key, const std::string& name, void* buffer, DWORD expectedSize);
bool RegistryValueExists(HKEY key, const std::string& name);
LONG RegistryWriteDword(HKEY key, const std::string& name, DWORD value);
LONG RegistryWriteString(HKEY key, const std::string& name, const std::string& text);
LONG RegistryWriteBinary(HKEY key, const std::string& name, const void* data, DWORD size);
LONG RegistryDeleteValue(HKEY key, const std::string& name);
LONG RegistryDeleteKeyTree(HKEY root, const std::string& subkey);

// A dialog check box as the registry helpers see it: 0 unchecked, 1 checked,
// 2 indeterminate.
class ICheckBoxState {
 public:
  virtual ~ICheckBoxState() = default;
  virtual int GetCheck() const = 0;
  virtual void SetCheck(int state) = 0;
};
LONG RegistryReadCheckBox(HKEY root, const std::string& subkey, ICheckBoxState* box, const std::string& name,
                          DWORD defaultValue);
LONG RegistryWriteCheckBox(HKEY root, const std::string& subkey, ICheckBoxState* box, const std::string& name);
