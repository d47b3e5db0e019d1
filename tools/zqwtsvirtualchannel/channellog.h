// The call client's channel log: one per-process log file in the current folder.
#pragma once

#include "libraries/logging/logger.h"

// The process-wide channel logger (flags 0x80010007) over the never-archived
// log "ZqWTSVirtualChannel.log" with a per-process name, made on first use;
// from then on the payload decoder logs to it too.
CLogger& ChannelLog();

// While silenced, channel log lines (the decoder's too) go nowhere. Only the
// test form (channellog_testing.h) switches it.
void SetChannelLogSilenced(bool silenced);
