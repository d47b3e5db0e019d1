// One blocking imaging call over the installed channel.
#include "libraries/zqcanfieldlinklib/canfieldforwarding.h"

#include <cstdarg>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

SoapCallResult InvokeCanfieldCall(const char* method, ...) {
  // The shared pointer keeps the channel alive for the whole call.
  const std::shared_ptr<IZqInstalledChannel> channel = GetInstalledChannel();
  if (!channel)
    ZQ_THROW("%s - no virtual channel is installed", method);
  va_list parameters;
  va_start(parameters, method);
  // va_end runs on both the normal and the throwing path, because the list must be ended either
  // way.
  try {
    SoapCallResult answer =
        channel->GlobalChannel().InvokeBlockingSoapCallV(CanfieldLinkStubNamespace, method, parameters);
    va_end(parameters);
    return answer;
  } catch (...) {
    va_end(parameters);
    throw;
  }
}

void InitCanfieldListener() {
  // With no channel installed, nothing happens.
  if (const std::shared_ptr<IZqInstalledChannel> channel = GetInstalledChannel())
    channel->InitGlobalListener();
}
