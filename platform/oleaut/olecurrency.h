// COleCurrency: a currency amount with a status, and its invariant text form.
#pragma once

#include <string>

#include "platform/oleaut/oleauto.h"

class COleCurrency {
 public:
  enum CurrencyStatus { valid = 0, invalid = 1, null = 2 };

  COleCurrency() = default;
  COleCurrency(CY amount) : m_cur(amount) {}
  // Whole units and ten-thousandths (both with the amount's sign).
  COleCurrency(int64_t units, int32_t fractionalUnits);

  CurrencyStatus GetStatus() const { return m_status; }
  void SetStatus(CurrencyStatus status) { m_status = status; }

  // The amount as the US English locale (1033) writes it, without currency
  // sign or separators: "-" when negative, the whole units, and "." with the
  // fraction digits when there is a fraction (12 gives "12", 0.5 gives "0.5",
  // 1.2345 gives "1.2345"). The smallest amount is written without overflow.
  // An invalid amount gives "Invalid currency", a null one an empty text.
  std::string Format() const;

  CY m_cur{0};
  CurrencyStatus m_status = valid;
};
