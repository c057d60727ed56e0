// Processor time and times scheduled in of this process's threads, summed
// by thread name (from /proc/self/task), for the benchmarks' per-thread
// breakdowns (TEZ_BENCH_THREADS).
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace tez::bench {

struct ThreadUse {
  double ns = 0, runs = 0;
  int threads = 0;
};

inline bool read_schedstat(const std::string& file, unsigned long long* ns, unsigned long long* runs) {
  unsigned long long wait = 0;
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  const bool ok = std::fscanf(f, "%llu %llu %llu", ns, &wait, runs) == 3;
  std::fclose(f);
  return ok;
}

// Threads whose name `skip` (when given) accepts are left out.
inline std::map<std::string, ThreadUse> thread_use(bool (*skip)(const char* name) = nullptr) {
  std::map<std::string, ThreadUse> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    char name[64] = "?";
    unsigned long long ns = 0, runs = 0;
    if (FILE* f = std::fopen((dir + "/comm").c_str(), "r")) {
      if (std::fgets(name, sizeof name, f)) name[std::strcspn(name, "\n")] = 0;
      std::fclose(f);
    }
    if (!read_schedstat(dir + "/schedstat", &ns, &runs)) ns = runs = 0;
    if (skip && skip(name)) continue;
    ThreadUse& u = out[name];
    u.ns += double(ns);
    u.runs += double(runs);
    u.threads++;
  }
  closedir(d);
  return out;
}

// Prints each kind of thread's microseconds and times scheduled in per unit
// (a frame, a block) between two snapshots.
inline void print_thread_use(const std::map<std::string, ThreadUse>& before,
                             const std::map<std::string, ThreadUse>& after, long units,
                             const char* unit) {
  if (units <= 0) return;
  for (const auto& [name, a] : after) {
    ThreadUse b;
    if (auto it = before.find(name); it != before.end()) b = it->second;
    const double us = (a.ns - b.ns) / 1e3 / double(units), runs = (a.runs - b.runs) / double(units);
    if (us < 0.5 && runs < 0.05) continue;
    std::printf("      %-16s %3d thread(s) %8.1f us %6.2f runs per %s\n", name.c_str(), a.threads,
                us, runs, unit);
  }
}

}  // namespace tez::bench
