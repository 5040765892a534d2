#pragma once
// The user lock's state, held by the application object.
#include <string>

struct LOCK_RECORD {
  bool locked = false;
  std::string password;
};
