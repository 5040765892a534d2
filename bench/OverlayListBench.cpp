// The default overlay set read from and written back to a registry whose
// overlay list has swollen to 20,000 subkeys (with "Count" to match), as a
// damaged or hostile store may hold it: the start-up's read and the exit's
// write together.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/registry/Registry.h"
#include "satdata/overlays/Overlays.h"

namespace {

// A store of its own with count overlay subkeys of five values each,
// written straight into it in one transaction.
class SwollenOverlayList {
 public:
  // Sets up the store in two stages: the registry calls create the parent key and its Count, then
  // Fill adds the subkeys through SQLite. An early return leaves m_ready false, which the
  // benchmark checks through Ready.
  explicit SwollenOverlayList(int count) {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "halvane-overlays-XXXXXX").string();
    if (mkdtemp(tmpl.data())) m_root = tmpl;
    // The environment has to change before the store is reopened, since Fill looks for the
    // database under m_root.
    setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    setenv("HOME", m_root.c_str(), 1);
    RegistryReopenStore();
    HKEY key = nullptr;
    // This key must exist before Fill runs, because the insert there takes its parent id from the
    // key's row.
    if (RegCreateKeyEx(HKEY_CURRENT_USER, std::string(COverlays::kStationDefaultsKey) + "\\Overlays", &key,
                       nullptr) != ERROR_SUCCESS)
      return;
    const DWORD n = static_cast<DWORD>(count);
    RegSetValueEx(key, "Count", REG_DWORD, &n, sizeof n);
    RegCloseKey(key);
    // The registry lets go of the store before Fill opens the same database on a connection of its
    // own.
    RegistryCloseStore();
    m_ready = Fill(count);
  }
  ~SwollenOverlayList() {
    RegistryReopenStore();
    // With an error_code, a failed removal is reported rather than thrown, which would end the
    // program from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  bool Ready() const { return m_ready; }

 private:
  bool Fill(int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open((m_root + "/Brenlow/registry.db").c_str(), &db) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *key = nullptr, *value = nullptr;
    // The parent is found by name at each insert, and the outer condition picks the Overlays key
    // under Default overlays rather than one elsewhere in the tree.
    sqlite3_prepare_v2(db,
                       "INSERT INTO keys(parent, name)"
                       " SELECT id, ? FROM keys WHERE name = 'Overlays' AND parent IN"
                       " (SELECT id FROM keys WHERE name = 'Default overlays')",
                       -1, &key, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?)", -1, &value, nullptr);
    ok = ok && key && value;
    for (int i = 0; ok && i < count; ++i) {
      const std::string name = std::to_string(i);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(key);
      sqlite3_bind_text(key, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(key) == SQLITE_DONE;
      // Read this before the value inserts below, as each of them changes the connection's last
      // row id.
      const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
      // The bytes are DWORDs with the low byte first, so 1, 0, 0, 0 is 1.
      const std::uint8_t zero[4] = {0, 0, 0, 0}, one[4] = {1, 0, 0, 0};
      const std::string overlay = "World overlay " + name;
      struct {
        const char* name;
        int type;
        const void* data;
        int size;
      } values[] = {{"Enabled", REG_DWORD, one, 4},
                    {"Overlay", REG_SZ, overlay.data(), static_cast<int>(overlay.size())},
                    {"Colour", REG_DWORD, zero, 4},
                    {"Style", REG_DWORD, zero, 4},
                    {"Width", REG_DWORD, zero, 4}};
      for (const auto& v : values) {
        sqlite3_reset(value);
        sqlite3_bind_int64(value, 1, id);
        // The value names are string literals that outlive the statement, so SQLite need not copy
        // them.
        sqlite3_bind_text(value, 2, v.name, -1, SQLITE_STATIC);
        sqlite3_bind_int(value, 3, v.type);
        sqlite3_bind_blob(value, 4, v.data, v.size, SQLITE_TRANSIENT);
        // Once a step fails, the remaining values are not stepped and the outer loop ends.
        ok = ok && sqlite3_step(value) == SQLITE_DONE;
      }
    }
    sqlite3_finalize(key);
    sqlite3_finalize(value);
    // The transaction is closed either way; the final && ok keeps a successful rollback from
    // counting as success.
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close(db);
    return ok;
  }

  std::string m_root;
  bool m_ready = false;
};

void BM_OverlayListOfSwollenSubkeysLoadAndSave(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::size_t read = 0;
  for (auto _ : state) {
    // Each iteration builds a fresh store, because the timed write changes it; building and
    // removing it stay outside the manual time.
    SwollenOverlayList list(count);
    if (!list.Ready()) {
      state.SkipWithError("the overlay list could not be stored");
      return;
    }
    COverlays set;
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = set.ReadFromRegistry(HKEY_CURRENT_USER, COverlays::kStationDefaultsKey, true);
    const bool saved = set.WriteToRegistry(HKEY_CURRENT_USER, COverlays::kStationDefaultsKey);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!loaded || !saved) {
      state.SkipWithError("the overlay set was not read or written");
      return;
    }
    read = set.m_overlays.size();
  }
  state.counters["overlays"] = static_cast<double>(read);
}
// Three repetitions of one iteration each give the aggregates, and only these are reported.
BENCHMARK(BM_OverlayListOfSwollenSubkeysLoadAndSave)
    ->Arg(20000)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
