// The 8250/16550 UART driver: the port record every front end fills in
// (the device-tree driver, the boards' platform data, early set-up), the
// fixed table of ttyS lines, the register layout and the type codes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/dmaengine.h>
#include <ovrin/hrtimer.h>
#include <ovrin/interrupt.h>
#include <ovrin/list.h>
#include <ovrin/serial_core.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct platform_device;
struct mctrl_gpios;

// Registers, by index (shifted by regshift for the window).
enum {
	UART_RX = 0,
	UART_TX = 0,
	UART_DLL = 0,
	UART_IER = 1,
	UART_DLM = 1,
	UART_IIR = 2,
	UART_FCR = 2,
	UART_EFR = 2,
	UART_LCR = 3,
	UART_MCR = 4,
	UART_LSR = 5,
	UART_MSR = 6,
	UART_SCR = 7,
};

// Line status.
#define UART_LSR_DR 0x01
#define UART_LSR_OE 0x02
#define UART_LSR_PE 0x04
#define UART_LSR_FE 0x08
#define UART_LSR_BI 0x10
#define UART_LSR_THRE 0x20
#define UART_LSR_TEMT 0x40
#define UART_LSR_FIFOE 0x80
#define UART_LSR_BRK_ERROR_BITS 0x1e
#define UART_LSR_BOTH_EMPTY 0x60
// Interrupt enable.
#define UART_IER_RDI 0x01
#define UART_IER_THRI 0x02
#define UART_IER_RLSI 0x04
#define UART_IER_MSI 0x08
#define UART_IERX_SLEEP 0x10
#define UART_IER_RTOIE 0x10
#define UART_IER_UUE 0x40
// Interrupt identification.
#define UART_IIR_NO_INT 0x01
#define UART_IIR_ID 0x0e
#define UART_IIR_MSI 0x00
#define UART_IIR_THRI 0x02
#define UART_IIR_RDI 0x04
#define UART_IIR_RLSI 0x06
#define UART_IIR_RX_TIMEOUT 0x0c
// FIFO control.
#define UART_FCR_ENABLE_FIFO 0x01
#define UART_FCR_CLEAR_RCVR 0x02
#define UART_FCR_CLEAR_XMIT 0x04
#define UART_FCR_R_TRIG_MASK 0xc0
// Line control.
#define UART_LCR_WLEN5 0x00
#define UART_LCR_WLEN6 0x01
#define UART_LCR_WLEN7 0x02
#define UART_LCR_WLEN8 0x03
#define UART_LCR_STOP 0x04
#define UART_LCR_PARITY 0x08
#define UART_LCR_EPAR 0x10
#define UART_LCR_SPAR 0x20
#define UART_LCR_SBC 0x40
#define UART_LCR_DLAB 0x80
#define UART_LCR_CONF_MODE_B 0xbf
// Modem control.
#define UART_MCR_DTR 0x01
#define UART_MCR_RTS 0x02
#define UART_MCR_OUT1 0x04
#define UART_MCR_OUT2 0x08
#define UART_MCR_LOOP 0x10
#define UART_MCR_AFE 0x20
// Modem status.
#define UART_MSR_DCTS 0x01
#define UART_MSR_DDSR 0x02
#define UART_MSR_TERI 0x04
#define UART_MSR_DDCD 0x08
#define UART_MSR_ANY_DELTA 0x0f
#define UART_MSR_CTS 0x10
#define UART_MSR_DSR 0x20
#define UART_MSR_RI 0x40
#define UART_MSR_DCD 0x80
// Enhanced features.
#define UART_EFR_ECB 0x10
#define UART_EFR_CTS 0x80

// The type table's size: one row per port type up to the last 8250 one.
#define UART_NR_TYPES (PORT_MAX_8250 + 1)

// Capabilities (the port's and the type table's).
#define UCAP_NATSEMI (1u << 3)
#define UCAP_FIFO (1u << 8)
#define UCAP_EFR (1u << 9)
#define UCAP_SLEEP (1u << 10)
#define UCAP_AFE (1u << 11)
#define UCAP_UUE (1u << 12)
#define UCAP_RTOIE (1u << 13)
#define UCAP_HFIFO (1u << 14)
#define UCAP_RPM (1u << 15)
#define UCAP_MINI (1u << 17)
// Hardware bugs.
#define UBUG_QUOT (1u << 0)
#define UBUG_TXEN (1u << 1)
#define UBUG_NOMSR (1u << 2)
#define UBUG_THRE (1u << 3)
#define UBUG_TXRACE (1u << 5)
// Port quirks.
#define UQUIRK_NO_TXEN_TEST (1u << 0)

