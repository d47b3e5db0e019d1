// The COM layer's test forms: making the creation of error descriptions fail.
#pragma once

#include "platform/com/hresult.h"

// Makes every later CreateErrorInfo on any thread fail with hr (S_OK restores
// the normal behaviour). ScopedCreateErrorInfoFailure is the usual way.
void SetCreateErrorInfoFailure(HRESULT hr);

// Every CreateErrorInfo fails with hr while it lives.
class ScopedCreateErrorInfoFailure {
 public:
  explicit ScopedCreateErrorInfoFailure(HRESULT hr) { SetCreateErrorInfoFailure(hr); }
  ~ScopedCreateErrorInfoFailure() { SetCreateErrorInfoFailure(S_OK); }
  ScopedCreateErrorInfoFailure(const ScopedCreateErrorInfoFailure&) = delete;
  ScopedCreateErrorInfoFailure& operator=(const ScopedCreateErrorInfoFailure&) = delete;
};
