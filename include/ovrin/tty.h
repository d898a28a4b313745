// Terminals: the per-line tty object that ties a driver line, its line
// discipline, its port and flip buffers, its settings and its job-control
// state together, and the calls of the terminal core around it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/tty_ldisc.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

struct device;
struct fasync_struct;
struct file;
struct file_operations;
struct inode;
struct iov_iter;
struct kiocb;
struct pid;
struct poll_table_struct;
struct seq_file;
struct signal_struct;
struct task_struct;
struct tty_driver;
struct tty_operations;
struct tty_port;

#define TTY_MAGIC 0x5401
#define TTY_DRIVER_MAGIC 0x5402
#define TTY_NAME_LEN 64

// The kernel's settings record: the 44-byte user form with both speeds.
#define KNCCS 19
struct ktermios {
	unsigned int c_iflag;
	unsigned int c_oflag;
	unsigned int c_cflag;
	unsigned int c_lflag;
	unsigned char c_line;
	unsigned char c_cc[KNCCS];
	unsigned int c_ispeed;
	unsigned int c_ospeed;
};
static_assert(sizeof(struct ktermios) == 44, "ktermios is the 44-byte form");

struct tty_winsize {
	unsigned short ws_row;
	unsigned short ws_col;
	unsigned short ws_xpixel;
	unsigned short ws_ypixel;
};

// Bits of tty_struct.flags, by number.
#define TTYF_THROTTLED 0
#define TTYF_IO_ERROR 1
#define TTYF_OTHER_CLOSED 2
#define TTYF_EXCLUSIVE 3
#define TTYF_WRITE_WAKEUP 5
#define TTYF_LDISC_OPEN 11
#define TTYF_PTY_LOCK 16
#define TTYF_NO_WRITE_SPLIT 17
#define TTYF_HUPPED 18
#define TTYF_HUPPING 19
#define TTYF_LDISC_CHANGING 20
#define TTYF_LDISC_HALTED 22

// flow_change: what the discipline asked the safe throttle calls for.
#define TTY_THROTTLE_SAFE 1
#define TTY_UNTHROTTLE_SAFE 2

// Locking: termios_rwsem guards termios and termios_locked (read side
// for the line discipline's look, write side to change them);
// ldisc_sem guards ldisc and disc_data across a change of discipline;
// legacy_mutex (tty_lock) guards count, closing and the open, close and
// hang-up sequences; ctrl_lock guards pgrp, session, ctrl_status and
// packet; flow_lock guards stopped and flow_stopped; winsize_mutex
// guards winsize; throttle_mutex guards flow_change and the driver's
// throttle calls; atomic_write_lock serialises writers and guards
// write_buf and write_cnt; files_lock guards tty_files.  flags are
// changed with atomic bit operations; hw_stopped and the port belong to
// the driver (its port lock); the wait queues have their own locks.
struct tty_struct {
	int magic;
	struct kref kref;
	struct device *dev;
	struct tty_driver *driver;
	const struct tty_operations *ops;
	int index;
	struct ld_semaphore ldisc_sem;
	struct tty_ldisc *ldisc;
	struct mutex atomic_write_lock;
	struct mutex legacy_mutex;
	struct mutex throttle_mutex;
	struct rw_semaphore termios_rwsem;
	struct mutex winsize_mutex;
	spinlock_t ctrl_lock;
	spinlock_t flow_lock;
	struct ktermios termios;
	struct ktermios termios_locked;
	char name[TTY_NAME_LEN];
	struct pid *pgrp;
	struct pid *session;
	unsigned long flags;
	int count;
	struct tty_winsize winsize;
	unsigned long stopped : 1;
	unsigned long flow_stopped : 1;
	int hw_stopped;
	unsigned char ctrl_status;
	unsigned char packet : 1;
	unsigned int receive_room;
	int flow_change;
	struct tty_struct *link;
	struct fasync_struct *fasync;
	wait_queue_head_t write_wait;
	wait_queue_head_t read_wait;
	struct work_struct hangup_work;
	void *disc_data;
	void *driver_data;
	spinlock_t files_lock;
	struct list_head tty_files;
	int closing;
	unsigned char *write_buf;
	int write_cnt;
	struct work_struct SAK_work;
	struct tty_port *port;
};

// One per open file of a terminal, in the file's private pointer.
struct tty_file_private {
	struct tty_struct *tty;
	struct file *file;
	struct list_head list;
};

// Settings bits the core itself reads.
#define TTY_CBAUD 0x100fU
#define TTY_BOTHER 0x1000U
#define TTY_IBSHIFT 16
#define TTY_CREAD 0x80U
#define TTY_HUPCL 0x400U
#define TTY_CLOCAL 0x800U

__BEGIN_DECLS
extern const struct ktermios tty_std_termios;
extern struct mutex tty_mutex;
extern const struct file_operations tty_fops;
extern const struct file_operations console_fops;
extern const struct file_operations hung_up_tty_fops;

