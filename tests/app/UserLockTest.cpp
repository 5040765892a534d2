/*
 * Checks that a lock flag and its password survive being stored in the registry, and that the
 * scrambling of the password can be undone. The scramble tests work on strings alone, while the
 * others share a fixture that keeps the registry store in a temporary folder. Those tests store a
 * record or raw values, reopen the store to stand for a restart, and read the record back. Reading
 * can itself write missing values, so the order of raw reads and record reads matters.
 */
#include "app/UserLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"
#include "station/RegistryHelpers.h"

namespace {

const std::string kStation = "Software\\Brenlow\\GVAR\\Station";

class UserLockTest : public ::testing::Test {
 protected:
  // The environment member is built before this runs, so the store reopens with the temporary
  // folder as its configuration home. TearDown runs before the members are destroyed, while that
  // folder still exists.
  void SetUp() override { RegistryReopenStore(); }
  void TearDown() override { RegistryReopenStore(); }

  // Goes round WriteLockState so that a test can store any state and text, malformed ones
  // included. A failed open ends only this helper, not the test that called it.
  void WriteRaw(const std::vector<std::pair<std::string, DWORD>>& dwords,
                const std::vector<std::pair<std::string, std::string>>& strings) {
    HKEY key = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, kStation, &key, nullptr, true), ERROR_SUCCESS);
    for (const auto& [name, value] : dwords) RegistryWriteDword(key, name, value);
    for (const auto& [name, value] : strings)
      RegSetValueEx(key, name, REG_SZ, value.data(), value.size());
    RegCloseKey(key);
  }
  // Returns an empty vector both for a key that does not open and for an empty value. Callers tell
  // the two apart by the type.
  std::vector<std::uint8_t> ReadRaw(const std::string& name, DWORD* type) {
    HKEY key = nullptr;
    std::vector<std::uint8_t> data;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kStation, &key) != ERROR_SUCCESS) return data;
    RegQueryValueEx(key, name, type, &data);
    RegCloseKey(key);
    return data;
  }
  static LOCK_RECORD ReadAfterRestart() {
    RegistryReopenStore();
    // Filled with the opposite of an unlocked, empty record, so a read that leaves either field
    // untouched shows up in the caller's checks.
    LOCK_RECORD lock{true, "left over"};
    EXPECT_TRUE(ReadLockState(HKEY_CURRENT_USER, kStation, &lock));
    return lock;
  }

  // Must stay declared before m_env, whose initialiser uses its path.
  TempFolder m_dir;
  ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
};

TEST(ScrambleTest, ScramblesAsTheStoredFormatExpectsAndUndoesIt) {
  // "ab" reversed is "ba"; 'b' ^ 3, 'a' ^ 4, then 'b' ^ 'a' as the check byte.
  EXPECT_EQ(ScrambleString("ab"), std::string("ae\x03", 3));
  EXPECT_EQ(ScrambleString(""), std::string(1, '\0'));
  // The first number used for scrambling is the length plus one, so lengths 255 and 300 start at
  // 256 and 301, beyond one byte. "aa" gives a zero check byte.
  for (const std::string& text : {std::string("x"), std::string("Secret 42"), std::string("aa"), std::string(255, 'q'), std::string(300, '\xff')}) {
    std::string s = ScrambleString(text);
    ASSERT_EQ(s.size(), text.size() + 1);
    ASSERT_TRUE(UnscrambleString(s)) << text;
    EXPECT_EQ(s, text);
  }
}

TEST(ScrambleTest, RefusesTooShortTextsAndABadCheckByteLeavingTheTextAlone) {
  std::string damaged = ScrambleString("password");
  // Flips one bit in the body, not in the check byte. The check is the XOR of all characters, so a
  // single flipped bit always makes it differ.
  damaged[2] ^= 0x20;
  // The single zero byte is what the empty string scrambles to, yet it is refused: a text needs at
  // least one character besides its check byte.
  for (const std::string& bad : {std::string(), std::string("A"), std::string(1, '\0'), damaged}) {
    std::string s = bad;
    EXPECT_FALSE(UnscrambleString(s));
    EXPECT_EQ(s, bad);
  }
}

