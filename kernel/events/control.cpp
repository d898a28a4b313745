// Performance events: the event file's controls (enable, disable, reset,
// refresh, period and the rest of the ioctls), read() in the layout the
// read format asks, poll and asynchronous notice, and what a sampling
// event's overflow does: throttling past the samples a tick allows, the
// refresh limit, and disabling from interrupt work; and prctl's switch
// of every event a task owns.
#include <asm/uaccess.h>
#include <ovrin/bpf.h>
#include <ovrin/filter.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/pid.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_events.h>
#include <uapi/ovrin/epoll.h>

#include "internal.h"

extern "C" {
int sysctl_perf_cpu_time_max_percent;
int sysctl_perf_event_mlock;
int max_samples_per_tick;
}
// 25 % of the CPU for sampling, 512 KiB and a page of locked buffer, 400
// samples a tick (100000 a second at 250 Hz).
BSS_INIT_WORD(perf_cpu_time_max_percent, reinterpret_cast<unsigned long *>(&sysctl_perf_cpu_time_max_percent), 25);
BSS_INIT_WORD(perf_event_mlock, reinterpret_cast<unsigned long *>(&sysctl_perf_event_mlock), 512 + (PAGE_SIZE / 1024));
BSS_INIT_WORD(perf_max_samples_per_tick, reinterpret_cast<unsigned long *>(&max_samples_per_tick), 400);

namespace {
// A perf-event program in front of the event's overflow handler.  A
// kernel counter's handler is its owner's own (-EINVAL); one program an
// event (-EEXIST); a program asking for stacks of a precise event needs
// the early call chains of both sides (-EPROTO).
long set_bpf_prog(struct perf_event *event, u32 prog_fd)
{
	if (event->overflow_handler_context)
		return -EINVAL;
	if (event->prog)
		return -EEXIST;
	struct bpf_prog *prog = bpf_prog_get_type_dev(prog_fd, BPF_PROG_TYPE_PERF_EVENT, false);
	if (IS_ERR(prog))
		return PTR_ERR(prog);
	const struct perf_event_attr &attr = event->attr;
	if (attr.precise_ip && prog->call_get_stack &&
	    (!(attr.sample_type & __PERF_SAMPLE_CALLCHAIN_EARLY) || attr.exclude_callchain_kernel ||
	     attr.exclude_callchain_user)) {
		bpf_prog_put(prog);
		return -EPROTO;
	}
	event->prog = prog;
	event->orig_overflow_handler = READ_ONCE(event->overflow_handler);
	WRITE_ONCE(event->overflow_handler, bpf_overflow_handler);
	return 0;
}

using event_func = void (*)(struct perf_event *, struct perf_cpu_context *, struct perf_event_context *, void *);

void __perf_event_enable(struct perf_event *event, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx,
			 void *)
{
	struct perf_event *leader = event->group_leader;
	if (event->state >= PERF_EVENT_STATE_INACTIVE || event->state <= PERF_EVENT_STATE_ERROR)
		return;
	if (ctx->is_active)
		ctx_sched_out(ctx, cpuctx, EVENT_TIME);
	perf_event_set_state(event, PERF_EVENT_STATE_INACTIVE);
	if (!ctx->is_active)
		return;
	if (!event_filter_match(event) || (leader != event && leader->state != PERF_EVENT_STATE_ACTIVE)) {
		ctx_sched_in(ctx, cpuctx, EVENT_TIME, current);
		return;
	}
	struct perf_event_context *task_ctx = cpuctx->task_ctx;
	if (ctx->task)
		WARN_ON_ONCE(task_ctx != ctx);
	ctx_resched(cpuctx, task_ctx, get_event_type(event));
}

void __perf_event_disable(struct perf_event *event, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx,
			  void *)
{
	if (event->state < PERF_EVENT_STATE_INACTIVE)
		return;
	if (ctx->is_active & EVENT_TIME) {
		update_context_time(ctx);
		update_cgrp_time_from_event(event);
	}
	if (event == event->group_leader)
		group_sched_out(event, cpuctx, ctx);
	else
		event_sched_out(event, cpuctx, ctx);
	perf_event_set_state(event, PERF_EVENT_STATE_OFF);
}

void _perf_event_enable(struct perf_event *event)
{
	struct perf_event_context *ctx = event->ctx;
	{
		ovrin::irq_save_guard irq;
		if (event->state >= PERF_EVENT_STATE_INACTIVE || event->state < PERF_EVENT_STATE_ERROR)
			return;
		// Only an explicit enable leaves ERROR.
		if (event->state == PERF_EVENT_STATE_ERROR) {
			if ((event->event_caps & PERF_EV_CAP_SIBLING) && event->group_leader == event)
				return;
			event->state = PERF_EVENT_STATE_OFF;
		}
	}
	(void)ctx;
	event_function_call(event, __perf_event_enable, nullptr);
}

void _perf_event_disable(struct perf_event *event)
{
	{
		ovrin::irq_save_guard irq;
		if (event->state <= PERF_EVENT_STATE_OFF)
			return;
	}
	event_function_call(event, __perf_event_disable, nullptr);
}

void _perf_event_reset(struct perf_event *event)
{
	perf_event_read(event, false);
	event->count = 0;
}

int _perf_event_refresh(struct perf_event *event, int refresh)
{
	if (event->attr.inherit || !event->attr.sample_period)
		return -EINVAL;
	atomic_add(refresh, &event->event_limit);
	_perf_event_enable(event);
	return 0;
}

void __perf_event_period(struct perf_event *event, struct perf_cpu_context *, struct perf_event_context *ctx,
			 void *info)
{
	u64 value = *static_cast<u64 *>(info);
	if (event->attr.freq) {
		event->attr.sample_freq = value;
	} else {
		event->attr.sample_period = value;
		event->hw.sample_period = value;
	}
	bool active = event->state == PERF_EVENT_STATE_ACTIVE;
	if (active) {
		perf_pmu_disable(ctx->pmu);
		if (event->hw.interrupts == MAX_INTERRUPTS) {
			event->hw.interrupts = 0;
			perf_log_throttle(event, 1);
		}
		event->pmu->stop(event, PERF_EF_UPDATE);
	}
	event->hw.period_left = 0;
	if (active) {
		event->pmu->start(event, PERF_EF_RELOAD);
		perf_pmu_enable(ctx->pmu);
	}
}

int _perf_event_period(struct perf_event *event, u64 value)
{
	if (!event->attr.sample_period || !value)
		return -EINVAL;
	if (event->attr.freq) {
		if (value > u64(sysctl_perf_event_sample_rate))
			return -EINVAL;
	} else {
		if (event->pmu->check_period(event, value) || (value & (1ULL << 63)))
			return -EINVAL;
	}
	event_function_call(event, __perf_event_period, &value);
	return 0;
}

// The event and, with the group flag, every member of its group.
void apply(struct perf_event *event, void (*func)(struct perf_event *), unsigned long flags)
{
	if (!(flags & PERF_IOC_FLAG_GROUP)) {
		perf_event_for_each_child(event, func);
		return;
	}
	struct perf_event *leader = event->group_leader, *sibling;
	perf_event_for_each_child(leader, func);
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list)
		perf_event_for_each_child(sibling, func);
}

