// Inside the imaging SDK stand-in: the helpers its object families share.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/imagingsdk/imagingsdk.h"

namespace ImagingSdk {

// Fails the current call with _com_error, carrying an error description.
[[noreturn]] void Raise(HRESULT code, const std::string& description, const std::string& source);
// Fails the current call as the scenario scripts: the thrower's exception when
// the failure names one, else _com_error.
[[noreturn]] void Raise(const InjectedFailure& failure);

inline constexpr const char* kSource = "ImagingSdk";

// A text argument as the journal keeps it: a long one by its first 64 KiB.
VARIANT Text(const std::string& text);

bool IsOmitted(const VARIANT& v);

// Fails the call with DISP_E_TYPEMISMATCH unless ok.
void CheckType(bool ok);

[[noreturn]] void BadIndex();

// An object with no interface but IUnknown.
class Stranger : public Unknown {
 public:
  explicit Stranger(std::shared_ptr<Server> server) : Unknown(std::move(server), "Stranger") {}
};

template <class Make>
ComPtr<Unknown> Unknown::Returned(const char* member, Make make) {
  switch (m_server->ReturnFor(m_className + "." + member)) {
    case ReturnForm::None:
      return nullptr;
    case ReturnForm::Stranger:
      return ComPtr<Unknown>(new Stranger(m_server), false);
    case ReturnForm::Object:
      break;
  }
  return make();
}

}  // namespace ImagingSdk
