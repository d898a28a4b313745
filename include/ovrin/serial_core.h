// The serial core: UART drivers describe their lines with a uart_driver and
// attach one uart_port per UART they find; the core makes those lines
// terminals and gives the drivers the helpers of their receive, transmit
// and modem-line paths and of their consoles.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/circ_buf.h>
#include <ovrin/compiler.h>
#include <ovrin/console.h>
#include <ovrin/ioport.h>
#include <ovrin/serial.h>
#include <ovrin/spinlock.h>
#include <ovrin/tty.h>
#include <ovrin/tty_port.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/ioctl.h>

struct attribute_group;
struct device;
struct gpio_desc;
struct module;
struct seq_file;
struct tty_driver;
struct uart_port;
struct uart_state;

// Port types (uart_port.type).  0 means no usable hardware: the line opens
// but every transfer fails with -EIO.
#define PORT_UNKNOWN 0
#define PORT_8250 1
#define PORT_16450 2
#define PORT_16550 3
#define PORT_16550A 4
#define PORT_CIRRUS 5
#define PORT_16650 6
#define PORT_16650V2 7
#define PORT_16750 8
#define PORT_STARTECH 9
#define PORT_16C950 10
#define PORT_16654 11
#define PORT_16850 12
#define PORT_RSA 13
#define PORT_NS16550A 14
#define PORT_XSCALE 15
#define PORT_OCTEON 17
#define PORT_AR7 18
#define PORT_U6_16550A 19
#define PORT_TEGRA 20
#define PORT_XR17D15X 21
#define PORT_LPC3220 22
#define PORT_8250_CIR 23
#define PORT_XR17V35X 24
#define PORT_TRUMANAGE 25
#define PORT_ALTERA_FIFO32 26
#define PORT_ALTERA_FIFO64 27
#define PORT_ALTERA_FIFO128 28
#define PORT_PALMCHIP 29
#define PORT_16550A_FSL64 30
#define PORT_NUVOTON 40
#define PORT_DA8XX 95
#define PORT_MTK_BTIF 117
#define PORT_SUNIX 121
#define PORT_MAX_8250 121

// Register access methods (uart_port.iotype).  Methods from UARTIO_MEM up
// are memory mapped (mapbase); the others use iobase.
#define UARTIO_PORT 0
#define UARTIO_HUB6 1
#define UARTIO_MEM 2
#define UARTIO_MEM32 3
#define UARTIO_CALLBACK 4
#define UARTIO_NONE 5
#define UARTIO_MEM32BE 6
#define UARTIO_MEM16 7

inline bool uart_iotype_is_mmio(unsigned int iotype)
{
	return iotype >= UARTIO_MEM;
}

// Port flags (uart_port.flags).  The low 32 bits are the flags word of the
// serial-info ioctls, so their values are fixed.
typedef u64 upf_t;

#define UARTF_BOARD_CTRL ((upf_t)1 << 1)
#define UARTF_SAK ((upf_t)1 << 2)
#define UARTF_SPD_HI ((upf_t)0x0010)   // 38400 means 57600
#define UARTF_SPD_VHI ((upf_t)0x0020)  // 38400 means 115200
#define UARTF_SPD_CUST ((upf_t)0x0030) // 38400 means the custom divisor
#define UARTF_SPD_SHI ((upf_t)0x1000)  // 38400 means 230400
#define UARTF_SPD_WARP ((upf_t)0x1010) // 38400 means 460800
#define UARTF_SPD_MASK ((upf_t)0x1030)
#define UARTF_SKIP_TEST ((upf_t)1 << 6)
#define UARTF_AUTO_IRQ ((upf_t)1 << 7)
#define UARTF_CD_EVENTS ((upf_t)1 << 11)
#define UARTF_LOW_LATENCY ((upf_t)1 << 13)
#define UARTF_BUGGY_UART ((upf_t)1 << 14)
#define UARTF_HIGH_SPEED_DIV ((upf_t)1 << 16)
#define UARTF_NO_THRE_TEST ((upf_t)1 << 19)
#define UARTF_SOFT_FLOW ((upf_t)1 << 22)
#define UARTF_CONS_FLOW ((upf_t)1 << 23)
#define UARTF_SHARE_IRQ ((upf_t)1 << 24)
#define UARTF_EFR_AT_REG9 ((upf_t)1 << 25)
#define UARTF_BUG_THRE ((upf_t)1 << 26)
#define UARTF_FIXED_TYPE ((upf_t)1 << 27)
#define UARTF_BOOT_AUTOCONF ((upf_t)1 << 28)
#define UARTF_FIXED_PORT ((upf_t)1 << 29)
#define UARTF_DEAD ((upf_t)1 << 30)
#define UARTF_IOREMAP ((upf_t)1 << 31)
// What an unprivileged caller may change: the speed field and low latency.
#define UARTF_USR_MASK ((upf_t)0x3030)
// What a privileged caller may change.
#define UARTF_CHANGE_MASK ((upf_t)0x17fff)

