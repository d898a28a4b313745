// Serial-line records the terminal requests copy: the line information
// (TIOCGSERIAL/TIOCSSERIAL) and the interrupt counters (TIOCGICOUNT).
#pragma once

#include <ovrin/types.h>

struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay;
	char io_type;
	char reserved_char[1];
	int hub6;
	unsigned short closing_wait;
	unsigned short closing_wait2;
	unsigned int iomem_base;
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	unsigned long iomap_base;
};
static_assert(sizeof(struct serial_struct) == 60 && __builtin_offsetof(struct serial_struct, flags) == 16);

// Flags that no longer do anything; a caller setting them is told so.
#define ASYNC_DEPRECATED_FLAGS 0x8700

struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};
static_assert(sizeof(struct serial_icounter_struct) == 80);
