/*
 * Keeps a lock flag and its password under one registry key and converts the password to and from
 * its stored form. Writing runs the password through ScrambleString and then into hex digits;
 * reading undoes the two steps in the opposite order, and takes the stored text as raw scrambled
 * bytes if that fails.
 */
#include "app/UserLock.h"

#include <algorithm>

#include "station/RegistryHelpers.h"

namespace {

// Any other State value reads as locked; WriteLockState uses 1.
constexpr DWORD kUnlockedMarker = 9461;
constexpr char kHexPrefix[] = "hex:";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sets *bytes only on success; an odd digit count or a non-hex character fails.
bool FromHex(const std::string& digits, std::string* bytes) {
  if (digits.size() % 2 != 0) return false;
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace

std::string ScrambleString(const std::string& text) {
  std::string out(text.rbegin(), text.rend());
  const std::size_t n = out.size();
  unsigned char check = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    // For "AB" the reversed "BA" has n = 2 and keys 3 and 4, giving 0x41 0x45; the check byte is
    // 0x42 ^ 0x41 = 0x03, stored as "hex:414503".
    out[i] = static_cast<char>(c ^ static_cast<unsigned char>((n + i + 1) % 256));
    check ^= c;
  }
  out.push_back(static_cast<char>(check));
  return out;
}

bool UnscrambleString(std::string& text) {
  const std::size_t m = text.size();
  // An empty password scrambles to its check byte alone and is refused here, so it reads back as
  // unlocked.
  if (m <= 1) return false;
  std::string body = text.substr(0, m - 1);
  unsigned char check = 0;
  for (std::size_t i = 0; i < m - 1; ++i) {
    // m counts the check byte, so m + i equals the n + i + 1 used when scrambling.
    const auto c = static_cast<unsigned char>(static_cast<unsigned char>(body[i]) ^ ((m + i) % 256));
    body[i] = static_cast<char>(c);
    check ^= c;
  }
  if (check != static_cast<unsigned char>(text[m - 1])) return false;
  std::reverse(body.begin(), body.end());
  text = std::move(body);
  return true;
}

std::string EncodeStoredPassword(const std::string& password) {
  static const char digits[] = "0123456789abcdef";
  std::string out = kHexPrefix;
  for (char ch : ScrambleString(password)) {
    // Unsigned, since a negative char would index outside the digit table.
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool DecodeStoredPassword(const std::string& stored, std::string* password) {
  std::string bytes;
  if (stored.rfind(kHexPrefix, 0) == 0 && FromHex(stored.substr(sizeof kHexPrefix - 1), &bytes) &&
      UnscrambleString(bytes)) {
    *password = std::move(bytes);
    return true;
  }
  // FromHex may already have filled bytes, so the fallback starts again from the stored text.
  bytes = stored;
  if (!UnscrambleString(bytes)) return false;
  *password = std::move(bytes);
  return true;
}

// True means only that the key opened; the lock may still be off.
bool ReadLockState(HKEY root, const std::string& subkey, LOCK_RECORD* lock) {
  if (!lock) return false;
  HKEY key = nullptr;
  if (RegistryOpenKey(root, subkey, &key, nullptr, true) != ERROR_SUCCESS) {
    lock->locked = false;
    lock->password.clear();
    return false;
  }
  DWORD state = kUnlockedMarker;
  RegistryReadDword(key, "State", &state, kUnlockedMarker);
  std::string stored;
  RegistryReadString(key, "State name", &stored, "");
  lock->locked = state != kUnlockedMarker;
  std::string password;
  // A locked state without a readable password is dropped, as no password could match it.
  if (stored.empty() || !DecodeStoredPassword(stored, &password)) {
    lock->locked = false;
    lock->password.clear();
  } else {
    lock->password = std::move(password);
  }
  RegCloseKey(key);
  return true;
}

// If the password write fails, State is left alone; if the State write fails, the new password
// stays beside the old state.
bool WriteLockState(HKEY root, const std::string& subkey, const LOCK_RECORD* lock) {
  if (!lock) return false;
  HKEY key = nullptr;
  if (RegistryOpenKey(root, subkey, &key, nullptr, true) != ERROR_SUCCESS) return false;
  // The password goes first: a state written without its password would
  // come back locked with the old one.
  const bool saved = RegistryWriteString(key, "State name", EncodeStoredPassword(lock->password)) == ERROR_SUCCESS &&
                     RegistryWriteDword(key, "State", lock->locked ? 1 : kUnlockedMarker) == ERROR_SUCCESS;
  RegCloseKey(key);
  return saved;
}
