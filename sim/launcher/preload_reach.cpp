// The launcher's side of the checks in program/program_check.h, with its emulator's rule: a cross
// build tested here under its emulator runs the host's own tools on purpose, and only there.
#include "launcher/preload_reach.h"

#include "launcher/emulated_exec.h"
#include "program/program_check.h"

#include <cstdlib>
#include <unistd.h>

int program_find(const char *file, const std::string &board_programs, std::string *path)
{
    const char *variable = std::getenv("PATH");
    std::string search;
    if (variable != nullptr) {
        search = variable;
    } else {
        char fallback[PATH_MAX] = {};
        const std::size_t length = confstr(_CS_PATH, fallback, sizeof fallback);
        search = length == 0 || length > sizeof fallback ? "/bin:/usr/bin" : fallback;
    }
    if (!board_programs.empty()) {
        search = board_programs + ":" + search;
    }
    search += ":";
    search += ADMIN_SEARCH_PATH;
    char found[PATH_MAX];
    const int result = program_find(file, search.c_str(), found, sizeof found);
    if (result == 0) {
        *path = found;
    }
    return result;
}

int program_takes_preload(const char *path, std::string *why)
{
    char reason[PROGRAM_CHECK_WHY_SIZE] = {};
    const int result = program_takes_preload(path, emulated_exec_runs_host_programs(), reason, sizeof reason);
    *why = reason;
    return result;
}

int preload_library_check(const char *library, std::string *why)
{
    char reason[PROGRAM_CHECK_WHY_SIZE] = {};
    const int result = preload_library_check(library, reason, sizeof reason);
    *why = reason;
    return result;
}
