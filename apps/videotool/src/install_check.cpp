/*
 * Builds a notice about files missing for a board, testing only whether they can be read. Each of
 * the two files is searched for in the folder named by an environment variable, then in fixed
 * folders, then in the current one; the first hit ends the search. Both searches always run, so
 * one notice can report both problems.
 */
#include "install_check.h"

#include <unistd.h>

#include <cstdlib>

namespace videotool {

namespace {

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// The setting's folder with a sub-path, or the fixed install folders, or
// the current folder: the board library's order.
bool found(const char* setting, const char* sub, const char* const* fixed, const std::string& file) {
  // An unset or empty variable is skipped, and a set one without the file still falls through to
  // the fixed folders. These already contain the subfolder, so sub is added to root alone.
  const char* root = std::getenv(setting);
  if (root && *root && readable(std::string(root) + sub + file)) return true;
  for (const char* const* d = fixed; *d; ++d)
    if (readable(std::string(*d) + file)) return true;
  return readable("./" + file);
}

// Where the file was looked for, in the words of the notice.
std::string where(const char* setting, const char* sub, const char* fixed, const std::string& file) {
  const char* root = std::getenv(setting);
  if (!root || !*root) return std::string(setting) + " is not set and " + fixed + " has no " + file;
  return std::string(root) + sub + " has no " + file;
}

}  // namespace

std::string installProblem(int board) {
  static const char* const kQuilby[] = {"/opt/KVRAtez/quilby/", "/opt/QDLTtezp/quilby/", nullptr};
  static const char* const kDbm[] = {"/etc/opt/KVRAtez/dbm/", "/etc/opt/QDLTtezp/dbm/", nullptr};
  std::string text;
  if (!found("TEZHOME", "/quilby/", kQuilby, "monitor"))
    text += "The board's program files were not found: " +
            where("TEZHOME", "/quilby", "/opt/KVRAtez/quilby", "monitor") +
            ". Set TEZHOME to the install tree (the folder with quilby/).\n";
  // Board numbers count from 0 in the file name but from 1 in the notice: board 0 needs tezctl_0
  // and is reported as board 1.
  const std::string db = "tezctl_" + std::to_string(board);
  if (!found("TEZDBMHOME", "/dbm/", kDbm, db))
    text += "The control database of board " + std::to_string(board + 1) + " was not found: " +
            where("TEZDBMHOME", "/dbm", "/etc/opt/KVRAtez/dbm", db) +
            ". Set TEZDBMHOME to the folder with dbm/ (tez_db_create fills it).\n";
  return text;
}

}  // namespace videotool
