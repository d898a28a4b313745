// Clients of the profiling call sites.
//
// Registered clients form a list ending with ftrace_list_end.  Each record
// counts the clients that want its function; a change of clients or of a
// client's sets is turned into the site rewrites it needs.  One qualifying
// client is called straight from the entry code, several through the
// dispatcher, which tests each client's sets.  The sets themselves are
// in ftrace_hash.cpp.
#include <asm/module.h>
#include <ovrin/bsearch.h>
#include <ovrin/ctype.h>
#include <ovrin/glob.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/percpu.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include "ftrace_internal.h"

namespace {

constinit struct hlist_head empty_bucket;
constinit ftrace_func_t saved_ftrace_func;
constinit struct ftrace_ops *set_function_trace_op;
constinit int last_ftrace_enabled;
BSS_INIT_FIELD(last_enabled, last_ftrace_enabled, 1);
constinit struct ftrace_ops *removed_ops;

#define FTRACE_WARN_ON(cond)           \
	({                             \
		bool _warned = (cond); \
		if (WARN_ON(_warned))  \
			ftrace_kill(); \
		_warned;               \
	})

bool hash_contains(struct ftrace_hash *hash, unsigned long ip)
{
	return ftrace_lookup_ip(hash, ip) != nullptr;
}

// Empty in the sense of "all functions": a pending module filter is not.
bool ftrace_hash_empty_all(struct ftrace_hash *hash)
{
	return !hash || (!hash->count && !(hash->flags & FTRACE_HASH_FL_MOD));
}

bool core_kernel_data(const void *p)
{
	auto a = reinterpret_cast<unsigned long>(p);
	return a >= reinterpret_cast<unsigned long>(_sdata) && a < reinterpret_cast<unsigned long>(_end);
}

bool ops_traces_ip(struct ftrace_ops_hash *h, unsigned long ip)
{
	struct ftrace_hash *filter = READ_ONCE(h->filter_hash);
	struct ftrace_hash *nt = READ_ONCE(h->notrace_hash);
	return (ftrace_hash_empty_all(filter) || hash_contains(filter, ip)) &&
	       (ftrace_hash_empty(nt) || !hash_contains(nt, ip));
}

} // namespace

// Context of the caller: NMI 0, hard interrupt 1, soft interrupt 2,
// normal 3.
notrace int trace_context_bit()
{
	unsigned long pc = preempt_count();
	if (!(pc & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)))
		return 3;
	return pc & NMI_MASK ? 0 : pc & HARDIRQ_MASK ? 1 : 2;
}

extern "C" {

// Set up from the start-up table, to keep them out of .data.
constinit struct ftrace_hash empty_hash;
BSS_INIT_FIELD(empty_hash_buckets, empty_hash.buckets, &empty_bucket);
constinit struct ftrace_ops ftrace_list_end;
BSS_INIT_FIELD(list_end_func, ftrace_list_end.func, ftrace_stub);
BSS_INIT_FIELD(list_end_next, ftrace_list_end.next, &ftrace_list_end);
BSS_INIT_FIELD(list_end_flags, ftrace_list_end.flags, FTRACE_OPS_FL_RECURSION_SAFE | FTRACE_OPS_FL_STUB);
constinit struct ftrace_ops *ftrace_ops_list;
BSS_INIT_FIELD(ops_list, ftrace_ops_list, &ftrace_list_end);
constinit struct ftrace_ops *function_trace_op;
BSS_INIT_FIELD(trace_op, function_trace_op, &ftrace_list_end);
constinit ftrace_func_t ftrace_trace_function;
BSS_INIT_FIELD(trace_function, ftrace_trace_function, ftrace_stub);
constinit int ftrace_enabled;
BSS_INIT_FIELD(enabled, ftrace_enabled, 1);
constinit int ftrace_start_up;

constinit struct ftrace_ops global_ops;
BSS_INIT_FIELD(global_func, global_ops.func, ftrace_stub);
BSS_INIT_FIELD(global_flags, global_ops.flags,
	       FTRACE_OPS_FL_RECURSION_SAFE | FTRACE_OPS_FL_INITIALIZED | FTRACE_OPS_FL_PID);
BSS_INIT_FIELD(global_notrace, global_ops.local_hash.notrace_hash, &empty_hash);
BSS_INIT_FIELD(global_filter, global_ops.local_hash.filter_hash, &empty_hash);
BSS_INIT_LIST_HEAD(global_regex, &global_ops.local_hash.regex_lock.wait_list);
BSS_INIT_FIELD(global_func_hash, global_ops.func_hash, &global_ops.local_hash);

bool ftrace_hash_empty(struct ftrace_hash *hash)
{
	return !hash || !hash->count;
}

notrace struct ftrace_func_entry *ftrace_lookup_ip(struct ftrace_hash *hash, unsigned long ip)
{
	if (ftrace_hash_empty(hash))
		return nullptr;
	struct ftrace_func_entry *entry;
	hlist_for_each_entry(entry, &hash->buckets[hash_bucket(ip, hash->size_bits)], hlist) {
		if (entry->ip == ip)
			return entry;
	}
	return nullptr;
}

void remove_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry)
{
	hlist_del(&entry->hlist);
	hash->count--;
}