// Run-time status (uart_port.status).
#define UARTST_CTS_ENABLE (1u << 0) // CTS flow control on
#define UARTST_DCD_ENABLE (1u << 1) // carrier watched
#define UARTST_AUTORTS (1u << 2)    // the hardware drives RTS flow control
#define UARTST_AUTOCTS (1u << 3)    // the hardware obeys CTS
#define UARTST_AUTOXOFF (1u << 4)   // the hardware sends XON/XOFF
#define UARTST_SYNC_FIFO (1u << 5)  // the driver must hear of throttling

// Modem-control lines (uart_port.mctrl, get_mctrl and the modem ioctls).
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000
#define TIOCM_CD TIOCM_CAR
#define TIOCM_RI TIOCM_RNG

// config_port requests.
#define UARTCFG_TYPE 1 // detect the type
#define UARTCFG_IRQ 2  // detect the interrupt line

// The transmit ring: one page per open line.
#define UART_XMIT_SIZE 4096
// Drivers wake writers when fewer bytes than this wait in the ring.
#define WAKEUP_CHARS 256

enum uart_pm_state {
	UART_PM_STATE_ON = 0,
	UART_PM_STATE_OFF = 3,
	UART_PM_STATE_UNDEFINED = 4,
};

struct uart_icount {
	u32 cts;
	u32 dsr;
	u32 rng;
	u32 dcd;
	u32 rx;
	u32 tx;
	u32 frame;
	u32 overrun;
	u32 parity;
	u32 brk;
	u32 buf_overrun;
};

// The hardware operations of a port.  The ones marked required must be
// there; the rest may be left out.
struct uart_ops {
	unsigned int (*tx_empty)(struct uart_port *port);
	void (*set_mctrl)(struct uart_port *port, unsigned int mctrl); // required
	unsigned int (*get_mctrl)(struct uart_port *port);	       // required
	void (*stop_tx)(struct uart_port *port);		       // required
	void (*start_tx)(struct uart_port *port);		       // required
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	void (*send_xchar)(struct uart_port *port, char ch);
	void (*stop_rx)(struct uart_port *port); // required
	void (*enable_ms)(struct uart_port *port);
	void (*break_ctl)(struct uart_port *port, int ctl);
	int (*startup)(struct uart_port *port);	  // required
	void (*shutdown)(struct uart_port *port); // required
	void (*flush_buffer)(struct uart_port *port);
	void (*set_termios)(struct uart_port *port, struct ktermios *termios,
			    const struct ktermios *old); // required
	void (*set_ldisc)(struct uart_port *port, struct ktermios *termios);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int oldstate);
	const char *(*type)(struct uart_port *port);
	void (*release_port)(struct uart_port *port);
	int (*request_port)(struct uart_port *port);
	void (*config_port)(struct uart_port *port, int flags);
	int (*verify_port)(struct uart_port *port, struct serial_struct *ser);
	int (*ioctl)(struct uart_port *port, unsigned int cmd, unsigned long arg);
};

