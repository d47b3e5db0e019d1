// The dispatch driver and the exception forms of failed Automation calls.
#include "platform/mfcole/oledispatchdriver.h"

#include "platform/com/comerror.h"
#include "platform/mfc/coledispatchexception.h"

namespace {

// Automation errors carry facility 0x0A (FACILITY_CONTROL).
bool IsAutomationError(HRESULT code) { return (static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x800A0000u; }

// Help id and code are 0, and the HRESULT travels in m_scError.
[[noreturn]] void ThrowDispatchException(const DispatchFailure& failure) {
  COleDispatchException e(failure.description, 0, 0);
  e.m_scError = failure.code;
  throw e;
}

}  // namespace

BOOL COleException::GetErrorMessage(char* buffer, UINT size, UINT* helpContext) const {
  return CopyErrorText(_com_error(m_sc).ErrorMessage(), buffer, size, helpContext);
}

void AfxThrowOleException(HRESULT sc) { throw COleException(sc); }

void ThrowDispatchDriverFailure(const DispatchFailure& failure) {
  // No case falls through, because each function called here is [[noreturn]].
  switch (failure.form) {
    case FailureForm::DispatchException:
      ThrowDispatchException(failure);
    case FailureForm::OleException:
      AfxThrowOleException(failure.code);
    case FailureForm::ComError:
      _com_raise_error(failure.code);
    case FailureForm::Natural:
      break;
  }
  // A Natural failure is classed by its code: 0x800A0005 has facility 0x0A and becomes a
  // COleDispatchException, while 0x80070005 becomes a COleException.
  if (IsAutomationError(failure.code))
    ThrowDispatchException(failure);
  AfxThrowOleException(failure.code);
}

void ThrowTypedCallFailure(const DispatchFailure& failure) {
  switch (failure.form) {
    case FailureForm::DispatchException:
      ThrowDispatchException(failure);
    case FailureForm::OleException:
      AfxThrowOleException(failure.code);
    // ComError and Natural both end in a _com_error.
    case FailureForm::ComError:
    case FailureForm::Natural:
      break;
  }
  std::shared_ptr<IErrorInfo> info;
  // The error info carries the description only when there is one and the info could be created;
  // otherwise the _com_error has the bare code.
  if (!failure.description.empty() && SUCCEEDED(CreateErrorInfo(&info)) && info)
    info->SetDescription(failure.description);
  _com_raise_error(failure.code, info);
}

BOOL COleDispatchDriver::CreateDispatch(const std::string& progId, COleException* error) {
  // Drops any held object first, so a failed call leaves nothing held.
  m_lpDispatch.reset();
  std::string clsid;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  std::shared_ptr<IDispatch> created;
  // Creation is tried only when the class was found, and the HRESULT of whichever step failed
  // reaches *error.
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, &created);
  if (FAILED(hr)) {
    if (error)
      error->m_sc = hr;
    return FALSE;
  }
  m_lpDispatch = std::move(created);
  return TRUE;
}
