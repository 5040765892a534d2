/*
 * Overrides only the number and time categories; the others stay unchanged.
 */
#include "platform/locale/CLocale.h"

#include <clocale>

void ApplyCLocaleForNumbersAndTimes() {
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "C");
}