// The table holds ttyS0-ttyS3.
#define UART_NR 4

struct uart_8250_port;

struct uart_8250_ops {
	int (*setup_irq)(struct uart_8250_port *);
	void (*release_irq)(struct uart_8250_port *);
	void (*setup_timer)(struct uart_8250_port *);
};

struct uart_8250_em485 {
	struct hrtimer start_tx_timer;
	struct hrtimer stop_tx_timer;
	struct hrtimer *active_timer;
	struct uart_8250_port *port;
	unsigned int tx_stopped : 1;
};

struct uart_8250_port;

// The DMA side of a port, given by a front end that has an engine's
// channels for it: the hooks (default: the 8250 transfers), how to find
// the channels without names, the engine's view of the data register, the
// receive buffer and the mapped transmit ring, and what runs.
struct uart_8250_dma {
	int (*tx_dma)(struct uart_8250_port *p);
	int (*rx_dma)(struct uart_8250_port *p);
	dma_filter_fn fn;
	void *rx_param;
	void *tx_param;
	struct dma_slave_config rxconf;
	struct dma_slave_config txconf;
	struct dma_chan *rxchan;
	struct dma_chan *txchan;
	// The register window as the engine reaches it (0: mapbase).
	phys_addr_t rx_dma_addr;
	phys_addr_t tx_dma_addr;
	dma_addr_t rx_addr;
	dma_addr_t tx_addr;
	dma_cookie_t rx_cookie;
	dma_cookie_t tx_cookie;
	void *rx_buf;
	size_t rx_size;
	// Bytes of the transmit transfer in flight.
	size_t tx_size;
	unsigned char tx_running;
	unsigned char tx_err;
	unsigned char rx_running;
};

struct uart_8250_port {
	struct uart_port port;
	struct timer_list timer;
	struct list_head list;
	u32 capabilities;
	u16 bugs;
	unsigned int tx_loadsz;
	unsigned char acr;
	unsigned char fcr;
	unsigned char ier;
	unsigned char lcr;
	unsigned char mcr;
	unsigned char mcr_mask;
	unsigned char mcr_force;
	unsigned char cur_iotype;
	unsigned int rpm_tx_active;
	unsigned char canary;
	unsigned char probe;
	struct mctrl_gpios *gpios;
	u16 lsr_saved_flags;
	unsigned char msr_saved_flags;
	struct uart_8250_dma *dma;
	const struct uart_8250_ops *ops;
	u32 (*dl_read)(struct uart_8250_port *);
	void (*dl_write)(struct uart_8250_port *, u32);
	struct uart_8250_em485 *em485;
	void (*rs485_start_tx)(struct uart_8250_port *);
	void (*rs485_stop_tx)(struct uart_8250_port *);
	struct delayed_work overrun_backoff;
	u32 overrun_backoff_time_ms;
};

inline struct uart_8250_port *up_to_u8250p(struct uart_port *up)
{
	return container_of(up, struct uart_8250_port, port);
}

__BEGIN_DECLS

extern unsigned int nr_uarts;
extern struct uart_driver serial8250_reg;
extern bool share_irqs;
extern bool skip_txen_test;

// The port table and its front ends' way in.
int serial8250_register_8250_port(const struct uart_8250_port *);
void serial8250_unregister_port(int line);
struct uart_8250_port *serial8250_get_port(int line);
void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up, u32 *capabilities));
void serial8250_suspend_port(int line);
void serial8250_resume_port(int line);
int early_serial_setup(struct uart_port *port);
void serial8250_isa_init_ports(void);

// Consoles.
int univ8250_console_setup(struct console *co, char *options);
int univ8250_console_match(struct console *co, char *name, int idx, char *options);
void univ8250_console_write(struct console *co, const char *s, unsigned int count);
int univ8250_console_exit(struct console *co);
int univ8250_console_init(void);
int serial8250_init(void);
void serial8250_exit(void);
irqreturn_t serial8250_interrupt(int irq, void *dev_id);
void serial8250_timeout(struct timer_list *t);
void serial8250_backup_timeout(struct timer_list *t);
int univ8250_setup_irq(struct uart_8250_port *up);
void univ8250_release_irq(struct uart_8250_port *up);
void univ8250_setup_timer(struct uart_8250_port *up);

