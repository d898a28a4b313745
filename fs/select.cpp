// Readiness waits: the poll table every file's poll operation registers
// its wait queues on, the sleep of select and poll until a registered
// queue is woken or the deadline passes, and the select, pselect6, poll
// and ppoll system calls with their timeouts and restarts.
//
// The state is set to sleeping before the wake-up flag is tested, so a
// wake-up between the scan and the sleep is never lost.  Registration
// happens only on the first pass; small requests (18 registrations, 31
// poll records, select bitmaps for 320 descriptors) never allocate.
#include <ovrin/export.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/busy_poll.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/hrtimer.h>
#include <ovrin/mm.h>
#include <ovrin/poll.h>
#include <ovrin/poll_types.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>

#include <asm/memory.h>

namespace {

// A personality flag: select leaves the caller's timeout alone.
constexpr unsigned int STICKY_TIMEOUTS = 0x4000000;

// The on-stack buffers of select's bitmaps and poll's first records.
constexpr size_t SELECT_STACK_BYTES = 256;
constexpr size_t POLL_STACK_BYTES = 256;

// One chunk of a poll call's records.
struct poll_list {
	struct poll_list *next;
	int len;
	struct pollfd entries[];
};

constexpr unsigned int POLL_STACK_ENTRIES = (POLL_STACK_BYTES - sizeof(struct poll_list)) / sizeof(struct pollfd);
constexpr unsigned int POLLFD_CHUNK_MAX = (PAGE_SIZE - sizeof(struct poll_list)) / sizeof(struct pollfd);
static_assert(POLL_STACK_ENTRIES == 31 && POLLFD_CHUNK_MAX == 511, "poll record chunks");

// Bytes of a descriptor set for n descriptors: whole 32-bit words.
size_t fds_bytes(unsigned long n)
{
	return BITS_TO_LONGS(n) * sizeof(long);
}

bool poll_table_full(const struct poll_table_page *table)
{
	return reinterpret_cast<unsigned long>(table->entry + 1) > PAGE_SIZE + reinterpret_cast<unsigned long>(table);
}

struct poll_table_entry *poll_get_entry(struct poll_wqueues *p)
{
	if (p->inline_index < POLL_INLINE_ENTRIES)
		return p->inline_entries + p->inline_index++;
	struct poll_table_page *table = p->table;
	if (!table || poll_table_full(table)) {
		auto *new_table = reinterpret_cast<struct poll_table_page *>(__get_free_pages(GFP_KERNEL, 0));
		if (!new_table) {
			p->error = -ENOMEM;
			return nullptr;
		}
		new_table->entry = new_table->entries;
		new_table->next = table;
		p->table = new_table;
		table = new_table;
	}
	return table->entry++;
}

void __pollwait(struct file *filp, struct wait_queue_head *wait_address, poll_table *p)
{
	struct poll_wqueues *pwq = container_of(p, struct poll_wqueues, pt);
	struct poll_table_entry *entry = poll_get_entry(pwq);
	if (!entry)
		return;
	// Pins the file, and so the queue, until poll_freewait.
	entry->filp = get_file(filp);
	entry->wait_address = wait_address;
	entry->key = p->_key;
	entry->wait.flags = 0;
	entry->wait.func = pollwake;
	entry->wait.private_ = pwq;
	add_wait_queue(wait_address, &entry->wait);
}

void free_poll_entry(struct poll_table_entry *entry)
{
	remove_wait_queue(entry->wait_address, &entry->wait);
	fput(entry->filp);
}

u64 estimate_accuracy(const struct timespec64 *tv)
{
	if (tv->tv_sec < 0)
		return 0;
	// Niced tasks take five times as much.
	s64 divfactor = task_nice(get_current()) > 0 ? 200 : 1000;
	if (tv->tv_sec > s64(POLL_SLACK_MAX_NS) / (NSEC_PER_SEC / divfactor))
		return POLL_SLACK_MAX_NS;
	u64 slack = u64(tv->tv_nsec / divfactor) + u64(tv->tv_sec) * u64(NSEC_PER_SEC / divfactor);
	return slack > POLL_SLACK_MAX_NS ? POLL_SLACK_MAX_NS : slack;
}

// What select asks a file about descriptor bit of a word.
void wait_key_set(poll_table *wait, unsigned long in, unsigned long out, unsigned long bit, __poll_t ll_flag)
{
	wait->_key = POLLMASK_EX_SET | ll_flag;
	if (in & bit)
		wait->_key |= POLLMASK_IN_SET;
	if (out & bit)
		wait->_key |= POLLMASK_OUT_SET;
}

// Descriptors past the highest set bit are not looked at; a set bit for a
// descriptor that is not open fails the call.  The highest set descriptor
// + 1, or -EBADF.
int max_select_fd(unsigned long n, struct fd_set_bits *fds)
{
	struct fdtable *fdt = current_fdtable();
	int max = 0;
	for (long word = long(BITS_TO_LONGS(n)) - 1; word >= 0; word--) {
		unsigned long set = fds->in[word] | fds->out[word] | fds->ex[word];
		unsigned long last_bits = n - unsigned(word) * BITS_PER_LONG;
		if (last_bits < BITS_PER_LONG)
			set &= (1UL << last_bits) - 1;
		if (!set)
			continue;
		if (set & ~fdt->open_fds[word])
			return -EBADF;
		if (!max)
			max = int(unsigned(word) * BITS_PER_LONG + unsigned(fls(unsigned(set))));
	}
	return max;
}

int do_select(int n, struct fd_set_bits *fds, struct timespec64 *end_time)
{
	int retval = max_select_fd(unsigned(n), fds);
	if (retval < 0)
		return retval;
	n = retval;

	struct poll_wqueues table;
	poll_initwait(&table);
	poll_table *wait = &table.pt;
	bool timed_out = false;
	u64 slack = 0;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		// A zero timeout: one pass, nothing registered.
		wait->_qproc = nullptr;
		timed_out = true;
	}
	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);

	__poll_t busy_flag = net_busy_loop_on() ? POLLMASK_BUSY_LOOP : 0;
	unsigned long busy_start = 0;
	ktime_t expire, *to = nullptr;
	retval = 0;
	for (;;) {
		bool can_busy_loop = false;
		for (int word = 0, i = 0; i < n; word++) {
			unsigned long in = fds->in[word], out = fds->out[word], ex = fds->ex[word];
			unsigned long all_bits = in | out | ex;
			if (all_bits == 0) {
				i += BITS_PER_LONG;
				continue;
			}
			unsigned long res_in = 0, res_out = 0, res_ex = 0;
			unsigned long bit = 1;
			for (unsigned j = 0; j < BITS_PER_LONG && i < n; ++j, ++i, bit <<= 1) {
				if (!(bit & all_bits))
					continue;
				// Closed since the call began: reported, not an error.
				__poll_t mask = POLLMASK_NVAL;
				struct fd f = fdget(unsigned(i));
				if (f.file) {
					wait_key_set(wait, in, out, bit, busy_flag);
					mask = vfs_poll(f.file, wait);
					fdput(f);
				}
				// Ready in two sets counts twice.
				if ((mask & POLLMASK_IN_SET) && (in & bit)) {
					res_in |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if ((mask & POLLMASK_OUT_SET) && (out & bit)) {
					res_out |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if ((mask & POLLMASK_EX_SET) && (ex & bit)) {
					res_ex |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if (retval) {
					can_busy_loop = false;
					busy_flag = 0;
				} else if (busy_flag & mask) {
					can_busy_loop = true;
				}
			}
			if (res_in)
				fds->res_in[word] = res_in;
			if (res_out)
				fds->res_out[word] = res_out;
			if (res_ex)
				fds->res_ex[word] = res_ex;
			_cond_resched();
		}
		// Every wait is registered by now.
		wait->_qproc = nullptr;
		if (retval || timed_out || signal_pending(get_current()))
			break;
		if (table.error) {
			retval = table.error;
			break;
		}
		if (can_busy_loop && !test_thread_flag(TIF_NEED_RESCHED)) {
			if (!busy_start) {
				busy_start = busy_loop_current_time();
				continue;
			}
			if (!busy_loop_timeout(busy_start))
				continue;
		}
		busy_flag = 0;

		if (end_time && !to) {
			expire = timespec64_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, to, slack))
			timed_out = true;
	}
	poll_freewait(&table);
	return retval;
}

int get_fd_set(unsigned long nr, user_ptr<unsigned long> ufdset, unsigned long *fdset)
{
	size_t size = fds_bytes(nr);
	if (ufdset)
		return copy_from_user(fdset, ufdset, size) ? -EFAULT : 0;
	memset(fdset, 0, size);
	return 0;
}

int set_fd_set(unsigned long nr, user_ptr<unsigned long> ufdset, unsigned long *fdset)
{
	if (ufdset)
		return copy_to_user(ufdset, fdset, fds_bytes(nr)) ? -EFAULT : 0;
	return 0;
}

__poll_t do_pollfd(struct pollfd *pollfd, poll_table *pwait, bool *can_busy_poll, __poll_t busy_flag)
{
	int fd = pollfd->fd;
	__poll_t mask = 0;
	if (fd >= 0) {
		mask = POLLMASK_NVAL;
		struct fd f = fdget(unsigned(fd));
		if (f.file) {
			// Errors and hang-ups are always reported.
			__poll_t filter = (u16(pollfd->events) & POLLMASK_USER) | POLLMASK_ERR | POLLMASK_HUP;
			pwait->_key = filter | busy_flag;
			mask = vfs_poll(f.file, pwait);
			if (mask & busy_flag)
				*can_busy_poll = true;
			mask &= filter;
			fdput(f);
		}
	}
	pollfd->revents = short(mask);
	return mask;
}

int do_poll(struct poll_list *list, struct poll_wqueues *wait, struct timespec64 *end_time)
{
	poll_table *pt = &wait->pt;
	bool timed_out = false;
	u64 slack = 0;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		pt->_qproc = nullptr;
		timed_out = true;
	}
	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);

	__poll_t busy_flag = net_busy_loop_on() ? POLLMASK_BUSY_LOOP : 0;
	unsigned long busy_start = 0;
	ktime_t expire, *to = nullptr;
	int count = 0;
	for (;;) {
		bool can_busy_loop = false;
		for (struct poll_list *walk = list; walk; walk = walk->next) {
			for (struct pollfd *pfd = walk->entries; pfd != walk->entries + walk->len; pfd++) {
				if (do_pollfd(pfd, pt, &can_busy_loop, busy_flag)) {
					count++;
					pt->_qproc = nullptr;
					busy_flag = 0;
					can_busy_loop = false;
				}
			}
		}
		pt->_qproc = nullptr;
		if (!count) {
			count = wait->error;
			if (signal_pending(get_current()))
				count = -ERESTARTNOHAND;
		}
		if (count || timed_out)
			break;
		if (can_busy_loop && !test_thread_flag(TIF_NEED_RESCHED)) {
			if (!busy_start) {
				busy_start = busy_loop_current_time();
				continue;
			}
			if (!busy_loop_timeout(busy_start))
				continue;
		}
		busy_flag = 0;

		if (end_time && !to) {
			expire = timespec64_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(wait, TASK_INTERRUPTIBLE, to, slack))
			timed_out = true;
	}
	return count;
}

