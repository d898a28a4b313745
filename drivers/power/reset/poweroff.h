// The power-off drivers: their platform drivers, and the board
// microcontroller's UART divisor, rounded to the nearest integer.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct platform_driver;

__BEGIN_DECLS
extern struct platform_driver gpio_poweroff_driver;
extern struct platform_driver qnap_power_off_driver;
extern struct platform_driver restart_poweroff_driver;
unsigned int qnap_power_off_divisor(unsigned long tclk, u32 baud);
__END_DECLS