// Register access, types and detection.
void serial8250_init_port(struct uart_8250_port *up);
void serial8250_set_defaults(struct uart_8250_port *up);
void serial8250_clear_fifos(struct uart_8250_port *p);
void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p);
void serial8250_set_sleep(struct uart_8250_port *p, int sleep);
const char *serial8250_type(struct uart_port *port);
int serial8250_verify_port(struct uart_port *port, struct serial_struct *ser);
int serial8250_request_port(struct uart_port *port);
void serial8250_release_port(struct uart_port *port);
void serial8250_config_port(struct uart_port *port, int flags);
void serial8250_pm(struct uart_port *port, unsigned int state, unsigned int oldstate);
void serial8250_do_pm(struct uart_port *port, unsigned int state, unsigned int oldstate);
extern const struct uart_ops serial8250_pops;
// The receive-trigger setting in bytes, or -EINVAL / -EOPNOTSUPP.
int serial8250_get_rx_trig_bytes(struct uart_8250_port *up);
int serial8250_set_rx_trig_bytes(struct uart_8250_port *up, unsigned char bytes);

// Start-up, interrupts and the data path.
int serial8250_startup(struct uart_port *port);
int serial8250_do_startup(struct uart_port *port);
void serial8250_shutdown(struct uart_port *port);
void serial8250_do_shutdown(struct uart_port *port);
int serial8250_handle_irq(struct uart_port *port, unsigned int iir);
int serial8250_default_handle_irq(struct uart_port *port);
u16 serial8250_rx_chars(struct uart_8250_port *up, u16 lsr);
void serial8250_read_char(struct uart_8250_port *up, u16 lsr);
void serial8250_tx_chars(struct uart_8250_port *up);
unsigned int serial8250_modem_status(struct uart_8250_port *up);
void serial8250_start_tx(struct uart_port *port);
void serial8250_stop_tx(struct uart_port *port);
void serial8250_stop_rx(struct uart_port *port);
void serial8250_enable_ms(struct uart_port *port);
void serial8250_break_ctl(struct uart_port *port, int break_state);
unsigned int serial8250_tx_empty(struct uart_port *port);
void serial8250_throttle(struct uart_port *port);
void serial8250_unthrottle(struct uart_port *port);
void serial8250_flush_buffer(struct uart_port *port);
unsigned int serial8250_get_mctrl(struct uart_port *port);
unsigned int serial8250_do_get_mctrl(struct uart_port *port);
void serial8250_set_mctrl(struct uart_port *port, unsigned int mctrl);
void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl);
void serial8250_set_ldisc(struct uart_port *port, struct ktermios *termios);
void serial8250_do_set_ldisc(struct uart_port *port, struct ktermios *termios);
void serial8250_rpm_get(struct uart_8250_port *p);
void serial8250_rpm_put(struct uart_8250_port *p);
void serial8250_rpm_get_tx(struct uart_8250_port *p);
void serial8250_rpm_put_tx(struct uart_8250_port *p);
void serial8250_em485_start_tx(struct uart_8250_port *p);
void serial8250_em485_stop_tx(struct uart_8250_port *p);
int serial8250_em485_config(struct uart_port *port, struct serial_rs485 *rs485);
void serial8250_em485_destroy(struct uart_8250_port *p);

// Line settings and console output.
void serial8250_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old);
void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old);
unsigned int serial8250_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old);
unsigned int serial8250_get_divisor(struct uart_port *port, unsigned int baud, unsigned int *frac);
void serial8250_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot, unsigned int quot_frac);
void serial8250_do_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot, unsigned int quot_frac);
void serial8250_update_uartclk(struct uart_port *port, unsigned int uartclk);
int serial8250_console_setup(struct uart_port *port, char *options, bool probe);
void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count);
int serial8250_console_exit(struct uart_port *port);
void serial8250_console_putchar(struct uart_port *port, unsigned char ch);
void serial8250_wait_for_xmitr(struct uart_8250_port *up, int bits);

// The Freescale variant's interrupt handler.
int fsl8250_handle_irq(struct uart_port *port);

__END_DECLS

// Register access through the port's accessors.
inline int serial_in(struct uart_8250_port *up, int offset)
{
	return int(up->port.serial_in(&up->port, offset));
}
inline void serial_out(struct uart_8250_port *up, int offset, int value)
{
	up->port.serial_out(&up->port, offset, value);
}
inline int serial_dl_read(struct uart_8250_port *up)
{
	return int(up->dl_read(up));
}
inline void serial_dl_write(struct uart_8250_port *up, u32 value)
{
	up->dl_write(up, value);
}
inline u16 serial_lsr_in(struct uart_8250_port *up)
{
	u16 lsr = u16(serial_in(up, UART_LSR));
	up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	return lsr;
}
