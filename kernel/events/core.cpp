// Performance events: the perf_event_open call.  The attribute block is
// copied and checked, the caller's rights weighed, the event made and
// bound to a source, and installed in the context of its task or of the
// CPU; the descriptor is published last, so no other thread reaches a
// half-made event.  An event's release and free live in release.cpp.
#include <asm/uaccess.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/bug.h>
#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/irqflags.h>
#include <ovrin/module.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/rculist.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/timekeeping.h>
#include <ovrin/wait_bit.h>
#include <uapi/ovrin/time.h>

#include "internal.h"

namespace {
atomic64_t perf_event_id;

bool is_sibling(const struct perf_event *event)
{
	return event->group_leader != event;
}

bool is_software_event(const struct perf_event *event)
{
	return event->event_caps & PERF_EV_CAP_SOFTWARE;
}

bool in_software_context(const struct perf_event *event)
{
	return event->ctx && event->ctx->pmu->task_ctx_nr == perf_sw_context;
}

// Every byte of the caller's block past what this version knows is zero.
int tail_is_zero(user_ptr<const u8> from, size_t len)
{
	u8 chunk[32];
	while (len) {
		size_t n = len < sizeof chunk ? len : sizeof chunk;
		if (copy_from_user(chunk, from, n))
			return -EFAULT;
		for (size_t i = 0; i < n; i++)
			if (chunk[i])
				return 0;
		from += n;
		len -= n;
	}
	return 1;
}

u64 clock_tai_ns(void)
{
	return u64(ktime_get_clocktai());
}

// The time-stamp clock a clock id names; null for one not offered.
u64 (*clock_for(int clockid, bool *nmi_safe))(void)
{
	*nmi_safe = false;
	switch (clockid) {
	case CLOCK_MONOTONIC:
		*nmi_safe = true;
		return ktime_get_mono_fast_ns;
	case CLOCK_MONOTONIC_RAW:
		*nmi_safe = true;
		return ktime_get_raw_fast_ns;
	case CLOCK_REALTIME:
		return ktime_get_real_ns;
	case CLOCK_BOOTTIME:
		return ktime_get_boottime_ns;
	case CLOCK_TAI:
		return clock_tai_ns;
	default:
		return nullptr;
	}
}

bool has_exclude(const struct perf_event_attr &a)
{
	return a.exclude_user || a.exclude_kernel || a.exclude_hv || a.exclude_idle || a.exclude_host ||
	       a.exclude_guest;
}

// An exclusive source takes task events or CPU events, never both.
int exclusive_event_init(struct perf_event *event)
{
	if (!(event->pmu->capabilities & PERF_PMU_CAP_EXCLUSIVE))
		return 0;
	if (event->attach_state & PERF_ATTACH_TASK)
		return atomic_inc_unless_negative(&event->pmu->exclusive_cnt) ? 0 : -EBUSY;
	return atomic_dec_unless_positive(&event->pmu->exclusive_cnt) ? 0 : -EBUSY;
}

bool exclusive_event_match(struct perf_event *e1, struct perf_event *e2)
{
	return e1->pmu == e2->pmu && (e1->cpu == e2->cpu || e1->cpu == -1 || e2->cpu == -1);
}

// The largest read() of this event or of any member of the group it
// joins, each with the group's new size.
bool read_size_fits(struct perf_event *event, struct perf_event *leader)
{
	int nr = leader->nr_siblings + 1;
	if (perf_event_read_size_for(event->attr.read_format, nr) > PERF_READ_SIZE_MAX)
		return false;
	if (perf_event_read_size_for(leader->attr.read_format, nr) > PERF_READ_SIZE_MAX)
		return false;
	if (event == leader)
		return true;
	struct perf_event *sibling;
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list) {
		if (perf_event_read_size_for(sibling->attr.read_format, nr) > PERF_READ_SIZE_MAX)
			return false;
	}
	return true;
}

