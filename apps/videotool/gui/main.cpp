// OrvaneDuo: watch live board video, record it, play recordings back.
#include "tool.h"

int main(int argc, char** argv) {
  duo::startup(argc, argv);
  duo::eventLoop();
}
