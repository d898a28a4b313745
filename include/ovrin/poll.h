// Readiness: the poll contract every pollable file follows, the poll table
// a caller hands to a file's poll operation, and the waiting state of the
// select and poll calls.
//
// A file's poll operation reports its readiness as an event mask without
// sleeping, and first registers (poll_wait) every wait queue whose wake-ups
// announce a change.  Whoever changes the readiness wakes that queue,
// passing the new events as the wake-up key where it can (NULL: anything
// may have changed).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <ovrin/wait.h>

typedef unsigned int __poll_t;

// Event bits: user space sees the same values in pollfd and epoll records.
#define POLLMASK_IN 0x0001U
#define POLLMASK_PRI 0x0002U
#define POLLMASK_OUT 0x0004U
#define POLLMASK_ERR 0x0008U
#define POLLMASK_HUP 0x0010U
#define POLLMASK_NVAL 0x0020U
#define POLLMASK_RDNORM 0x0040U
#define POLLMASK_RDBAND 0x0080U
#define POLLMASK_WRNORM 0x0100U
#define POLLMASK_WRBAND 0x0200U
#define POLLMASK_MSG 0x0400U
#define POLLMASK_RDHUP 0x2000U
// Set in a key when the caller may busy-poll; a file answers it when busy
// polling can help.
#define POLLMASK_BUSY_LOOP 0x8000U
// A wake-up key telling waiters that the queue itself goes away.
#define POLLMASK_FREE 0x4000U
#define POLLMASK_EXCLUSIVE 0x10000000U
#define POLLMASK_WAKEUP 0x20000000U
#define POLLMASK_ONESHOT 0x40000000U
#define POLLMASK_EDGE 0x80000000U

#define POLLMASK_IN_SET (POLLMASK_RDNORM | POLLMASK_RDBAND | POLLMASK_IN | POLLMASK_HUP | POLLMASK_ERR | POLLMASK_NVAL)
#define POLLMASK_OUT_SET (POLLMASK_WRBAND | POLLMASK_WRNORM | POLLMASK_OUT | POLLMASK_ERR | POLLMASK_NVAL)
#define POLLMASK_EX_SET (POLLMASK_PRI | POLLMASK_NVAL)
// What a file without a poll operation always is: readable and writable.
#define POLLMASK_DEFAULT (POLLMASK_IN | POLLMASK_OUT | POLLMASK_RDNORM | POLLMASK_WRNORM)
// The bits a pollfd's events may ask for.
#define POLLMASK_USER 0x27ffU

static_assert(POLLMASK_IN_SET == 0xf9 && POLLMASK_OUT_SET == 0x32c && POLLMASK_EX_SET == 0x22 &&
		      POLLMASK_DEFAULT == 0x145,
	      "derived readiness masks");

struct file;
struct poll_table_struct;

typedef void (*poll_queue_proc)(struct file *, struct wait_queue_head *, struct poll_table_struct *);

struct poll_table_struct {
	// NULL: register nothing, only report the mask.
	poll_queue_proc _qproc;
	// The events the caller asks about; all ones for every event.
	__poll_t _key;
};
typedef struct poll_table_struct poll_table;

inline void poll_wait(struct file *filp, struct wait_queue_head *wait_address, poll_table *p)
{
	if (p && p->_qproc && wait_address)
		p->_qproc(filp, wait_address, p);
}

inline bool poll_does_not_wait(const poll_table *p)
{
	return p == nullptr || p->_qproc == nullptr;
}

inline __poll_t poll_requested_events(const poll_table *p)
{
	return p ? p->_key : ~0U;
}

inline void init_poll_funcptr(poll_table *pt, poll_queue_proc qproc)
{
	pt->_qproc = qproc;
	pt->_key = ~0U;
}

// One registration of a select or poll call on one wait queue; it holds a
// reference on the file, so the queue outlives it.
struct poll_table_entry {
	struct file *filp;
	__poll_t key;
	struct wait_queue_entry wait;
	struct wait_queue_head *wait_address;
};

// Registrations that do not fit inline go to pages of entries.
struct poll_table_page {
	struct poll_table_page *next;
	struct poll_table_entry *entry;
	struct poll_table_entry entries[];
};

// Registrations kept in the caller's frame before any page is needed.
#define POLL_INLINE_ENTRIES 18

// The waiting state of one select or poll call, in the caller's frame.
struct poll_wqueues {
	poll_table pt;
	struct poll_table_page *table;
	struct task_struct *polling_task;
	int triggered;
	int error;
	int inline_index;
	struct poll_table_entry inline_entries[POLL_INLINE_ENTRIES];
};

// The six bitmaps of one select call: the three sets asked and the three
// answered.
struct fd_set_bits {
	unsigned long *in, *out, *ex;
	unsigned long *res_in, *res_out, *res_ex;
};

// How a select, pselect6 or ppoll call gives its timeout and writes back
// the time it has left; poll gives milliseconds and writes nothing back.
enum poll_time_type {
	PT_TIMEVAL = 0,
	PT_OLD_TIMEVAL = 1,
	PT_TIMESPEC = 2,
	PT_OLD_TIMESPEC = 3,
	PT_MSECS = 4,
};

// The longest timer slack a select or poll sleep gets, in nanoseconds.
#define POLL_SLACK_MAX_NS 100000000ULL

struct pollfd;

__BEGIN_DECLS
// The file's readiness through its poll operation; POLLMASK_DEFAULT for a
// file that has none.
__poll_t vfs_poll(struct file *file, struct poll_table_struct *pt);

void poll_initwait(struct poll_wqueues *pwq);
void poll_freewait(struct poll_wqueues *pwq);
// The wake-up callback of a registration: wakes the sleeping caller when
// the key concerns it.
int pollwake(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key);
// Sleeps until woken or until the absolute monotonic expiry (NULL: no
// timer): 0 when it ran out, -EINTR when woken (at once when a wake-up
// came since the last sleep).
int poll_schedule_timeout(struct poll_wqueues *pwq, int state, ktime_t *expires, u64 slack);

// The timer slack, in nanoseconds, for a sleep until the absolute
// monotonic end time.
u64 select_estimate_accuracy(const struct timespec64 *end_time);
// to = now + (sec, nsec); {0, 0} for a zero timeout.  0 or -EINVAL.
int poll_select_set_timeout(struct timespec64 *to, s64 sec, s64 nsec);

int core_sys_select(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp, user_ptr<unsigned long> exp,
		    struct timespec64 *end_time);
int do_sys_poll(user_ptr<struct pollfd> ufds, unsigned int nfds, struct timespec64 *end_time);
// Restores the signal mask and writes the time left back to user space.
int poll_select_finish(struct timespec64 *end_time, user_ptr<void> p, enum poll_time_type pt_type, int ret);
__END_DECLS