// Everything the open took, in the reverse order of taking it.
struct open_state {
	int fd = -1;
	struct fd group = {};
	struct task_struct *task = nullptr;
	struct perf_event *event = nullptr;
	struct perf_event_context *ctx = nullptr;
	struct file *file = nullptr;

	~open_state()
	{
		if (file)
			fput(file); // the release frees the event and its context reference
		else if (event) {
			if (ctx) {
				perf_unpin_context(ctx);
				put_ctx(ctx);
			}
			free_event(event);
		}
		if (task)
			put_task_struct(task);
		if (group.file)
			fdput(group);
		if (fd >= 0)
			put_unused_fd(unsigned(fd));
	}
};

struct pmu *pmu_of_type(u32 type)
{
	rcu_read_lock();
	auto *pmu = static_cast<struct pmu *>(idr_find(&pmu_idr, type));
	rcu_read_unlock();
	return pmu;
}

struct pmu *find_pmu_for(struct perf_event *event)
{
	if (event->parent && event->parent->pmu && !perf_try_init_event(event->parent->pmu, event))
		return event->pmu;

	// Hardware and cache events go to the raw source first.
	u32 type = event->attr.type;
	if (type == PERF_TYPE_HARDWARE || type == PERF_TYPE_HW_CACHE)
		type = PERF_TYPE_RAW;
	for (;;) {
		struct pmu *pmu = pmu_of_type(type);
		if (!pmu)
			break;
		int ret = perf_try_init_event(pmu, event);
		if (ret == -ENOENT && type != event->attr.type) {
			type = event->attr.type;
			continue;
		}
		return ret ? static_cast<struct pmu *>(ERR_PTR(ret)) : pmu;
	}

	struct pmu *pmu;
	list_for_each_entry_rcu(pmu, &pmus, entry) {
		int ret = perf_try_init_event(pmu, event);
		if (!ret)
			return pmu;
		if (ret != -ENOENT)
			return static_cast<struct pmu *>(ERR_PTR(ret));
	}
	return static_cast<struct pmu *>(ERR_PTR(-ENOENT));
}

} // namespace

