// Per-system-call audit contexts: made at fork when auditing was ever on,
// filled at each call's entry and with the names and inodes the call
// looks up, and filtered at exit by the exit list and the inode buckets.
// A rule's tests are in auditsc_rules.cpp, the other subsystems' hooks in
// auditsc_hooks.cpp; the event a call writes, when a rule or a record made
// during it asks, in auditsc_log.cpp.
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/binfmts.h>
#include <asm/thread_info.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/unistd.h>

#include "auditsc_internal.h"
#include "audit_watch.h"

namespace {

// The working directory of a name relative to it, taken once a call.
void audit_get_cwd(struct audit_context *ctx)
{
	if (!ctx->pwd.dentry && current->fs)
		get_fs_pwd(current->fs, &ctx->pwd);
}

// The task list's verdict for a new task, and the key of a recording rule.
enum audit_state audit_filter_task(struct task_struct *tsk, char **key)
{
	enum audit_state state = AUDIT_BUILD_CONTEXT;
	rcu_read_lock();
	struct audit_entry *e;
	list_for_each_entry_rcu(e, &audit_filter_list[AUDIT_FILTER_TASK], list) {
		if (audit_filter_rules(tsk, &e->rule, nullptr, nullptr, &state, true)) {
			if (state == AUDIT_RECORD_CONTEXT)
				*key = kstrdup(e->rule.filterkey, GFP_ATOMIC);
			break;
		}
	}
	rcu_read_unlock();
	return state;
}

bool audit_in_mask(const struct audit_krule *rule, unsigned long val)
{
	if (val >= AUDIT_BITMASK_SIZE * 32)
		return false;
	return rule->mask[val / 32] & (1U << (val % 32));
}

// One rule list for a call (and a name entry): whether a rule decided.
bool __audit_filter_op(struct task_struct *tsk, struct audit_context *ctx, struct list_head *list,
		       struct audit_names *name, unsigned long op)
{
	struct audit_entry *e;
	enum audit_state state;
	list_for_each_entry_rcu(e, list, list) {
		if (audit_in_mask(&e->rule, op) && e->rule.prio > ctx->prio &&
		    audit_filter_rules(tsk, &e->rule, ctx, name, &state, false)) {
			ctx->current_state = state;
			return true;
		}
	}
	return false;
}

void audit_free_names(struct audit_context *context)
{
	struct audit_names *n, *next;
	list_for_each_entry_safe(n, next, &context->names_list, list) {
		list_del(&n->list);
		if (n->name)
			putname(n->name);
		if (n->should_free)
			kfree(n);
	}
	context->name_count = 0;
	path_put(&context->pwd);
	context->pwd.dentry = nullptr;
	context->pwd.mnt = nullptr;
}

void audit_free_aux(struct audit_context *context)
{
	while (struct audit_aux_data *aux = context->aux) {
		context->aux = aux->next;
		kfree(aux);
	}
	while (struct audit_aux_data *aux = context->aux_pids) {
		context->aux_pids = aux->next;
		kfree(aux);
	}
}

void audit_free_module(struct audit_context *context)
{
	if (context->type == AUDIT_REC_KERN_MODULE) {
		kfree(context->module.name);
		context->module.name = nullptr;
	}
}

void audit_reset_context(struct audit_context *ctx)
{
	if (!ctx)
		return;
	// A call that collected nothing has nothing to let go of.
	if (!ctx->name_count && !ctx->pwd.dentry && !ctx->aux && !ctx->aux_pids && !ctx->type && !ctx->filterkey &&
	    !ctx->target_pid && ctx->fds[0] < 0 && !ctx->tree_count) {
		ctx->in_syscall = false;
		ctx->prio = ctx->state == AUDIT_RECORD_CONTEXT ? ~0ULL : 0;
		ctx->sockaddr_len = 0;
		return;
	}
	ctx->in_syscall = false;
	ctx->prio = ctx->state == AUDIT_RECORD_CONTEXT ? ~0ULL : 0;
	audit_free_module(ctx);
	audit_free_names(ctx);
	audit_free_aux(ctx);
	audit_free_tree_refs(ctx);
	ctx->target_pid = 0;
	ctx->target_sid = 0;
	ctx->sockaddr_len = 0;
	ctx->type = 0;
	ctx->fds[0] = -1;
	if (ctx->state != AUDIT_RECORD_CONTEXT) {
		kfree(ctx->filterkey);
		ctx->filterkey = nullptr;
	}
}

struct audit_context *audit_alloc_context(enum audit_state state)
{
	auto *context = static_cast<struct audit_context *>(kzalloc(sizeof(struct audit_context), GFP_KERNEL));
	if (!context)
		return nullptr;
	context->state = state;
	context->prio = state == AUDIT_RECORD_CONTEXT ? ~0ULL : 0;
	INIT_LIST_HEAD(&context->killed_trees);
	INIT_LIST_HEAD(&context->names_list);
	context->fds[0] = -1;
	return context;
}

void audit_copy_fcaps(struct audit_names *name, struct dentry *dentry)
{
	struct cpu_vfs_cap_data caps;
	if (!dentry || get_vfs_caps_from_disk(dentry, &caps))
		return;
	name->fcap.permitted = caps.permitted;
	name->fcap.inheritable = caps.inheritable;
	name->fcap.fE = !!(caps.magic_etc & 1);
	name->fcap.rootid = caps.rootid;
	name->fcap_ver = caps.magic_etc >> 24;
}

void audit_copy_inode(struct audit_names *name, struct dentry *dentry, struct inode *inode, unsigned int flags)
{
	name->ino = inode->i_ino;
	name->dev = inode->i_sb->s_dev;
	name->mode = inode->i_mode;
	name->uid = inode->i_uid;
	name->gid = inode->i_gid;
	name->rdev = inode->i_rdev;
	name->osid = 0;
	security_inode_getsecid(inode, &name->osid);
	if (flags & AUDIT_INODE_NOEVAL) {
		name->fcap_ver = ~0U;
		return;
	}
	audit_copy_fcaps(name, dentry);
}

// Whether a file-system rule with action never excludes the inode's file
// system.
bool audit_filter_inode_name(struct inode *inode)
{
	if (list_empty(&audit_filter_list[AUDIT_FILTER_FS]))
		return false;
	bool excluded = false;
	rcu_read_lock();
	struct audit_entry *e;
	list_for_each_entry_rcu(e, &audit_filter_list[AUDIT_FILTER_FS], list) {
		for (u32 i = 0; i < e->rule.field_count; i++) {
			const struct audit_field *f = &e->rule.fields[i];
			if (f->type == AUDIT_FIELD_FSTYPE &&
			    audit_comparator(u32(inode->i_sb->s_magic), f->op, f->val) &&
			    e->rule.action == AUDIT_NEVER) {
				excluded = true;
				break;
			}
		}
		if (excluded)
			break;
	}
	rcu_read_unlock();
	return excluded;
}

bool name_type_fits(const struct audit_names *n, unsigned int flags)
{
	if (flags & AUDIT_INODE_PARENT)
		return n->type == AUDIT_TYPE_PARENT || n->type == AUDIT_TYPE_UNKNOWN;
	return n->type != AUDIT_TYPE_PARENT;
}

} // namespace

