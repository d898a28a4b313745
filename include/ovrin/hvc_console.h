// The virtual console framework "hvc": a backend's byte channel made a tty
// (major 229, 8 lines) and a kernel console, with output buffering, a
// polling thread "khvcd", window sizes and a SysRq escape (0x0F).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/tty.h>
#include <ovrin/tty_port.h>
#include <ovrin/workqueue.h>

#define HVC_MAJOR 229
#define HVC_MINOR 0
// Console slots: terminals 0 to 15 can be consoles.
#define MAX_NR_HVC_CONSOLES 16
// Lines of the tty driver.
#define HVC_ALLOC_TTY_ADAPTERS 8
// What a poll reads at most without sleeping, and a read's chunk.
#define HVC_ATOMIC_READ_MAX 128
#define N_INBUF 16
#define N_OUTBUF 16
// The polling thread's back-off, in milliseconds.
#define MIN_TIMEOUT 10
#define MAX_TIMEOUT 2000
// Poll results: read again, output pending.
#define HVC_POLL_READ 0x00000001
#define HVC_POLL_WRITE 0x00000002

struct hvc_struct;

struct hv_ops {
	int (*get_chars)(u32 vtermno, char *buf, int count);
	int (*put_chars)(u32 vtermno, const char *buf, int count);
	int (*flush)(u32 vtermno, bool wait);
	int (*notifier_add)(struct hvc_struct *hp, int irq);
	void (*notifier_del)(struct hvc_struct *hp, int irq);
	void (*notifier_hangup)(struct hvc_struct *hp, int irq);
	int (*tiocmget)(struct hvc_struct *hp);
	int (*tiocmset)(struct hvc_struct *hp, unsigned int set, unsigned int clear);
	void (*dtr_rts)(struct hvc_struct *hp, int raise);
};

struct hvc_struct {
	struct tty_port port;
	spinlock_t lock;
	int index;
	int do_wakeup;
	char *outbuf;
	int outbuf_size;
	int n_outbuf;
	u32 vtermno;
	const struct hv_ops *ops;
	int irq_requested;
	int data;
	struct tty_winsize ws;
	struct work_struct tty_resize;
	struct list_head next;
	unsigned long flags;
};

__BEGIN_DECLS
extern struct console hvc_console;
int hvc_instantiate(u32 vtermno, int index, const struct hv_ops *ops);
struct hvc_struct *hvc_alloc(u32 vtermno, int data, const struct hv_ops *ops, int outbuf_size);
int hvc_remove(struct hvc_struct *hp);
int hvc_poll(struct hvc_struct *hp);
void hvc_kick(void);
void __hvc_resize(struct hvc_struct *hp, struct tty_winsize ws);
int hvc_console_init(void);
__END_DECLS
