// A plug-in library that lacks the factory its device list line names.
extern "C" int brokenVersion() { return 1; }