extern "C" {

struct audit_context *audit_context(void)
{
	return current->audit_context;
}

bool audit_dummy_context(void)
{
	struct audit_context *ctx = current->audit_context;
	return !ctx || ctx->dummy;
}

int audit_alloc(struct task_struct *tsk)
{
	tsk->audit_context = nullptr;
	if (likely(!audit_ever_enabled))
		return 0;
	char *key = nullptr;
	enum audit_state state = audit_filter_task(tsk, &key);
	if (state == AUDIT_DISABLED) {
		clear_tsk_thread_flag(tsk, TIF_SYSCALL_AUDIT);
		return 0;
	}
	struct audit_context *context = audit_alloc_context(state);
	if (!context) {
		kfree(key);
		audit_log_lost("out of memory in audit_alloc");
		return -ENOMEM;
	}
	context->filterkey = key;
	tsk->audit_context = context;
	set_tsk_thread_flag(tsk, TIF_SYSCALL_AUDIT);
	return 0;
}

void __audit_free(struct task_struct *tsk)
{
	struct audit_context *context = tsk->audit_context;
	if (!context)
		return;
	if (!list_empty(&context->killed_trees))
		audit_kill_trees(context);
	// A task dying inside a call still has its event written.
	if (tsk == current && !context->dummy && context->in_syscall) {
		context->return_valid = AUDITSC_INVALID;
		context->return_code = 0;
		if (!auditd_test_task(tsk)) {
			audit_filter_syscall(tsk, context);
			audit_filter_inodes(tsk, context);
		}
		if (context->current_state == AUDIT_RECORD_CONTEXT)
			audit_log_exit();
	}
	tsk->audit_context = nullptr;
	audit_free_module(context);
	audit_free_names(context);
	audit_free_aux(context);
	audit_free_tree_refs(context);
	kfree(context->tree_refs);
	kfree(context->filterkey);
	kfree(context->sockaddr);
	kfree(context->proctitle.value);
	kfree(context);
}

void __audit_syscall_entry(int major, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4)
{
	struct audit_context *context = audit_context();
	if (!audit_enabled || !context)
		return;
	BUG_ON(context->in_syscall || context->name_count);
	enum audit_state state = context->state;
	if (state == AUDIT_DISABLED)
		return;
	context->dummy = !audit_n_rules;
	if (context->dummy) {
		// Nothing is collected or recorded: the call is only known as
		// one, and its time is read when a record made during it asks.
		context->major = major;
		context->serial = 0;
		context->in_syscall = true;
		context->current_state = state;
		context->ctime_set = false;
		return;
	}
	if (state == AUDIT_BUILD_CONTEXT) {
		context->prio = 0;
		if (auditd_test_task(current))
			return;
	}
	context->arch = AUDIT_ARCH_ARM_LE;
	context->major = major;
	context->argv[0] = a1;
	context->argv[1] = a2;
	context->argv[2] = a3;
	context->argv[3] = a4;
	context->serial = 0;
	context->in_syscall = true;
	context->current_state = state;
	context->ppid = 0;
	ktime_get_coarse_real_ts64(&context->ctime);
	context->ctime_set = true;
}

void __audit_syscall_exit(int success, long return_code)
{
	struct audit_context *context = audit_context();
	if (!context)
		return;
	if (!list_empty(&context->killed_trees))
		audit_kill_trees(context);
	if (!context->dummy && context->in_syscall) {
		context->return_valid = success ? AUDITSC_SUCCESS : AUDITSC_FAILURE;
		// The restart codes never reach the caller: it saw an interruption.
		if (return_code >= -516 && return_code <= -512 && return_code != -515)
			return_code = -EINTR;
		context->return_code = return_code;
		if (!auditd_test_task(current)) {
			audit_filter_syscall(current, context);
			audit_filter_inodes(current, context);
		}
		if (context->current_state == AUDIT_RECORD_CONTEXT)
			audit_log_exit();
	}
	audit_reset_context(context);
	// Without rules every call would be dummy: the task leaves the audited
	// entry and exit path until a rule comes (audit_rules_appeared).  The
	// count is read again after the flag is cleared, so that a rule added
	// meanwhile is not missed.
	if (unlikely(!READ_ONCE(audit_n_rules))) {
		context->dummy = 1;
		clear_thread_flag(TIF_SYSCALL_AUDIT);
		barrier();
		if (READ_ONCE(audit_n_rules))
			set_thread_flag(TIF_SYSCALL_AUDIT);
	}
}

void audit_rules_appeared(void)
{
	rcu_read_lock();
	// The walk below starts after the first task.
	if (READ_ONCE(init_task.audit_context))
		set_tsk_thread_flag(&init_task, TIF_SYSCALL_AUDIT);
	struct task_struct *g, *t;
	for_each_process(g) {
		for_each_thread(g, t) {
			if (READ_ONCE(t->audit_context))
				set_tsk_thread_flag(t, TIF_SYSCALL_AUDIT);
		}
	}
	rcu_read_unlock();
}

bool auditsc_get_stamp(struct audit_context *ctx, struct timespec64 *t, unsigned int *serial)
{
	if (!ctx->in_syscall)
		return false;
	if (!ctx->serial)
		ctx->serial = audit_serial();
	if (!ctx->ctime_set) {
		ktime_get_coarse_real_ts64(&ctx->ctime);
		ctx->ctime_set = true;
	}
	t->tv_sec = ctx->ctime.tv_sec;
	t->tv_nsec = ctx->ctime.tv_nsec;
	*serial = ctx->serial;
	if (!ctx->prio) {
		ctx->prio = 1;
		ctx->current_state = AUDIT_RECORD_CONTEXT;
	}
	return true;
}

void audit_filter_syscall(struct task_struct *tsk, struct audit_context *ctx)
{
	if (auditd_test_task(tsk))
		return;
	rcu_read_lock();
	__audit_filter_op(tsk, ctx, &audit_filter_list[AUDIT_FILTER_EXIT], nullptr, unsigned(ctx->major));
	rcu_read_unlock();
}

void audit_filter_inodes(struct task_struct *tsk, struct audit_context *ctx)
{
	if (auditd_test_task(tsk))
		return;
	rcu_read_lock();
	struct audit_names *n;
	list_for_each_entry(n, &ctx->names_list, list) {
		if (__audit_filter_op(tsk, ctx, &audit_inode_hash[audit_hash_ino(u32(n->ino))], n,
				      unsigned(ctx->major)))
			break;
	}
	rcu_read_unlock();
}

struct audit_names *audit_alloc_name(struct audit_context *context, unsigned char type)
{
	struct audit_names *aname;
	if (context->name_count < AUDIT_NAMES) {
		aname = &context->preallocated_names[context->name_count];
		memset(aname, 0, sizeof(*aname));
	} else {
		aname = static_cast<struct audit_names *>(kzalloc(sizeof(*aname), GFP_NOFS));
		if (!aname)
			return nullptr;
		aname->should_free = true;
	}
	aname->ino = ~0UL;
	aname->type = type;
	list_add_tail(&aname->list, &context->names_list);
	context->name_count++;
	if (!context->pwd.dentry)
		audit_get_cwd(context);
	return aname;
}

struct filename *__audit_reusename(user_ptr<const char> uptr)
{
	struct audit_context *context = audit_context();
	struct audit_names *n;
	list_for_each_entry(n, &context->names_list, list) {
		if (!n->name)
			continue;
		if (n->name->uptr == reinterpret_cast<const char *>(uptr.addr())) {
			n->name->refcnt++;
			return n->name;
		}
	}
	return nullptr;
}

void __audit_getname(struct filename *name)
{
	struct audit_context *context = audit_context();
	if (!context->in_syscall)
		return;
	struct audit_names *n = audit_alloc_name(context, AUDIT_TYPE_UNKNOWN);
	if (!n)
		return;
	n->name = name;
	n->name_len = AUDIT_NAME_FULL;
	name->aname = n;
	name->refcnt++;
	audit_get_cwd(context);
}

void __audit_getcwd(void)
{
	struct audit_context *context = audit_context();
	if (context->in_syscall)
		audit_get_cwd(context);
}

void __audit_inode(struct filename *name, const struct dentry *dentry, unsigned int flags)
{
	struct audit_context *context = audit_context();
	struct inode *inode = d_inode(dentry);
	if (!context->in_syscall || !inode)
		return;
	if (audit_filter_inode_name(inode))
		return;

	struct audit_names *n = nullptr;
	if (name) {
		if (name->aname && name_type_fits(name->aname, flags)) {
			n = name->aname;
		} else {
			struct audit_names *it;
			list_for_each_entry_reverse(it, &context->names_list, list) {
				if (it->ino) {
					if (it->ino != inode->i_ino || it->dev != inode->i_sb->s_dev)
						continue;
				} else if (!it->name || strcmp(it->name->name, name->name)) {
					continue;
				}
				if (!name_type_fits(it, flags))
					continue;
				n = it;
				break;
			}
		}
	}
	if (!n) {
		n = audit_alloc_name(context, AUDIT_TYPE_UNKNOWN);
		if (!n)
			return;
		if (name) {
			n->name = name;
			name->refcnt++;
		}
	}
	if (flags & AUDIT_INODE_PARENT) {
		n->name_len = n->name ? parent_len(n->name->name) : AUDIT_NAME_FULL;
		n->type = AUDIT_TYPE_PARENT;
		if (flags & AUDIT_INODE_HIDDEN)
			n->hidden = true;
	} else {
		n->name_len = AUDIT_NAME_FULL;
		n->type = AUDIT_TYPE_NORMAL;
	}
	audit_collect_tree_refs(context, dentry, false);
	audit_copy_inode(n, const_cast<struct dentry *>(dentry), inode, flags & AUDIT_INODE_NOEVAL);
}

void __audit_file(const struct file *file)
{
	__audit_inode(nullptr, file->f_path.dentry, 0);
}

void __audit_inode_child(struct inode *parent, const struct dentry *dentry, unsigned char type)
{
	struct audit_context *context = audit_context();
	struct inode *inode = d_inode(dentry);
	const char *dname = reinterpret_cast<const char *>(dentry->d_name.name);
	if (!context->in_syscall)
		return;
	if (audit_filter_inode_name(parent))
		return;
	if (inode)
		audit_collect_tree_refs(context, dentry, true);

	struct audit_names *found_parent = nullptr, *found_child = nullptr, *n;
	list_for_each_entry(n, &context->names_list, list) {
		if (!n->name || (n->type != AUDIT_TYPE_PARENT && n->type != AUDIT_TYPE_UNKNOWN))
			continue;
		if (n->ino == parent->i_ino && n->dev == parent->i_sb->s_dev &&
		    !audit_compare_dname_path(dname, n->name->name, n->name_len)) {
			if (n->type == AUDIT_TYPE_UNKNOWN)
				n->type = AUDIT_TYPE_PARENT;
			found_parent = n;
			break;
		}
	}
	list_for_each_entry(n, &context->names_list, list) {
		if (!n->name || (n->type != type && n->type != AUDIT_TYPE_UNKNOWN))
			continue;
		if (!strcmp(dname, n->name->name) ||
		    !audit_compare_dname_path(dname, n->name->name,
					      found_parent ? found_parent->name_len : AUDIT_NAME_FULL)) {
			if (n->type == AUDIT_TYPE_UNKNOWN)
				n->type = type;
			found_child = n;
			break;
		}
	}
	if (!found_parent) {
		n = audit_alloc_name(context, AUDIT_TYPE_PARENT);
		if (!n)
			return;
		audit_copy_inode(n, nullptr, parent, 0);
	}
	if (!found_child) {
		found_child = audit_alloc_name(context, type);
		if (!found_child)
			return;
		if (found_parent) {
			found_child->name = found_parent->name;
			found_child->name_len = AUDIT_NAME_FULL;
			found_child->name->refcnt++;
		}
	}
	if (inode)
		audit_copy_inode(found_child, const_cast<struct dentry *>(dentry), inode, 0);
	else
		found_child->ino = ~0UL;
}

} // extern "C"