long set_restart_fn(struct restart_block *restart, long (*fn)(struct restart_block *))
{
	restart->fn = fn;
	return -ERESTART_RESTARTBLOCK;
}

// A restarted poll keeps the deadline of the first call.
long do_restart_poll(struct restart_block *restart_block)
{
	user_ptr<struct pollfd> ufds = restart_block->poll.ufds;
	unsigned int nfds = unsigned(restart_block->poll.nfds);
	struct timespec64 end_time, *to = nullptr;
	if (restart_block->poll.has_timeout) {
		end_time.tv_sec = time64_t(restart_block->poll.tv_sec);
		end_time.tv_nsec = long(restart_block->poll.tv_nsec);
		to = &end_time;
	}
	int ret = do_sys_poll(ufds, nfds, to);
	if (ret == -ERESTARTNOHAND)
		return set_restart_fn(restart_block, do_restart_poll);
	return ret;
}

// The one decoder of the four calls' timeouts: a user record (select's
// timeval, pselect6's and ppoll's timespecs in either width) or poll's
// milliseconds.  No timeout (a null record, negative milliseconds) leaves
// *to NULL: wait for ever.  Otherwise *to is end, the deadline (zero for a
// timeout of zero: one pass).  -EFAULT for a record that cannot be read,
// -EINVAL for a time poll_select_set_timeout refuses (never for poll's
// milliseconds, which are always in range).
int decode_timeout(enum poll_time_type type, user_ptr<void> p, int msecs, struct timespec64 *end,
		   struct timespec64 **to)
{
	*to = nullptr;
	s64 sec, nsec;
	switch (type) {
	case PT_MSECS:
		if (msecs < 0)
			return 0;
		sec = msecs / MSEC_PER_SEC;
		nsec = s64(NSEC_PER_MSEC) * (msecs % MSEC_PER_SEC);
		break;
	case PT_TIMEVAL:
	case PT_OLD_TIMEVAL: {
		if (!p)
			return 0;
		struct old_timeval32 tv;
		if (copy_from_user(&tv, p, sizeof(tv)))
			return -EFAULT;
		sec = s64(tv.tv_sec) + tv.tv_usec / USEC_PER_SEC;
		nsec = s64(tv.tv_usec % USEC_PER_SEC) * NSEC_PER_USEC;
		break;
	}
	case PT_TIMESPEC:
	case PT_OLD_TIMESPEC: {
		if (!p)
			return 0;
		struct timespec64 ts;
		int err = type == PT_TIMESPEC ? get_timespec64(&ts, p.cast<const struct __kernel_timespec>())
					      : get_old_timespec32(&ts, p.cast<const struct old_timespec32>());
		if (err)
			return -EFAULT;
		sec = ts.tv_sec;
		nsec = ts.tv_nsec;
		break;
	}
	default:
		BUG();
	}
	*end = {0, 0};
	if (poll_select_set_timeout(end, sec, nsec))
		return -EINVAL;
	*to = end;
	return 0;
}

