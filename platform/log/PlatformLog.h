#pragma once
// Where the platform layer reports what it cannot do (a refused thread
// priority, ...). Until the program installs its event log this goes to
// standard error.
#include <functional>
#include <string>

using PlatformLogSink = std::function<void(const std::string& line)>;

// Replaces the sink; an empty function restores standard error.
void SetPlatformLogSink(PlatformLogSink sink);
void PlatformLog(const std::string& line);
