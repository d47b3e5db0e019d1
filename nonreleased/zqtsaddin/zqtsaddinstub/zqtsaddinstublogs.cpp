// The worker's process-wide log objects, in the order they are made.
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstublogs.h"

CBoundlessThreadsafeLogFile g_channelLogFile("ZqWTSVirtualChannel.log", TRUE);
CLogger g_channelLogger(&g_channelLogFile, 0x80010007);
CMultiProcessLogFile g_performanceLogFile;
CLogger g_performanceLogger(&g_performanceLogFile, 0x80010017);
boost::shared_ptr<CLogger> g_performanceLoggerPtr(&g_performanceLogger, [](CLogger*) {});
