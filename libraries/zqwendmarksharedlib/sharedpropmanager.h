// Shared properties: settings kept in the table ConfigRT, read and written on a fresh connection each time, cached in
// memory and announced to ZqServer when changed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "libraries/zqwendmarksharedlib/configrtsql.h"
#include "libraries/zqwendmarksharedlib/sharedpropcache.h"
#include "libraries/zqwendmarksharedlib/sharedproppacket.h"
#include "platform/ado/connection.h"
#include "platform/oleaut/oleauto.h"
#include "platform/threading/cwnd.h"
#include "platform/winsock/winsock.h"

// The default of GetRemotePropertyInt that stands for no default at all.
inline constexpr LONG kNoDefaultInt = static_cast<LONG>(0x80000001);
// The owner window's timer that expires the cache.
inline constexpr UINT_PTR kCacheExpiryTimerId = 1008;

class CSharedPropManager {
 public:
  CSharedPropManager() = default;
  // Clears the cache without touching the timer.
  virtual ~CSharedPropManager();
  CSharedPropManager(const CSharedPropManager&) = delete;
  CSharedPropManager& operator=(const CSharedPropManager&) = delete;

  // The template every query copies its connection string and time-outs from.
  void SetConnection(AdoConnectionPtr connection);
  // A new connection with the template's settings, opened. No template:
  // CZqException "GetDataConnection called with no connection object".
  AdoConnectionPtr GetDataConnection();

  // The cached value when the cache is active, else (or on a miss) the table's.
  VARIANT GetProperty(const char* name, PropertyType type, const VARIANT* defaultValue, LONG number,
                      const char* username, bool createIfMissing);
  // The table's value ("<None>" for a null user). No row: the default, which
  // createIfMissing writes; no default: empty. Failures are reported and give
  // an empty value.
  VARIANT GetRemoteProperty(const char* name, PropertyType type, const VARIANT* defaultValue, LONG number,
                            const char* username, bool createIfMissing);
  // GetProperty of ptInt; kNoDefaultInt for no default. 0 for an empty or null value.
  LONG GetRemotePropertyInt(const char* name, LONG defaultValue, LONG number, const char* username,
                            bool createIfMissing);
  // Writes the value unless it is stored already (images always), caches it,
  // and announces a real change of another user's property. Failures are
  // reported, never thrown.
  void SetRemoteProperty(const char* name, PropertyType type, VARIANT value, LONG number, const char* username);

  // Empties the cache; with resetTimer and an owner window, re-arms its
  // expiry timer from "ConfigRTCacheExpireMinutes" (180 when missing, at least 30).
  void ClearCache(bool resetTimer);
  bool IsCacheActive();
  void UpdateCache(const char* name, PropertyType type, const VARIANT& value, LONG number, const char* username,
                   bool isDefault);

  // Sends one packet to ZqServer; nothing without a server socket.
  void SendToZqServer(ULONG type, const void* payload, LONG length);

  // Set by the owning application; this system keeps the defaults.
  SOCKET serverSocket = INVALID_SOCKET;
  std::string ownUsername;
  std::atomic<LONG> cachingEnabled{1};
  std::atomic<LONG> serverWasAvailable{0};
  std::atomic<LONG> cacheWithoutServer{1};
  CWnd* timerWindow = nullptr;

 private:
  struct Settings {
    std::string connectionString;
    int32_t connectionTimeout = 15;
    int32_t commandTimeout = 30;
  };

  std::mutex settingsLock_;
  bool hasConnection_ = false;
  Settings settings_;
  SharedPropCache cache_;
};

// Creates ConfigRT (nine columns, a case-sensitive unique key on Username,
// Name, Number) on connection when it is missing. Failures raise _com_error.
void EnsureConfigRTTable(const AdoConnectionPtr& connection);

// The documented default connection string of an application that has no
// database of its own: "Provider=SQLite;Data Source=" and the file
// "SharedProperties.db" in the folder "ZqTSAddin" of the user's data folder,
// which it creates private (0700; the file is made 0600). Nothing sets it on
// its own. Empty when the folder cannot be made.
std::string DefaultSharedPropConnectionString();
