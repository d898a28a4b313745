// Line disciplines: the operations a discipline gives the terminal core,
// the per-tty instance, the registry's calls and the discipline semaphore
// that every user of a tty's discipline holds for reading.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct file;
struct ktermios;
struct module;
struct poll_table_struct;
struct seq_operations;
struct tty_struct;
typedef unsigned int __poll_t;

// A reader/writer lock with timeouts, writer preference and readers
// granted as a group.  count: the low 16 bits count holders; every waiter
// and a holding writer add LDSEM_WAIT_BIAS.
struct ld_semaphore {
	atomic_long_t count;
	spinlock_t wait_lock;
	unsigned int wait_readers;
	struct list_head read_wait;
	struct list_head write_wait;
};

#define LDSEM_UNLOCKED 0L
#define LDSEM_ACTIVE_MASK 0xffffL
#define LDSEM_ACTIVE_BIAS 1L
#define LDSEM_WAIT_BIAS (-0x10000L)
#define LDSEM_READ_BIAS LDSEM_ACTIVE_BIAS
#define LDSEM_WRITE_BIAS (LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS)

#define TTY_LDISC_MAGIC 0x5403
#define NR_LDISCS 30
#define N_TTY 0
#define N_NULL 27

struct tty_ldisc_ops {
	int magic;
	const char *name;
	int num;
	int flags;
	int (*open)(struct tty_struct *tty);
	void (*close)(struct tty_struct *tty);
	void (*flush_buffer)(struct tty_struct *tty);
	ssize_t (*read)(struct tty_struct *tty, struct file *file, unsigned char *buf, size_t nr, void **cookie,
			unsigned long offset);
	ssize_t (*write)(struct tty_struct *tty, struct file *file, const unsigned char *buf, size_t nr);
	int (*ioctl)(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, struct ktermios *old);
	__poll_t (*poll)(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait);
	int (*hangup)(struct tty_struct *tty);
	void (*receive_buf)(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count);
	void (*write_wakeup)(struct tty_struct *tty);
	void (*dcd_change)(struct tty_struct *tty, unsigned int status);
	int (*receive_buf2)(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count);
	struct module *owner;
	int refcount;
};

struct tty_ldisc {
	struct tty_ldisc_ops *ops;
	struct tty_struct *tty;
};

__BEGIN_DECLS
// The lines of /proc/tty/ldiscs: each registered discipline's name and
// number.
extern const struct seq_operations tty_ldiscs_seq_ops;
void __init_ldsem(struct ld_semaphore *sem, const char *name, struct lock_class_key *key);
int ldsem_down_read(struct ld_semaphore *sem, long timeout);
int ldsem_down_read_trylock(struct ld_semaphore *sem);
int ldsem_down_write(struct ld_semaphore *sem, long timeout);
int ldsem_down_write_trylock(struct ld_semaphore *sem);
void ldsem_up_read(struct ld_semaphore *sem);
void ldsem_up_write(struct ld_semaphore *sem);

// The registry: 0..29, slot 0 the default discipline.
int tty_register_ldisc(int disc, struct tty_ldisc_ops *new_ldisc);
int tty_unregister_ldisc(int disc);
// sysctl dev.tty.ldisc_autoload: unprivileged callers may load a
// discipline's module.
extern int tty_ldisc_autoload;

struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty);
struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty);
void tty_ldisc_deref(struct tty_ldisc *ld);
void tty_ldisc_flush(struct tty_struct *tty);
int tty_set_ldisc(struct tty_struct *tty, int disc);
int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout);
void tty_ldisc_unlock(struct tty_struct *tty);
int tty_ldisc_reinit(struct tty_struct *tty, int disc);
int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty);
void tty_ldisc_hangup(struct tty_struct *tty, bool reinit);
void tty_ldisc_release(struct tty_struct *tty);
int tty_ldisc_init(struct tty_struct *tty);
void tty_ldisc_deinit(struct tty_struct *tty);
int tty_ldisc_receive_buf(struct tty_ldisc *ld, const unsigned char *p, const char *f, int count);
void tty_sysctl_init(void);

// The default discipline and the last resort.
void n_tty_init(void);
void n_tty_inherit_ops(struct tty_ldisc_ops *ops);
int n_null_init(void);
void n_null_exit(void);
__END_DECLS

#define init_ldsem(sem) __init_ldsem((sem), #sem, nullptr)
