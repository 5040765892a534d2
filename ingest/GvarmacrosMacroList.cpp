// The processor's macro list: editing, descriptions and the macro set file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ingest/Gvarmacros.h"
#include "station/Paths.h"

namespace {

// Keeps the in-memory macro list and its stored form. Edits and lookups work on m_macros under
// m_listLock, which is taken with a timeout, so such a call can fail without having looked at the
// list. The name is the key and is compared exactly. LoadMacros reads the file only while the list
// is empty, and SaveMacros writes the whole list; both use the path from GetMacroSetPath, worked
// out while the lock is not held.
std::string YesNo(BOOL32 flag) { return flag ? "Yes" : "No"; }

// The format may take at most five ints. snprintf ignores surplus arguments, and text beyond 255
// characters is cut.
std::string Format(const char* format, int a, int b = 0, int c = 0, int d = 0, int e = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d, e);
  return text;
}

std::string SystemErrorText(int error) {
  std::string text = std::strerror(error);
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace

// False means either that the lock timed out or that the name is taken and replace is not set; the
// list is unchanged in both cases. A replaced macro moves to the end of the list.
bool CGvarmacros::AddMacro(const GVAR_MACRO_RECORD& macro, bool replace) {
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (!guard) return false;
  for (auto it = m_macros.begin(); it != m_macros.end(); ++it) {
    if (it->name != macro.name) continue;
    if (!replace) return false;
    m_macros.erase(it);
    // The erase has invalidated the iterator, so the loop must not go on.
    break;
  }
  m_macros.push_back(macro);
  return true;
}

bool CGvarmacros::RemoveMacro(const std::string& name) {
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (!guard) return false;
  for (auto it = m_macros.begin(); it != m_macros.end(); ++it) {
    if (it->name == name) {
      m_macros.erase(it);
      return true;
    }
  }
  return false;
}

// The caller puts the wanted name into *macro. The whole record is overwritten on success and left
// untouched otherwise.
bool CGvarmacros::GetMacro(GVAR_MACRO_RECORD* macro) {
  if (!macro) return false;
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (!guard) return false;
  for (const auto& m : m_macros) {
    if (m.name == macro->name) {
      *macro = m;
      return true;
    }
  }
  return false;
}

// An empty result can also mean that the lock timed out.
std::vector<std::string> CGvarmacros::GetMacroNames() {
  std::vector<std::string> names;
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (!guard) return names;
  for (const auto& m : m_macros) names.push_back(m.name);
  return names;
}

std::string CGvarmacros::GetOutputTypeDescription(const GVAR_MACRO_RECORD* macro) {
  if (macro && macro->outputType == 0)
    return "Output to Brenlow Urvo/Pellomar. 8 bits per plane. Single or multi-plane with overlays and "
           "enhancement. Can be animated.";
  if (macro && macro->outputType == 1)
    return "Output to CineSat. 10 bits per plane. Single plane without overlays or enhancement. Cannot be "
           "animated.";
  return "No additional information available.";
}

// Formats a copy obtained through GetMacro, so the list is not locked while the text is built. A
// lock timeout also reads as "(not found)".
std::string CGvarmacros::DescribeMacro(const std::string& name) {
  GVAR_MACRO_RECORD m;
  m.name = name;
  if (!GetMacro(&m)) return "(not found)";
  std::string text = "Enabled: " + YesNo(m.enabled) + "\r\n";
  if (m.outputType == 0) {
    // A single channel is shown only when all four agree: 2, 2, 2, 2 gives "Channel: 2", while 2,
    // 2, 2, 4 lists R, G and B and does not mention the grey channel.
    if (m.redChannel == m.greenChannel && m.greenChannel == m.blueChannel && m.blueChannel == m.greyChannel)
      text += Format("Image type: Brenlow Urvo\r\nSize: %d pixels x %d lines\r\nChannel: %d\r\n", m.width, m.height,
                     m.greyChannel);
    else
      text += Format("Image type: Brenlow Urvo\r\nSize: %d pixels x %d lines\r\nChannels: R=%d, G=%d, B=%d\r\n",
                     m.width, m.height, m.redChannel, m.greenChannel, m.blueChannel);
  } else if (m.outputType == 1) {
    text += Format("Image type: CineSat\r\nSize: %d pixels x %d lines\r\nChannel: %d\r\n", m.width, m.height,
                   m.greyChannel);
  }
  text += "Repair bad lines: " + YesNo(m.repair) + "\r\n";
  if (m.outputType == 0) text += "Enhancement: " + GetEnhancementTypeName(m.enhancementType) + "\r\n";
  static const char* const kArchiveTypes[] = {"Single", "Weekly", "Monthly", "Yearly"};
  text += "Archive type: ";
  // The range test guards the table index; another value leaves the label with nothing after it.
  if (m.archiveType >= 0 && m.archiveType <= 3) text += kArchiveTypes[m.archiveType];
  text += "\r\n";
  if (m.outputType == 0) {
    text += "Animation: " + YesNo(m.animation) + "\r\n";
    if (m.animation) {
      text += Format("Frame size: %d x %d\r\nMaximum frames: %d\r\n", m.FrameWidth(), m.FrameHeight(),
                     m.maximumFrames);
      text += std::string("Frame source: ") +
              (m.frameSource == 0 ? "Identical format images" : m.frameSource == 1 ? "Any encompassing images" : "") +
              "\r\n";
      text += "Latitude/longitude legends: " + YesNo(m.legends) + "\r\n";
    }
  }
  text += "Output path: " + (m.ownPath ? m.outputPath : std::string("(default)")) + "\r\n";
  return text;
}

std::string CGvarmacros::GetMacroSetPath() {
  std::string folder;
  CheckFolder(m_dataFolder, kMacroSetFolder, &folder, true);
  CheckFolder(folder, "", nullptr, true);
  return MakePath(folder, kMacroSetFileName);
}

int CGvarmacros::LoadMacros() {
  {
    CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
    if (!guard) return 0;
    // Macros already in memory win over the file, so edits not yet saved are not overwritten by a
    // second load.
    if (!m_macros.empty()) return static_cast<int>(m_macros.size());
  }
  const std::string path = GetMacroSetPath();
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (!guard) return 0;
  Log("[MACR] Macro load path - " + path);
  CArchive ar;
  // Cleared so that the message cannot quote an older error; ENOENT stands in when the load sets
  // none.
  errno = 0;
  if (!CArchive::LoadFile(path, ar)) {
    Log("[MACR] Macro file could not be opened for reading - " + SystemErrorText(errno ? errno : ENOENT));
    return 0;
  }
  try {
    return ReadMacroSet(ar, &m_macros);
  } catch (const CArchiveException& e) {
    const std::string text = "Macro file could not be read - " + path + ": " + e.what();
    Log("[MACR] " + text);
    // The macro thread puts up no dialog, so there the log is the only report.
    if (m_prompt && !OnMacroThread()) m_prompt->ShowError(text);
    return 0;
  }
}

bool CGvarmacros::SaveMacros() {
  const std::string path = GetMacroSetPath();
  // Held through serialising and writing, so the file shows the list at one moment.
  CTimedLockGuard guard(m_listLock, kLockTimeoutMs);
  if (!guard) return false;
  Log("[MACR] Macro save path - " + path);
  CArchive ar;
  WriteMacroSet(ar, m_macros);
  errno = 0;
  if (!ar.SaveTo(path)) {
    const std::string text = SystemErrorText(errno ? errno : EIO);
    Log("[MACR] Macro file could not be opened for writing - " + text);
    if (m_prompt && !OnMacroThread()) m_prompt->ShowError("Macro file could not be saved - " + path + ": " + text);
    return false;
  }
  return true;
}
