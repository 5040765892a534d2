#pragma once
// The user lock's registry state and the reversible scrambler for the stored
// password.
#include <string>

#include "app/LockRecord.h"
#include "platform/registry/Registry.h"

// Reverses the text, XORs each byte with its position key and appends a check
// byte; the result is one byte longer.
std::string ScrambleString(const std::string& text);
// Undoes ScrambleString in place; false (text unchanged) when it is too short
// or the check byte does not match.
bool UnscrambleString(std::string& text);

// A scrambled byte may be 0, which a registry string cannot keep, so the
// scrambled bytes are stored as "hex:" and lowercase hex digits.
std::string EncodeStoredPassword(const std::string& password);
// Reads either the hex form or the older form holding the scrambled bytes
// themselves; false when neither unscrambles.
bool DecodeStoredPassword(const std::string& stored, std::string* password);

bool ReadLockState(HKEY root, const std::string& subkey, LOCK_RECORD* lock);
bool WriteLockState(HKEY root, const std::string& subkey, const LOCK_RECORD* lock);