TEST_F(UserLockTest, EveryPasswordLengthFrom1To300SurvivesARestartLocked) {
  for (std::size_t n = 1; n <= 300; ++n) {
    std::string password;
    // Stays within the printable characters 32 to 126. Since 7 and 95 share no factor, 95
    // positions in a row use each of them once; for n = 1 the password starts '!', '('.
    for (std::size_t i = 0; i < n; ++i) password.push_back(static_cast<char>(' ' + (i * 7 + n) % 95));
    const LOCK_RECORD written{true, password};
    ASSERT_TRUE(WriteLockState(HKEY_CURRENT_USER, kStation, &written));
    const LOCK_RECORD lock = ReadAfterRestart();
    ASSERT_TRUE(lock.locked) << n;
    ASSERT_EQ(lock.password, password) << n;
  }
}

TEST_F(UserLockTest, PasswordsWhoseScrambledBytesAreZeroStayLocked) {
  // "aa" and "abab" XOR to a zero check byte; "\x02" scrambles to a zero
  // byte; in a 40-character password the last character is scrambled with
  // 41, so a closing ')' becomes 0 at the front of the stored text.
  const std::string wraps = std::string(39, 'x') + ")";
  for (const std::string& password : {std::string("aa"), std::string("\x02"), std::string("abab"), wraps}) {
    const LOCK_RECORD written{true, password};
    ASSERT_TRUE(WriteLockState(HKEY_CURRENT_USER, kStation, &written));
    DWORD type = 0;
    const auto stored = ReadRaw("State name", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // A zero inside a REG_SZ value could be taken for its end and cut the password short, so none
    // may be stored, not even as a terminator.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), 0), 0);
    const LOCK_RECORD lock = ReadAfterRestart();
    EXPECT_TRUE(lock.locked) << password;
    EXPECT_EQ(lock.password, password);
  }
}

TEST_F(UserLockTest, StateValuesAndStoredTextsReadAsTheOperatorExpects) {
  const std::string raw = ScrambleString("station");
  std::string badCheck = raw;
  // The check byte is the last one; for "station" it is 'z' (0x7a), which becomes '{' (0x7b).
  badCheck.back() ^= 1;
  struct Case {
    DWORD state;
    std::string stored;
    bool locked;
    std::string password;
  };
  // The state alone does not lock: the stored text must also yield a password that is not empty. A
  // text that fails to decode gives an unlocked record with no password.
  const Case cases[] = {
      {1, raw, true, "station"},                               // the older form, bytes as they are
      {1, EncodeStoredPassword("station"), true, "station"},   // the hex form
      {7, raw, true, "station"},                               // any value but the marker is locked
      {9461, raw, false, "station"},                           // unlocked keeps the password stored
      {1, "", false, ""},                                      // no password: unlocked
      {1, badCheck, false, ""},                                // wrong check character: unlocked
      {1, "hex:zz", false, ""},                                // hex that is not hex and not a scramble
      {1, EncodeStoredPassword("") , false, ""},               // an empty chosen password
  };
  for (const Case& c : cases) {
    // Both values are replaced for each case, so nothing carries over from the case before.
    WriteRaw({{"State", c.state}}, {{"State name", c.stored}});
    const LOCK_RECORD lock = ReadAfterRestart();
    EXPECT_EQ(lock.locked, c.locked) << c.state << " " << c.stored;
    EXPECT_EQ(lock.password, c.password) << c.state << " " << c.stored;
  }
}

TEST_F(UserLockTest, MissingValuesReadUnlockedAndAreWrittenBack) {
  // This read is also what creates the two values, so it has to come before the raw reads below.
  const LOCK_RECORD lock = ReadAfterRestart();
  EXPECT_FALSE(lock.locked);
  EXPECT_EQ(lock.password, "");
  DWORD type = 0;
  // The DWORD is stored low byte first: 0x24f5 is 36 * 256 + 245 = 9461.
  EXPECT_EQ(ReadRaw("State", &type), (std::vector<std::uint8_t>{0xf5, 0x24, 0, 0}));  // 9461
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // A missing value would read as empty too; the type, still REG_DWORD from the read above unless
  // replaced, shows that an empty text was really written.
  EXPECT_TRUE(ReadRaw("State name", &type).empty());
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

TEST_F(UserLockTest, UnlockWritesTheMarkerAndKeepsThePassword) {
  const LOCK_RECORD unlocked{false, "kept"};
  ASSERT_TRUE(WriteLockState(HKEY_CURRENT_USER, kStation, &unlocked));
  DWORD type = 0;
  // Looked at before the record is read back, so these bytes can only come from WriteLockState.
  EXPECT_EQ(ReadRaw("State", &type), (std::vector<std::uint8_t>{0xf5, 0x24, 0, 0}));
  const LOCK_RECORD lock = ReadAfterRestart();
  EXPECT_FALSE(lock.locked);
  EXPECT_EQ(lock.password, "kept");
}

}  // namespace
