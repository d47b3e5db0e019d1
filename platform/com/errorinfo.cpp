// The rich error description of COM errors and its OLE DB records.
#include "platform/com/errorinfo.h"

#include <atomic>

#include "platform/com/com_testing.h"

namespace {
// This is atomic because the failure setting is shared by every thread that creates descriptions.
std::atomic<HRESULT> g_createFailure{S_OK};
}

HRESULT IErrorRecords::GetBasicErrorInfo(ULONG i, ERRORINFO* info) const {
  // The null check comes before the range check, so a bad pointer gives E_INVALIDARG even for a
  // bad index.
  if (!info)
    return E_INVALIDARG;
  if (i >= records.size() || !records[i].basic)
    return E_FAIL;
  *info = *records[i].basic;
  return S_OK;
}

HRESULT IErrorRecords::GetCustomErrorObject(ULONG i, SSERRORINFO* info) const {
  if (!info)
    return E_INVALIDARG;
  // A missing SQL Server part gives E_NOINTERFACE, while a missing basic part gives E_FAIL.
  if (i >= records.size() || !records[i].sqlServer)
    return E_NOINTERFACE;
  *info = *records[i].sqlServer;
  return S_OK;
}

std::shared_ptr<IErrorInfo> IErrorRecords::GetErrorInfo(ULONG i, DWORD /*locale*/) const {
  if (i >= records.size())
    return nullptr;
  return records[i].errorInfo;
}

IErrorRecords& IErrorInfo::AddErrorRecords() {
  // Calling this again returns the existing list unchanged, so records added earlier are kept.
  if (!m_records)
    m_records = std::make_unique<IErrorRecords>();
  return *m_records;
}

HRESULT CreateErrorInfo(std::shared_ptr<IErrorInfo>* info) {
  if (!info)
    return E_POINTER;
  // The output is cleared before the failure check, so a scripted failure leaves *info null.
  info->reset();
  HRESULT failure = g_createFailure.load();
  // FAILED lets S_OK and other success codes through, so only an error status makes creation fail.
  if (FAILED(failure))
    return failure;
  *info = std::make_shared<IErrorInfo>();
  return S_OK;
}

void SetCreateErrorInfoFailure(HRESULT hr) { g_createFailure.store(hr); }
