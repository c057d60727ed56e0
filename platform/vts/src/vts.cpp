// Validation suite test library stand-in.
#include "vts.h"

#include <dirent.h>
#include <regex.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "devnode.h"

const char* versionid = "";
const char* device_name = "";
// Bit mask of the VTS_MODE_ values the module supports; test_init tests the requested mode against
// it.
int test_modes = VTS_MODE_OFFLINE;
char func_name[64];

namespace {

// Formats are copied in, so a module's table need not outlive hwt_set_catalog; a repeated id
// replaces the earlier format.
std::map<int, std::string> g_catalog;
std::string g_test_name = "test";
bool g_verbose = false;
bool g_run_on_error = false;
// Exit status of the first failing message that returned (run-on-error).
int g_failure_status = 0;

// The empty slot 0 lines the table up with the message types, which start at 1.
const char* type_name(int type) {
  static const char* const names[] = {"",        "FATAL",   "ERROR",   "WARNING",
                                      "INFO",    "LOGFILE", "CONSOLE", "VERBOSE",
                                      "DEBUG",   "TRACE",   "SPECIAL", "COMMAND"};
  return (type >= 1 && type <= 11) ? names[type] : "MESSAGE";
}

// Snapshot of the matching names with a read cursor. current backs the pointer hwt_read_list
// returns, which holds only until the next read or the close.
struct DirList {
  std::vector<std::string> names;
  size_t next = 0;
  std::string current;
};

}  // namespace

extern "C" void hwt_set_catalog(const struct hwt_catalog_entry* entries, int count) {
  for (int i = 0; i < count; ++i) g_catalog[entries[i].id] = entries[i].format;
}

extern "C" int hwt_run_on_error(void) { return g_run_on_error ? 1 : 0; }
extern "C" const char* hwt_test_name(void) { return g_test_name.c_str(); }

// Options are parsed in full before process_args runs, so -v and -r apply to its messages even
// when they follow -o. With a repeated -o or -m the last one wins.
extern "C" void test_init(int argc, char** argv, int (*process_args)(char*), void (*test_usage)(void),
                          const char* test_arglist) {
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = strrchr(argv[0], '/');
    g_test_name = slash ? slash + 1 : argv[0];
  }
  int mode = VTS_MODE_OFFLINE;
  std::string suboptions;
  bool have_suboptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-v") {
      g_verbose = true;
    } else if (a == "-r") {
      g_run_on_error = true;
    } else if (a == "-u") {
      if (test_usage) test_usage();
      exit(0);
    } else if (a == "-o" && i + 1 < argc) {
      suboptions = argv[++i];
      have_suboptions = true;
    } else if (a == "-m" && i + 1 < argc) {
      mode = atoi(argv[++i]);
    } else {
      fprintf(stderr, "%s: unknown argument %s; arguments: [-v] [-r] [-u] [-m mode] [-o %s]\n",
              g_test_name.c_str(), a.c_str(), test_arglist ? test_arglist : "");
      exit(1);
    }
  }
  // Accepts exactly one supported mode bit. With test_modes 6, mode 2 passes (2 & 6 = 2, 2 & 1 =
  // 0), but mode 6 is refused because 6 & 5 = 4.
  if ((mode & test_modes) == 0 || (mode & (mode - 1)) != 0) {
    fprintf(stderr, "%s: test mode %d is not supported\n", g_test_name.c_str(), mode);
    exit(1);
  }
  if (have_suboptions && process_args) {
    // The routine takes a writable string, so it gets its own terminated copy and the error text
    // below can still print the original.
    std::vector<char> buf(suboptions.begin(), suboptions.end());
    buf.push_back('\0');
    if (process_args(buf.data()) == 0) {
      fprintf(stderr, "%s: bad arguments: %s\n", g_test_name.c_str(), suboptions.c_str());
      exit(1);
    }
  }
}

