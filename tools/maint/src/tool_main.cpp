// Entry of a maintenance program: its body is a function of the tool
// library, so that tests can run it in a child process set up as they need.
extern "C" int TEZ_TOOL_ENTRY(int argc, char** argv);

int main(int argc, char** argv) { return TEZ_TOOL_ENTRY(argc, argv); }
