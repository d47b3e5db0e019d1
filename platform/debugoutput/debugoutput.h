// The debugger-output sink behind OutputDebugStringA.
#pragma once

// Hands text to the debugger-output sink. With no sink installed (the default)
// the text is dropped; it never reaches standard output.
void OutputDebugStringA(const char* text);
