// The progress dialog of slow calls and the user's abort.
#include "libraries/errors/zqcatch.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "tools/zqwtsvirtualchannel/channellog.h"
#include "tools/zqwtsvirtualchannel/virtualchannel.h"

void ChannelCore::StartProgressTimer() {}

void ChannelCore::KillProgressTimers() {}

void ChannelCore::StopProgressDialog() {
  ChannelLog().Log("StopProgressDialog");
  KillProgressTimers();
  progressDialog.Stop();
}

void ChannelCore::StartProgressDialog() {}
void ChannelCore::OnTimerStartProgressDialog() {}
void ChannelCore::OnTimerUpdateProgressDialog() {}
void ChannelCore::InitiateAbort() {}
