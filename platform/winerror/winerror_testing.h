// The Windows error layer's test forms: the calling thread's last Internet response text.
#pragma once

#include <optional>
#include <string>

// Sets (or, with nullopt, clears) the calling thread's last response text.
void SetInternetLastResponseText(std::optional<std::string> text);
