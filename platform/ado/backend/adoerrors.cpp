// The provider's error records of a connection.
#include "platform/ado/backend/adoerrors.h"

// The pointer goes into records_ and stays valid only until the next Add or Clear.
AdoError* AdoErrors::Item(int32_t index) {
  if (index < 0 || index >= Count())
    return nullptr;
  return &records_[static_cast<size_t>(index)];
}

std::shared_ptr<IErrorInfo> MakeAdoErrorInfo(const AdoError& error) {
  std::shared_ptr<IErrorInfo> info;
  // Answers null when no error info object can be made, so callers must check the result before
  // using it.
  if (FAILED(CreateErrorInfo(&info)) || !info)
    return nullptr;
  info->SetDescription(error.description);
  info->SetSource(error.source);
  return info;
}
