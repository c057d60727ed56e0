// The suite's probe run for the teztest module.
extern "C" void testprobe_teztest(void);

extern "C" void clean_up(void) {}
extern "C" void msg_callback(void) {}

int main() {
  testprobe_teztest();
  return 0;
}