long do_pselect(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp, user_ptr<unsigned long> exp,
		user_ptr<void> tsp, user_ptr<const sigset_t> sigmask, size_t sigsetsize, enum poll_time_type type)
{
	struct timespec64 end_time = {0, 0}, *to;
	int ret = decode_timeout(type, tsp, 0, &end_time, &to);
	if (ret)
		return ret;
	ret = set_user_sigmask(sigmask, sigsetsize);
	if (ret)
		return ret;
	ret = core_sys_select(n, inp, outp, exp, to);
	return poll_select_finish(&end_time, tsp, type, ret);
}

long do_pselect_argpack(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp, user_ptr<unsigned long> exp,
			user_ptr<void> tsp, user_ptr<void> sig, enum poll_time_type type)
{
	struct sigset_argpack x = {user_ptr<const void>(0UL), 0};
	if (sig && copy_from_user(&x, sig, sizeof(x)))
		return -EFAULT;
	return do_pselect(n, inp, outp, exp, tsp, x.p.cast<const sigset_t>(), x.size, type);
}

long do_ppoll(user_ptr<struct pollfd> ufds, unsigned int nfds, user_ptr<void> tsp, user_ptr<const sigset_t> sigmask,
	      size_t sigsetsize, enum poll_time_type type)
{
	struct timespec64 end_time = {0, 0}, *to;
	int ret = decode_timeout(type, tsp, 0, &end_time, &to);
	if (ret)
		return ret;
	ret = set_user_sigmask(sigmask, sigsetsize);
	if (ret)
		return ret;
	ret = do_sys_poll(ufds, nfds, to);
	return poll_select_finish(&end_time, tsp, type, ret);
}

} // namespace

