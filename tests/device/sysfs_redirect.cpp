// Interposes open() (and open64(), its large-file twin on 32-bit builds) for the whole test binary. The
// device library is linked statically, so its calls bind to these definitions; everything else passes
// through unchanged to openat(), which is not interposed.
#include "sysfs_redirect.h"

#include "open_interposer.h"

#include <cstring>
#include <fcntl.h>
#include <string_view>

namespace sysfs_redirect {

namespace {

constexpr std::string_view gpio_root = "/sys/class/gpio/";

std::string tree;  // empty while no redirection is active
std::vector<OpenCall> calls;

}  // namespace

void redirect_to(const std::string &dir)
{
    tree = dir;
    calls.clear();
}

void stop()
{
    tree.clear();
    calls.clear();
}

const std::vector<OpenCall> &opens()
{
    return calls;
}

}  // namespace sysfs_redirect

namespace {

int open_maybe_redirected(const char * /*symbol*/, const char *path, int flags, mode_t mode)
{
    using namespace sysfs_redirect;
    if (tree.empty() || std::strncmp(path, gpio_root.data(), gpio_root.size()) != 0) {
        return openat(AT_FDCWD, path, flags, mode);
    }
    calls.push_back({path, flags});
    const std::string target = tree + "/" + (path + gpio_root.size());
    return openat(AT_FDCWD, target.c_str(), flags, mode);
}

}  // namespace

OPEN_INTERPOSERS(open_maybe_redirected)
