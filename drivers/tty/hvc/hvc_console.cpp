// The virtual console framework: a backend's get_chars/put_chars channel
// becomes the tty "hvc" (major 229) and the console "hvc".  Output is
// buffered per terminal and pushed by writers and by the polling thread
// "khvcd", which also reads input into the flip buffers; the console
// translates newlines and takes 0x0F as the SysRq escape.
#include <ovrin/export.h>
#include <ovrin/hvc_console.h>

#include <ovrin/console.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/freezer.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kthread.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysrq.h>
#include <ovrin/tty_driver.h>

#include <uapi/ovrin/termios.h>

namespace {

constinit struct list_head hvc_structs;
BSS_INIT_LIST_HEAD(hvc_structs_list, &hvc_structs);
constinit struct mutex hvc_structs_mutex;
BSS_INIT_LIST_HEAD(hvc_structs_mutex_waiters, &hvc_structs_mutex.wait_list);

// The console slots: vtermno -1 is free (filled at start-up).
constinit u32 vtermnos[MAX_NR_HVC_CONSOLES];
constinit const struct hv_ops *cons_ops[MAX_NR_HVC_CONSOLES];
constinit bool slots_ready;
// Indices past the console slots, less 16.
constinit int last_hvc;
constinit struct tty_driver *hvc_driver;
constinit struct task_struct *hvc_task;
constinit int hvc_kicked;
constinit int timeout;
// Consumed by the first hvc_alloc (starts at -1).
constinit int hvc_needs_init;
constinit int sysrq_pressed;

void hvc_console_print(struct console *co, const char *b, unsigned count);
struct tty_driver *hvc_console_device(struct console *c, int *index);
int hvc_console_setup(struct console *co, char *);

void slots_init()
{
	if (slots_ready)
		return;
	for (auto &v : vtermnos)
		v = u32(-1);
	last_hvc = -1;
	hvc_needs_init = -1;
	timeout = MIN_TIMEOUT;
	strscpy(hvc_console.name, "hvc", sizeof hvc_console.name);
	hvc_console.write = hvc_console_print;
	hvc_console.device = hvc_console_device;
	hvc_console.setup = hvc_console_setup;
	hvc_console.flags = CONS_REPLAY;
	hvc_console.index = -1;
	slots_ready = true;
}

struct hvc_struct *hvc_get_by_index(int index)
{
	struct hvc_struct *hp;
	ovrin::mutex_guard g(hvc_structs_mutex);
	list_for_each_entry(hp, &hvc_structs, next) {
		ovrin::spin_lock_irqsave_guard l(hp->lock);
		if (hp->index == index) {
			kref_get(&hp->port.kref);
			return hp;
		}
	}
	return nullptr;
}

void hvc_console_flush(const struct hv_ops *ops, u32 vtermno)
{
	if (ops->flush)
		ops->flush(vtermno, false);
}

void hvc_console_print(struct console *co, const char *b, unsigned count)
{
	char c[N_OUTBUF];
	unsigned i = 0, n = 0;
	int r, donecr = 0, index = co->index;
	if (index < 0 || index >= MAX_NR_HVC_CONSOLES)
		return;
	// Free slots print nothing.
	if (vtermnos[index] == u32(-1) || !cons_ops[index])
		return;
	while (count > 0 || i > 0) {
		if (count > 0 && i < sizeof(c)) {
			// Every newline gets its carriage return before it.
			if (b[n] == '\n' && !donecr) {
				c[i++] = '\r';
				donecr = 1;
			} else {
				c[i++] = b[n++];
				donecr = 0;
				--count;
			}
		} else {
			r = cons_ops[index]->put_chars(vtermnos[index], c, int(i));
			if (r <= 0) {
				// Busy: flush and retry; anything else drops the chunk.
				if (r != -EAGAIN) {
					i = 0;
				} else {
					hvc_console_flush(cons_ops[index], vtermnos[index]);
				}
			} else if (r > 0) {
				i -= unsigned(r);
				if (i > 0)
					memmove(c, c + r, i);
			}
		}
	}
	hvc_console_flush(cons_ops[index], vtermnos[index]);
}

struct tty_driver *hvc_console_device(struct console *c, int *index)
{
	if (c->index < 0 || c->index >= MAX_NR_HVC_CONSOLES || vtermnos[c->index] == u32(-1))
		return nullptr;
	*index = c->index;
	return hvc_driver;
}

int hvc_console_setup(struct console *co, char *)
{
	if (co->index < 0 || co->index >= MAX_NR_HVC_CONSOLES)
		return -ENODEV;
	if (vtermnos[co->index] == u32(-1))
		return -ENODEV;
	return 0;
}

void hvc_check_console(int index)
{
	if (hvc_console.flags & CONS_ENABLED)
		return;
	if (index == hvc_console.index)
		register_console(&hvc_console);
}

void hvc_port_destruct(struct tty_port *port)
{
	struct hvc_struct *hp = container_of(port, struct hvc_struct, port);
	{
		ovrin::mutex_guard g(hvc_structs_mutex);
		list_del(&hp->next);
	}
	kfree(hp);
}

void hvc_put(struct hvc_struct *hp)
{
	tty_port_put(&hp->port);
}

void hvc_set_winsz(struct work_struct *work)
{
	struct hvc_struct *hp = container_of(work, struct hvc_struct, tty_resize);
	struct tty_struct *tty = tty_port_tty_get(&hp->port);
	if (!tty)
		return;
	struct tty_winsize ws;
	{
		ovrin::spin_lock_irqsave_guard g(hp->lock);
		ws = hp->ws;
	}
	tty_do_resize(tty, &ws);
	tty_kref_put(tty);
}

// Under the terminal's lock: the pending output to the backend.
int hvc_push(struct hvc_struct *hp)
{
	int n = hp->ops->put_chars(hp->vtermno, hp->outbuf, hp->n_outbuf);
	if (n <= 0) {
		if (n == 0 || n == -EAGAIN) {
			hp->do_wakeup = 1;
			return 0;
		}
		// Hard failure: what was pending is lost.
		hp->n_outbuf = 0;
	} else {
		hp->n_outbuf -= n;
		if (hp->n_outbuf > 0)
			memmove(hp->outbuf, hp->outbuf + n, size_t(hp->n_outbuf));
	}
	if (!hp->n_outbuf)
		hp->do_wakeup = 1;
	return n;
}

int __hvc_poll(struct hvc_struct *hp, bool may_sleep)
{
	struct tty_struct *tty;
	int i, n, count, poll_mask = 0;
	char buf[N_INBUF];
	unsigned long flags;
	int read_total = 0;
	int written_total = 0;

	spin_lock_irqsave(&hp->lock, flags);
	// Push pending writes.
	if (hp->n_outbuf > 0)
		written_total = hvc_push(hp);
	if (hp->n_outbuf) {
		poll_mask |= HVC_POLL_WRITE;
		// Output came through: poll again at once.
		timeout = written_total ? 0 : MIN_TIMEOUT;
	}
	if (may_sleep) {
		spin_unlock_irqrestore(&hp->lock, flags);
		cond_resched();
		spin_lock_irqsave(&hp->lock, flags);
	}

	tty = tty_port_tty_get(&hp->port);
	if (!tty)
		goto bail;
	if (tty_throttled(tty))
		goto out;
	// A backend without interrupts is polled for input.
	if (!hp->irq_requested)
		poll_mask |= HVC_POLL_READ;

read_again:
	count = tty_buffer_request_room(&hp->port, N_INBUF);
	if (!count) {
		poll_mask |= HVC_POLL_READ;
		goto out;
	}
	n = hp->ops->get_chars(hp->vtermno, buf, count);
	if (n <= 0) {
		if (n == -EPIPE) {
			spin_unlock_irqrestore(&hp->lock, flags);
			tty_hangup(tty);
			spin_lock_irqsave(&hp->lock, flags);
		} else if (n == -EAGAIN) {
			poll_mask |= HVC_POLL_READ;
		}
		goto out;
	}
	for (i = 0; i < n; ++i) {
		// The console's 0x0F escape: the next character is a SysRq key,
		// a second 0x0F passes itself.
		if (hp->index == hvc_console.index) {
			if (buf[i] == '\x0f') {
				sysrq_pressed = !sysrq_pressed;
				if (sysrq_pressed)
					continue;
			} else if (sysrq_pressed) {
				handle_sysrq(buf[i]);
				sysrq_pressed = 0;
				continue;
			}
		}
		tty_insert_flip_char(&hp->port, u8(buf[i]), TTY_NORMAL);
	}
	read_total += n;
	if (may_sleep) {
		// Keep going until the flip buffers are full.
		spin_unlock_irqrestore(&hp->lock, flags);
		cond_resched();
		spin_lock_irqsave(&hp->lock, flags);
		goto read_again;
	} else if (read_total < HVC_ATOMIC_READ_MAX) {
		goto read_again;
	}
	// Latency break: the rest on the next poll.
	poll_mask |= HVC_POLL_READ;

out:
	if (hp->do_wakeup) {
		hp->do_wakeup = 0;
		spin_unlock_irqrestore(&hp->lock, flags);
		tty_wakeup(tty);
		spin_lock_irqsave(&hp->lock, flags);
	}
bail:
	spin_unlock_irqrestore(&hp->lock, flags);
	if (read_total) {
		timeout = MIN_TIMEOUT;
		tty_flip_buffer_push(&hp->port);
	}
	tty_kref_put(tty);
	return poll_mask;
}

int khvcd(void *)
{
	int poll_mask;
	struct hvc_struct *hp;
	set_freezable();
	do {
		poll_mask = 0;
		hvc_kicked = 0;
		try_to_freeze();
		barrier();
		{
			ovrin::mutex_guard g(hvc_structs_mutex);
			list_for_each_entry(hp, &hvc_structs, next) {
				poll_mask |= __hvc_poll(hp, true);
				cond_resched();
			}
		}
		set_current_state(TASK_INTERRUPTIBLE);
		if (!hvc_kicked) {
			if (poll_mask == 0) {
				schedule();
			} else {
				unsigned long j_timeout;
				if (timeout < MAX_TIMEOUT)
					timeout += (timeout >> 6) + 1;
				// Sleep at least one tick more than asked.
				j_timeout = msecs_to_jiffies(unsigned(timeout)) + 1;
				schedule_timeout_interruptible(long(j_timeout));
			}
		}
		__set_current_state(TASK_RUNNING);
	} while (!kthread_should_stop());
	return 0;
}

// Tty operations.

int hvc_install(struct tty_driver *driver, struct tty_struct *tty)
{
	struct hvc_struct *hp = hvc_get_by_index(tty->index);
	if (!hp)
		return -ENODEV;
	tty->driver_data = hp;
	int rc = tty_port_install(&hp->port, driver, tty);
	if (rc)
		hvc_put(hp);
	return rc;
}

int hvc_open(struct tty_struct *tty, struct file *)
{
	auto *hp = static_cast<struct hvc_struct *>(tty->driver_data);
	int rc = 0;
	unsigned long flags;
	spin_lock_irqsave(&hp->port.lock, flags);
	// Already open: one more user.
	if (hp->port.count++ > 0) {
		spin_unlock_irqrestore(&hp->port.lock, flags);
		hvc_kick();
		return 0;
	}
	spin_unlock_irqrestore(&hp->port.lock, flags);
	tty_port_tty_set(&hp->port, tty);
	if (hp->ops->notifier_add)
		rc = hp->ops->notifier_add(hp, hp->data);
	if (rc) {
		pr_err("hvc_open: request_irq failed with rc %d.\n", rc);
	} else {
		// Raise DTR and RTS for a line with a speed.
		if (hp->ops->dtr_rts && (tty->termios.c_cflag & CBAUD))
			hp->ops->dtr_rts(hp, 1);
		set_bit(PORTF_INITIALIZED, &hp->port.iflags);
	}
	hvc_kick();
	return rc;
}

void hvc_close(struct tty_struct *tty, struct file *filp)
{
	auto *hp = static_cast<struct hvc_struct *>(tty->driver_data);
	unsigned long flags;
	if (tty_hung_up_p(filp))
		return;
	if (!hp)
		return;
	spin_lock_irqsave(&hp->port.lock, flags);
	if (--hp->port.count == 0) {
		spin_unlock_irqrestore(&hp->port.lock, flags);
		tty_port_tty_set(&hp->port, nullptr);
		if (test_bit(PORTF_INITIALIZED, &hp->port.iflags)) {
			if (hp->ops->dtr_rts && (tty->termios.c_cflag & HUPCL))
				hp->ops->dtr_rts(hp, 0);
			if (hp->ops->notifier_del)
				hp->ops->notifier_del(hp, hp->data);
			cancel_work_sync(&hp->tty_resize);
			tty_wait_until_sent(tty, 2);
			clear_bit(PORTF_INITIALIZED, &hp->port.iflags);
		}
	} else {
		if (hp->port.count < 0)
			pr_err("hvc_close %X: oops, count is %d\n", hp->vtermno, hp->port.count);
		spin_unlock_irqrestore(&hp->port.lock, flags);
	}
}

void hvc_cleanup(struct tty_struct *tty)
{
	hvc_put(static_cast<struct hvc_struct *>(tty->driver_data));
}

void hvc_hangup(struct tty_struct *tty)
{
	auto *hp = static_cast<struct hvc_struct *>(tty->driver_data);
	unsigned long flags;
	if (!hp)
		return;
	cancel_work_sync(&hp->tty_resize);
	spin_lock_irqsave(&hp->port.lock, flags);
	if (hp->port.count <= 0) {
		spin_unlock_irqrestore(&hp->port.lock, flags);
		return;
	}
	hp->port.count = 0;
	spin_unlock_irqrestore(&hp->port.lock, flags);
	tty_port_tty_set(&hp->port, nullptr);
	{
		ovrin::spin_lock_irqsave_guard g(hp->lock);
		hp->n_outbuf = 0;
	}
	if (hp->ops->notifier_hangup)
		hp->ops->notifier_hangup(hp, hp->data);
}

int hvc_write(struct tty_struct *tty, const unsigned char *buf, int count)
{
	auto *hp = static_cast<struct hvc_struct *>(tty->driver_data);
	unsigned long flags;
	int rsize, written = 0;
	if (!hp)
		return -EPIPE;
	// A hung-up or closed terminal takes nothing.
	if (hp->port.count <= 0)
		return -EIO;
	while (count > 0) {
		int ret = 0;
		spin_lock_irqsave(&hp->lock, flags);
		rsize = hp->outbuf_size - hp->n_outbuf;
		if (rsize) {
			if (rsize > count)
				rsize = count;
			memcpy(hp->outbuf + hp->n_outbuf, buf, size_t(rsize));
			count -= rsize;
			buf += rsize;
			hp->n_outbuf += rsize;
			written += rsize;
		}
		if (hp->n_outbuf > 0)
			ret = hvc_push(hp);
		spin_unlock_irqrestore(&hp->lock, flags);
		if (!ret)
			break;
		if (count) {
			if (hp->n_outbuf > 0 && hp->ops->flush)
				hp->ops->flush(hp->vtermno, true);
			cond_resched();
		}
	}
	// What the backend would not take yet, the thread pushes later.
	if (hp->n_outbuf)
		hvc_kick();
	return written;
}

unsigned int hvc_write_room(struct tty_struct *tty)
{
	auto *hp = static_cast<struct hvc_struct *>(tty->driver_data);
	if (!hp)
		return 0;
	return unsigned(hp->outbuf_size - hp->n_outbuf);
}

unsigned int hvc_chars_in_buffer(struct tty_struct *tty)
{
	auto *hp = static_cast<struct hvc_struct *>(tty->driver_data);
	if (!hp)
		return 0;
	return unsigned(hp->n_outbuf);
}

void hvc_unthrottle(struct tty_struct *)
{
	hvc_kick();
}

int hvc_tiocmget(struct tty_struct *tty)
{
	auto *hp = static_cast<struct hvc_struct *>(tty->driver_data);
	if (!hp || !hp->ops->tiocmget)
		return -EINVAL;
	return hp->ops->tiocmget(hp);
}

int hvc_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	auto *hp = static_cast<struct hvc_struct *>(tty->driver_data);
	if (!hp || !hp->ops->tiocmset)
		return -EINVAL;
	return hp->ops->tiocmset(hp, set, clear);
}

