// GPIO back end over the kernel's sysfs interface under /sys/class/gpio. Every call opens the one file
// it needs, makes one transfer and closes it again; nothing is printed, and failures return -1.
// Pins are the kernel's sysfs numbers: a chip's lines start at its base (/sys/class/gpio/gpiochip*/base,
// named by label), 512 for the SoC's lines on Raspberry Pi kernels 6.6 and later, so GPIO17 is 529.
#pragma once

#include <cstdint>

constexpr int SYSFS_GPIO_IN = 0;   // direction: 0 is input, anything else output
constexpr int SYSFS_GPIO_OUT = 1;
constexpr int SYSFS_GPIO_LOW = 0;  // level: 0 is low, anything else high
constexpr int SYSFS_GPIO_HIGH = 1;

// 0 once the control file is open (whatever the kernel makes of the number), -1 when it is not.
int SYSFS_GPIO_Export(int pin);
int SYSFS_GPIO_Unexport(int pin);
// 0, or -1 when the line's file cannot be opened or the write fails.
int SYSFS_GPIO_Direction(int pin, int dir);
int SYSFS_GPIO_Write(int pin, int value);
// The level read (0 or 1), or -1 when the value file cannot be opened or read.
int SYSFS_GPIO_Read(int pin);
