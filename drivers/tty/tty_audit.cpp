// Terminal input auditing: what a process with auditing on reads from a
// terminal through the line discipline is collected per thread group and
// written out as audit records (type 1319) when the buffer fills, the
// source terminal or mode changes, on an explicit push and at exit.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mutex.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/tty_driver.h>
#include <uapi/ovrin/termios.h>

#include "tty_internal.h"

struct tty_audit_buf {
	struct mutex mutex;
	dev_t dev;
	unsigned int icanon : 1;
	size_t valid;
	unsigned char *data;
};

namespace {

constexpr size_t N_TTY_AUDIT_BUF = 4096;
constexpr unsigned int AUDIT_TTY_ENABLE = 1;
constexpr unsigned int AUDIT_TTY_LOG_PASSWD = 2;

// Set once the group began to exit: no buffer is made after it.
struct tty_audit_buf *exiting_marker()
{
	return static_cast<struct tty_audit_buf *>(TTY_ERR(-ESRCH));
}

struct tty_audit_buf *tty_audit_buf_ref()
{
	struct tty_audit_buf *buf = READ_ONCE(current->signal->tty_audit_buf);
	return IS_ERR(buf) ? nullptr : buf;
}

struct tty_audit_buf *tty_audit_buf_alloc()
{
	struct tty_audit_buf *buf = static_cast<struct tty_audit_buf *>(kzalloc(sizeof *buf, GFP_KERNEL));
	if (!buf)
		return nullptr;
	buf->data = static_cast<unsigned char *>(kmalloc(N_TTY_AUDIT_BUF, GFP_KERNEL));
	if (!buf->data) {
		kfree(buf);
		return nullptr;
	}
	mutex_init(&buf->mutex);
	return buf;
}

void tty_audit_buf_free(struct tty_audit_buf *buf)
{
	WARN_ON(buf->valid != 0);
	kfree(buf->data);
	kfree(buf);
}

void tty_audit_log(const char *description, dev_t dev, const unsigned char *data, size_t size)
{
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, AUDIT_TTY);
	if (!ab)
		return;
	audit_log_format(ab, "%s pid=%u uid=%u auid=%u ses=%u major=%d minor=%d comm=", description,
			 unsigned(task_pid_nr(current)), from_kuid_munged(&init_user_ns, current_uid()),
			 audit_get_loginuid(current), audit_get_sessionid(current), MAJOR(dev), MINOR(dev));
	audit_log_n_untrustedstring(ab, current->comm, sizeof current->comm);
	audit_log_format(ab, " data=");
	audit_log_n_hex(ab, data, size);
	audit_log_end(ab);
}

void tty_audit_buf_push(struct tty_audit_buf *buf)
{
	if (buf->valid == 0)
		return;
	if (audit_enabled == 0) {
		buf->valid = 0;
		return;
	}
	tty_audit_log("tty", buf->dev, buf->data, buf->valid);
	buf->valid = 0;
}

struct tty_audit_buf *tty_audit_buf_get()
{
	struct tty_audit_buf *buf = tty_audit_buf_ref();
	if (buf)
		return buf;
	buf = tty_audit_buf_alloc();
	if (!buf) {
		audit_log_lost("out of memory in TTY auditing");
		return nullptr;
	}
	// Another thread of the group may have installed one meanwhile.
	if (cmpxchg(&current->signal->tty_audit_buf, static_cast<struct tty_audit_buf *>(nullptr), buf) != nullptr)
		tty_audit_buf_free(buf);
	return tty_audit_buf_ref();
}

} // namespace

extern "C" {

void tty_audit_exit(void)
{
	struct tty_audit_buf *buf = xchg(&current->signal->tty_audit_buf, exiting_marker());
	if (!buf || IS_ERR(buf))
		return;
	tty_audit_buf_push(buf);
	tty_audit_buf_free(buf);
}

void tty_audit_fork(struct signal_struct *sig)
{
	sig->audit_tty = current->signal->audit_tty;
}

void tty_audit_tiocsti(struct tty_struct *tty, char ch)
{
	dev_t dev = MKDEV(unsigned(tty->driver->major), unsigned(tty->driver->minor_start)) + unsigned(tty->index);
	if (tty_audit_push())
		return;
	if (audit_enabled)
		tty_audit_log("ioctl=TIOCSTI", dev, reinterpret_cast<const unsigned char *>(&ch), 1);
}

int tty_audit_push(void)
{
	if (!(current->signal->audit_tty & AUDIT_TTY_ENABLE))
		return -EPERM;
	struct tty_audit_buf *buf = tty_audit_buf_ref();
	if (buf) {
		ovrin::mutex_guard g(buf->mutex);
		tty_audit_buf_push(buf);
	}
	return 0;
}

void tty_audit_add_data(struct tty_struct *tty, const void *data, size_t size)
{
	unsigned int audit_tty = READ_ONCE(current->signal->audit_tty);
	if (!(audit_tty & AUDIT_TTY_ENABLE) || !size)
		return;
	// Only the slave side of a pseudo terminal is audited.
	if (tty_is_pty_master(tty))
		return;

	unsigned int icanon = (tty->termios.c_lflag & ICANON) ? 1 : 0;
	if (icanon && !(tty->termios.c_lflag & ECHO) && !(audit_tty & AUDIT_TTY_LOG_PASSWD))
		return;

	struct tty_audit_buf *buf = tty_audit_buf_get();
	if (!buf)
		return;

	ovrin::mutex_guard g(buf->mutex);
	dev_t dev = MKDEV(unsigned(tty->driver->major), unsigned(tty->driver->minor_start)) + unsigned(tty->index);
	if (buf->dev != dev || buf->icanon != icanon) {
		tty_audit_buf_push(buf);
		buf->dev = dev;
		buf->icanon = icanon;
	}
	const unsigned char *p = static_cast<const unsigned char *>(data);
	do {
		size_t run = N_TTY_AUDIT_BUF - buf->valid;
		if (run > size)
			run = size;
		memcpy(buf->data + buf->valid, p, run);
		buf->valid += run;
		p += run;
		size -= run;
		if (buf->valid == N_TTY_AUDIT_BUF)
			tty_audit_buf_push(buf);
	} while (size != 0);
}

} // extern "C"