extern "C" __poll_t vfs_poll(struct file *file, struct poll_table_struct *pt)
{
	if (unlikely(!file->f_op || !file->f_op->poll))
		return POLLMASK_DEFAULT;
	return file->f_op->poll(file, pt);
}

extern "C" void poll_initwait(struct poll_wqueues *pwq)
{
	init_poll_funcptr(&pwq->pt, __pollwait);
	pwq->polling_task = get_current();
	pwq->triggered = 0;
	pwq->error = 0;
	pwq->table = nullptr;
	pwq->inline_index = 0;
}

extern "C" void poll_freewait(struct poll_wqueues *pwq)
{
	for (int i = 0; i < pwq->inline_index; i++)
		free_poll_entry(pwq->inline_entries + i);
	struct poll_table_page *p = pwq->table;
	while (p) {
		struct poll_table_entry *entry = p->entry;
		while (entry > p->entries) {
			entry--;
			free_poll_entry(entry);
		}
		struct poll_table_page *old = p;
		p = p->next;
		free_pages(reinterpret_cast<unsigned long>(old), 0);
	}
}

extern "C" int pollwake(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	struct poll_table_entry *entry = container_of(wait, struct poll_table_entry, wait);
	if (key && !(reinterpret_cast<unsigned long>(key) & entry->key))
		return 0;
	auto *pwq = static_cast<struct poll_wqueues *>(wait->private_);
	// Set before the wake-up, so the sleeper's test of it cannot miss it.
	WRITE_ONCE(pwq->triggered, 1);
	struct wait_queue_entry dummy_wait = {0, pwq->polling_task, default_wake_function,
					      LIST_HEAD_INIT(dummy_wait.entry)};
	return default_wake_function(&dummy_wait, mode, sync, key);
}