constinit const struct tty_operations hvc_ops = {
	.install = hvc_install,
	.open = hvc_open,
	.close = hvc_close,
	.cleanup = hvc_cleanup,
	.write = hvc_write,
	.write_room = hvc_write_room,
	.chars_in_buffer = hvc_chars_in_buffer,
	.unthrottle = hvc_unthrottle,
	.hangup = hvc_hangup,
	.tiocmget = hvc_tiocmget,
	.tiocmset = hvc_tiocmset,
};

constinit const struct tty_port_operations hvc_port_ops = {
	.destruct = hvc_port_destruct,
};

// The driver and the thread, made by the first terminal.
int hvc_init()
{
	struct tty_driver *drv = tty_alloc_driver(HVC_ALLOC_TTY_ADAPTERS, TTYDRV_REAL_RAW | TTYDRV_RESET_TERMIOS);
	if (IS_ERR(drv))
		return int(PTR_ERR(drv));
	drv->driver_name = "hvc";
	drv->name = "hvc";
	drv->major = HVC_MAJOR;
	drv->minor_start = HVC_MINOR;
	drv->type = TTY_DRIVER_TYPE_SYSTEM;
	drv->init_termios = tty_std_termios;
	tty_set_operations(drv, &hvc_ops);
	// The thread first: the driver's lines are useless without it.
	hvc_task = kthread_run(khvcd, nullptr, "khvcd");
	if (IS_ERR(hvc_task)) {
		pr_err("Couldn't create kthread for console.\n");
		int err = int(PTR_ERR(hvc_task));
		hvc_task = nullptr;
		tty_driver_kref_put(drv);
		return err;
	}
	int err = tty_register_driver(drv);
	if (err) {
		pr_err("Couldn't register hvc console driver\n");
		kthread_stop(hvc_task);
		hvc_task = nullptr;
		tty_driver_kref_put(drv);
		return err;
	}
	barrier();
	hvc_driver = drv;
	return 0;
}

} // namespace

