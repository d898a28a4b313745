// The tracer registry, the tracer switch and the option bits, core and
// per tracer.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

namespace {

constinit struct tracer_opt dummy_tracer_opt[1];

int dummy_set_flag(struct trace_array *, u32, u32, int)
{
	return 0;
}

} // namespace

extern "C" {

constinit struct tracer *trace_types;

const char *const trace_options[] = {
	"print-parent",
	"sym-offset",
	"sym-addr",
	"verbose",
	"raw",
	"hex",
	"bin",
	"block",
	"trace_printk",
	"annotate",
	"userstacktrace",
	"sym-userobj",
	"printk-msg-only",
	"context-info",
	"latency-format",
	"record-cmd",
	"record-tgid",
	"overwrite",
	"disable_on_free",
	"irq-info",
	"markers",
	"event-fork",
	"pause-on-trace",
	"function-trace",
	"function-fork",
	"stacktrace",
	nullptr,
};
static_assert(sizeof(trace_options) / sizeof(trace_options[0]) == TRACE_ITER_LAST_BIT + 1, "one name a bit");

int register_tracer(struct tracer *type)
{
	if (!type->name) {
		pr_info("Tracer must have a name\n");
		return -1;
	}
	if (strlen(type->name) >= MAX_TRACER_SIZE) {
		pr_info("Tracer has a name longer than %d\n", MAX_TRACER_SIZE);
		return -1;
	}
	if (security_locked_down(LOCKDOWN_TRACEFS)) {
		pr_warn("Can not register tracer %s due to lockdown\n", type->name);
		return -1;
	}
	mutex_lock(&trace_types_lock);
	for (struct tracer *t = trace_types; t; t = t->next) {
		if (!strcmp(type->name, t->name)) {
			pr_info("Tracer %s already registered\n", type->name);
			mutex_unlock(&trace_types_lock);
			return -1;
		}
	}
	if (!type->set_flag)
		type->set_flag = &dummy_set_flag;
	if (!type->flags) {
		type->flags = static_cast<struct tracer_flags *>(kzalloc(sizeof(struct tracer_flags), GFP_KERNEL));
		if (!type->flags) {
			mutex_unlock(&trace_types_lock);
			return -ENOMEM;
		}
		type->flags->val = 0;
		type->flags->opts = dummy_tracer_opt;
	} else if (!type->flags->opts) {
		type->flags->opts = dummy_tracer_opt;
	}
	type->flags->trace = type;
	type->next = trace_types;
	trace_types = type;
	add_tracer_options(&global_trace, type);
	mutex_unlock(&trace_types_lock);
	if (default_bootup_tracer && !strncmp(default_bootup_tracer, type->name, 100)) {
		pr_info("Starting tracer '%s'\n", type->name);
		tracing_set_tracer(&global_trace, type->name);
		default_bootup_tracer = nullptr;
		apply_trace_boot_options();
	}
	return 0;
}

int tracer_init(struct tracer *t, struct trace_array *tr)
{
	tracing_reset_online_cpus(&tr->array_buffer);
	return t->init(tr);
}

int tracing_set_tracer(struct trace_array *tr, const char *buf)
{
	struct tracer *t;
	bool had_max_tr;
	int ret = 0;
	mutex_lock(&trace_types_lock);
	if (!ring_buffer_expanded) {
		ret = __tracing_resize_ring_buffer(tr, trace_buf_size, -1);
		if (ret < 0)
			goto out;
		ret = 0;
	}
	for (t = trace_types; t; t = t->next) {
		if (!strcmp(t->name, buf))
			break;
	}
	if (!t) {
		ret = -EINVAL;
		goto out;
	}
	if (t == tr->current_trace)
		goto out;
	if (t->use_max_tr && tr->cond_snapshot) {
		ret = -EBUSY;
		goto out;
	}
	if (!(tr->flags & TRACE_ARRAY_FL_GLOBAL) && !t->allow_instances) {
		ret = -EINVAL;
		goto out;
	}
	if (tr->trace_ref) {
		ret = -EBUSY;
		goto out;
	}
	had_max_tr = tr->current_trace->use_max_tr;
	tr->current_trace->enabled--;
	if (tr->current_trace->reset)
		tr->current_trace->reset(tr);
	tr->current_trace = &nop_trace;
	if (had_max_tr && !t->use_max_tr) {
		// A capture may still be swapping into it.
		synchronize_rcu();
		free_snapshot(tr);
	}
	if (t->use_max_tr && !tr->allocated_snapshot) {
		ret = tracing_alloc_snapshot_instance(tr);
		if (ret < 0)
			goto out;
	}
	if (t->init) {
		ret = tracer_init(t, tr);
		if (ret)
			goto out;
	}
	tr->current_trace = t;
	t->enabled++;
out:
	mutex_unlock(&trace_types_lock);
	return ret;
}

int trace_keep_overwrite(struct tracer *tracer, u32 mask, int set)
{
	if (tracer->enabled && (mask & TRACE_ITER_OVERWRITE) && !set)
		return -1;
	return 0;
}

int set_tracer_flag(struct trace_array *tr, unsigned int mask, int enabled)
{
	if (!!(tr->trace_flags & mask) == !!enabled)
		return 0;
	if (tr->current_trace->flag_changed && tr->current_trace->flag_changed(tr, mask, !!enabled))
		return -EINVAL;
	if (enabled)
		tr->trace_flags |= mask;
	else
		tr->trace_flags &= ~mask;
	switch (mask) {
	case TRACE_ITER_RECORD_CMD:
		trace_event_enable_cmd_record(enabled);
		break;
	case TRACE_ITER_RECORD_TGID:
		if (trace_alloc_tgid_map()) {
			tr->trace_flags &= ~TRACE_ITER_RECORD_TGID;
			return -ENOMEM;
		}
		trace_event_enable_tgid_record(enabled);
		break;
	case TRACE_ITER_EVENT_FORK:
		trace_event_follow_fork(tr, enabled);
		break;
	case TRACE_ITER_FUNC_FORK:
		ftrace_pid_follow_fork(tr, enabled);
		break;
	case TRACE_ITER_OVERWRITE:
		ring_buffer_change_overwrite(tr->array_buffer.buffer, enabled);
		if (tr->max_buffer.buffer)
			ring_buffer_change_overwrite(tr->max_buffer.buffer, enabled);
		break;
	case TRACE_ITER_PRINTK:
		trace_printk_start_stop_comm(enabled);
		trace_printk_control(enabled);
		break;
	default:
		break;
	}
	return 0;
}

int __set_tracer_option(struct trace_array *tr, struct tracer_flags *tracer_flags, struct tracer_opt *opts, int neg)
{
	struct tracer *trace = tracer_flags->trace;
	int ret = trace->set_flag(tr, tracer_flags->val, opts->bit, !neg);
	if (ret)
		return ret;
	if (neg)
		tracer_flags->val &= ~opts->bit;
	else
		tracer_flags->val |= opts->bit;
	return 0;
}

int trace_set_options(struct trace_array *tr, char *option)
{
	size_t orig_len = strlen(option);
	char *cmp = strim(option);
	int neg = 0;
	int ret = -EINVAL;
	size_t len = strlen(cmp);
	if (len >= 2 && !strncmp(cmp, "no", 2)) {
		neg = 1;
		cmp += 2;
	}
	// An option may change the event files (record-cmd, record-tgid).
	mutex_lock(&event_mutex);
	mutex_lock(&trace_types_lock);
	for (unsigned i = 0; trace_options[i]; i++) {
		if (!strcmp(cmp, trace_options[i])) {
			ret = set_tracer_flag(tr, 1U << i, !neg);
			goto out;
		}
	}
	{
		struct tracer_flags *tf = tr->current_trace->flags;
		for (struct tracer_opt *o = tf ? tf->opts : nullptr; o && o->name; o++) {
			if (!strcmp(cmp, o->name)) {
				ret = __set_tracer_option(tr, tf, o, neg);
				break;
			}
		}
	}
out:
	mutex_unlock(&trace_types_lock);
	mutex_unlock(&event_mutex);
	// A caller that split a list in place continues past the blank that
	// trimming replaced.
	if (orig_len > strlen(option))
		option[strlen(option)] = ' ';
	return ret;
}

} // extern "C"
