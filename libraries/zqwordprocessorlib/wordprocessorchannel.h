// What the word-processor manager needs of the remote-desktop channel, filled by the call client.
#pragma once

#include <memory>
#include <optional>

#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"

// The answer of the remote "CheckMSWordInstalled" call.
struct RemoteInstalledAnswer {
  bool aborted = false;       // the user aborted the call
  std::optional<LONG> value;  // the decoded "isInstalled"; empty when the answer carried none
};

// The channel side of word-processor type 2. The call client provides it;
// until one is installed there is no channel.
class IWordProcessorChannel {
 public:
  virtual ~IWordProcessorChannel() = default;
  // Whether the channel's first connection test succeeded.
  virtual bool InitialTestConnectionSucceeded() = 0;
  // Registers the channel's listener (it registers once, on its first call).
  virtual void InitGlobalListener() = 0;
  // A new forwarding Word application, in its shared pointer.
  virtual std::shared_ptr<CGenericWordProcessorApp> CreateForwardingApp() = 0;
  // Asks the worker "CheckMSWordInstalled"; channel failures throw CZqException.
  virtual RemoteInstalledAnswer CheckMSWordInstalled() = 0;
};

// Installs the process's channel and returns the previous one; null: no channel.
std::shared_ptr<IWordProcessorChannel> SetWordProcessorChannel(std::shared_ptr<IWordProcessorChannel> channel);
std::shared_ptr<IWordProcessorChannel> GetWordProcessorChannel();