extern "C" {

// Filled at start-up (no initialised data).
struct console hvc_console;

int hvc_instantiate(u32 vtermno, int index, const struct hv_ops *ops)
{
	slots_init();
	if (index < 0 || index >= MAX_NR_HVC_CONSOLES)
		return -1;
	if (vtermnos[index] != u32(-1))
		return -1;
	// A terminal with that index exists already.
	struct hvc_struct *hp = hvc_get_by_index(index);
	if (hp) {
		hvc_put(hp);
		return -1;
	}
	vtermnos[index] = vtermno;
	cons_ops[index] = ops;
	hvc_check_console(index);
	return 0;
}

void hvc_kick(void)
{
	hvc_kicked = 1;
	if (hvc_task)
		wake_up_process(hvc_task);
}

int hvc_poll(struct hvc_struct *hp)
{
	return __hvc_poll(hp, false);
}

void __hvc_resize(struct hvc_struct *hp, struct tty_winsize ws)
{
	hp->ws = ws;
	schedule_work(&hp->tty_resize);
}

struct hvc_struct *hvc_alloc(u32 vtermno, int data, const struct hv_ops *ops, int outbuf_size)
{
	slots_init();
	// The first call ever makes the driver; its failure stays.
	if (++hvc_needs_init == 0) {
		int err = hvc_init();
		if (err)
			return static_cast<struct hvc_struct *>(ERR_PTR(err));
	}
	if (!hvc_driver)
		return static_cast<struct hvc_struct *>(ERR_PTR(-ENODEV));
	if (outbuf_size < 0)
		return static_cast<struct hvc_struct *>(ERR_PTR(-EINVAL));
	auto *hp =
		static_cast<struct hvc_struct *>(kzalloc(sizeof(struct hvc_struct) + size_t(outbuf_size), GFP_KERNEL));
	if (!hp)
		return static_cast<struct hvc_struct *>(ERR_PTR(-ENOMEM));
	hp->vtermno = vtermno;
	hp->data = data;
	hp->ops = ops;
	hp->outbuf_size = outbuf_size;
	hp->outbuf = reinterpret_cast<char *>(&hp[1]);
	tty_port_init(&hp->port);
	hp->port.ops = &hvc_port_ops;
	INIT_WORK(&hp->tty_resize, hvc_set_winsz);
	spin_lock_init(&hp->lock);

	int i;
	{
		ovrin::mutex_guard g(hvc_structs_mutex);
		// The console slot made for this channel, else the first free
		// one, else an index past the console range.
		for (i = 0; i < MAX_NR_HVC_CONSOLES; i++)
			if (vtermnos[i] == hp->vtermno && cons_ops[i] == ops)
				break;
		if (i >= MAX_NR_HVC_CONSOLES) {
			for (i = 0; i < MAX_NR_HVC_CONSOLES; i++)
				if (vtermnos[i] == u32(-1))
					break;
		}
		if (i >= MAX_NR_HVC_CONSOLES)
			i = ++last_hvc + MAX_NR_HVC_CONSOLES;
		hp->index = i;
		if (i < MAX_NR_HVC_CONSOLES) {
			cons_ops[i] = ops;
			vtermnos[i] = vtermno;
		}
		list_add_tail(&hp->next, &hvc_structs);
	}
	hvc_check_console(i);
	return hp;
}

int hvc_remove(struct hvc_struct *hp)
{
	struct tty_struct *tty = tty_port_tty_get(&hp->port);
	console_lock();
	{
		ovrin::spin_lock_irqsave_guard g(hp->lock);
		if (hp->index < MAX_NR_HVC_CONSOLES) {
			vtermnos[hp->index] = u32(-1);
			cons_ops[hp->index] = nullptr;
		}
	}
	console_unlock();
	// The initial reference; the record goes with the last one.
	tty_port_put(&hp->port);
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
	return 0;
}

int __init hvc_console_init(void)
{
	slots_init();
	register_console(&hvc_console);
	return 0;
}

} // extern "C"

console_initcall(hvc_console_init);

EXPORT_SYMBOL(__hvc_resize);
EXPORT_SYMBOL(hvc_alloc);
EXPORT_SYMBOL(hvc_instantiate);
EXPORT_SYMBOL(hvc_kick);
EXPORT_SYMBOL(hvc_poll);
EXPORT_SYMBOL(hvc_remove);
