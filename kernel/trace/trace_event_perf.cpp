// Trace events as perf events see them: a perf event of the tracepoint
// source names a trace event by its type number.  Binding checks that the
// caller may see the event's raw records, attaches the class's perf probe
// to the tracepoint with the first binding, and keeps each CPU's list of
// the perf events scheduled in.  The probes build their records in shared
// scratch buffers, one per recursion context (task, soft interrupt, hard
// interrupt, NMI), which live while any trace event has perf events bound.
// The function event is the exception: each of its perf events has a
// function-tracing client of its own, which hands over the calls it sees
// while the event runs.
#include <ovrin/export.h>
#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/irqflags.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu.h>
#include <ovrin/perf_event.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/smp.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracepoint.h>

namespace {

constexpr int PERF_NR_CONTEXTS = 4;

// One scratch buffer per recursion context (one CPU here); u64 words so
// that a record is aligned as the ring buffer's would be.
using perf_trace_t = u64[PERF_MAX_TRACE_SIZE / sizeof(u64)];
constinit perf_trace_t *perf_trace_buf[PERF_NR_CONTEXTS];
// Trace events with perf events bound.
constinit int total_ref_count;
constinit bool too_large_warned;

int perf_trace_event_perm(struct trace_event_call *tp_event, struct perf_event *p_event)
{
	if (tp_event->perf_perm) {
		int ret = tp_event->perf_perm(tp_event, p_event);
		if (ret)
			return ret;
	}
	// An inherited event was checked as its parent was opened.
	if (p_event->parent)
		return 0;
	// Every traced call is kernel code: only kernel call chains make sense.
	if (ftrace_event_is_function(tp_event)) {
		int ret = perf_allow_tracepoint(&p_event->attr);
		if (ret)
			return ret;
		if (!p_event->attr.sample_period)
			return 0;
		if (!p_event->attr.exclude_callchain_user || (p_event->attr.sample_type & PERF_SAMPLE_STACK_USER))
			return -EINVAL;
	}
	// Counting alone shows no record.
	if (!(p_event->attr.sample_type & PERF_SAMPLE_RAW))
		return 0;
	// One task's records of an event anyone may see.
	if ((p_event->attach_state & PERF_ATTACH_TASK) && (tp_event->flags & TRACE_EVENT_FL_CAP_ANY))
		return 0;
	return perf_allow_tracepoint(&p_event->attr);
}

void free_shared_buffers()
{
	for (auto *&buf : perf_trace_buf) {
		kfree(buf);
		buf = nullptr;
	}
}

int perf_trace_event_reg(struct trace_event_call *tp_event, struct perf_event *p_event)
{
	p_event->tp_event = tp_event;
	if (tp_event->perf_refcount++ > 0)
		return 0;

	int ret = -ENOMEM;
	auto *list = static_cast<struct hlist_head *>(kmalloc_array(NR_CPUS, sizeof(struct hlist_head), GFP_KERNEL));
	if (!list)
		goto fail;
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		INIT_HLIST_HEAD(&list[cpu]);
	tp_event->perf_events = list;

	if (!total_ref_count) {
		for (auto *&buf : perf_trace_buf) {
			buf = static_cast<perf_trace_t *>(kmalloc(sizeof(perf_trace_t), GFP_KERNEL));
			if (!buf)
				goto fail;
		}
	}

	ret = tp_event->event_class->reg(tp_event, TRACE_REG_PERF_REGISTER, nullptr);
	if (ret)
		goto fail;
	total_ref_count++;
	return 0;

fail:
	if (!total_ref_count)
		free_shared_buffers();
	if (!--tp_event->perf_refcount) {
		kfree(tp_event->perf_events);
		tp_event->perf_events = nullptr;
	}
	return ret;
}

void perf_trace_event_unreg(struct perf_event *p_event)
{
	struct trace_event_call *tp_event = p_event->tp_event;
	if (--tp_event->perf_refcount > 0)
		goto out;
	tp_event->event_class->reg(tp_event, TRACE_REG_PERF_UNREGISTER, nullptr);
	// No probe may still be walking the list or writing a buffer.
	tracepoint_synchronize_unregister();
	kfree(tp_event->perf_events);
	tp_event->perf_events = nullptr;
	if (!--total_ref_count)
		free_shared_buffers();
out:
	module_put(tp_event->mod);
}

int perf_trace_event_open(struct perf_event *p_event)
{
	struct trace_event_call *tp_event = p_event->tp_event;
	return tp_event->event_class->reg(tp_event, TRACE_REG_PERF_OPEN, p_event);
}

void perf_trace_event_close(struct perf_event *p_event)
{
	struct trace_event_call *tp_event = p_event->tp_event;
	tp_event->event_class->reg(tp_event, TRACE_REG_PERF_CLOSE, p_event);
}

// The caller holds a reference on the event's module; it is dropped on
// failure.
int perf_trace_event_init(struct trace_event_call *tp_event, struct perf_event *p_event)
{
	int ret = perf_trace_event_perm(tp_event, p_event);
	if (!ret)
		ret = perf_trace_event_reg(tp_event, p_event);
	if (ret) {
		module_put(tp_event->mod);
		return ret;
	}
	ret = perf_trace_event_open(p_event);
	if (ret)
		perf_trace_event_unreg(p_event);
	return ret;
}

// The function event's client, and the perf event it reports to.  Its
// private word is the CPU the event runs on, NR_CPUS while it does not.
struct function_client {
	struct ftrace_ops ops;
	struct perf_event *event;
};

// An inherited copy sees the functions its parent's filter lets through:
// the parent's filter and no-trace sets are copied into the new client.
int copy_parent_sets(struct ftrace_ops *ops, struct ftrace_ops *parent)
{
	if (!parent || !parent->func_hash)
		return 0;
	ftrace_ops_init(ops);
	ovrin::mutex_guard regex(parent->func_hash->regex_lock);
	for (int enable = 0; enable < 2; enable++) {
		struct ftrace_hash *src = enable ? parent->func_hash->filter_hash : parent->func_hash->notrace_hash;
		if (ftrace_hash_empty(src))
			continue;
		struct ftrace_hash *copy = alloc_and_copy_ftrace_hash(FTRACE_HASH_DEFAULT_BITS, src);
		if (!copy)
			return -ENOMEM;
		int ret;
		{
			ovrin::mutex_guard lock(ftrace_lock);
			ret = ftrace_hash_move_and_update_ops(
				ops, enable ? &ops->func_hash->filter_hash : &ops->func_hash->notrace_hash, copy,
				enable);
		}
		free_ftrace_hash(copy);
		if (ret)
			return ret;
	}
	return 0;
}

int function_client_open(struct perf_event *event)
{
	auto *c = static_cast<struct function_client *>(kzalloc(sizeof(struct function_client), GFP_KERNEL));
	if (!c)
		return -ENOMEM;
	c->event = event;
	c->ops.flags = FTRACE_OPS_FL_RCU;
	c->ops.func = perf_ftrace_function_call;
	c->ops.private_data = reinterpret_cast<void *>(NR_CPUS);
	int ret = copy_parent_sets(&c->ops, event->parent ? event->parent->ftrace_ops : nullptr);
	if (ret) {
		ftrace_free_filter(&c->ops);
		kfree(c);
		return ret;
	}
	event->ftrace_ops = &c->ops;
	ret = register_ftrace_function(&c->ops);
	if (ret) {
		event->ftrace_ops = nullptr;
		ftrace_free_filter(&c->ops);
		kfree(c);
	}
	return ret;
}

void function_client_close(struct perf_event *event)
{
	struct ftrace_ops *ops = event->ftrace_ops;
	if (!ops)
		return;
	// Unregistering waits until no callback still runs.
	unregister_ftrace_function(ops);
	ftrace_free_filter(ops);
	event->ftrace_ops = nullptr;
	kfree(container_of(ops, struct function_client, ops));
}

} // namespace

