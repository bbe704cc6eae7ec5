// /sys/class/i2c-dev as a Pi shows it with the bus on: one entry i2c-1 whose name is the adapter's,
// "bcm2835 (i2c@7e804000)" (the i2c-bcm2835 driver of Raspberry Pi OS's 6.x kernels), and whose dev
// is 89:1, so that `i2cdetect -l` lists bus 1. It is a small tree of real files that the board makes
// in the user's private directory (the one of the default state file); paths under
// /sys/class/i2c-dev are mapped into it, for the stat family, access, directory reads and opens alike.
// While the no-bus fault holds the directory is empty, as on a kernel without i2c-dev.
#pragma once

#include <climits>

// Maps /sys/class/i2c-dev or a path under it into the tree, made when missing. False (nothing mapped)
// for any other path, or when the tree cannot be made.
bool i2c_sysfs_map_path(const char *path, char (&mapped)[PATH_MAX]);