void ftrace_ops_init(struct ftrace_ops *ops)
{
	if (ops->flags & FTRACE_OPS_FL_INITIALIZED)
		return;
	mutex_init(&ops->local_hash.regex_lock);
	if (!ops->local_hash.filter_hash)
		ops->local_hash.filter_hash = &empty_hash;
	if (!ops->local_hash.notrace_hash)
		ops->local_hash.notrace_hash = &empty_hash;
	ops->func_hash = &ops->local_hash;
	ops->flags |= FTRACE_OPS_FL_INITIALIZED;
}

void ftrace_ops_set_global_filter(struct ftrace_ops *ops)
{
	if (ops->flags & FTRACE_OPS_FL_INITIALIZED)
		return;
	ftrace_ops_init(ops);
	ops->func_hash = &global_ops.local_hash;
}

notrace bool ftrace_ops_test(struct ftrace_ops *ops, unsigned long ip, void *regs)
{
	if (!regs && (ops->flags & FTRACE_OPS_FL_SAVE_REGS))
		return false;
	return ops_traces_ip(ops->func_hash, ip);
}

// The recursion guard of the dispatcher and the assist wrapper: the
// context's bit, or once its transition bit; -1 when both are taken.
static notrace int list_recursion_lock()
{
	unsigned long *r = &current->trace_recursion;
	int bit = TRACE_LIST_START + trace_context_bit();
	if (*r & (1UL << bit)) {
		if (*r & (1UL << TRACE_LIST_TRANSITION_BIT))
			return -1;
		bit = TRACE_LIST_TRANSITION_BIT;
	}
	*r |= 1UL << bit;
	return bit;
}

static notrace void list_recursion_unlock(int bit)
{
	current->trace_recursion &= ~(1UL << bit);
}

notrace void ftrace_ops_list_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *, struct pt_regs *regs)
{
	int bit = list_recursion_lock();
	if (bit < 0)
		return;
	for (struct ftrace_ops *op = READ_ONCE(ftrace_ops_list); op != &ftrace_list_end; op = READ_ONCE(op->next)) {
		if (op->flags & FTRACE_OPS_FL_STUB)
			continue;
		if (!ftrace_ops_test(op, ip, regs))
			continue;
		if (!op->func) {
			WARN_ON_ONCE(1);
			ftrace_kill();
			pr_warn("op=%p %pS\n", op, op);
			break;
		}
		op->func(ip, parent_ip, op, regs);
	}
	list_recursion_unlock(bit);
}

notrace void ftrace_ops_assist_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op,
				    struct pt_regs *regs)
{
	int bit = list_recursion_lock();
	if (bit < 0)
		return;
	op->func(ip, parent_ip, op, regs);
	list_recursion_unlock(bit);
}

ftrace_func_t ftrace_ops_get_func(struct ftrace_ops *ops)
{
	if ((ops->flags & FTRACE_OPS_FL_RECURSION_SAFE) && !(ops->flags & FTRACE_OPS_FL_RCU))
		return ops->func;
	return ftrace_ops_assist_func;
}

