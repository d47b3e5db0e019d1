// Tests' helpers for the save-back: an output that notes the virtual minute of each packet, and actions on the loop.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/clock/clock.h"
#include "platform/console/console_testing.h"
#include "platform/msgqueue/msgqueue.h"

// Records each flushed piece (one packet, or the "idle" line) with the
// minute of the clock at which it was flushed, counted from the stream's making.
class TimedOutput : public CMemoryOutputStream {
 public:
  TimedOutput() : m_start(ZqClock::MonotonicNanoseconds()) {}
  void Flush() override {
    const size_t before = flushed.size();
    CMemoryOutputStream::Flush();
    pieces.push_back({(ZqClock::MonotonicNanoseconds() - m_start) / 60000000000, flushed.substr(before)});
  }

  struct Piece {
    int64_t minute;
    std::string bytes;
  };
  std::vector<Piece> pieces;

  // Each piece as "<minute> idle", or "<minute> <method> id=<packet id>" and
  // the method's parameters as " name=value" in the order written; fileData
  // is shown decoded.
  std::vector<std::string> Summary() const {
    std::vector<std::string> lines;
    for (const Piece& piece : pieces) {
      std::string line = std::to_string(piece.minute) + " ";
      if (piece.bytes == "idle\r\n") {
        lines.push_back(line + "idle");
        continue;
      }
      // The head's lines end as on a Windows text stream; the reader's form ends them with "\n".
      const size_t headEnd = piece.bytes.find("\r\n\r\n");
      std::string text;
      for (size_t i = 0; i < piece.bytes.size(); ++i)
        if (!(i <= headEnd + 2 && piece.bytes[i] == '\r' && i + 1 < piece.bytes.size() && piece.bytes[i + 1] == '\n'))
          text += piece.bytes[i];
      const CVirtualChannelPacket packet(text.data(), static_cast<int>(text.size()));
      const auto id = packet.headers.find("X-ZqPacketID");
      const std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body);
      const SoapCallInfo call = ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(soap, soap.size()));
      line += call.name + " id=" + (id == packet.headers.end() ? "(none)" : id->second);
      std::map<size_t, std::string> inOrder;
      for (const auto& [name, value] : call.parameters)
        inOrder[soap.find("<" + name + ">")] =
            " " + name + "=" + (name == "fileData" ? CBase64::DecodeToString(value) : value);
      for (const auto& [at, parameter] : inOrder)
        line += parameter;
      lines.push_back(line);
    }
    return lines;
  }

 private:
  int64_t m_start;
};

// Runs actions on this thread's message loop at their time after the
// schedule was made, as the user or the system would while the loop runs.
class LoopSchedule : public WindowProcedure {
 public:
  LoopSchedule() : m_window(CreateMessageWindow(this)) {}
  ~LoopSchedule() override { DestroyWindow(m_window); }
  LoopSchedule(const LoopSchedule&) = delete;
  LoopSchedule& operator=(const LoopSchedule&) = delete;

  void At(int64_t milliseconds, std::function<void()> action) {
    m_actions.push_back(std::move(action));
    SetTimer(m_window, m_actions.size(), static_cast<UINT>(milliseconds));
  }

  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_TIMER && wParam >= 1 && wParam <= m_actions.size()) {
      KillTimer(hwnd, wParam);
      m_actions[wParam - 1]();
    }
    return 0;
  }

 private:
  HWND m_window;
  std::vector<std::function<void()>> m_actions;
};
