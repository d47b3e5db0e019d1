// The session-end state a whole process shares: whether a session-end signal (SIGTERM, SIGHUP) has come.
#pragma once

#include <exception>

namespace ZqSessionEnd {

// The text of the fault that answers a request whose long work the session
// end stopped.
inline constexpr char kSessionEndedText[] = "The session ended before the request was finished.";

// Records that the session ended; it never goes back. Async-signal-safe: the
// session-end signals' handler calls it.
void MarkEnded() noexcept;

// True once the session ended. Cheap enough for every step of a loop.
bool Ended() noexcept;

// What long work throws when it stops because the session ended. Catch-alls
// on the way let it pass (it is no failure of the work to report), and the
// worker answers it with a fault of kSessionEndedText, prints "idle" and ends.
class SessionEndedError : public std::exception {
 public:
  // Out of line, so that every module catches the one class of this layer.
  const char* what() const noexcept override;
};

// Throws SessionEndedError once the session ended. Work whose cost grows with
// its input (a scan, a decode, a loop over images) calls it at bounded steps.
void ThrowIfEnded();

}  // namespace ZqSessionEnd
