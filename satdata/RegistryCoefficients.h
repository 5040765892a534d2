#pragma once
// Calibration constants kept in the registry as texts formatted "%.8f",
// whatever the locale: a missing value is written back with the current one,
// a present one replaces it when it holds a number.
#include <string>

#include "platform/registry/Registry.h"

std::string FormatCoefficient(double value);
// False for text that holds no finite number.
bool ParseCoefficient(const std::string& text, double* value);
void ReadRegistryCoefficients(HKEY key, const char* const names[], double* const values[], int count);
// False when a value could not be written.
bool WriteRegistryCoefficients(HKEY key, const char* const names[], const double values[], int count);

// The "Version" (always 1) and "Type" values of the families that keep a
// satellite type: reading writes back what is missing and takes the type
// text when there is one.
void ReadVersionAndType(HKEY key, std::string* satelliteType);
void WriteVersionAndType(HKEY key, const std::string& satelliteType);
