// What the terminal core's files share among themselves and with nothing
// else.
#pragma once

#include <asm/param.h>
#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/compiler.h>
#include <ovrin/tty.h>
#include <ovrin/tty_driver.h>

struct file;

__BEGIN_DECLS
struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx);
void release_tty(struct tty_struct *tty, int idx);
// The record of an open file of a terminal, before and after it is added.
struct tty_file_private *tty_alloc_file(void);
void tty_free_file(struct file *file);
void tty_add_file(struct tty_struct *tty, struct file *file);
int __tty_fasync(int fd, struct file *filp, int on);
void __tty_hangup(struct tty_struct *tty, int exit_session);
void __proc_set_tty(struct tty_struct *tty);
long send_break(struct tty_struct *tty, unsigned int duration);
void tty_wake_poll(wait_queue_head_t *wq, unsigned long key);
int tty_ldisc_trylock_read(struct tty_struct *tty);
struct tty_struct *tty_pair_get_tty(struct tty_struct *tty);
__END_DECLS

// Waits of the core, in ticks.
#define TTY_LDISC_LOCK_TIMEOUT (5 * HZ)

// An error pointer of whatever type the context wants.
namespace tty_detail {
struct err_ptr {
	long e;
	template <class T>
	operator T *() const
	{
		return static_cast<T *>(ERR_PTR(e));
	}
};
} // namespace tty_detail
#define TTY_ERR(e) (tty_detail::err_ptr{(e)})
