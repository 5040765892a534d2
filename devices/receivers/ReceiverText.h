#pragma once
// Numbers in receiver commands, replies, texts and settings are always in
// the C locale, whatever the user's locale says.
#include <string>

std::string FormatFixed(double value, int decimals);
// The whole text, blanks around it allowed, must be the number.
bool ParseDecimal(const std::string& text, double* value);
bool ParseInteger(const std::string& text, int* value, int base = 10);
std::string TrimText(const std::string& text);
bool EqualsNoCase(const std::string& a, const char* b);
