// The installer's product lookup, as far as the system asks it: the products installed from packages of one
// upgrade code, and each product's version text.
#pragma once

#include <string>

#include "platform/wintypes/wintypes.h"

// The installer's codes beside the common ones of winerror.h.
inline constexpr UINT ERROR_UNKNOWN_PRODUCT = 1605;
inline constexpr UINT ERROR_UNKNOWN_PROPERTY = 1608;

// The product property that holds a product's version text.
inline constexpr char kInstallPropertyVersionString[] = "VersionString";

// Where installed products are recorded: the machine-wide registry root
// (HKEY_LOCAL_MACHINE.reg; see platform/registry/registry.h), written by the
// package that installs a product, e.g.
//   [SOFTWARE\ZqTSAddin\Installer\UpgradeCodes\{5A2C...-...}]
//   0={0F1E...-...}
//   1={7B3D...-...}
//   [SOFTWARE\ZqTSAddin\Installer\Products\{0F1E...-...}]
//   VersionString=18.0.1
// An upgrade code's products are its values "0", "1", "2", ... up to the
// first missing number; a value that is not a product code (a GUID in braces,
// 38 characters) is passed over. Codes compare without regard to case.
inline constexpr char kInstallerUpgradeCodesKey[] = "SOFTWARE\\ZqTSAddin\\Installer\\UpgradeCodes";
inline constexpr char kInstallerProductsKey[] = "SOFTWARE\\ZqTSAddin\\Installer\\Products";

// Whether text is a GUID in braces: "{" 8-4-4-4-12 hexadecimal digits "}".
bool IsInstallerGuid(const std::string& text);

// The index-th (from 0) product installed from a package of upgradeCode, into
// productCode. ERROR_SUCCESS; ERROR_NO_MORE_ITEMS past the last one (also when
// nothing of that upgrade code is installed); ERROR_INVALID_PARAMETER when
// upgradeCode is not a GUID in braces.
UINT MsiEnumRelatedProducts(const std::string& upgradeCode, DWORD index, std::string& productCode);

// The property of an installed product as text into buffer, which holds
// *size characters (its terminating zero included). ERROR_SUCCESS with the
// text and its zero written and *size set to its length; ERROR_MORE_DATA when
// the text and its zero do not fit (nothing written, *size set to the text's
// length); ERROR_UNKNOWN_PRODUCT for a product that is not installed (or a
// code that is not a GUID in braces); ERROR_UNKNOWN_PROPERTY for a property
// other than "VersionString" or one the product does not record;
// ERROR_INVALID_PARAMETER for a null size, or a null buffer with a non-zero size.
UINT MsiGetProductInfo(const std::string& productCode, const std::string& property, char* buffer, DWORD* size);
