// printf-style formatting into std::string, the system's one way of building texts.
#pragma once

#include <cstdarg>
#include <string>

// Marks a printf-style function: fmt is the format's argument index, args the
// first variadic one (0 for a va_list). Member functions count `this` as 1.
#define ZQ_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The text that printf would write for format and its arguments. A Windows
// "%li"/"%lu" is written here as "%d"/"%u" with a 32-bit argument.
std::string FormatString(const char* format, ...) ZQ_PRINTF(1, 2);
std::string FormatStringV(const char* format, va_list args) ZQ_PRINTF(1, 0);
