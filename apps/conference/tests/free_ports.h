// Free UDP port triples on 127.0.0.1 for tests that run in parallel.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

inline bool tez_test_port_free(int port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(uint16_t(port));
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Base of three consecutive free ports.
inline int tez_test_free_base() {
  static std::mt19937 rng(std::random_device{}());
  for (int tries = 0; tries < 1000; tries++) {
    int base = 20000 + int(rng() % 35000);
    if (tez_test_port_free(base) && tez_test_port_free(base + 1) && tez_test_port_free(base + 2))
      return base;
  }
  return 0;
}
