// Test-only stand-in for the kernel's sysfs GPIO tree: while a redirection is active, every open() in
// this test binary of a path under /sys/class/gpio/ opens the same path under a temporary directory
// instead, and is recorded, so a test controls the files and sees exactly what the device layer wrote.
#pragma once

#include <string>
#include <vector>

namespace sysfs_redirect {

// One open() of a path under /sys/class/gpio/, as the caller named it.
struct OpenCall {
    std::string path;
    int flags;
};

// Serve /sys/class/gpio/ from dir (which stands for /sys/class/gpio itself); forgets earlier opens.
void redirect_to(const std::string &dir);
// Back to the real paths; forgets earlier opens.
void stop();
// The sysfs opens since the redirection started, in order.
const std::vector<OpenCall> &opens();

}  // namespace sysfs_redirect