// The event's count and summed times (its children too).
u64 read_value(struct perf_event *event, u64 *enabled, u64 *running)
{
	ovrin::mutex_guard guard(event->child_mutex);
	perf_event_read(event, false);
	u64 total = perf_event_count(event);
	*enabled = event->total_time_enabled + event->child_total_time_enabled;
	*running = event->total_time_running + event->child_total_time_running;
	struct perf_event *child;
	list_for_each_entry(child, &event->child_list, child_list) {
		perf_event_read(child, false);
		total += perf_event_count(child);
		*enabled += child->total_time_enabled;
		*running += child->total_time_running;
	}
	return total;
}

void __perf_event_read(struct perf_event *event, bool group)
{
	struct perf_event_context *ctx = event->ctx;
	struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
	// Another task's context: brought up to date when it went off.
	if (ctx->task && cpuctx->task_ctx != ctx)
		return;
	if (ctx->is_active & EVENT_TIME) {
		update_context_time(ctx);
		update_cgrp_time_from_event(event);
	}
	perf_event_update_time(event);
	if (group)
		perf_event_update_sibling_time(event);
	if (event->state != PERF_EVENT_STATE_ACTIVE)
		return;
	if (!group) {
		event->pmu->read(event);
		return;
	}
	struct pmu *pmu = event->pmu;
	pmu->start_txn(pmu, PERF_PMU_TXN_READ);
	pmu->read(event);
	struct perf_event *sibling;
	list_for_each_entry(sibling, &event->sibling_list, sibling_list) {
		if (sibling->state == PERF_EVENT_STATE_ACTIVE)
			sibling->pmu->read(sibling);
	}
	pmu->commit_txn(pmu);
}