extern "C" {

int perf_allow_kernel(struct perf_event_attr *attr)
{
	if (sysctl_perf_event_paranoid > 1 && !perfmon_capable())
		return -EACCES;
	return security_perf_event_open(attr, PERF_SECURITY_KERNEL);
}

int perf_allow_cpu(struct perf_event_attr *attr)
{
	if (sysctl_perf_event_paranoid > 0 && !perfmon_capable())
		return -EACCES;
	return security_perf_event_open(attr, PERF_SECURITY_CPU);
}

size_t perf_event_read_size_for(u64 read_format, int nr_members)
{
	size_t entry = sizeof(u64), size = 0;
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		size += sizeof(u64);
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		size += sizeof(u64);
	if (read_format & PERF_FORMAT_ID)
		entry += sizeof(u64);
	if (read_format & PERF_FORMAT_LOST)
		entry += sizeof(u64);
	if (!(read_format & PERF_FORMAT_GROUP))
		nr_members = 1;
	else
		size += sizeof(u64);
	return size + size_t(nr_members) * entry;
}

int perf_copy_attr(user_ptr<struct perf_event_attr> uattr, struct perf_event_attr *attr)
{
	u32 size;
	memset(attr, 0, sizeof *attr);
	if (get_user(size, user_member(uattr, size)))
		return -EFAULT;
	if (!size)
		size = PERF_ATTR_SIZE_VER0;
	if (size < PERF_ATTR_SIZE_VER0 || size > PERF_ATTR_SIZE_MAX)
		goto too_big;
	if (size > sizeof *attr) {
		int zero = tail_is_zero(uattr.cast<const u8>() + sizeof *attr, size - sizeof *attr);
		if (zero < 0)
			return zero;
		if (!zero)
			goto too_big;
	}
	if (copy_from_user(attr, uattr, size < sizeof *attr ? size : sizeof *attr))
		return -EFAULT;
	attr->size = size;

	if (attr->__reserved_1 || attr->__reserved_2 || attr->__reserved_3)
		return -EINVAL;
	if (attr->sample_type & ~u64(PERF_SAMPLE_MAX - 1))
		return -EINVAL;
	if (attr->read_format & ~u64(PERF_FORMAT_MAX - 1))
		return -EINVAL;

	if (attr->sample_type & PERF_SAMPLE_BRANCH_STACK) {
		u64 mask = attr->branch_sample_type;
		if (mask & ~u64(PERF_SAMPLE_BRANCH_MAX - 1))
			return -EINVAL;
		// Privilege levels alone ask for no branch at all.
		if (!(mask & ~u64(PERF_SAMPLE_BRANCH_PLM_ALL)))
			return -EINVAL;
		if (!(mask & PERF_SAMPLE_BRANCH_PLM_ALL)) {
			if (!attr->exclude_user)
				mask |= PERF_SAMPLE_BRANCH_USER;
			if (!attr->exclude_kernel)
				mask |= PERF_SAMPLE_BRANCH_KERNEL;
			if (!attr->exclude_hv)
				mask |= PERF_SAMPLE_BRANCH_HV;
			attr->branch_sample_type = mask;
		}
		if (mask & (PERF_SAMPLE_BRANCH_KERNEL | PERF_SAMPLE_BRANCH_HV)) {
			int ret = perf_allow_kernel(attr);
			if (ret)
				return ret;
		}
	}
	if ((attr->sample_type & PERF_SAMPLE_REGS_USER) && perf_reg_validate(attr->sample_regs_user))
		return -EINVAL;
	if (attr->sample_type & PERF_SAMPLE_STACK_USER) {
		// The size goes into a 16-bit field of the record, 8-aligned.
		if (attr->sample_stack_user >= 0xffff || attr->sample_stack_user % sizeof(u64))
			return -EINVAL;
	}
	if (!attr->sample_max_stack)
		attr->sample_max_stack = u16(sysctl_perf_event_max_stack);
	if ((attr->sample_type & PERF_SAMPLE_REGS_INTR) && perf_reg_validate(attr->sample_regs_intr))
		return -EINVAL;
	return 0;

too_big:
	put_user(u32(sizeof *attr), user_member(uattr, size));
	return -E2BIG;
}

int perf_try_init_event(struct pmu *pmu, struct perf_event *event)
{
	if (!try_module_get(pmu->module))
		return -ENODEV;
	// A source's set-up may walk the group: keep the leader's context
	// still meanwhile.  A copy made at fork is made with its context's
	// mutex held already.
	struct perf_event_context *ctx = nullptr;
	if (is_sibling(event) && !event->parent && pmu->task_ctx_nr != perf_sw_context) {
		ctx = event->group_leader->ctx;
		mutex_lock(&ctx->mutex);
	}
	event->pmu = pmu;
	int ret = pmu->event_init(event);
	if (ctx)
		mutex_unlock(&ctx->mutex);
	if (!ret && (pmu->capabilities & PERF_PMU_CAP_NO_EXCLUDE) && has_exclude(event->attr)) {
		if (event->destroy)
			event->destroy(event);
		event->destroy = nullptr;
		ret = -EINVAL;
	}
	if (ret) {
		event->pmu = nullptr;
		module_put(pmu->module);
	}
	return ret;
}

struct pmu *perf_init_event(struct perf_event *event)
{
	// The sources' set-up may sleep: the list is held by its SRCU, so
	// that a source cannot go while it looks at the event.
	int idx = srcu_read_lock(&pmus_srcu);
	struct pmu *pmu = find_pmu_for(event);
	srcu_read_unlock(&pmus_srcu, idx);
	return pmu;
}

bool exclusive_event_installable(struct perf_event *event, struct perf_event_context *ctx)
{
	if (!(event->pmu->capabilities & PERF_PMU_CAP_EXCLUSIVE))
		return true;
	struct perf_event *iter;
	list_for_each_entry(iter, &ctx->event_list, event_entry) {
		if (exclusive_event_match(iter, event))
			return false;
	}
	return true;
}

void exclusive_event_destroy(struct perf_event *event)
{
	struct pmu *pmu = event->pmu;
	if (!(pmu->capabilities & PERF_PMU_CAP_EXCLUSIVE))
		return;
	if (event->attach_state & PERF_ATTACH_TASK)
		atomic_dec(&pmu->exclusive_cnt);
	else
		atomic_inc(&pmu->exclusive_cnt);
}

struct perf_event *perf_event_alloc(struct perf_event_attr *attr, int cpu, struct task_struct *task,
				    struct perf_event *group_leader, struct perf_event *parent_event,
				    perf_overflow_handler_t overflow_handler, void *context, int cgroup_fd)
{
	if (cpu != 0 && !(cpu == -1 && task))
		return static_cast<struct perf_event *>(ERR_PTR(-EINVAL));
	auto *event = static_cast<struct perf_event *>(kzalloc(sizeof(struct perf_event), GFP_KERNEL));
	if (!event)
		return static_cast<struct perf_event *>(ERR_PTR(-ENOMEM));

	event->group_leader = group_leader ? group_leader : event;
	INIT_LIST_HEAD(&event->event_entry);
	INIT_LIST_HEAD(&event->sibling_list);
	INIT_LIST_HEAD(&event->active_list);
	INIT_LIST_HEAD(&event->group_entry);
	INIT_LIST_HEAD(&event->child_list);
	INIT_LIST_HEAD(&event->owner_entry);
	INIT_LIST_HEAD(&event->rb_entry);
	INIT_LIST_HEAD(&event->sb_list);
	INIT_LIST_HEAD(&event->addr_filters.list);
	spin_lock_init(&event->addr_filters.lock);
	init_waitqueue_head(&event->waitq);
	mutex_init(&event->child_mutex);
	mutex_init(&event->mmap_mutex);
	event->pending_disable = -1;
	init_irq_work(&event->pending, perf_pending_event);
	atomic_set(&event->refcount, 1);
	event->cpu = cpu;
	event->attr = *attr;
	event->oncpu = -1;
	event->parent = parent_event;
	event->ns = get_pid_ns(task_active_pid_ns(current));
	event->id = u64(atomic64_inc_return(&perf_event_id));
	event->state = PERF_EVENT_STATE_INACTIVE;
	if (task) {
		event->attach_state = PERF_ATTACH_TASK;
		event->hw.target = get_task_struct(task);
	}
	event->clock = parent_event ? parent_event->clock : local_clock;
	if (!overflow_handler && parent_event) {
		overflow_handler = parent_event->overflow_handler;
		context = parent_event->overflow_handler_context;
	}
	if (!overflow_handler)
		overflow_handler = attr->write_backward ? perf_event_output_backward : perf_event_output_forward;
	event->overflow_handler = overflow_handler;
	event->overflow_handler_context = context;
	if (attr->disabled)
		event->state = PERF_EVENT_STATE_OFF;

	struct hw_perf_event *hwc = &event->hw;
	hwc->sample_period = attr->sample_period;
	if (attr->freq && attr->sample_freq)
		hwc->sample_period = 1;
	hwc->last_period = hwc->sample_period;
	hwc->period_left = s64(hwc->sample_period);

	int err = -EINVAL;
	struct pmu *pmu;
	// An inherited counter's value is the sum over its children, which a
	// sample taken in one task cannot read.
	if (attr->inherit && (attr->sample_type & PERF_SAMPLE_READ))
		goto err_ns;
	if (!(attr->sample_type & PERF_SAMPLE_BRANCH_STACK))
		event->attr.branch_sample_type = 0;

	pmu = perf_init_event(event);
	if (IS_ERR(pmu)) {
		err = int(PTR_ERR(pmu));
		goto err_ns;
	}
	// Control-group events need a source that counts tasks.
	if (cgroup_fd != -1) {
		err = pmu->task_ctx_nr == perf_invalid_context ? -EINVAL
							       : perf_cgroup_connect(cgroup_fd, event, group_leader);
		if (err)
			goto err_pmu;
	}
	if (event->attr.aux_output && !(pmu->capabilities & PERF_PMU_CAP_AUX_OUTPUT)) {
		err = -EOPNOTSUPP;
		goto err_pmu;
	}
	if (pmu->nr_addr_filters) {
		event->addr_filter_ranges = static_cast<struct perf_addr_filter_range *>(
			kcalloc(pmu->nr_addr_filters, sizeof(struct perf_addr_filter_range), GFP_KERNEL));
		if (!event->addr_filter_ranges) {
			err = -ENOMEM;
			goto err_pmu;
		}
		// A child starts where its parent's ranges are; the next
		// mapping or exec of its own task moves them.
		if (parent_event) {
			ovrin::spin_lock_irqsave_guard lock(parent_event->addr_filters.lock);
			memcpy(event->addr_filter_ranges, parent_event->addr_filter_ranges,
			       pmu->nr_addr_filters * sizeof(struct perf_addr_filter_range));
		}
		event->addr_filters_gen = 1;
	}
	err = exclusive_event_init(event);
	if (err)
		goto err_filters;
	if (takes_callchain_buffers(event)) {
		err = get_callchain_buffers(attr->sample_max_stack);
		if (err)
			goto err_exclusive;
	}
	err = security_perf_event_alloc(event);
	if (err)
		goto err_callchain;
	if (needs_sched_hooks(event))
		perf_sched_account(event, 1);
	perf_event__header_size(event);
	perf_event__id_header_size(event);
	perf_event_sb_account(event, 1);
	if (pmu->nr_addr_filters)
		atomic_inc(&nr_addr_filter_events);
	if (event->cgrp)
		perf_cgroup_events++;
	return event;

err_callchain:
	if (takes_callchain_buffers(event))
		put_callchain_buffers();
err_exclusive:
	exclusive_event_destroy(event);
err_filters:
	kfree(event->addr_filter_ranges);
err_pmu:
	perf_detach_cgroup(event);
	if (event->destroy)
		event->destroy(event);
	module_put(pmu->module);
err_ns:
	put_pid_ns(event->ns);
	if (event->hw.target)
		put_task_struct(event->hw.target);
	kfree(event);
	return static_cast<struct perf_event *>(ERR_PTR(err));
}

const struct file_operations perf_fops = {
	.llseek = no_llseek,
	.read = perf_read,
	.poll = perf_poll,
	.unlocked_ioctl = perf_ioctl,
	.mmap = perf_mmap,
	.release = perf_release,
	.fasync = perf_fasync,
};

int perf_fget_light(int fd, struct fd *p)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &perf_fops) {
		fdput(f);
		return -EBADF;
	}
	*p = f;
	return 0;
}