extern "C" int poll_schedule_timeout(struct poll_wqueues *pwq, int state, ktime_t *expires, u64 slack)
{
	int rc = -EINTR;
	set_current_state(unsigned(state));
	if (!READ_ONCE(pwq->triggered))
		rc = schedule_hrtimeout_range(expires, slack, HRTIMER_MODE_ABS);
	__set_current_state(TASK_RUNNING);
	WRITE_ONCE(pwq->triggered, 0);
	return rc;
}

extern "C" u64 select_estimate_accuracy(const struct timespec64 *end_time)
{
	struct task_struct *self = get_current();
	// Real-time tasks sleep exactly.
	if (rt_task(self))
		return 0;
	struct timespec64 now;
	ktime_get_ts64(&now);
	now = timespec64_sub(*end_time, now);
	u64 ret = estimate_accuracy(&now);
	return ret < self->timer_slack_ns ? self->timer_slack_ns : ret;
}

extern "C" int poll_select_set_timeout(struct timespec64 *to, s64 sec, s64 nsec)
{
	if (sec < 0 || u64(nsec) >= u64(NSEC_PER_SEC))
		return -EINVAL;
	if (!sec && !nsec) {
		to->tv_sec = 0;
		to->tv_nsec = 0;
		return 0;
	}
	struct timespec64 ts = {sec, long(nsec)};
	ktime_get_ts64(to);
	*to = timespec64_add_safe(*to, ts);
	return 0;
}

