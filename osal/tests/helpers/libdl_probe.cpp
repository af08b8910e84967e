// A tiny library for the dynamic-loading tests.
extern "C" int DlProbeAnswer(void) { return 42; }
