// Conversion between the system's 8-bit Windows-1252 text and UTF-8.
#pragma once

#include <cstddef>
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

// Conversion in pieces, so a large text never needs a whole second copy.
// Converts characters from the start of text into out (at most outSize bytes,
// never splitting a character) and returns the number of bytes written; sets
// consumed to the number of text bytes converted. A Windows-1252 character
// takes at most 3 bytes of UTF-8, so an outSize of 3 or more always makes
// progress.
size_t Windows1252ToUtf8(std::string_view text, char* out, size_t outSize, size_t& consumed);

// Appends the Windows-1252 form of the UTF-8 text to out, as Utf8ToWindows1252
// converts it.
void AppendUtf8AsWindows1252(std::string& out, std::string_view text);