struct uart_port {
	spinlock_t lock;
	unsigned long iobase;
	unsigned char __iomem *membase;
	unsigned int (*serial_in)(struct uart_port *port, int offset);
	void (*serial_out)(struct uart_port *port, int offset, int value);
	// Per-port overrides of the hardware driver's defaults.
	void (*set_termios)(struct uart_port *port, struct ktermios *termios, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *port, struct ktermios *termios);
	unsigned int (*get_mctrl)(struct uart_port *port);
	void (*set_mctrl)(struct uart_port *port, unsigned int mctrl);
	unsigned int (*get_divisor)(struct uart_port *port, unsigned int baud, unsigned int *frac);
	void (*set_divisor)(struct uart_port *port, unsigned int baud, unsigned int quot, unsigned int quot_frac);
	int (*startup)(struct uart_port *port);
	void (*shutdown)(struct uart_port *port);
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	int (*handle_irq)(struct uart_port *port);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int old);
	void (*handle_break)(struct uart_port *port);
	int (*rs485_config)(struct uart_port *port, struct serial_rs485 *rs485);
	int (*iso7816_config)(struct uart_port *port, struct serial_iso7816 *iso7816);
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	unsigned int fifosize;
	unsigned char x_char;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char quirks;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	struct uart_state *state;
	struct uart_icount icount;
	struct console *cons;
	upf_t flags;
	u32 status;
	int hw_stopped;
	unsigned int mctrl;
	unsigned int timeout;
	unsigned int type;
	const struct uart_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	unsigned int minor;
	resource_size_t mapbase;
	resource_size_t mapsize;
	struct device *dev;
	unsigned long sysrq;
	unsigned int sysrq_ch;
	unsigned char has_sysrq;
	unsigned char sysrq_seq;
	unsigned char hub6;
	unsigned char suspended;
	unsigned char console_reinit;
	const char *name;
	const struct attribute_group *attr_group;
	const struct attribute_group **tty_groups;
	struct serial_rs485 rs485;
	const struct serial_rs485 *rs485_supported;
	struct gpio_desc *rs485_term_gpio;
	struct serial_iso7816 iso7816;
	void *private_data;
};

// One per line.  The tty_port comes first: the core turns a line's
// tty_port back into its state.
struct uart_state {
	struct tty_port port;
	enum uart_pm_state pm_state;
	struct circ_buf xmit;
	atomic_t refcount;
	wait_queue_head_t remove_wait;
	struct uart_port *uart_port;
};

struct uart_driver {
	struct module *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	struct console *cons;
	// Filled in by uart_register_driver.
	struct uart_state *state;
	struct tty_driver *tty_driver;
};

__BEGIN_DECLS
// The terminal operations of every serial line, and the port operations
// of its tty_port.
extern const struct tty_operations uart_ops;
extern const struct tty_port_operations uart_port_ops;

// Drivers and ports (process context; may sleep).
int uart_register_driver(struct uart_driver *drv);
void uart_unregister_driver(struct uart_driver *drv);
int uart_add_one_port(struct uart_driver *drv, struct uart_port *port);
int uart_remove_one_port(struct uart_driver *drv, struct uart_port *port);
int uart_match_port(const struct uart_port *a, const struct uart_port *b);

// Line settings helpers for drivers' set_termios.
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud);
unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old,
				unsigned int min, unsigned int max);
unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud);

// Receive, transmit and modem-line helpers; the caller holds the port lock.
void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag);
void uart_handle_dcd_change(struct uart_port *port, bool active);
void uart_handle_cts_change(struct uart_port *port, bool active);
void uart_write_wakeup(struct uart_port *port);
void uart_xchar_out(struct uart_port *port, int offset);
// A received break: 1 when it was taken (to arm SysRq) and must not be
// reported.
int uart_handle_break(struct uart_port *port);
// A received character while SysRq may be armed: 1 when it was taken.
int uart_handle_sysrq_char(struct uart_port *port, unsigned int ch);
bool uart_try_toggle_sysrq(struct uart_port *port, unsigned int ch);
// Drop the port lock after the interrupt work, then run a SysRq
// character the receive path put aside.
void uart_unlock_and_check_sysrq(struct uart_port *port);
void uart_unlock_and_check_sysrq_irqrestore(struct uart_port *port, unsigned long flags);

