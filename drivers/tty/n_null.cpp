// The null line discipline: received bytes vanish and reads and writes
// are refused, so a line can stay open and configured while no program
// exchanges data through it.  The last fallback when no other discipline
// will open.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/tty.h>
#include <ovrin/tty_ldisc.h>

namespace {

int n_null_open(struct tty_struct *tty)
{
	// Whatever arrives is taken (and dropped): with no room announced
	// the flip buffers would keep it and hand it to the next discipline.
	tty->receive_room = 65536;
	return 0;
}

void n_null_close(struct tty_struct *)
{
}

ssize_t n_null_read(struct tty_struct *, struct file *, unsigned char *, size_t, void **, unsigned long)
{
	return -EOPNOTSUPP;
}

ssize_t n_null_write(struct tty_struct *, struct file *, const unsigned char *, size_t)
{
	return -EOPNOTSUPP;
}

void n_null_receivebuf(struct tty_struct *, const unsigned char *, const char *, int)
{
}

constinit struct tty_ldisc_ops null_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_null",
	.num = N_NULL,
	.open = n_null_open,
	.close = n_null_close,
	.read = n_null_read,
	.write = n_null_write,
	.receive_buf = n_null_receivebuf,
};

int __init n_null_initcall()
{
	return n_null_init();
}
device_initcall(n_null_initcall);

} // namespace

extern "C" {

int n_null_init(void)
{
	BUG_ON(tty_register_ldisc(N_NULL, &null_ldisc));
	return 0;
}

void n_null_exit(void)
{
	tty_unregister_ldisc(N_NULL);
}

} // extern "C"