extern "C" {

notrace void perf_ftrace_function_call(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *ops,
				       struct pt_regs *)
{
	if (reinterpret_cast<unsigned long>(READ_ONCE(ops->private_data)) != unsigned(smp_processor_id()))
		return;
	struct perf_event *event = container_of(ops, struct function_client, ops)->event;
	// The record with its size word ends on a u64 boundary.
	constexpr int size = int(((sizeof(struct ftrace_entry) + sizeof(u32) + 7) & ~7u) - sizeof(u32));
	struct pt_regs regs;
	memset(&regs, 0, sizeof regs);
	perf_fetch_caller_regs(&regs);
	int rctx;
	auto *entry = static_cast<struct ftrace_entry *>(perf_trace_buf_alloc(size, nullptr, &rctx));
	if (!entry)
		return;
	entry->ip = ip;
	entry->parent_ip = parent_ip;
	struct hlist_head head;
	INIT_HLIST_HEAD(&head);
	hlist_add_head(&event->hlist_entry, &head);
	perf_tp_event(TRACE_FN, 1, entry, size, &regs, &head, rctx, nullptr);
}

int perf_ftrace_event_register(struct trace_event_call *, enum trace_reg type, void *data)
{
	auto *event = static_cast<struct perf_event *>(data);
	switch (type) {
	case TRACE_REG_PERF_REGISTER:
	case TRACE_REG_PERF_UNREGISTER:
		return 0;
	case TRACE_REG_PERF_OPEN:
		return function_client_open(event);
	case TRACE_REG_PERF_CLOSE:
		function_client_close(event);
		return 0;
	// No list: the client's own CPU word says where the event runs.
	case TRACE_REG_PERF_ADD:
		WRITE_ONCE(event->ftrace_ops->private_data, reinterpret_cast<void *>(smp_processor_id()));
		return 1;
	case TRACE_REG_PERF_DEL:
		WRITE_ONCE(event->ftrace_ops->private_data, reinterpret_cast<void *>(NR_CPUS));
		return 1;
	default:
		return -EINVAL;
	}
}

int perf_allow_tracepoint(struct perf_event_attr *attr)
{
	if (sysctl_perf_event_paranoid >= 0 && !perfmon_capable())
		return -EPERM;
	return security_perf_event_open(attr, PERF_SECURITY_TRACEPOINT);
}

int perf_trace_init(struct perf_event *p_event)
{
	u64 event_id = p_event->attr.config;
	ovrin::mutex_guard lock(event_mutex);
	struct trace_event_call *tp_event;
	list_for_each_entry(tp_event, &ftrace_events, list) {
		if (u64(tp_event->event.type) != event_id || !tp_event->event_class->reg)
			continue;
		if (!try_module_get(tp_event->mod))
			return -EINVAL;
		return perf_trace_event_init(tp_event, p_event);
	}
	return -EINVAL;
}

void perf_trace_destroy(struct perf_event *p_event)
{
	ovrin::mutex_guard lock(event_mutex);
	perf_trace_event_close(p_event);
	perf_trace_event_unreg(p_event);
	ftrace_profile_free_filter(p_event);
}

int perf_trace_add(struct perf_event *p_event, int flags)
{
	struct trace_event_call *tp_event = p_event->tp_event;
	p_event->hw.state = (flags & PERF_EF_START) ? 0 : PERF_HES_STOPPED;
	if (p_event->attr.sample_period) {
		p_event->hw.last_period = p_event->hw.sample_period;
		perf_swevent_set_period(p_event);
	}
	// A class that keeps its own state needs no list.
	if (tp_event->event_class->reg(tp_event, TRACE_REG_PERF_ADD, p_event))
		return 0;
	struct hlist_head *list = tp_event->perf_events;
	if (WARN_ON_ONCE(!list))
		return -EINVAL;
	hlist_add_head_rcu(&p_event->hlist_entry, &list[smp_processor_id()]);
	return 0;
}

void perf_trace_del(struct perf_event *p_event, int)
{
	struct trace_event_call *tp_event = p_event->tp_event;
	if (!tp_event->event_class->reg(tp_event, TRACE_REG_PERF_DEL, p_event))
		hlist_del_init_rcu(&p_event->hlist_entry);
}

void *perf_trace_buf_alloc(int size, struct pt_regs **regs, int *rctxp)
{
	if (size > PERF_MAX_TRACE_SIZE) {
		if (!too_large_warned) {
			too_large_warned = true;
			WARN(1, "perf buffer not large enough, wanted %d, have %d", size, PERF_MAX_TRACE_SIZE);
		}
		return nullptr;
	}
	int rctx = perf_swevent_get_recursion_context();
	*rctxp = rctx;
	if (rctx < 0)
		return nullptr;
	if (regs)
		*regs = &__perf_regs[rctx];
	auto *raw = reinterpret_cast<char *>(perf_trace_buf[rctx]);
	// The record's size is rounded up: the padding must not carry stale
	// bytes out to user space.
	memset(&raw[PERF_MAX_TRACE_SIZE - sizeof(u64)], 0, sizeof(u64));
	return raw;
}

void perf_trace_buf_update(void *record, u16 type)
{
	unsigned long flags = arch_local_save_flags();
	tracing_generic_entry_update(static_cast<struct trace_entry *>(record), type, flags, preempt_count());
}

void *perf_trace_event_reserve(struct trace_event_buffer *fbuffer, void *data, unsigned long len)
{
	auto *call = reinterpret_cast<struct trace_event_call *>(reinterpret_cast<unsigned long>(data) & ~1UL);
	struct hlist_head *list = READ_ONCE(call->perf_events);
	if (!list || hlist_empty(&list[smp_processor_id()]))
		return nullptr;
	// The record with its size word ends on a u64 boundary.
	int size = int(((len + sizeof(u32) + sizeof(u64) - 1) & ~(sizeof(u64) - 1)) - sizeof(u32));
	struct pt_regs *regs;
	int rctx;
	void *rec = perf_trace_buf_alloc(size, &regs, &rctx);
	if (!rec)
		return nullptr;
	perf_fetch_caller_regs(regs);
	fbuffer->perf_call = call;
	fbuffer->entry = rec;
	fbuffer->regs = regs;
	fbuffer->pc = rctx;
	fbuffer->flags = unsigned(size);
	return rec;
}

void perf_trace_event_submit(struct trace_event_buffer *fbuffer)
{
	struct trace_event_call *call = fbuffer->perf_call;
	perf_trace_run_bpf_submit(fbuffer->entry, int(fbuffer->flags), fbuffer->pc, call, 1, fbuffer->regs,
				  &call->perf_events[smp_processor_id()], nullptr);
}

} // extern "C"

EXPORT_SYMBOL(perf_trace_buf_alloc);