extern "C" int poll_select_finish(struct timespec64 *end_time, user_ptr<void> p, enum poll_time_type pt_type, int ret)
{
	// An interrupted call keeps the temporary mask for the signal's
	// delivery.
	restore_saved_sigmask_unless(ret == -ERESTARTNOHAND);
	if (!p)
		return ret;

	if (!(get_current()->personality & STICKY_TIMEOUTS)) {
		if (!end_time->tv_sec && !end_time->tv_nsec)
			return ret;
		struct timespec64 rts;
		ktime_get_ts64(&rts);
		rts = timespec64_sub(*end_time, rts);
		if (rts.tv_sec < 0)
			rts.tv_sec = rts.tv_nsec = 0;

		switch (pt_type) {
		case PT_TIMEVAL:
		case PT_OLD_TIMEVAL: {
			struct old_timeval32 rtv = {s32(rts.tv_sec), s32(rts.tv_nsec / NSEC_PER_USEC)};
			if (!copy_to_user(p, &rtv, sizeof(rtv)))
				return ret;
			break;
		}
		case PT_TIMESPEC:
			if (!put_timespec64(&rts, p.cast<struct __kernel_timespec>()))
				return ret;
			break;
		case PT_OLD_TIMESPEC:
			if (!put_old_timespec32(&rts, p.cast<struct old_timespec32>()))
				return ret;
			break;
		default:
			BUG();
		}
	}
	// The caller's timeout was not updated, so the call cannot simply be
	// restarted with it.
	if (ret == -ERESTARTNOHAND)
		ret = -EINTR;
	return ret;
}

extern "C" int core_sys_select(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp,
			       user_ptr<unsigned long> exp, struct timespec64 *end_time)
{
	if (n < 0)
		return -EINVAL;
	struct fdtable *fdt = current_fdtable();
	int max_fds = fdt ? int(fdt->max_fds) : 0;
	if (n > max_fds)
		n = max_fds;

	size_t size = fds_bytes(unsigned(n));
	unsigned long stack_fds[SELECT_STACK_BYTES / sizeof(long)];
	unsigned long *bits = stack_fds;
	if (size > sizeof(stack_fds) / 6) {
		bits = static_cast<unsigned long *>(kvmalloc(6 * size, GFP_KERNEL));
		if (!bits)
			return -ENOMEM;
	}
	size_t words = size / sizeof(long);
	struct fd_set_bits fds = {
		bits, bits + words, bits + 2 * words, bits + 3 * words, bits + 4 * words, bits + 5 * words};

	int ret;
	if ((ret = get_fd_set(unsigned(n), inp, fds.in)) || (ret = get_fd_set(unsigned(n), outp, fds.out)) ||
	    (ret = get_fd_set(unsigned(n), exp, fds.ex)))
		goto out;
	memset(fds.res_in, 0, 3 * size);

	ret = do_select(n, &fds, end_time);
	if (ret < 0)
		goto out;
	if (!ret) {
		ret = -ERESTARTNOHAND;
		if (signal_pending(get_current()))
			goto out;
		ret = 0;
	}
	// The caller's sets change only on success.
	if (set_fd_set(unsigned(n), inp, fds.res_in) || set_fd_set(unsigned(n), outp, fds.res_out) ||
	    set_fd_set(unsigned(n), exp, fds.res_ex))
		ret = -EFAULT;
out:
	if (bits != stack_fds)
		kvfree(bits);
	return ret;
}

