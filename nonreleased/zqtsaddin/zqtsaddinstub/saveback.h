// The document save-back: while Word shows a document the worker opened, its file goes back to the caller.
#pragma once

#include <memory>
#include <string>

#include "platform/console/consolestreams.h"
#include "platform/wintypes/wintypes.h"

class CGenericWordProcessorApp;

// How often the document goes back while Word shows it.
constexpr UINT kSaveBackIntervalMilliseconds = 300000;

// A document file larger than this cannot travel in one packet (its base64
// in the SOAP text would pass the packet maximum); its send fails.
extern const uint64_t kMaxSavedDocumentSize;

// Listens to Word's application events (when its application object offers
// them) and runs the calling thread's message loop, sending "SaveDocument"
// (filePath = remoteFilePath, fileData = the base64 of localFile as it is at
// that moment) under an empty packet id every five minutes, and once more when
// Word quits or the session ends (WM_QUERYENDSESSION, or WM_DESTROY of any
// window); a WM_QUIT ends it without a send. A failure is logged, shown in a
// message box and ends the listening. Never throws. Answers true when the
// listening ended because the session ends (a WM_QUERYENDSESSION was taken),
// also when that last send failed.
bool ListenForDocumentSave(COutputStream& output, const std::string& remoteFilePath, const std::string& localFile,
                           std::shared_ptr<CGenericWordProcessorApp> app);
