// The installer's product lookup over the registry stand-in's upgrade-code and product keys.
#include "platform/installer/installer.h"

#include <cctype>
#include <cstring>

#include "platform/registry/registry.h"
#include "platform/winerror/winerror.h"

// Checks length and braces first, then requires a dash at positions 9, 14, 19 and 24 and a hex
// digit (either case) everywhere else between the braces, so
// "{ABCDEF01-2222-3333-4444-555555555555}" passes and a 13-digit last group fails on length alone.
bool IsInstallerGuid(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}')
    return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

UINT MsiEnumRelatedProducts(const std::string& upgradeCode, DWORD index, std::string& productCode) {
  if (!IsInstallerGuid(upgradeCode))
    return ERROR_INVALID_PARAMETER;
  RegistryKey key;
  if (key.Open(RegistryRoot::LocalMachine, std::string(kInstallerUpgradeCodesKey) + "\\" + upgradeCode) !=
      ERROR_SUCCESS)
    return ERROR_NO_MORE_ITEMS;
  DWORD found = 0;
  std::string product;
  // Numbers are read from 0 until the first one that does not exist; a value that is not a GUID is
  // skipped without counting. With values 0 (code), 1 (text), 2 (code), 3 (code) and 5 (code),
  // index 1 yields value 2, index 3 reaches the gap at 4 and ends, and 5 is never read.
  for (DWORD number = 0; key.QueryValue(std::to_string(number), product) == ERROR_SUCCESS; ++number) {
    if (!IsInstallerGuid(product))
      continue;
    if (found++ == index) {
      productCode = product;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_NO_MORE_ITEMS;
}

UINT MsiGetProductInfo(const std::string& productCode, const std::string& property, char* buffer, DWORD* size) {
  if (!size || (!buffer && *size != 0))
    return ERROR_INVALID_PARAMETER;
  RegistryKey key;
  if (!IsInstallerGuid(productCode) ||
      key.Open(RegistryRoot::LocalMachine, std::string(kInstallerProductsKey) + "\\" + productCode) != ERROR_SUCCESS)
    return ERROR_UNKNOWN_PRODUCT;
  std::string text;
  if (property != kInstallPropertyVersionString || key.QueryValue(property, text) != ERROR_SUCCESS)
    return ERROR_UNKNOWN_PROPERTY;
  // Strict less-than leaves room for the zero: "18.0.1" (6 characters) fits a size of 7 but not 6.
  // A null buffer with size 0 therefore ends here with *size set to the length.
  const bool fits = text.size() < *size;
  *size = static_cast<DWORD>(text.size());
  if (!fits)
    return ERROR_MORE_DATA;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return ERROR_SUCCESS;
}
