// The calling machine's side of the forwarding imaging calls: caching switch, database connection, host version.
#include "libraries/zqcanfieldlinklib/imaginglinkenvironment.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"
#include "platform/installer/installer.h"
#include "platform/registry/registry.h"
#include "platform/winerror/winerror.h"

namespace {

// The installer's buffer for a version text: 11 characters and the zero.
constexpr DWORD kVersionBufferChars = 12;

// Gives an empty string when either the key or the value cannot be read; the enumeration then
// finds no product.
std::string HostUpgradeCode() {
  RegistryKey key;
  std::string code;
  if (key.Open(RegistryRoot::LocalMachine, kImagingLinkSettingsKey) != ERROR_SUCCESS ||
      key.QueryValue(kHostUpgradeCodeValue, code) != ERROR_SUCCESS)
    return std::string();
  return code;
}

// The packed value of a version text (major << 24, minor << 16, build), or
// false for a text without ".".
bool ParseVersion(const char* text, uint32_t& value) {
  const char* firstDot = std::strchr(text, '.');
  if (!firstDot)
    return false;
  // The major number fills the top byte. "18.3.1" gives 18 << 24 plus 3 << 16, which is
  // 0x12030000; "17.5" has no second "." and stays 0x11000000.
  value = static_cast<uint32_t>(Atol32(text)) << 24;
  if (const char* secondDot = std::strchr(firstDot + 1, '.')) {
    value += static_cast<uint32_t>(Atol32(firstDot + 1)) << 16;
    if (std::strchr(secondDot + 1, '.'))
      value += static_cast<uint32_t>(Atol32(secondDot + 1));
  }
  return true;
}

}  // namespace

AdoConnectionPtr GetThreadDataConnection(bool verify) {
  CZqAdoThreadConnection& connection = ZqAdo::GetGlobalConnection();
  // Only with verify is the connection probed, and it may be reopened; otherwise it is returned as
  // it stands.
  if (verify)
    connection.VerifyConnection(1);
  return connection.GetConnection();
}

bool IsMirrorCachingEnabled() {
  CSharedPropManager manager;
  manager.SetConnection(GetThreadDataConnection(true));
  // A new manager is made on every call, so each call reads the table, and any non-zero value
  // turns caching off.
  return manager.GetRemotePropertyInt("DisableMirrorCaching", 0, 0, "<None>", true) == 0;
}

std::string GetWendmarkVersion() {
  const std::string upgradeCode = HostUpgradeCode();
  uint32_t best = 0;
  std::string product;
  // Products are enumerated by index until the call fails; a failure at index 0 leaves best at 0.
  for (DWORD index = 0; MsiEnumRelatedProducts(upgradeCode, index, product) == ERROR_SUCCESS; ++index) {
    // Both the buffer and the size are reset for each product, since the call overwrites size. A
    // version longer than 11 characters fails the call and is skipped.
    char version[kVersionBufferChars] = {};
    DWORD size = kVersionBufferChars;
    uint32_t value = 0;
    if (MsiGetProductInfo(product, kInstallPropertyVersionString, version, &size) == ERROR_SUCCESS &&
        ParseVersion(version, value) && value > best)
      best = value;
  }
  char text[32];
  // Only the major and minor numbers are printed, so build bits never show; best 0 prints "0.0".
  std::snprintf(text, sizeof text, "%i.%i", static_cast<int>(best >> 24), static_cast<int>((best >> 16) & 0xFF));
  return text;
}