void update_ftrace_function(void)
{
	ftrace_func_t func;
	set_function_trace_op = ftrace_ops_list;
	if (ftrace_ops_list == &ftrace_list_end) {
		func = ftrace_stub;
	} else if (ftrace_ops_list->next == &ftrace_list_end) {
		if (ftrace_ops_list->flags & (FTRACE_OPS_FL_DYNAMIC | FTRACE_OPS_FL_RCU))
			func = ftrace_ops_list_func;
		else
			func = ftrace_ops_get_func(ftrace_ops_list);
	} else {
		set_function_trace_op = &ftrace_list_end;
		func = ftrace_ops_list_func;
	}
	if (ftrace_trace_function != func)
		ftrace_trace_function = func;
}

int ftrace_check_record(struct dyn_ftrace *rec, bool enable, bool update)
{
	unsigned long flag = 0;
	if (rec->flags & FTRACE_FL_DISABLED)
		return FTRACE_UPDATE_IGNORE;
	unsigned long count = rec->flags & FTRACE_REF_MAX;
	if (enable && count)
		flag = FTRACE_FL_ENABLED;
	if (flag) {
		if (!(rec->flags & FTRACE_FL_REGS) != !(rec->flags & FTRACE_FL_REGS_EN))
			flag |= FTRACE_FL_REGS;
		if (!(rec->flags & FTRACE_FL_TRAMP) != !(rec->flags & FTRACE_FL_TRAMP_EN))
			flag |= FTRACE_FL_TRAMP;
		if ((count == 1 && !(rec->flags & FTRACE_FL_DIRECT) != !(rec->flags & FTRACE_FL_DIRECT_EN)) ||
		    (count != 1 && (rec->flags & FTRACE_FL_DIRECT_EN)))
			flag |= FTRACE_FL_DIRECT;
	}
	if ((rec->flags & FTRACE_FL_ENABLED) == flag)
		return FTRACE_UPDATE_IGNORE;
	if (flag) {
		if (update) {
			bool was_enabled = rec->flags & FTRACE_FL_ENABLED;
			rec->flags |= FTRACE_FL_ENABLED;
			if (flag & FTRACE_FL_REGS) {
				if (rec->flags & FTRACE_FL_REGS)
					rec->flags |= FTRACE_FL_REGS_EN;
				else
					rec->flags &= ~FTRACE_FL_REGS_EN;
			}
			if (flag & FTRACE_FL_TRAMP) {
				if (rec->flags & FTRACE_FL_TRAMP)
					rec->flags |= FTRACE_FL_TRAMP_EN;
				else
					rec->flags &= ~FTRACE_FL_TRAMP_EN;
			}
			if (flag & FTRACE_FL_DIRECT) {
				if (count == 1 && (rec->flags & FTRACE_FL_DIRECT))
					rec->flags |= FTRACE_FL_DIRECT_EN;
				else
					rec->flags &= ~FTRACE_FL_DIRECT_EN;
			}
			if (!was_enabled) {
				ftrace_bug_type = FTRACE_BUG_CALL;
				return FTRACE_UPDATE_MAKE_CALL;
			}
			ftrace_bug_type = FTRACE_BUG_UPDATE;
			return FTRACE_UPDATE_MODIFY_CALL;
		}
		if (!(rec->flags & FTRACE_FL_ENABLED)) {
			ftrace_bug_type = FTRACE_BUG_CALL;
			return FTRACE_UPDATE_MAKE_CALL;
		}
		ftrace_bug_type = FTRACE_BUG_UPDATE;
		return FTRACE_UPDATE_MODIFY_CALL;
	}
	if (update) {
		if (!count)
			rec->flags = 0;
		else
			rec->flags &=
				~(FTRACE_FL_ENABLED | FTRACE_FL_REGS_EN | FTRACE_FL_TRAMP_EN | FTRACE_FL_DIRECT_EN);
	}
	ftrace_bug_type = FTRACE_BUG_NOP;
	return FTRACE_UPDATE_MAKE_NOP;
}

int ftrace_test_record(struct dyn_ftrace *rec, bool enable)
{
	return ftrace_check_record(rec, enable, false);
}

