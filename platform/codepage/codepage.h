// Conversion between the system's 8-bit Windows-1252 text and UTF-8.
#pragma once

#include <string>
#include <string_view>

// Every byte becomes one character: the bytes Windows maps (0x80 to 0x9F) take
// their Windows characters, and the five bytes that code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081 and so on, as Windows converts
// them. Never fails; a zero byte becomes U+0000.
std::string Windows1252ToUtf8(std::string_view text);

// Every character of text becomes one byte. A character that has no
// Windows-1252 form, and every malformed UTF-8 sequence (a stray continuation
// byte, a truncated or overlong sequence, an encoded surrogate, a value above
// U+10FFFF), becomes "?". Never fails.
std::string Utf8ToWindows1252(std::string_view text);
