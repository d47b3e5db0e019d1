// A call client library for tests that lacks one of the four exports (the process-wide channel).
extern "C" {
__attribute__((visibility("default"))) void CZqVTSCListener__InitGlobalListener() {}
__attribute__((visibility("default"))) int CZqWTSVirtualChannel__InitialTestConnectionSucceeded() { return 1; }
__attribute__((visibility("default"))) int CZqWTSVirtualChannel__InitialTestConnectionSucceededSilent() { return 1; }
}