int ftrace_update_record(struct dyn_ftrace *rec, bool enable)
{
	return ftrace_check_record(rec, enable, true);
}

// No client owns a trampoline here: a record asking for one is an
// accounting fault.
static unsigned long bad_trampoline(struct dyn_ftrace *rec)
{
	pr_warn("Bad trampoline accounting at: %p (%pS) (%lx)\n", reinterpret_cast<void *>(rec->ip),
		reinterpret_cast<void *>(rec->ip), rec->flags);
	WARN_ON_ONCE(1);
	ftrace_kill();
	return reinterpret_cast<unsigned long>(ftrace_caller);
}

unsigned long ftrace_get_addr_new(struct dyn_ftrace *rec)
{
	if (rec->flags & FTRACE_FL_TRAMP)
		return bad_trampoline(rec);
	return reinterpret_cast<unsigned long>(rec->flags & FTRACE_FL_REGS ? ftrace_regs_caller : ftrace_caller);
}

unsigned long ftrace_get_addr_curr(struct dyn_ftrace *rec)
{
	if (rec->flags & FTRACE_FL_TRAMP_EN)
		return bad_trampoline(rec);
	return reinterpret_cast<unsigned long>(rec->flags & FTRACE_FL_REGS_EN ? ftrace_regs_caller : ftrace_caller);
}

} // extern "C"

extern "C" {

// The started clients that want rec's function, marking what they need.
unsigned long count_clients_of(struct dyn_ftrace *rec)
{
	unsigned long cnt = 0;
	for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
		if (!(op->flags & FTRACE_OPS_FL_ENABLED) || !ops_traces_ip(op->func_hash, rec->ip))
			continue;
		if (op->flags & FTRACE_OPS_FL_DIRECT) {
			WARN_ON_ONCE(1);
			continue;
		}
		if (op->flags & FTRACE_OPS_FL_IPMODIFY) {
			WARN_ON_ONCE(1);
			continue;
		}
		cnt++;
		if (op->flags & FTRACE_OPS_FL_SAVE_REGS)
			rec->flags |= FTRACE_FL_REGS;
		if (cnt == 1 && op->trampoline)
			rec->flags |= FTRACE_FL_TRAMP;
		else
			rec->flags &= ~FTRACE_FL_TRAMP;
	}
	return cnt;
}

int __ftrace_replace_code(struct dyn_ftrace *rec, bool enable)
{
	unsigned long ftrace_addr = ftrace_get_addr_new(rec);
	unsigned long ftrace_old_addr = ftrace_get_addr_curr(rec);
	switch (ftrace_update_record(rec, enable)) {
	case FTRACE_UPDATE_IGNORE:
		return 0;
	case FTRACE_UPDATE_MAKE_CALL:
		return ftrace_make_call(rec, ftrace_addr);
	case FTRACE_UPDATE_MAKE_NOP:
		return ftrace_make_nop(nullptr, rec, ftrace_old_addr);
	case FTRACE_UPDATE_MODIFY_CALL:
		return ftrace_modify_call(rec, ftrace_old_addr, ftrace_addr);
	}
	return -1;
}

void ftrace_replace_code(int mod_flags)
{
	bool enable = mod_flags & FTRACE_UPDATE_CALLS;
	if (ftrace_disabled)
		return;
	do_for_each_ftrace_rec(pg, rec) {
		if (rec->flags & FTRACE_FL_DISABLED)
			continue;
		int failed = __ftrace_replace_code(rec, enable);
		if (failed) {
			ftrace_bug(failed, rec);
			return;
		}
	}
}

void ftrace_modify_all_code(int command)
{
	bool update = command & FTRACE_UPDATE_TRACE_FUNC;
	int mod_flags = command & FTRACE_MAY_SLEEP;
	if (update) {
		if (ftrace_update_ftrace_func(ftrace_ops_list_func)) {
			WARN_ON_ONCE(1);
			ftrace_kill();
			return;
		}
	}
	if (command & FTRACE_UPDATE_CALLS)
		ftrace_replace_code(mod_flags | FTRACE_UPDATE_CALLS);
	else if (command & FTRACE_DISABLE_CALLS)
		ftrace_replace_code(mod_flags);
	if (update && ftrace_trace_function != ftrace_ops_list_func) {
		function_trace_op = set_function_trace_op;
		barrier();
		if (ftrace_update_ftrace_func(ftrace_trace_function)) {
			WARN_ON_ONCE(1);
			ftrace_kill();
		}
	}
}

