#pragma once
// Whether the file dialog shows its preview: the DWORD "File dialog preview"
// under a sticky key of the caller's, ticked when missing (and then written).
#include <string>

class CFilePreviewSetting {
 public:
  static constexpr const char* kValueName = "File dialog preview";
  // An empty key keeps nothing: the preview is shown.
  static bool Read(const std::string& key);
  static bool Write(const std::string& key, bool on);
};