int read_group_add(struct perf_event *leader, u64 read_format, u64 *values)
{
	perf_event_read(leader, true);
	ovrin::irq_save_guard irq;
	struct perf_event *parent = leader->parent;
	if (parent &&
	    (parent->group_generation != leader->group_generation || parent->nr_siblings != leader->nr_siblings))
		return -ECHILD;
	int n = 1;
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		values[n++] += leader->total_time_enabled + leader->child_total_time_enabled;
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		values[n++] += leader->total_time_running + leader->child_total_time_running;
	auto entry = [&](struct perf_event *member) {
		values[n++] += perf_event_count(member);
		if (read_format & PERF_FORMAT_ID)
			values[n++] = primary_event_id(member);
		if (read_format & PERF_FORMAT_LOST)
			values[n++] = u64(atomic64_read(&member->lost_samples));
	};
	entry(leader);
	struct perf_event *sibling;
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list)
		entry(sibling);
	return 0;
}

ssize_t read_group(struct perf_event *event, u64 read_format, user_ptr<char> buf)
{
	struct perf_event *leader = event->group_leader;
	auto *values = static_cast<u64 *>(kzalloc(event->read_size, GFP_KERNEL));
	if (!values)
		return -ENOMEM;
	values[0] = u64(1 + leader->nr_siblings);
	ssize_t ret;
	{
		ovrin::mutex_guard guard(leader->child_mutex);
		ret = read_group_add(leader, read_format, values);
		struct perf_event *child;
		list_for_each_entry(child, &leader->child_list, child_list) {
			if (ret)
				break;
			ret = read_group_add(child, read_format, values);
		}
	}
	if (!ret)
		ret = copy_to_user(buf, values, event->read_size) ? -EFAULT : ssize_t(event->read_size);
	kfree(values);
	return ret;
}

ssize_t read_one(struct perf_event *event, u64 read_format, user_ptr<char> buf)
{
	u64 enabled, running, values[5];
	int n = 0;
	values[n++] = read_value(event, &enabled, &running);
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		values[n++] = enabled;
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		values[n++] = running;
	if (read_format & PERF_FORMAT_ID)
		values[n++] = primary_event_id(event);
	if (read_format & PERF_FORMAT_LOST)
		values[n++] = u64(atomic64_read(&event->lost_samples));
	size_t size = size_t(n) * sizeof(u64);
	return copy_to_user(buf, values, size) ? -EFAULT : ssize_t(size);
}

// A tracepoint event's record filter, or the address filters of a source
// that has any.  The trace side's filter code must not run under the
// context mutex (the caller's reference keeps the context).
long perf_event_set_filter(struct perf_event *event, unsigned long arg)
{
	bool tracepoint = event->attr.type == PERF_TYPE_TRACEPOINT;
	if (!tracepoint && !event->pmu->nr_addr_filters)
		return -EINVAL;
	char *text = strndup_user(user_ptr<const char>(arg), PAGE_SIZE);
	if (IS_ERR(text))
		return PTR_ERR(text);
	long ret;
	if (tracepoint) {
		struct perf_event_context *ctx = event->ctx;
		mutex_unlock(&ctx->mutex);
		ret = ftrace_profile_set_filter(event, int(event->attr.config), text);
		mutex_lock(&ctx->mutex);
	} else {
		ret = perf_event_set_addr_filter(event, text);
	}
	kfree(text);
	return ret;
}

long _perf_ioctl(struct perf_event *event, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case PERF_EVENT_IOC_ENABLE:
		apply(event, _perf_event_enable, arg);
		return 0;
	case PERF_EVENT_IOC_DISABLE:
		apply(event, _perf_event_disable, arg);
		return 0;
	case PERF_EVENT_IOC_RESET:
		apply(event, _perf_event_reset, arg);
		return 0;
	case PERF_EVENT_IOC_REFRESH:
		return _perf_event_refresh(event, int(arg));
	case PERF_EVENT_IOC_PERIOD: {
		u64 value;
		if (copy_from_user(&value, user_ptr<u64>(arg), sizeof value))
			return -EFAULT;
		return _perf_event_period(event, value);
	}
	case PERF_EVENT_IOC_ID: {
		u64 id = primary_event_id(event);
		return copy_to_user(user_ptr<u64>(arg), &id, sizeof id) ? -EFAULT : 0;
	}
	case PERF_EVENT_IOC_SET_OUTPUT: {
		if (int(arg) == -1)
			return perf_event_set_output(event, nullptr);
		struct fd output;
		int ret = perf_fget_light(int(arg), &output);
		if (ret)
			return ret;
		ret = perf_event_set_output(event, static_cast<struct perf_event *>(output.file->private_data));
		fdput(output);
		return ret;
	}
	case PERF_EVENT_IOC_SET_FILTER:
		return perf_event_set_filter(event, arg);
	case PERF_EVENT_IOC_SET_BPF:
		// Programs filter an event's overflows; none runs from a
		// trace event's probe yet.
		return set_bpf_prog(event, u32(arg));
	case PERF_EVENT_IOC_PAUSE_OUTPUT: {
		struct perf_buffer *rb = ring_buffer_get(event);
		if (!rb)
			return -EINVAL;
		int ret = 0;
		if (!rb->nr_pages)
			ret = -EINVAL;
		else
			WRITE_ONCE(rb->paused, arg ? 1 : 0);
		ring_buffer_put(rb);
		return ret;
	}
	case PERF_EVENT_IOC_QUERY_BPF:
		return -EOPNOTSUPP;
	case PERF_EVENT_IOC_MODIFY_ATTRIBUTES: {
		struct perf_event_attr new_attr;
		int err = perf_copy_attr(user_ptr<struct perf_event_attr>(arg), &new_attr);
		if (err)
			return err;
		if (new_attr.type != event->attr.type)
			return -EINVAL;
		return -EOPNOTSUPP; // only breakpoints could be changed
	}
	default:
		return -ENOTTY;
	}
}

