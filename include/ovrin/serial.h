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

// RS485 settings of a line (TIOCGRS485/TIOCSRS485); delays in milliseconds.
struct serial_rs485 {
	u32 flags;
	u32 delay_rts_before_send;
	u32 delay_rts_after_send;
	u32 padding[5];
};
static_assert(sizeof(struct serial_rs485) == 32);

#define SER_RS485_ENABLED (1u << 0)
#define SER_RS485_RTS_ON_SEND (1u << 1)
#define SER_RS485_RTS_AFTER_SEND (1u << 2)
#define SER_RS485_RX_DURING_TX (1u << 4)
#define SER_RS485_TERMINATE_BUS (1u << 5)

// ISO 7816 (smart card) settings of a line (TIOCGISO7816/TIOCSISO7816).
struct serial_iso7816 {
	u32 flags;
	u32 tg;
	u32 sc_fi;
	u32 sc_di;
	u32 clk;
	u32 reserved[5];
};
static_assert(sizeof(struct serial_iso7816) == 40);

// TIOCSERGETLSR: the transmitter is empty.
#define TIOCSER_TEMT 0x01