void ftrace_run_update_code(int command)
{
	if (ftrace_arch_code_modify_prepare()) {
		WARN_ON_ONCE(1);
		ftrace_kill();
		return;
	}
	arch_ftrace_update_code(command);
	if (ftrace_arch_code_modify_post_process()) {
		WARN_ON_ONCE(1);
		ftrace_kill();
	}
}

void ftrace_startup_enable(int command)
{
	if (saved_ftrace_func != ftrace_trace_function) {
		saved_ftrace_func = ftrace_trace_function;
		command |= FTRACE_UPDATE_TRACE_FUNC;
	}
	if (!command || !ftrace_enabled)
		return;
	ftrace_run_update_code(command);
}

} // extern "C"

namespace {

// Whether another started client that traces ip with a frame needs one.
bool other_needs_regs(struct ftrace_ops *ops, unsigned long ip)
{
	for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
		if (op != ops && (op->flags & FTRACE_OPS_FL_SAVE_REGS) && (op->flags & FTRACE_OPS_FL_ENABLED) &&
		    ftrace_ops_test(op, ip, reinterpret_cast<void *>(1)))
			return true;
	}
	return false;
}

// Counts ops into (inc) or out of the records its filter (or notrace)
// side names; whether any record's site needs another word.
bool __ftrace_hash_rec_update(struct ftrace_ops *ops, bool filter_hash, bool inc)
{
	lock_held(&ftrace_lock);
	if (!(ops->flags & FTRACE_OPS_FL_ENABLED))
		return false;
	struct ftrace_hash *hash, *other_hash;
	bool all = false;
	if (filter_hash) {
		hash = ops->func_hash->filter_hash;
		other_hash = ops->func_hash->notrace_hash;
		if (ftrace_hash_empty_all(hash))
			all = true;
	} else {
		inc = !inc;
		hash = ops->func_hash->notrace_hash;
		other_hash = ops->func_hash->filter_hash;
		if (ftrace_hash_empty(hash))
			return false;
	}
	bool update = false;
	unsigned long count = 0;
	do_for_each_ftrace_rec(pg, rec) {
		if (rec->flags & FTRACE_FL_DISABLED)
			continue;
		bool match;
		bool in_other = hash_contains(other_hash, rec->ip);
		if (all)
			match = !other_hash || !in_other;
		else if (filter_hash)
			match = hash_contains(hash, rec->ip) && !in_other;
		else
			// A filter of module words alone traces nothing: no
			// record was counted for it, none is given back.
			match = hash_contains(hash, rec->ip) && (in_other || ftrace_hash_empty_all(other_hash));
		if (!match)
			continue;
		if (inc) {
			rec->flags++;
			if (FTRACE_WARN_ON((rec->flags & FTRACE_REF_MAX) == FTRACE_REF_MAX))
				return false;
			if (ops->flags & FTRACE_OPS_FL_SAVE_REGS)
				rec->flags |= FTRACE_FL_REGS;
			if ((rec->flags & FTRACE_REF_MAX) == 1 && ops->trampoline)
				rec->flags |= FTRACE_FL_TRAMP;
			else
				rec->flags &= ~FTRACE_FL_TRAMP;
		} else {
			if (FTRACE_WARN_ON((rec->flags & FTRACE_REF_MAX) == 0))
				return false;
			rec->flags--;
			if ((rec->flags & FTRACE_REF_MAX) && (rec->flags & FTRACE_FL_REGS) &&
			    (ops->flags & FTRACE_OPS_FL_SAVE_REGS) && !other_needs_regs(ops, rec->ip))
				rec->flags &= ~FTRACE_FL_REGS;
			if ((rec->flags & FTRACE_REF_MAX) == 1 && ftrace_ops_list->trampoline)
				rec->flags |= FTRACE_FL_TRAMP;
			else
				rec->flags &= ~FTRACE_FL_TRAMP;
		}
		count++;
		if (ftrace_test_record(rec, true) != FTRACE_UPDATE_IGNORE)
			update = true;
		if (!all && count == hash->count)
			return update;
	}
	return update;
}