// Line state, for the core and its configuration half.
void uart_change_pm(struct uart_state *state, enum uart_pm_state pm_state);
void uart_change_speed(struct tty_struct *tty, struct uart_state *state, const struct ktermios *old_termios);
int uart_startup(struct tty_struct *tty, struct uart_state *state, bool init_hw);
void uart_shutdown(struct tty_struct *tty, struct uart_state *state);
void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear);

// Configuration: serial-info records, the serial ioctls, counters and the
// /proc/tty/driver report (the tty_operations slots of uart_ops).
int uart_get_info(struct tty_port *port, struct serial_struct *retinfo);
int uart_get_info_user(struct tty_struct *tty, struct serial_struct *ss);
int uart_set_info_user(struct tty_struct *tty, struct serial_struct *ss);
int uart_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount);
int uart_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
int uart_proc_show(struct seq_file *m, void *driver);
extern const struct attribute_group tty_dev_attr_group;

// RS485 defaults from the parent device's properties.
int uart_get_rs485_mode(struct uart_port *port);

// Power management.
int uart_suspend_port(struct uart_driver *drv, struct uart_port *port);
int uart_resume_port(struct uart_driver *drv, struct uart_port *port);

// Console helpers.
void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char));
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow);
int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr, char **options);
struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *c);
struct tty_driver *uart_console_device(struct console *co, int *index);
__END_DECLS

// The port is its driver's console.
inline bool uart_console(const struct uart_port *port)
{
	return port->cons && port->cons->index == (short)port->line;
}

inline bool uart_circ_empty(const struct circ_buf *circ)
{
	return circ->head == circ->tail;
}

inline int uart_circ_chars_pending(const struct circ_buf *circ)
{
	return CIRC_CNT(circ->head, circ->tail, UART_XMIT_SIZE);
}

inline int uart_circ_chars_free(const struct circ_buf *circ)
{
	return CIRC_SPACE(circ->head, circ->tail, UART_XMIT_SIZE);
}

// Transmission is held back: the tty was stopped or CTS is down.
inline bool uart_tx_stopped(const struct uart_port *port)
{
	const struct tty_struct *tty = port->state->port.tty;
	return (tty && tty->stopped) || port->hw_stopped;
}

// Software CTS flow control: on, and not done by the hardware.
inline bool uart_softcts_mode(const struct uart_port *port)
{
	return (port->status & (UARTST_CTS_ENABLE | UARTST_AUTOCTS)) == UARTST_CTS_ENABLE;
}

inline bool uart_cts_enabled(const struct uart_port *port)
{
	return port->status & UARTST_CTS_ENABLE;
}

inline bool uart_dcd_enabled(const struct uart_port *port)
{
	return port->status & UARTST_DCD_ENABLE;
}

inline bool uart_rs485_enabled(const struct uart_port *port)
{
	return port->rs485.flags & SER_RS485_ENABLED;
}

inline void uart_port_lock_irqsave(struct uart_port *port, unsigned long *flags)
{
	spin_lock_irqsave(&port->lock, *flags);
}

inline void uart_port_unlock_irqrestore(struct uart_port *port, unsigned long flags)
{
	spin_unlock_irqrestore(&port->lock, flags);
}

inline void uart_set_mctrl(struct uart_port *port, unsigned int set)
{
	uart_update_mctrl(port, set, 0);
}

inline void uart_clear_mctrl(struct uart_port *port, unsigned int clear)
{
	uart_update_mctrl(port, 0, clear);
}