// References, names and locks.
struct tty_struct *tty_kref_get(struct tty_struct *tty);
void tty_kref_put(struct tty_struct *tty);
const char *tty_name(const struct tty_struct *tty);
const char *tty_driver_name(const struct tty_struct *tty);
dev_t tty_devnum(struct tty_struct *tty);
int tty_hung_up_p(struct file *filp);
void tty_lock(struct tty_struct *tty);
int tty_lock_interruptible(struct tty_struct *tty);
void tty_unlock(struct tty_struct *tty);
void tty_lock_slave(struct tty_struct *tty);
void tty_unlock_slave(struct tty_struct *tty);
void tty_set_lock_subclass(struct tty_struct *tty);
int tty_write_lock(struct tty_struct *tty, int ndelay);
void tty_write_unlock(struct tty_struct *tty);
void tty_wakeup(struct tty_struct *tty);
int tty_put_char(struct tty_struct *tty, unsigned char ch);
void stop_tty(struct tty_struct *tty);
void start_tty(struct tty_struct *tty);
void __stop_tty(struct tty_struct *tty);
void __start_tty(struct tty_struct *tty);
int tty_send_xchar(struct tty_struct *tty, char ch);
void tty_write_message(struct tty_struct *tty, char *msg);
struct tty_struct *tty_kopen(dev_t device);
void tty_kclose(struct tty_struct *tty);
struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx);
void tty_release_struct(struct tty_struct *tty, int idx);
int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty);
void tty_save_termios(struct tty_struct *tty);
void tty_init_termios(struct tty_struct *tty);
void tty_show_fdinfo(struct seq_file *m, struct file *file);
void console_sysfs_notify(void);
void tty_default_fops(struct file_operations *fops);
struct tty_struct *file_tty(struct file *file);
int tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine);
int check_tty_count(struct tty_struct *tty, const char *routine);

// The file operations of a terminal node.
int tty_open(struct inode *inode, struct file *filp);
ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to);
ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from);
ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *from);
ssize_t file_tty_write(struct file *file, struct kiocb *iocb, struct iov_iter *from);
__poll_t tty_poll(struct file *filp, struct poll_table_struct *wait);
long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int tty_fasync(int fd, struct file *filp, int on);
int tty_release(struct inode *inode, struct file *filp);

// Settings, speeds and the driver queries.
unsigned int tty_chars_in_buffer(struct tty_struct *tty);
unsigned int tty_write_room(struct tty_struct *tty);
void tty_driver_flush_buffer(struct tty_struct *tty);
unsigned int tty_termios_baud_rate(const struct ktermios *termios);
unsigned int tty_termios_input_baud_rate(const struct ktermios *termios);
void tty_termios_encode_baud_rate(struct ktermios *termios, unsigned int ibaud, unsigned int obaud);
void tty_encode_baud_rate(struct tty_struct *tty, unsigned int ibaud, unsigned int obaud);
void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old);
int tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b);
int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios);
void tty_wait_until_sent(struct tty_struct *tty, long timeout);
void tty_throttle(struct tty_struct *tty);
void tty_unthrottle(struct tty_struct *tty);
int tty_throttle_safe(struct tty_struct *tty);
int tty_unthrottle_safe(struct tty_struct *tty);
int __tty_perform_flush(struct tty_struct *tty, unsigned long arg);
int tty_perform_flush(struct tty_struct *tty, unsigned long arg);
int n_tty_ioctl_helper(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);
int tty_mode_ioctl(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);

// Flip-buffer side of the core.
void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld);
void tty_flush_works(struct tty_struct *tty);

// Hangup, the secure attention key, resizing.
void tty_hangup(struct tty_struct *tty);
void tty_vhangup(struct tty_struct *tty);
void tty_vhangup_self(void);
void tty_vhangup_session(struct tty_struct *tty);
void do_SAK(struct tty_struct *tty);
void __do_SAK(struct tty_struct *tty);
int tty_do_resize(struct tty_struct *tty, struct tty_winsize *ws);

// Job control and the controlling terminal.
struct tty_struct *get_current_tty(void);
struct pid *tty_get_pgrp(struct tty_struct *tty);
int __tty_check_change(struct tty_struct *tty, int sig);
int tty_check_change(struct tty_struct *tty);
void proc_clear_tty(struct task_struct *p);
void session_clear_tty(struct pid *session);
void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty);
int tty_signal_session_leader(struct tty_struct *tty, int exit_session);
void no_tty(void);
long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file, unsigned int cmd,
		       unsigned long arg);
// The session loses its controlling terminal (on_exit: its leader exits,
// so the foreground group is hung up).
void disassociate_ctty(int on_exit);

// Terminal input auditing.
void tty_audit_add_data(struct tty_struct *tty, const void *data, size_t size);
void tty_audit_tiocsti(struct tty_struct *tty, char ch);
int tty_audit_push(void);
void tty_audit_fork(struct signal_struct *sig);
// The terminal audit buffer of an exiting group is flushed.
void tty_audit_exit(void);

// Start-up: the class, then the fixed nodes 5:0 and 5:1.
int tty_class_init(void);
int tty_init(void);
__END_DECLS

inline int tty_io_error(struct tty_struct *tty)
{
	return (tty->flags >> TTYF_IO_ERROR) & 1;
}

inline bool tty_throttled(struct tty_struct *tty)
{
	return (tty->flags >> TTYF_THROTTLED) & 1;
}

inline void tty_set_flow_change(struct tty_struct *tty, int val)
{
	WRITE_ONCE(tty->flow_change, val);
}