// The same for every started client sharing the global sets.
bool ftrace_hash_rec_update_modify(struct ftrace_ops *ops, bool filter_hash, bool inc)
{
	bool update = __ftrace_hash_rec_update(ops, filter_hash, inc);
	if (ops->func_hash != &global_ops.local_hash)
		return update;
	for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
		if (op != ops && op->func_hash == &global_ops.local_hash)
			update |= __ftrace_hash_rec_update(op, filter_hash, inc);
	}
	return update;
}

// Membership of ip in an ipmodify client's set ("all" is refused).
int __ftrace_hash_update_ipmodify(struct ftrace_ops *ops, struct ftrace_hash *old_hash, struct ftrace_hash *new_hash)
{
	if (!(ops->flags & FTRACE_OPS_FL_ENABLED) || !(ops->flags & FTRACE_OPS_FL_IPMODIFY))
		return 0;
	if (!new_hash || !old_hash)
		return -EINVAL;
	struct dyn_ftrace *end = nullptr;
	do_for_each_ftrace_rec(pg, rec) {
		if (rec->flags & FTRACE_FL_DISABLED)
			continue;
		bool in_old = hash_contains(old_hash, rec->ip), in_new = hash_contains(new_hash, rec->ip);
		if (in_old == in_new)
			continue;
		if (in_new) {
			if (rec->flags & FTRACE_FL_IPMODIFY) {
				end = rec;
				goto rollback;
			}
			rec->flags |= FTRACE_FL_IPMODIFY;
		} else {
			rec->flags &= ~FTRACE_FL_IPMODIFY;
		}
	}
	return 0;
rollback:
	do_for_each_ftrace_rec(pg2, rec) {
		if (rec == end)
			return -EBUSY;
		if (rec->flags & FTRACE_FL_DISABLED)
			continue;
		bool in_old = hash_contains(old_hash, rec->ip), in_new = hash_contains(new_hash, rec->ip);
		if (in_old == in_new)
			continue;
		if (in_new)
			rec->flags &= ~FTRACE_FL_IPMODIFY;
		else
			rec->flags |= FTRACE_FL_IPMODIFY;
	}
	return -EBUSY;
}

struct ftrace_hash *filter_or_null(struct ftrace_hash *h)
{
	return ftrace_hash_empty(h) ? nullptr : h;
}

int __register_ftrace_function(struct ftrace_ops *ops)
{
	if (ops->flags & FTRACE_OPS_FL_DELETED)
		return -EINVAL;
	if (WARN_ON(ops->flags & FTRACE_OPS_FL_ENABLED))
		return -EBUSY;
	if (!ftrace_enabled && (ops->flags & FTRACE_OPS_FL_PERMANENT))
		return -EBUSY;
	if (!core_kernel_data(ops))
		ops->flags |= FTRACE_OPS_FL_DYNAMIC;
	ops->next = ftrace_ops_list;
	barrier();
	WRITE_ONCE(ftrace_ops_list, ops);
	ops->saved_func = ops->func;
	if (ftrace_pids_enabled(ops))
		ops->func = ftrace_pid_func;
	if (ftrace_enabled)
		update_ftrace_function();
	return 0;
}

int __unregister_ftrace_function(struct ftrace_ops *ops)
{
	if (WARN_ON(!(ops->flags & FTRACE_OPS_FL_ENABLED)))
		return -EBUSY;
	struct ftrace_ops **p = &ftrace_ops_list;
	while (*p != ops && *p != &ftrace_list_end)
		p = &(*p)->next;
	if (*p != ops)
		return -1;
	*p = ops->next;
	if (ftrace_enabled)
		update_ftrace_function();
	ops->func = ops->saved_func;
	return 0;
}

