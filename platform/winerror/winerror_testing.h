// The Windows error layer's test forms: the calling thread's last Internet response text.
#pragma once

#include <optional>
#include <string>
#include <utility>

// Sets (or, with nullopt, clears) the calling thread's last response text and
// answers the one it replaces. Tests use ScopedInternetLastResponseText instead.
std::optional<std::string> ReplaceInternetLastResponseText(std::optional<std::string> text);

// Gives the calling thread a last response text (nullopt: none) while it
// lives, then puts back the one it replaced. Made and ended on one thread, as
// the text belongs to the thread.
class ScopedInternetLastResponseText {
 public:
  explicit ScopedInternetLastResponseText(std::optional<std::string> text)
      : m_previous(ReplaceInternetLastResponseText(std::move(text))) {}
  ~ScopedInternetLastResponseText() { ReplaceInternetLastResponseText(std::move(m_previous)); }
  ScopedInternetLastResponseText(const ScopedInternetLastResponseText&) = delete;
  ScopedInternetLastResponseText& operator=(const ScopedInternetLastResponseText&) = delete;

 private:
  std::optional<std::string> m_previous;
};
