// The message-box layer: message boxes are logged and recorded, never shown, and never block.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes/wintypes.h"

// Message-box styles and answers the system uses.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;
constexpr int IDOK = 1;

// Which of the system's three ways of showing a box was used.
enum class MessageBoxKind {
  Plain,        // MessageBoxA, with the owner it was given (maybe none)
  Owned,        // the owner window's own message box
  Application,  // the application's message box; its caption is the application's
};

struct MessageBoxCall {
  MessageBoxKind kind = MessageBoxKind::Plain;
  HWND owner = nullptr;
  std::string text;
  std::string caption;
  UINT style = MB_OK;
};

// Where boxes go. Show returns the button "pressed"; it must not block.
class INotifier {
 public:
  virtual ~INotifier() = default;
  virtual int Show(const MessageBoxCall& call) = 0;
};

// Whether the process can show a user interface of its own (an application
// with a main window on a visible window station). Never in production: the
// processes run without a window system, and boxes go to the notifier.
bool IsUserInterfaceAvailable();

// The three ways of showing a box; each returns the notifier's answer.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style);
int ShowOwnedMessageBox(HWND owner, const char* text, const char* caption, UINT style);
// The caption is the application's name, or the program's file name when no
// application name is registered.
int ShowAppMessageBox(const char* text, UINT style);
