// The application's start-up (without the window) with level 0 files whose
// final names were stored: loading the names and renaming the files, each
// rename logged to the event log file, as a station that could not rename
// them for a long time would start. With no stored names it is the plain
// start-up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/TessmirApp.h"
#include "platform/registry/Registry.h"
#include "station/RegistryHelpers.h"

namespace {

constexpr char kPendingKey[] = "Software\\Brenlow\\GVAR\\Pending level 0 names";

// A station's folders in a temporary folder of their own.
class StartupStation {
 public:
  StartupStation() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "halvane-startup-XXXXXX").string();
    if (mkdtemp(tmpl.data())) m_root = tmpl;
    setenv("HOME", (m_root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    m_level0 = m_root + "/home/Brenlow/Data/GVAR";
    std::filesystem::create_directories(m_level0);
    RegistryReopenStore();
    HKEY key = nullptr;
    RegistryOpenKey(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Diagnostics", &key, nullptr, true);
    RegistryWriteDword(key, "Create log file", 1);
    RegCloseKey(key);
    RegistryOpenKey(HKEY_CURRENT_USER, kPendingKey, &key, nullptr, true);
    RegCloseKey(key);
    RegistryReopenStore();
  }
  ~StartupStation() {
    RegistryReopenStore();
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }

  // count frames under their temporary names, each with its final name
  // stored (written straight into the store, in one transaction).
  bool StoreNames(int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open((m_root + "/config/Brenlow/registry.db").c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO vals(key, name, type, data)"
                       " SELECT id, ?, 1, CAST(? AS BLOB) FROM keys WHERE name = 'Pending level 0 names'",
                       -1, &insert, nullptr);
    bool ok = insert != nullptr;
    for (int i = 0; ok && i < count; ++i) {
      char name[32], final[64];
      std::snprintf(name, sizeof name, "GVS%X.tmp", 0x10000 + i);
      std::snprintf(final, sizeof final, "GV_13_%05d00032000010060%d_75.gl0", i, i % 10);
      const std::string temporaryPath = m_level0 + "/" + name, finalPath = m_level0 + "/" + final;
      const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ok = fd >= 0;
      if (fd >= 0) ::close(fd);
      sqlite3_reset(insert);
      sqlite3_bind_text(insert, 1, temporaryPath.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, finalPath.c_str(), -1, SQLITE_TRANSIENT);
      ok = ok && sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
  }
  int FilesWithFinalNames() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_level0))
      n += e.path().extension() == ".gl0";
    return n;
  }

 private:
  std::string m_root, m_level0;
};

void BM_StartupWithStoredLevel0Names(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  int renamed = 0;
  for (auto _ : state) {
    StartupStation station;
    if (!station.StoreNames(count)) {
      state.SkipWithError("the names could not be stored");
      return;
    }
    CTessmirApp app;
    const auto start = std::chrono::steady_clock::now();
    const bool started = app.Startup();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!started) {
      state.SkipWithError("the application did not start");
      return;
    }
    renamed = station.FilesWithFinalNames();
    app.ExitInstance();
  }
  state.counters["renamed"] = renamed;
}
BENCHMARK(BM_StartupWithStoredLevel0Names)
    ->Arg(0)
    ->Arg(20000)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
