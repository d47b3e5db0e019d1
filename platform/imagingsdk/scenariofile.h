// The imaging SDK stand-in's scenario file: how a registered stand-in behaves in a process test of the worker.
#pragma once

#include <cstddef>
#include <string>

#include "platform/imagingsdk/imagingsdk.h"
#include "platform/registry/standin.h"

namespace ImagingSdk {

// A scenario file is text, one setting a line ("\r" before the line end and
// lines beginning with "#" ignored):
//   mirrorVersion=6.3                 (the application's major.minor)
//   sdkVersion=1.9                    (the SDK's major.minor)
//   readyKinds=1 3 0x1000             (product kinds that read ready; may be empty)
//   open=0x80004005 <description>     (Open fails with the code and description)
//   nextPatientId=1000
//   today=46000.5                     (created patients' creation date)
//   patient=<id>                      (a new patient; the field lines below fill
//                                      the latest one)
//   lastName= firstName= mi= address1= address2= city= state= postalCode=
//   phone= phone2= gender= altId= ssn= primaryThumbnail=   (texts)
//   dob= dateCreated=                 (OLE dates, decimal)
//   thumbnailCount=<n>                (what ThumbnailCount reads; -1: as many as there are)
//   save=0x00000001                   (what Save answers, or fails with)
//   thumbnail=<id> <width> <height> <depth>
//   thumbnails=<count> <id prefix> <width> <height> <depth>
//                                     (ids: the prefix and 000, 001, ...)
//   fail=<Class.Member or *> <nth> <code> <exception or -> [<description>]
//   return=<Class.Member> <nth> <object|none|stranger>
// Numbers are decimal, or "0x" and hex digits for codes and kinds; nth 0 means
// every call; depth is 16, 24 or 32; sides are 1 to 20000. Unknown names are
// ignored.
constexpr size_t kMaxScenarioFileSize = 1024 * 1024;
constexpr size_t kMaxScenarioPatients = 10000;
constexpr size_t kMaxScenarioThumbnails = 100000;
constexpr size_t kMaxScenarioRules = 1000;

// False (and *scenario untouched) for a file that is too large, a line
// without "=", a field line before any patient, a value out of range or a rule
// that does not parse; then *refusal, when given, holds the line and the
// reason.
[[nodiscard]] bool ParseScenarioFile(const std::string& text, Scenario* scenario, ScenarioRefusal* refusal = nullptr);

}  // namespace ImagingSdk
