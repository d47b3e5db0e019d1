// COleCurrency: construction and the invariant text of an amount.
#include "platform/oleaut/olecurrency.h"

COleCurrency::COleCurrency(int64_t units, int32_t fractionalUnits) { m_cur.int64 = units * 10000 + fractionalUnits; }

std::string COleCurrency::Format() const {
  if (m_status == null)
    return std::string();
  if (m_status != valid)
    return "Invalid currency";
  // The magnitude in unsigned arithmetic, so the smallest amount (-2^63) has one.
  const bool negative = m_cur.int64 < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(m_cur.int64) : static_cast<uint64_t>(m_cur.int64);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 10000);
  std::string fraction = std::to_string(magnitude % 10000);
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0')
    fraction.pop_back();
  if (!fraction.empty())
    text += "." + fraction;
  return text;
}
