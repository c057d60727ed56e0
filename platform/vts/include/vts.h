/* Stand-in of the host validation suite's test library: module start-up and
 * argument processing, message reporting by message id, function trace, and
 * the device list and registration calls of a probe.
 *
 * Standard arguments of a module (test_init):
 *   -o suboptions   handed to the module's argument routine
 *   -u              the module's usage messages, then the module ends (0)
 *   -v              VERBOSE messages are shown
 *   -r              run-on-error: messages with a non-zero exit status return
 *   -m mode         test mode: 1 connectivity, 2 online, 4 offline (default)
 * Messages go to standard output as "<test>: <TYPE>: <id>: <text>", ERROR and
 * FATAL ones to standard error; the text is the module catalog's format for
 * the id (hwt_set_catalog), or the first argument itself with id 0.
 */
#ifndef TEZ_VTS_H
#define TEZ_VTS_H
#ifdef __cplusplus
extern "C" {
#endif

enum {
  VTS_FATAL = 1, VTS_ERROR, VTS_WARNING, VTS_INFO, VTS_LOGFILE, VTS_CONSOLE, VTS_VERBOSE,
  VTS_DEBUG, VTS_TRACE, VTS_SPECIAL, VTS_COMMAND
};

#define VTS_MODE_CONNECTIVITY 1
#define VTS_MODE_ONLINE 2
#define VTS_MODE_OFFLINE 4

/* Set by the module before test_init. */
extern const char* versionid;
extern const char* device_name;
extern int test_modes;
/* Name of the function being traced, set by each function of the module. */
extern char func_name[64];

struct hwt_catalog_entry {
  int id;
  const char* format;
};
void hwt_set_catalog(const struct hwt_catalog_entry* entries, int count);

/* Parses the standard arguments; returns only when the module is to run. */
void test_init(int argc, char** argv, int (*process_args)(char* suboptions),
               void (*test_usage)(void), const char* test_arglist);
/* Ends the module (does not return): status 0, or the exit status of the
 * first failing message when run-on-error let the module go on. */
void test_end(void);
void hwt_message(int exit_status, int type, int flags, int id, ...);
void trace_before(int level);
void trace_after(int level);
/* Run-on-error mode in force. */
int hwt_run_on_error(void);
/* Name of the module as the suite knows it. */
const char* hwt_test_name(void);

/* Hooks that the module provides. */
void clean_up(void);
void msg_callback(void);

/* Probe side. The directory "/dev" lists the board nodes of the device
 * directory (TEZ_DEVDIR). */
void* hwt_open_list(const char* directory, const char* pattern);
char* hwt_read_list(void* list);
void hwt_close_list(void* list);
/* An allocated parent path, or null; the caller frees it. */
char* get_parent_path(int flags, const char* driver, int number);
/* Registers one test instance: tag and value pairs ended by a 0 tag; tags
 * 1, 2, 3, 10, 12, 19 and 20 carry strings, the others integers. Each
 * registration is printed as one line "register" followed by " tag=value". */
void hwt_register(int tag, ...);

#ifdef __cplusplus
}
#endif
#endif
