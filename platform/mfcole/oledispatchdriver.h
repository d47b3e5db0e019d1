// The class library's dispatch driver: holds an Automation object and turns failed calls into exceptions.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/comobjects/dispatch.h"
#include "platform/mfcole/coleexception.h"

// Raises failure as a caller that called through the dispatch driver sees it:
// a COleDispatchException (SCODE in m_scError) for an Automation error, a
// COleException otherwise, or the form the failure forces.
[[noreturn]] void ThrowDispatchDriverFailure(const DispatchFailure& failure);
// Raises failure as a caller of a typed wrapper sees it: a _com_error, or the
// form the failure forces.
[[noreturn]] void ThrowTypedCallFailure(const DispatchFailure& failure);

class COleDispatchDriver {
 public:
  COleDispatchDriver() = default;
  virtual ~COleDispatchDriver() = default;

  // Creates a new object of the class registered for progId and holds it.
  // Fails quietly: FALSE, nothing held, and the status in *error when given.
  [[nodiscard]] BOOL CreateDispatch(const std::string& progId, COleException* error = nullptr);
  void ReleaseDispatch() { m_lpDispatch.reset(); }

  // Runs one member call of the held object, raising a failure in the dispatch
  // driver's form.
  template <class Call>
  static decltype(auto) InvokeHelper(Call&& call) {
    try {
      return call();
    } catch (const DispatchFailure& failure) {
      ThrowDispatchDriverFailure(failure);
    }
  }

  std::shared_ptr<IDispatch> m_lpDispatch;
};

// Runs one member call through a typed wrapper, raising a failure in its form.
template <class Call>
decltype(auto) TypedCall(Call&& call) {
  try {
    return call();
  } catch (const DispatchFailure& failure) {
    ThrowTypedCallFailure(failure);
  }
}