struct file *perf_event_get(unsigned int fd)
{
	struct file *file = fget(fd);
	if (!file)
		return static_cast<struct file *>(ERR_PTR(-EBADF));
	if (file->f_op != &perf_fops) {
		fput(file);
		return static_cast<struct file *>(ERR_PTR(-EBADF));
	}
	return file;
}

struct perf_event *perf_event_create_kernel_counter(struct perf_event_attr *attr, int cpu, struct task_struct *task,
						    perf_overflow_handler_t overflow_handler, void *context)
{
	// Never grouped, so never with an AUX event to write into.
	if (attr->aux_output)
		return static_cast<struct perf_event *>(ERR_PTR(-EINVAL));
	struct perf_event *event = perf_event_alloc(attr, cpu, task, nullptr, nullptr, overflow_handler, context, -1);
	if (IS_ERR(event))
		return event;
	event->owner = TASK_TOMBSTONE;
	if (event->pmu->task_ctx_nr == perf_sw_context)
		event->event_caps |= PERF_EV_CAP_SOFTWARE;
	struct perf_event_context *ctx = find_get_context(event->pmu, task, event);
	if (IS_ERR(ctx)) {
		free_event(event);
		return static_cast<struct perf_event *>(static_cast<void *>(ctx));
	}
	int err = 0;
	mutex_lock(&ctx->mutex);
	WARN_ON_ONCE(ctx->parent_ctx);
	if (ctx->task == TASK_TOMBSTONE)
		err = -ESRCH;
	else if (!task && !ctx->pmu->pmu_cpu_context->online)
		err = -ENODEV;
	else if (!exclusive_event_installable(event, ctx))
		err = -EBUSY;
	if (err) {
		mutex_unlock(&ctx->mutex);
		perf_unpin_context(ctx);
		put_ctx(ctx);
		free_event(event);
		return static_cast<struct perf_event *>(ERR_PTR(err));
	}
	// The event holds the context's reference from here.
	perf_install_in_context(ctx, event, event->cpu);
	perf_unpin_context(ctx);
	mutex_unlock(&ctx->mutex);
	return event;
}

