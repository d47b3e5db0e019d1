// Tests' helper: the message of the CZqException an action throws.
#pragma once

#include <functional>
#include <string>

#include "libraries/errors/zqexception.h"

// The message of the CZqException that action throws, or "<no exception>".
inline std::string ExceptionText(const std::function<void()>& action) {
  try {
    action();
  } catch (const CZqException& e) {
    return e.message;
  }
  return "<no exception>";
}
