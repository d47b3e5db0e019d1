// The worker's process-wide log objects: the channel log and the performance log.
#pragma once

#include <boost/shared_ptr.hpp>

#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"

// Made before main and destroyed after it. The channel log is opened at its
// first line, once main has made the working folder the current folder, so it
// lands there under its per-process name; the payload decoder writes to it.
extern CBoundlessThreadsafeLogFile g_channelLogFile;
extern CLogger g_channelLogger;
// The request dispatcher gives the performance log its path on its first call.
extern CMultiProcessLogFile g_performanceLogFile;
extern CLogger g_performanceLogger;
// Handed to the imaging code, which must not delete the logger.
extern boost::shared_ptr<CLogger> g_performanceLoggerPtr;