struct perf_event *perf_get_event(struct file *file)
{
	if (file->f_op != &perf_fops)
		return static_cast<struct perf_event *>(ERR_PTR(-EINVAL));
	return static_cast<struct perf_event *>(file->private_data);
}

const struct perf_event_attr *perf_event_attrs(struct perf_event *event)
{
	if (!event)
		return static_cast<const struct perf_event_attr *>(ERR_PTR(-EINVAL));
	return &event->attr;
}

long sys_perf_event_open(user_ptr<struct perf_event_attr> attr_uptr, pid_t pid, int cpu, int group_fd,
			 unsigned long flags)
{
	struct perf_event_attr attr;
	struct perf_event *group_leader = nullptr, *output_event = nullptr;
	struct perf_event_context *gctx = nullptr;
	struct pmu *pmu;
	bool move_group = false, exec_locked = false;
	int err;

	if (flags & ~(PERF_FLAG_FD_NO_GROUP | PERF_FLAG_FD_OUTPUT | PERF_FLAG_PID_CGROUP | PERF_FLAG_FD_CLOEXEC))
		return -EINVAL;
	err = perf_copy_attr(attr_uptr, &attr);
	if (err)
		return err;
	if (sysctl_perf_event_paranoid > 2 && !capable(CAP_SYS_ADMIN))
		return -EACCES;
	err = security_perf_event_open(&attr, PERF_SECURITY_OPEN);
	if (err)
		return err;
	if (!attr.exclude_kernel) {
		err = perf_allow_kernel(&attr);
		if (err)
			return err;
	}
	if (attr.namespaces && !perfmon_capable())
		return -EACCES;
	if (attr.freq) {
		if (attr.sample_freq > u64(sysctl_perf_event_sample_rate))
			return -EINVAL;
	} else if (attr.sample_period & (1ULL << 63)) {
		return -EINVAL;
	}
	if (attr.sample_type & PERF_SAMPLE_PHYS_ADDR) {
		err = perf_allow_kernel(&attr);
		if (err)
			return err;
	}
	if (attr.sample_type & PERF_SAMPLE_REGS_INTR) {
		err = security_locked_down(LOCKDOWN_PERF);
		if (err)
			return err;
	}
	if ((flags & PERF_FLAG_PID_CGROUP) && (pid == -1 || cpu == -1))
		return -EINVAL;

	open_state st;
	st.fd = get_unused_fd_flags(O_RDWR | ((flags & PERF_FLAG_FD_CLOEXEC) ? O_CLOEXEC : 0));
	if (st.fd < 0)
		return st.fd;
	if (group_fd != -1) {
		err = perf_fget_light(group_fd, &st.group);
		if (err)
			return err;
		group_leader = static_cast<struct perf_event *>(st.group.file->private_data);
		if (flags & PERF_FLAG_FD_OUTPUT)
			output_event = group_leader;
		if (flags & PERF_FLAG_FD_NO_GROUP)
			group_leader = nullptr;
	}
	if (pid != -1 && !(flags & PERF_FLAG_PID_CGROUP)) {
		if (!pid) {
			st.task = get_task_struct(current);
		} else {
			st.task = find_get_task_by_vpid(pid);
			if (!st.task)
				return -ESRCH;
		}
	}
	if (st.task && group_leader && group_leader->attr.inherit != attr.inherit)
		return -EINVAL;

	{
		struct perf_event *event = perf_event_alloc(&attr, cpu, st.task, group_leader, nullptr, nullptr,
							    nullptr, (flags & PERF_FLAG_PID_CGROUP) ? pid : -1);
		if (IS_ERR(event))
			return int(PTR_ERR(event));
		st.event = event;
	}
	struct perf_event *event = st.event;

	if (event->attr.sample_period && (event->pmu->capabilities & PERF_PMU_CAP_NO_INTERRUPT))
		return -EOPNOTSUPP;
	if (attr.use_clockid) {
		bool nmi_safe;
		u64 (*clock)(void) = clock_for(attr.clockid, &nmi_safe);
		if (!clock)
			return -EINVAL;
		if (!nmi_safe && !(event->pmu->capabilities & PERF_PMU_CAP_NO_NMI))
			return -EINVAL;
		event->clock = clock;
	}
	if (event->pmu->task_ctx_nr == perf_sw_context)
		event->event_caps |= PERF_EV_CAP_SOFTWARE;

	pmu = event->pmu;
	if (group_leader) {
		if (is_software_event(event) && !in_software_context(group_leader)) {
			// A software event never fails to go on: it can join any
			// group where the group is.
			pmu = group_leader->ctx->pmu;
		} else if (!is_software_event(event) && is_software_event(group_leader) &&
			   (group_leader->group_caps & PERF_EV_CAP_SOFTWARE)) {
			// A pure software group moves to the hardware context.
			move_group = true;
		}
	}

	{
		struct perf_event_context *ctx = find_get_context(pmu, st.task, event);
		if (IS_ERR(ctx))
			return int(PTR_ERR(ctx));
		st.ctx = ctx;
	}
	struct perf_event_context *ctx = st.ctx;

	if (group_leader) {
		if (is_sibling(group_leader) || group_leader->clock != event->clock ||
		    group_leader->cpu != event->cpu || group_leader->ctx->task != ctx->task ||
		    (!move_group && group_leader->ctx != ctx) || attr.exclusive || attr.pinned)
			return -EINVAL;
	}
	if (output_event) {
		err = perf_event_set_output(event, output_event);
		if (err)
			return err;
	}

	st.file = anon_inode_getfile("[perf_event]", &perf_fops, event,
				     O_RDWR | ((flags & PERF_FLAG_FD_CLOEXEC) ? O_CLOEXEC : 0));
	if (IS_ERR(st.file)) {
		err = int(PTR_ERR(st.file));
		st.file = nullptr;
		return err;
	}
	// From here the file's release frees the event; until it is
	// installed the event holds the context by its pin and reference.
	event->ctx = nullptr;

	struct rw_semaphore *exec_lock = nullptr;
	if (st.task) {
		err = down_read_interruptible(&st.task->signal->exec_update_lock);
		if (err)
			goto fail_file;
		exec_lock = &st.task->signal->exec_update_lock;
		exec_locked = true;
		// Held until the event is in: an exec cannot change the
		// credentials just checked.
		if (!perfmon_capable() && !ptrace_may_access(st.task, PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)) {
			err = -EACCES;
			goto fail_exec;
		}
	}

	if (move_group) {
		// The leader's context, still its own once both are locked.
		for (;;) {
			gctx = READ_ONCE(group_leader->ctx);
			get_ctx(gctx);
			mutex_lock_double(&gctx->mutex, &ctx->mutex);
			if (group_leader->ctx == gctx)
				break;
			mutex_unlock_double(&gctx->mutex, &ctx->mutex);
			put_ctx(gctx);
		}
		if (gctx->task == TASK_TOMBSTONE) {
			err = -ESRCH;
			goto fail_locked;
		}
		if (!(group_leader->group_caps & PERF_EV_CAP_SOFTWARE)) {
			// Another opener moved the group meanwhile: fine only
			// into this very context, whose mutex was taken once.
			if (gctx != ctx) {
				err = -EINVAL;
				goto fail_locked;
			}
			put_ctx(gctx);
			gctx = nullptr;
			move_group = false;
		} else {
			struct perf_event *sibling;
			if (!exclusive_event_installable(group_leader, ctx)) {
				err = -EBUSY;
				goto fail_locked;
			}
			list_for_each_entry(sibling, &group_leader->sibling_list, sibling_list) {
				if (!exclusive_event_installable(sibling, ctx)) {
					err = -EBUSY;
					goto fail_locked;
				}
			}
		}
	} else {
		mutex_lock(&ctx->mutex);
	}
	if (group_leader && !move_group && group_leader->ctx != ctx) {
		err = -EINVAL;
		goto fail_locked;
	}
	if (ctx->task == TASK_TOMBSTONE) {
		err = -ESRCH;
		goto fail_locked;
	}
	// A CPU taken down (or the system restarting) takes no CPU event.
	if (!ctx->task && !ctx->pmu->pmu_cpu_context->online) {
		err = -ENODEV;
		goto fail_locked;
	}
	if (!read_size_fits(event, group_leader ? group_leader : event)) {
		err = -E2BIG;
		goto fail_locked;
	}
	if (!exclusive_event_installable(event, ctx)) {
		err = -EBUSY;
		goto fail_locked;
	}
	// Output into, or samples of, the group's AUX event (a link made
	// last: nothing below fails).
	if ((attr.aux_output || attr.aux_sample_size) && !perf_get_aux_event(event, group_leader)) {
		err = -EINVAL;
		goto fail_locked;
	}

	// Nothing below fails.
	if (move_group) {
		struct perf_event *sibling, *tmp;
		perf_remove_from_context(group_leader, 0);
		put_ctx(gctx);
		list_for_each_entry(sibling, &group_leader->sibling_list, sibling_list) {
			perf_remove_from_context(sibling, 0);
			put_ctx(gctx);
		}
		synchronize_rcu();
		// Siblings first: installing the leader installs its group.
		list_for_each_entry_safe(sibling, tmp, &group_leader->sibling_list, sibling_list) {
			sibling->state = sibling->attr.disabled ? PERF_EVENT_STATE_OFF : PERF_EVENT_STATE_INACTIVE;
			get_ctx(ctx);
			perf_install_in_context(ctx, sibling, sibling->cpu);
		}
		group_leader->state = group_leader->attr.disabled ? PERF_EVENT_STATE_OFF : PERF_EVENT_STATE_INACTIVE;
		get_ctx(ctx);
		perf_install_in_context(ctx, group_leader, group_leader->cpu);
	}
	perf_event__header_size(event);
	event->owner = get_task_struct(current);
	perf_install_in_context(ctx, event, event->cpu);
	perf_unpin_context(ctx);
	st.ctx = nullptr; // the event holds the reference now
	if (move_group) {
		mutex_unlock_double(&gctx->mutex, &ctx->mutex);
		put_ctx(gctx);
	} else {
		mutex_unlock(&ctx->mutex);
	}
	if (exec_locked)
		up_read(exec_lock);

	mutex_lock(&current->perf_event_mutex);
	list_add_tail(&event->owner_entry, &current->perf_event_list);
	mutex_unlock(&current->perf_event_mutex);

	fd_install(unsigned(st.fd), st.file);
	err = st.fd;
	st.fd = -1;
	st.file = nullptr;
	st.event = nullptr;
	return err;

fail_locked:
	if (move_group) {
		mutex_unlock_double(&gctx->mutex, &ctx->mutex);
		put_ctx(gctx);
	} else {
		mutex_unlock(&ctx->mutex);
	}
fail_exec:
	if (exec_locked)
		up_read(exec_lock);
fail_file:
	// The file's release frees the event; the open still holds the
	// context's pin and reference.
	perf_unpin_context(ctx);
	put_ctx(ctx);
	st.ctx = nullptr;
	return err;
}
}