void disable_pending(struct perf_event *event)
{
	if (event->pending_disable < 0)
		return;
	event->pending_disable = -1;
	perf_event_disable_local(event);
}

// Every event the caller owns, and each copy its children hold.
void for_each_owned_event(void (*func)(struct perf_event *))
{
	ovrin::mutex_guard guard(current->perf_event_mutex);
	struct perf_event *event;
	list_for_each_entry(event, &current->perf_event_list, owner_entry) {
		struct perf_event_context *ctx = perf_event_ctx_lock(event);
		perf_event_for_each_child(event, func);
		perf_event_ctx_unlock(event, ctx);
	}
}
} // namespace

extern "C" {
int perf_event_task_enable(void)
{
	for_each_owned_event(_perf_event_enable);
	return 0;
}

int perf_event_task_disable(void)
{
	for_each_owned_event(_perf_event_disable);
	return 0;
}

void event_function_call(struct perf_event *event, event_func func, void *data)
{
	struct perf_event_context *ctx = event->ctx;
	ovrin::irq_save_guard irq;
	if (ctx->task == TASK_TOMBSTONE)
		return;
	func(event, ctx->pmu->pmu_cpu_context, ctx, data);
}

u64 perf_event_count(struct perf_event *event)
{
	return u64(event->count + event->child_count);
}

u64 primary_event_id(struct perf_event *event)
{
	return event->parent ? event->parent->id : event->id;
}

u32 perf_event_pid(struct perf_event *event, struct task_struct *p)
{
	if (event->parent)
		event = event->parent;
	if (!p->thread_pid)
		return u32(-1);
	// The initial namespace's numbers are the task's own.
	if (event->ns == &init_pid_ns && p->signal)
		return u32(p->tgid);
	return u32(__task_pid_nr_ns(p, PIDTYPE_TGID, event->ns));
}

u32 perf_event_tid(struct perf_event *event, struct task_struct *p)
{
	if (event->parent)
		event = event->parent;
	if (!p->thread_pid)
		return u32(-1);
	if (event->ns == &init_pid_ns)
		return u32(p->pid);
	return u32(__task_pid_nr_ns(p, PIDTYPE_PID, event->ns));
}

void perf_event_for_each_child(struct perf_event *event, void (*func)(struct perf_event *))
{
	ovrin::mutex_guard guard(event->child_mutex);
	func(event);
	struct perf_event *child;
	list_for_each_entry(child, &event->child_list, child_list)
		func(child);
}

int perf_event_read(struct perf_event *event, bool group)
{
	ovrin::irq_save_guard irq;
	if (event->state == PERF_EVENT_STATE_ACTIVE) {
		if (event->oncpu == 0)
			__perf_event_read(event, group);
		return 0;
	}
	if (event->state == PERF_EVENT_STATE_INACTIVE && event->ctx) {
		if (event->ctx->is_active & EVENT_TIME) {
			update_context_time(event->ctx);
			update_cgrp_time_from_event(event);
		}
		perf_event_update_time(event);
		if (group)
			perf_event_update_sibling_time(event);
	}
	return 0;
}

void perf_event_enable(struct perf_event *event)
{
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	perf_event_for_each_child(event, _perf_event_enable);
	perf_event_ctx_unlock(event, ctx);
}

void perf_event_disable(struct perf_event *event)
{
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	perf_event_for_each_child(event, _perf_event_disable);
	perf_event_ctx_unlock(event, ctx);
}

int perf_event_refresh(struct perf_event *event, int refresh)
{
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	int ret = _perf_event_refresh(event, refresh);
	perf_event_ctx_unlock(event, ctx);
	return ret;
}

int perf_event_period(struct perf_event *event, u64 value)
{
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	int ret = _perf_event_period(event, value);
	perf_event_ctx_unlock(event, ctx);
	return ret;
}

u64 perf_event_pause(struct perf_event *event, bool reset)
{
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	WARN_ON_ONCE(event->attr.inherit);
	_perf_event_disable(event);
	u64 count = u64(event->count);
	if (reset)
		event->count = 0;
	perf_event_ctx_unlock(event, ctx);
	return count;
}

u64 perf_event_read_value(struct perf_event *event, u64 *enabled, u64 *running)
{
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	*enabled = *running = 0;
	u64 count = read_value(event, enabled, running);
	perf_event_ctx_unlock(event, ctx);
	return count;
}

int perf_event_read_local(struct perf_event *event, u64 *value, u64 *enabled, u64 *running)
{
	ovrin::irq_save_guard irq;
	if (event->attr.inherit)
		return -EOPNOTSUPP;
	if ((event->attach_state & PERF_ATTACH_TASK) && event->hw.target != current)
		return -EINVAL;
	if (!(event->attach_state & PERF_ATTACH_TASK) && event->cpu != 0)
		return -EINVAL;
	bool here = event->oncpu == 0;
	if (event->attr.pinned && !here)
		return -EBUSY;
	if (here)
		event->pmu->read(event);
	*value = u64(event->count);
	if (enabled || running) {
		u64 now, e, r;
		calc_timer_values(event, &now, &e, &r);
		if (enabled)
			*enabled = e;
		if (running)
			*running = r;
	}
	return 0;
}

void perf_event_disable_local(struct perf_event *event)
{
	event_function_call(event, __perf_event_disable, nullptr);
}

void perf_event_disable_inatomic(struct perf_event *event)
{
	WRITE_ONCE(event->pending_disable, 0);
	irq_work_queue(&event->pending);
}

void perf_pending_event(struct irq_work *entry)
{
	struct perf_event *event = container_of(entry, struct perf_event, pending);
	int rctx = perf_swevent_get_recursion_context();
	disable_pending(event);
	if (event->pending_wakeup) {
		event->pending_wakeup = 0;
		perf_event_wakeup(event);
	}
	if (rctx >= 0)
		perf_swevent_put_recursion_context(rctx);
}

ssize_t perf_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	auto *event = static_cast<struct perf_event *>(file->private_data);
	int err = security_perf_event_read(event);
	if (err)
		return err;
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	ssize_t ret;
	u64 read_format = event->attr.read_format;
	// A pinned event that could not go on has no meaningful count.
	if (event->state == PERF_EVENT_STATE_ERROR)
		ret = 0;
	else if (count < event->read_size)
		ret = -ENOSPC;
	else if (read_format & PERF_FORMAT_GROUP)
		ret = read_group(event, read_format, buf);
	else
		ret = read_one(event, read_format, buf);
	perf_event_ctx_unlock(event, ctx);
	return ret;
}

