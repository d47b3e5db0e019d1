// The worker's load-time imports of the call client: the library must be there for the worker to start.
#include "tools/zqwtsvirtualchannel/zqwtsvirtualchannel.h"

// The worker never calls them; these references make it need the library
// and the three exports it has always imported.
extern "C" {
__attribute__((used)) void (*const zqWorkerImportsListener)() = &CZqVTSCListener__InitGlobalListener;
__attribute__((used)) IZqWTSVirtualChannel& (*const zqWorkerImportsChannel)() = &CZqWTSVirtualChannel__GlobalChannel;
__attribute__((used)) int (*const zqWorkerImportsTest)() = &CZqWTSVirtualChannel__InitialTestConnectionSucceeded;
}
