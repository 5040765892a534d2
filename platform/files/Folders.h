#pragma once
// Where the program keeps its files on Linux, and folder creation.
#include <string>

// Creates the folder and any missing parents (mode 0777 less the umask).
// True when the folder exists afterwards.
bool MakeDirectories(const std::string& folder);

// $HOME, else the password database's home folder, else "/tmp"; no trailing slash.
std::string HomeFolder();
// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config.
std::string ConfigHomeFolder();
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share.
std::string DataHomeFolder();
// The application-data folder: DataHomeFolder()/Brenlow/GVAR (not created here).
std::string ApplicationDataFolder();
// $XDG_RUNTIME_DIR when set and absolute, else empty.
std::string RuntimeFolder();
