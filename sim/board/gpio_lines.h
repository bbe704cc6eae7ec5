// The Pi's GPIO lines as its sysfs tree numbers them: the BCM2835's 54 lines on one chip, numbered from
// the chip's base. Raspberry Pi OS kernels 6.6 and later put that base at 512 (GPIO17 is line 529); a
// program finds it in /sys/class/gpio/gpiochip512/base, as docs/library.md tells.
#pragma once

constexpr long gpio_chip_base = 512;
constexpr long gpio_chip_lines = 54;
constexpr char gpio_chip_label[] = "pinctrl-bcm2835";
