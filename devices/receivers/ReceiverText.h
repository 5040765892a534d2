#pragma once
// Numbers in receiver commands, replies, texts and settings are always in
// the C locale, whatever the user's locale says.
#include <initializer_list>
#include <string>

std::string FormatFixed(double value, int decimals);
// The whole text, blanks around it allowed, must be the number; a receiver
// may give small values such as its bit error rate with an exponent.
bool ParseDecimal(const std::string& text, double* value);
bool ParseInteger(const std::string& text, int* value, int base = 10);
std::string TrimText(const std::string& text);
bool EqualsNoCase(const std::string& a, const char* b);
// The text at value in the list, "(unknown)" outside it.
std::string ChooseText(int value, std::initializer_list<const char*> texts);
// The position of text in the list, -1 when it is not there.
int IndexOfText(const std::string& text, std::initializer_list<const char*> texts);
