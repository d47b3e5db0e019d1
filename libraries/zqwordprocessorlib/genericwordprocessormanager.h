// Chooses the word processor by type and answers whether one is installed.
#pragma once

#include <memory>

#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"

enum WordProcessorType : LONG {
  wptMSWord = 1,      // Word on this machine
  wptVTSCMSWord = 2,  // Word on the far side of the remote-desktop channel
};

class CGenericWordProcessorManager {
 public:
  explicit CGenericWordProcessorManager(LONG type) : wordProcessorType(type) {}

  // Type 1: a new local Word application. Type 2: the forwarding application
  // (vtscmswordapp.h) once the installed channel (installedchannel.h) passed
  // its connection test and its listener is registered; an empty pointer
  // without a channel or when the test fails. Other types throw CZqException.
  std::shared_ptr<CGenericWordProcessorApp> GetAppInstance();
  // Whether the word processor of the type is installed: type 1 asks the local
  // Word; type 2, after the installed channel's connection test, asks the
  // worker "CheckMSWordInstalled" over that channel (once, unless aborted).
  // Other types throw CZqException.
  BOOL CheckWordProcessorInstalled();

  LONG wordProcessorType;
};

// Forgets type 2's cached remote answer (CVTSCMSWordApp::ResetInstalledCheck);
// tests start from a known state with this.
void ResetRemoteWordInstalledCache();