extern "C" void test_end(void) {
  fflush(stdout);
  fflush(stderr);
  // A module that reported a failure never ends as if it had passed.
  exit(g_failure_status);
}

// Hiding a VERBOSE message drops only its text; the exit status still counts. That status, not the
// type, decides whether the module ends, so an ERROR with status 0 returns.
extern "C" void hwt_message(int exit_status, int type, int /*flags*/, int id, ...) {
  va_list ap;
  va_start(ap, id);
  bool shown = type != VTS_VERBOSE || g_verbose;
  if (shown) {
    FILE* out = (type == VTS_ERROR || type == VTS_FATAL) ? stderr : stdout;
    // Pushes out buffered normal output first, so that an error line does not overtake it.
    fflush(stdout);
    fprintf(out, "%s: %s: %d: ", g_test_name.c_str(), type_name(type), id);
    if (id == 0) {
      const char* format = va_arg(ap, const char*);
      vfprintf(out, format ? format : "", ap);
    } else {
      auto it = g_catalog.find(id);
      if (it != g_catalog.end()) vfprintf(out, it->second.c_str(), ap);
      else fprintf(out, "message %d", id);
    }
    fputc('\n', out);
    fflush(out);
  }
  va_end(ap);
  // Only the first failure is kept: statuses 3 then 5 under -r make test_end exit with 3.
  if (exit_status != 0 && g_failure_status == 0) g_failure_status = exit_status;
  if (exit_status != 0 && !g_run_on_error) {
    clean_up();
    fflush(stdout);
    fflush(stderr);
    exit(exit_status);
  }
}

extern "C" void trace_before(int) {}
extern "C" void trace_after(int) {}

extern "C" void* hwt_open_list(const char* directory, const char* pattern) {
  std::string dir = directory ? directory : "";
  if (dir == "/dev") dir = dn_devdir();
  regex_t re;
  if (regcomp(&re, pattern ? pattern : "", REG_EXTENDED | REG_NOSUB) != 0) return nullptr;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    regfree(&re);
    return nullptr;
  }
  auto* list = new DirList;
  // The pattern matches anywhere in a name unless anchored: "tez" also takes "mytez0".
  while (struct dirent* e = readdir(d)) {
    if (regexec(&re, e->d_name, 0, nullptr, 0) == 0) list->names.push_back(e->d_name);
  }
  closedir(d);
  regfree(&re);
  // readdir gives no fixed order. The sort is by character, so "tez10" comes before "tez2".
  std::sort(list->names.begin(), list->names.end());
  return list;
}

extern "C" char* hwt_read_list(void* list) {
  auto* l = static_cast<DirList*>(list);
  if (l == nullptr || l->next >= l->names.size()) return nullptr;
  l->current = l->names[l->next++];
  return &l->current[0];
}

extern "C" void hwt_close_list(void* list) { delete static_cast<DirList*>(list); }

extern "C" char* get_parent_path(int, const char* driver, int number) {
  char buf[64];
  // Driver "tez" and number 2 give "/pci@1f,0/tez@2"; longer results are cut to 63 characters.
  snprintf(buf, sizeof buf, "/pci@1f,0/%s@%d", driver ? driver : "", number);
  return strdup(buf);
}

extern "C" void hwt_register(int tag, ...) {
  va_list ap;
  va_start(ap, tag);
  std::string line = "register";
  for (int t = tag; t != 0; t = va_arg(ap, int)) {
    line += " " + std::to_string(t) + "=";
    // The tag alone decides which type is read from the argument list, so a value of the wrong
    // kind would upset all that follow. Arguments 1, "abc", 4, 7, 0 print "register 1=abc 4=7".
    switch (t) {
      case 1: case 2: case 3: case 10: case 12: case 19: case 20: {
        const char* s = va_arg(ap, const char*);
        line += s ? s : "(null)";
        break;
      }
      default: line += std::to_string(va_arg(ap, int)); break;
    }
  }
  va_end(ap);
  printf("%s\n", line.c_str());
  fflush(stdout);
}
