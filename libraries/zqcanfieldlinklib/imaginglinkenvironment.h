// What the forwarding imaging calls need from the calling machine: the caching switch, the thread's database
// connection and the installed host application's version.
#pragma once

#include <string>

#include "platform/ado/connection.h"

// The setting that names the upgrade code (a GUID in braces) of the host
// application's installer package: the machine-wide registry value
// "HostUpgradeCode" under [SOFTWARE\ZqTSAddin\ImagingLink]
// (HKEY_LOCAL_MACHINE.reg). Without it no product is found.
inline constexpr char kImagingLinkSettingsKey[] = "SOFTWARE\\ZqTSAddin\\ImagingLink";
inline constexpr char kHostUpgradeCodeValue[] = "HostUpgradeCode";

// Whether cache lookups are on: the shared property "DisableMirrorCaching"
// (ConfigRT, number 0, user "<None>", created with 0 when missing) is 0. A
// failing ConfigRT read is reported by the shared-property manager and reads
// as 0. Throws what the connection layer throws when the thread has no usable
// connection.
bool IsMirrorCachingEnabled();

// The calling thread's database connection; with verify, checked first (a
// probe when a check is due, then a reconnect when needed), which throws when
// it cannot be opened.
AdoConnectionPtr GetThreadDataConnection(bool verify);

// The installed host application's version as "major.minor": the largest
// version of the products of the host's upgrade code, "0.0" when none is
// installed. A product whose version text does not fit 11 characters, or has
// no ".", is passed over; the minor number counts only when a second "."
// follows it ("17.5" reads as 17.0).
std::string GetWendmarkVersion();
