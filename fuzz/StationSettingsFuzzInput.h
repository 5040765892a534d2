/*
 * The input is consumed as a run of records, each a three-byte header (selector, type, length)
 * with up to that many data bytes after it, and each record sets one registry value. One
 * application object then loads, applies and saves the settings, and a fresh one loads what was
 * saved. The registry carries the values between the two, so it is wiped before each input.
 */
#pragma once
// Fills the station's registry keys with values made from arbitrary bytes
// (any type, any length, known and unknown names) and loads them as the
// program does at start-up; a load, save and second load must agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/TessmirApp.h"
#include "devices/receivers/ReceiverSettings.h"
#include "platform/registry/Registry.h"
#include "station/RegistryHelpers.h"

namespace station_settings_fuzz {

// The loader picks from these with selector % 3, so adding a key means changing that divisor too.
inline const char* const kKeys[] = {"Software\\Brenlow\\GVAR\\Station", "Software\\Brenlow\\GVAR\\Sticky",
                                    kReceiverSettingsKey};
inline const char* const kNames[] = {
    "L0Path",        "Mappath",         "Imagepath",         "CineSat images path", "Archtype",
    "Archperiod",    "Postprocessfiles", "Imagestarttime",   "Postprocessarchive",  "Postprocesslive",
    "Maxidleblocks", "Qlookenhancement", "Receiver type",    "Ingest device",       "Red channel",
    "Green channel", "Blue channel",     "Grey channel",     "Port",                "Frequency",
    "Signal display", "Downconverter",   "Mode",             "",                    "l0path"};

// A setting takes part in the check only if it is compared here.
inline bool SameValues(const CTessmirApp& a, const CTessmirApp& b) {
  const STATION_VALUES &x = a.m_station, &y = b.m_station;
  return a.m_level0Folder == b.m_level0Folder && a.m_mapFolder == b.m_mapFolder &&
         a.m_imageFolder == b.m_imageFolder && a.m_cineSatFolder == b.m_cineSatFolder &&
         a.m_ingestDevicePath == b.m_ingestDevicePath && a.m_receiverType == b.m_receiverType &&
         x.maxIdleBlocks == y.maxIdleBlocks && x.postProcessFiles == y.postProcessFiles &&
         x.postProcessArchive == y.postProcessArchive && x.postProcessLive == y.postProcessLive &&
         x.archiveType == y.archiveType && x.archivePeriod == y.archivePeriod &&
         x.quicklookEnhancement == y.quicklookEnhancement && x.imageStartTime == y.imageStartTime &&
         x.redChannel == y.redChannel && x.greenChannel == y.greenChannel && x.blueChannel == y.blueChannel &&
         x.greyChannel == y.greyChannel;
}

// False when a load after a save gives other values than the first load.
inline bool LoadStationSettingsFrom(const std::uint8_t* data, std::size_t size) {
  RegistryDeleteKeyTree(HKEY_CURRENT_USER, "Software\\Brenlow");
  std::size_t i = 0;
  // One or two leftover bytes are ignored, and an empty input tests loading with no values
  // written.
  while (i + 3 <= size) {
    const std::uint8_t selector = data[i], type = data[i + 1], length = data[i + 2];
    i += 3;
    // A length beyond the input is cut short: 200 claimed with 10 left stores 10.
    const std::size_t n = std::min<std::size_t>(length, size - i);
    HKEY key = nullptr;
    const char* keyName = kKeys[selector % 3];
    // Selector 14 gives key 14 % 3 = 2 and name 14 / 3 = 4, "Archtype".
    const char* valueName = kNames[(selector / 3) % (sizeof kNames / sizeof kNames[0])];
    if (RegistryOpenKey(HKEY_CURRENT_USER, keyName, &key, nullptr, true) == ERROR_SUCCESS) {
      // The type is independent of the length, so a REG_DWORD may arrive with one byte or none.
      RegSetValueEx(key, valueName, type % 6, data + i, n);
      RegCloseKey(key);
    }
    // Advances even when the key did not open, so the next header is read from the right place.
    i += n;
  }
  CTessmirApp first;
  first.LoadSettings();
  first.ApplyScanSettings();
  first.SaveSettings();
  CTessmirApp second;
  second.LoadSettings();
  return SameValues(first, second);
}

}  // namespace station_settings_fuzz