long perf_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *event = static_cast<struct perf_event *>(file->private_data);
	int err = security_perf_event_write(event);
	if (err)
		return err;
	struct perf_event_context *ctx = perf_event_ctx_lock(event);
	long ret = _perf_ioctl(event, cmd, arg);
	perf_event_ctx_unlock(event, ctx);
	return ret;
}

__poll_t perf_poll(struct file *file, struct poll_table_struct *wait)
{
	auto *event = static_cast<struct perf_event *>(file->private_data);
	poll_wait(file, &event->waitq, wait);
	// Its task gone and no child left: nothing more will come.
	if (event->state <= PERF_EVENT_STATE_EXIT && list_empty(&event->child_list))
		return EPOLLHUP;
	ovrin::mutex_guard guard(event->mmap_mutex);
	// Without a ring buffer there is nothing to wait for.
	if (!event->rb)
		return EPOLLHUP;
	return __poll_t(atomic_xchg(&event->rb->poll, 0));
}

int perf_fasync(int fd, struct file *filp, int on)
{
	struct inode *inode = file_inode(filp);
	auto *event = static_cast<struct perf_event *>(filp->private_data);
	inode_lock(inode);
	int ret = fasync_helper(fd, filp, on, &event->fasync);
	inode_unlock(inode);
	return ret < 0 ? ret : 0;
}
}
