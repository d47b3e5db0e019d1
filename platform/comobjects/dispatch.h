// Automation objects as callers see them: creation by program id, failures of a call, and event connection points.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/oleaut/oleauto.h"

using DISPID = LONG;

// An interface identifier, as a listener's QueryInterface and Invoke are asked about.
struct IID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const IID&) const = default;
};

// Invoke's interface id for an ordinary call; the two interfaces every event listener has.
inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHResult(0x80040201u);
constexpr HRESULT RPC_E_CALL_REJECTED = MakeHResult(0x80010001u);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108u);
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = MakeHResult(0x800706BAu);

// Base of every object reached through Automation. The objects are typed C++
// classes; this base only lets a creator hand them out without knowing them.
class IDispatch {
 public:
  virtual ~IDispatch() = default;
};

// The class id registered for a program id: the default value of
// "<progId>\CLSID" in the classes root of the registry stand-in.
// CO_E_CLASSSTRING when the program id is not registered.
HRESULT CLSIDFromProgID(const std::string& progId, std::string* clsid);

// Makes a new object of a class. Servers register themselves in the process
// with CoRegisterClassObject; a class without a server gives REGDB_E_CLASSNOTREG.
using ClassFactory = std::function<HRESULT(std::shared_ptr<IDispatch>* object)>;
HRESULT CoCreateInstance(const std::string& clsid, std::shared_ptr<IDispatch>* object);
void CoRegisterClassObject(const std::string& clsid, ClassFactory factory);

// How a failed member call reaches the caller. A real server answers a call
// with a status and, for an Automation error, an exception record; which
// exception class the caller then sees depends on how it called (the dispatch
// driver or a typed wrapper). Natural leaves that to the caller's form; the
// other forms are forced, as a scripted server may want every catch clause to
// be reachable.
enum class FailureForm {
  Natural,            // dispatch driver: COleDispatchException for an Automation
                      // error (facility 0x0A), else COleException; typed: _com_error
  DispatchException,  // COleDispatchException carrying the code as its SCODE
  OleException,       // COleException of the code
  ComError,           // _com_error of the code
};

// What a server throws when a member call fails; the caller's call helper turns
// it into the exception its form raises.
struct DispatchFailure {
  FailureForm form = FailureForm::Natural;
  HRESULT code = E_FAIL;
  std::string description;
};

// The receiving end of an event interface: the caller's listener. Invoke gets
// the event's dispatch id and its arguments in order.
class IDispatchSink {
 public:
  virtual ~IDispatchSink() = default;
  virtual HRESULT Invoke(DISPID dispid, const std::vector<VARIANT>& args) = 0;
};

// One event interface of an object: listeners connect with Advise, which gives
// a cookie, and leave with Unadvise of that cookie.
// A server may watch the connections by overriding Advise and Unadvise.
class IConnectionPoint {
 public:
  virtual ~IConnectionPoint() = default;
  virtual HRESULT Advise(std::shared_ptr<IDispatchSink> sink, DWORD* cookie);
  // CONNECT_E_NOCONNECTION for a cookie that is not connected.
  virtual HRESULT Unadvise(DWORD cookie);
  // Calls every connected listener, in the order they connected. A listener
  // may Unadvise while it is called.
  void Fire(DISPID dispid, const std::vector<VARIANT>& args);
  size_t ConnectionCount() const;

 private:
  mutable std::mutex m_mutex;
  DWORD m_nextCookie = 1;
  std::map<DWORD, std::shared_ptr<IDispatchSink>> m_sinks;
};