// A killed tracer rewrites no code again, but the sites it left calling
// the entry code still reach the dispatcher, which walks the list: a
// client going is taken off it all the same, so that its owner may free
// it once this returns.
void take_off_killed(struct ftrace_ops *ops)
{
	if (!(ops->flags & FTRACE_OPS_FL_ENABLED))
		return;
	if (!__unregister_ftrace_function(ops))
		ftrace_start_up--;
	ops->flags &= ~(FTRACE_OPS_FL_ENABLED | FTRACE_OPS_FL_ADDING);
	if (ops->flags & FTRACE_OPS_FL_DYNAMIC)
		synchronize_rcu();
}

} // namespace

extern "C" {

int ftrace_startup(struct ftrace_ops *ops, int command)
{
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	int ret = __register_ftrace_function(ops);
	if (ret)
		return ret;
	ftrace_start_up++;
	ops->flags |= FTRACE_OPS_FL_ENABLED | FTRACE_OPS_FL_ADDING;
	ret = __ftrace_hash_update_ipmodify(ops, &empty_hash, filter_or_null(ops->func_hash->filter_hash));
	if (ret < 0) {
		__unregister_ftrace_function(ops);
		ftrace_start_up--;
		ops->flags &= ~(FTRACE_OPS_FL_ENABLED | FTRACE_OPS_FL_ADDING);
		return ret;
	}
	// Only this client comes in: the others sharing its sets are counted
	// already.
	if (__ftrace_hash_rec_update(ops, true, true))
		command |= FTRACE_UPDATE_CALLS;
	ftrace_startup_enable(command);
	if (unlikely(ftrace_disabled)) {
		take_off_killed(ops);
		return -ENODEV;
	}
	ops->flags &= ~FTRACE_OPS_FL_ADDING;
	return 0;
}

int ftrace_shutdown(struct ftrace_ops *ops, int command)
{
	if (unlikely(ftrace_disabled)) {
		take_off_killed(ops);
		return -ENODEV;
	}
	int ret = __unregister_ftrace_function(ops);
	if (ret)
		return ret;
	ftrace_start_up--;
	WARN_ON_ONCE(ftrace_start_up < 0);
	__ftrace_hash_update_ipmodify(ops, filter_or_null(ops->func_hash->filter_hash), &empty_hash);
	if (__ftrace_hash_rec_update(ops, true, false))
		command |= FTRACE_UPDATE_CALLS;
	ops->flags &= ~FTRACE_OPS_FL_ENABLED;
	if (saved_ftrace_func != ftrace_trace_function) {
		saved_ftrace_func = ftrace_trace_function;
		command |= FTRACE_UPDATE_TRACE_FUNC;
	}
	if (command && ftrace_enabled) {
		ops->flags |= FTRACE_OPS_FL_REMOVING;
		removed_ops = ops;
		ops->old_hash.filter_hash = ops->func_hash->filter_hash;
		ops->old_hash.notrace_hash = ops->func_hash->notrace_hash;
		ftrace_run_update_code(command);
		if (ftrace_ops_list == &ftrace_list_end) {
			do_for_each_ftrace_rec(pg, rec) {
				if (rec->flags & ~FTRACE_FL_DISABLED) {
					if (WARN_ON_ONCE(1)) {
						pr_warn("  %pS flags:%lx\n", reinterpret_cast<void *>(rec->ip),
							rec->flags);
						ftrace_kill();
					}
					goto out;
				}
			}
		}
out:
		ops->old_hash.filter_hash = nullptr;
		ops->old_hash.notrace_hash = nullptr;
		removed_ops = nullptr;
		ops->flags &= ~FTRACE_OPS_FL_REMOVING;
	}
	// An allocated client may be freed next: nobody may still be in its
	// callback.  Callbacks never sleep and nothing preempts them on this
	// one processor, so an ordinary grace period covers every caller.
	if (ops->flags & FTRACE_OPS_FL_DYNAMIC)
		synchronize_rcu();
	return 0;
}

int register_ftrace_function(struct ftrace_ops *ops)
{
	ftrace_ops_init(ops);
	ovrin::mutex_guard lock(ftrace_lock);
	return ftrace_startup(ops, 0);
}

int unregister_ftrace_function(struct ftrace_ops *ops)
{
	ovrin::mutex_guard lock(ftrace_lock);
	return ftrace_shutdown(ops, 0);
}

int ftrace_hash_move_and_update_ops(struct ftrace_ops *ops, struct ftrace_hash **dst, struct ftrace_hash *src,
				    int enable)
{
	lock_held(&ftrace_lock);
	if ((ops->flags & FTRACE_OPS_FL_IPMODIFY) && !enable)
		return -EINVAL;
	struct ftrace_hash *new_hash;
	if (ftrace_hash_empty_all(src)) {
		new_hash = &empty_hash;
	} else {
		unsigned long bits = unsigned(fls(int(src->count / 2)));
		if (bits > FTRACE_HASH_MAX_BITS)
			bits = FTRACE_HASH_MAX_BITS;
		new_hash = alloc_ftrace_hash(int(bits));
		if (!new_hash)
			return -ENOMEM;
		new_hash->flags = src->flags;
		unsigned long size = 1UL << src->size_bits;
		for (unsigned long i = 0; i < size; i++) {
			struct hlist_node *tmp;
			struct ftrace_func_entry *entry;
			hlist_for_each_entry_safe(entry, tmp, &src->buckets[i], hlist) {
				remove_hash_entry(src, entry);
				hlist_add_head(&entry->hlist, &new_hash->buckets[hash_bucket(entry->ip, bits)]);
				new_hash->count++;
			}
		}
	}
	if (enable) {
		int ret = __ftrace_hash_update_ipmodify(ops, filter_or_null(*dst), filter_or_null(new_hash));
		if (ret < 0) {
			free_ftrace_hash(new_hash);
			return ret;
		}
	}
	ftrace_hash_rec_update_modify(ops, enable, false);
	struct ftrace_hash *old_hash = *dst;
	struct ftrace_ops_hash old_sets = *ops->func_hash;
	barrier();
	WRITE_ONCE(*dst, new_hash);
	ftrace_hash_rec_update_modify(ops, enable, true);
	if (ftrace_enabled) {
		struct ftrace_ops *started = nullptr;
		if (ops->flags & FTRACE_OPS_FL_ENABLED) {
			started = ops;
		} else if (ops->func_hash == &global_ops.local_hash) {
			for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
				if (op->func_hash == &global_ops.local_hash && (op->flags & FTRACE_OPS_FL_ENABLED)) {
					started = op;
					break;
				}
			}
		}
		if (started) {
			started->flags |= FTRACE_OPS_FL_MODIFYING;
			started->old_hash.filter_hash = enable ? old_hash : old_sets.filter_hash;
			started->old_hash.notrace_hash = enable ? old_sets.notrace_hash : old_hash;
			ftrace_run_update_code(FTRACE_UPDATE_CALLS);
			started->old_hash.filter_hash = nullptr;
			started->old_hash.notrace_hash = nullptr;
			started->flags &= ~FTRACE_OPS_FL_MODIFYING;
		}
	}
	free_ftrace_hash_rcu(old_hash);
	return 0;
}

} // extern "C"

extern "C" {

int ftrace_enable_sysctl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	ovrin::mutex_guard lock(ftrace_lock);
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (ret || !write || last_ftrace_enabled == !!ftrace_enabled)
		return ret;
	if (ftrace_enabled) {
		if (ftrace_ops_list != &ftrace_list_end)
			update_ftrace_function();
		saved_ftrace_func = nullptr;
		if (ftrace_start_up)
			ftrace_startup_enable(FTRACE_UPDATE_CALLS);
	} else {
		for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
			if (op->flags & FTRACE_OPS_FL_PERMANENT) {
				ftrace_enabled = 1;
				return -EBUSY;
			}
		}
		ftrace_trace_function = ftrace_stub;
		if (ftrace_start_up) {
			// The code update runs only while enabled: switch the
			// sites back with the callback.
			saved_ftrace_func = ftrace_stub;
			ftrace_run_update_code(FTRACE_DISABLE_CALLS | FTRACE_UPDATE_TRACE_FUNC);
		}
	}
	last_ftrace_enabled = !!ftrace_enabled;
	return 0;
}

} // extern "C"
