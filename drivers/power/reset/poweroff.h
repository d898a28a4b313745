// The power-off drivers' shared piece: the board microcontroller's UART
// divisor, rounded to the nearest integer.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
unsigned int qnap_power_off_divisor(unsigned long tclk, u32 baud);
__END_DECLS