extern "C" int do_sys_poll(user_ptr<struct pollfd> ufds, unsigned int nfds, struct timespec64 *end_time)
{
	if (nfds > rlimit(RLIMIT_NOFILE))
		return -EINVAL;

	long stack_pps[POLL_STACK_BYTES / sizeof(long)];
	auto *const head = reinterpret_cast<struct poll_list *>(stack_pps);
	struct poll_list *walk = head;
	unsigned long todo = nfds;
	unsigned int len = nfds < POLL_STACK_ENTRIES ? nfds : POLL_STACK_ENTRIES;
	int err = -EFAULT;
	for (;;) {
		walk->next = nullptr;
		walk->len = int(len);
		if (!len)
			break;
		if (copy_from_user(walk->entries, ufds + long(nfds - todo), sizeof(struct pollfd) * len))
			goto out_fds;
		todo -= len;
		if (!todo)
			break;
		len = todo < POLLFD_CHUNK_MAX ? unsigned(todo) : POLLFD_CHUNK_MAX;
		walk = walk->next = static_cast<struct poll_list *>(
			kmalloc(sizeof(struct poll_list) + sizeof(struct pollfd) * len, GFP_KERNEL));
		if (!walk) {
			err = -ENOMEM;
			goto out_fds;
		}
	}

	{
		struct poll_wqueues table;
		poll_initwait(&table);
		int fdcount = do_poll(head, &table, end_time);
		poll_freewait(&table);

		// Every record's revents, ready or not.
		user_ptr<struct pollfd> u = ufds;
		for (walk = head; walk; walk = walk->next)
			for (int j = 0; j < walk->len; j++, u++)
				if (put_user(walk->entries[j].revents, user_member(u, revents)))
					goto out_fds;
		err = fdcount;
	}
out_fds:
	walk = head->next;
	while (walk) {
		struct poll_list *pos = walk;
		walk = walk->next;
		kfree(pos);
	}
	return err;
}

extern "C" long sys_select(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp,
			   user_ptr<unsigned long> exp, user_ptr<struct old_timeval32> tvp)
{
	struct timespec64 end_time = {0, 0}, *to;
	int ret = decode_timeout(PT_TIMEVAL, tvp, 0, &end_time, &to);
	if (ret)
		return ret;
	ret = core_sys_select(n, inp, outp, exp, to);
	return poll_select_finish(&end_time, tvp, PT_TIMEVAL, ret);
}

extern "C" long sys_pselect6(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp,
			     user_ptr<unsigned long> exp, user_ptr<struct __kernel_timespec> tsp, user_ptr<void> sig)
{
	return do_pselect_argpack(n, inp, outp, exp, tsp, sig, PT_TIMESPEC);
}

extern "C" long sys_pselect6_time32(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp,
				    user_ptr<unsigned long> exp, user_ptr<struct old_timespec32> tsp,
				    user_ptr<void> sig)
{
	return do_pselect_argpack(n, inp, outp, exp, tsp, sig, PT_OLD_TIMESPEC);
}

extern "C" long sys_poll(user_ptr<struct pollfd> ufds, unsigned int nfds, int timeout_msecs)
{
	struct timespec64 end_time, *to;
	decode_timeout(PT_MSECS, user_ptr<void>(), timeout_msecs, &end_time, &to);
	int ret = do_sys_poll(ufds, nfds, to);
	if (ret != -ERESTARTNOHAND)
		return ret;

	struct restart_block *restart_block = &get_current()->restart_block;
	restart_block->poll.ufds = ufds;
	restart_block->poll.nfds = int(nfds);
	if (timeout_msecs >= 0) {
		restart_block->poll.tv_sec = (unsigned long)end_time.tv_sec;
		restart_block->poll.tv_nsec = (unsigned long)end_time.tv_nsec;
		restart_block->poll.has_timeout = 1;
	} else {
		restart_block->poll.has_timeout = 0;
	}
	return set_restart_fn(restart_block, do_restart_poll);
}

extern "C" long sys_ppoll(user_ptr<struct pollfd> ufds, unsigned int nfds, user_ptr<struct __kernel_timespec> tsp,
			  user_ptr<const sigset_t> sigmask, size_t sigsetsize)
{
	return do_ppoll(ufds, nfds, tsp, sigmask, sigsetsize, PT_TIMESPEC);
}

extern "C" long sys_ppoll_time32(user_ptr<struct pollfd> ufds, unsigned int nfds, user_ptr<struct old_timespec32> tsp,
				 user_ptr<const sigset_t> sigmask, size_t sigsetsize)
{
	return do_ppoll(ufds, nfds, tsp, sigmask, sigsetsize, PT_OLD_TIMESPEC);
}

EXPORT_SYMBOL(poll_freewait);
EXPORT_SYMBOL(poll_initwait);
