// Per-system-call audit contexts: made at fork when auditing was ever on,
// filled at each call's entry and with the names and inodes the call
// looks up, and filtered at exit by the exit list and the inode buckets.
// The other subsystems' hooks are in auditsc_hooks.cpp; the event a call
// writes, when a rule or a record made during it asks, in auditsc_log.cpp.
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

pid_t audit_task_ppid(struct task_struct *tsk)
{
	rcu_read_lock();
	pid_t pid = task_tgid_vnr(READ_ONCE(tsk->real_parent));
	rcu_read_unlock();
	return pid;
}

// Whether a test holds for the given name entry or, without one, for any
// name of the call.
template <typename Test>
int any_name(struct audit_names *name, struct audit_context *ctx, Test test)
{
	if (name)
		return test(name);
	if (ctx) {
		struct audit_names *n;
		list_for_each_entry(n, &ctx->names_list, list)
			if (test(n))
				return 1;
	}
	return 0;
}

// The working directory of a name relative to it, taken once a call.
void audit_get_cwd(struct audit_context *ctx)
{
	if (!ctx->pwd.dentry && current->fs)
		get_fs_pwd(current->fs, &ctx->pwd);
}

int audit_field_compare(struct task_struct *tsk, const struct cred *cred, u32 field, struct audit_context *ctx,
			struct audit_names *name, u32 op)
{
	auto names_uid = [&](kuid_t uid) {
		return any_name(name, ctx,
				[&](const struct audit_names *n) { return audit_uid_comparator(uid, op, n->uid); });
	};
	auto names_gid = [&](kgid_t gid) {
		return any_name(name, ctx,
				[&](const struct audit_names *n) { return audit_gid_comparator(gid, op, n->gid); });
	};
	kuid_t auid = kuid_t{audit_get_loginuid(tsk)};
	switch (field) {
	case 1:
		return names_uid(cred->uid);
	case 2:
		return names_gid(cred->gid);
	case 3:
		return names_uid(cred->euid);
	case 4:
		return names_gid(cred->egid);
	case 5:
		return names_uid(auid);
	case 6:
		return names_uid(cred->suid);
	case 7:
		return names_gid(cred->sgid);
	case 8:
		return names_uid(cred->fsuid);
	case 9:
		return names_gid(cred->fsgid);
	case 10:
		return audit_uid_comparator(cred->uid, op, auid);
	case 11:
		return audit_uid_comparator(cred->uid, op, cred->euid);
	case 12:
		return audit_uid_comparator(cred->uid, op, cred->fsuid);
	case 13:
		return audit_uid_comparator(cred->uid, op, cred->suid);
	case 14:
		return audit_uid_comparator(auid, op, cred->fsuid);
	case 15:
		return audit_uid_comparator(auid, op, cred->suid);
	case 16:
		return audit_uid_comparator(auid, op, cred->euid);
	case 17:
		return audit_uid_comparator(cred->euid, op, cred->suid);
	case 18:
		return audit_uid_comparator(cred->euid, op, cred->fsuid);
	case 19:
		return audit_uid_comparator(cred->suid, op, cred->fsuid);
	case 20:
		return audit_gid_comparator(cred->gid, op, cred->egid);
	case 21:
		return audit_gid_comparator(cred->gid, op, cred->fsgid);
	case 22:
		return audit_gid_comparator(cred->gid, op, cred->sgid);
	case 23:
		return audit_gid_comparator(cred->egid, op, cred->fsgid);
	case 24:
		return audit_gid_comparator(cred->egid, op, cred->sgid);
	case 25:
		return audit_gid_comparator(cred->sgid, op, cred->fsgid);
	}
	return 0;
}

// The kind of access of a call, by the class it belongs to.
int audit_match_perm(struct audit_context *ctx, u32 mask)
{
	if (!ctx)
		return 0;
	unsigned n = unsigned(ctx->major);
	if ((mask & 2) && audit_match_class(6, n))
		return 1;
	if ((mask & 4) && audit_match_class(4, n))
		return 1;
	if ((mask & 8) && audit_match_class(2, n))
		return 1;
	if (mask & 6) {
		// Opening a file reads or writes it by its flags.
		if (n == __NR_open || n == __NR_openat || n == __NR_creat) {
			unsigned long flags = n == __NR_openat ? ctx->argv[2] : ctx->argv[1];
			if (n == __NR_creat)
				flags = O_WRONLY | O_CREAT | O_TRUNC;
			unsigned acc = unsigned(flags & O_ACCMODE);
			if ((mask & 4) && (acc == O_RDONLY || acc == O_RDWR))
				return 1;
			if ((mask & 2) && (acc == O_WRONLY || acc == O_RDWR || (flags & (O_CREAT | O_TRUNC))))
				return 1;
		}
	}
	if ((mask & 1) && audit_classify_syscall(audit_classify_arch(int(ctx->arch)), n) == 5)
		return 1;
	return 0;
}

int audit_match_filetype(struct audit_context *ctx, u32 val)
{
	if (!ctx)
		return 0;
	struct audit_names *n;
	list_for_each_entry(n, &ctx->names_list, list)
		if (n->ino != ~0UL && (n->mode & S_IFMT) == val)
			return 1;
	return 0;
}

// Whether the rule's tests all hold for the task (with the call's context
// and a name entry, when given): 1, else 0.  A matching rule sets *state.
int audit_filter_rules(struct task_struct *tsk, struct audit_krule *rule, struct audit_context *ctx,
		       struct audit_names *name, enum audit_state *state, bool task_creation)
{
	const struct cred *cred = READ_ONCE(tsk->cred);
	(void)task_creation;
	for (u32 i = 0; i < rule->field_count; i++) {
		struct audit_field *f = &rule->fields[i];
		int result = 0;
		switch (f->type) {
		case AUDIT_FIELD_PID:
			result = audit_comparator(u32(task_tgid_vnr(tsk)), f->op, f->val);
			break;
		case AUDIT_FIELD_PPID:
			if (ctx) {
				if (!ctx->ppid)
					ctx->ppid = audit_task_ppid(tsk);
				result = audit_comparator(u32(ctx->ppid), f->op, f->val);
			}
			break;
		case AUDIT_FIELD_EXE:
			result = audit_exe_compare(tsk, rule->exe);
			if (f->op == Audit_not_equal)
				result = !result;
			break;
		case AUDIT_FIELD_UID:
			result = audit_uid_comparator(cred->uid, f->op, f->uid);
			break;
		case AUDIT_FIELD_EUID:
			result = audit_uid_comparator(cred->euid, f->op, f->uid);
			break;
		case AUDIT_FIELD_SUID:
			result = audit_uid_comparator(cred->suid, f->op, f->uid);
			break;
		case AUDIT_FIELD_FSUID:
			result = audit_uid_comparator(cred->fsuid, f->op, f->uid);
			break;
		case AUDIT_FIELD_GID:
			result = audit_gid_comparator(cred->gid, f->op, f->gid);
			if (f->op == Audit_equal && !result)
				result = groups_search(cred->group_info, f->gid);
			else if (f->op == Audit_not_equal && result)
				result = !groups_search(cred->group_info, f->gid);
			break;
		case AUDIT_FIELD_EGID:
			result = audit_gid_comparator(cred->egid, f->op, f->gid);
			if (f->op == Audit_equal && !result)
				result = groups_search(cred->group_info, f->gid);
			else if (f->op == Audit_not_equal && result)
				result = !groups_search(cred->group_info, f->gid);
			break;
		case AUDIT_FIELD_SGID:
			result = audit_gid_comparator(cred->sgid, f->op, f->gid);
			break;
		case AUDIT_FIELD_FSGID:
			result = audit_gid_comparator(cred->fsgid, f->op, f->gid);
			break;
		case AUDIT_FIELD_SESSIONID:
			result = audit_comparator(audit_get_sessionid(tsk), f->op, f->val);
			break;
		case AUDIT_FIELD_PERSONALITY:
			result = audit_comparator(tsk->personality, f->op, f->val);
			break;
		case AUDIT_FIELD_ARCH:
			if (ctx)
				result = audit_comparator(ctx->arch, f->op, f->val);
			break;
		case AUDIT_FIELD_EXIT:
			if (ctx && ctx->return_valid != AUDITSC_INVALID)
				result = audit_comparator(u32(ctx->return_code), f->op, f->val);
			break;
		case AUDIT_FIELD_SUCCESS:
			if (ctx && ctx->return_valid != AUDITSC_INVALID) {
				if (f->val)
					result = audit_comparator(u32(ctx->return_valid), f->op, AUDITSC_SUCCESS);
				else
					result = audit_comparator(u32(ctx->return_valid), f->op, AUDITSC_FAILURE);
			}
			break;
		case AUDIT_FIELD_DEVMAJOR:
		case AUDIT_FIELD_DEVMINOR: {
			bool major = f->type == AUDIT_FIELD_DEVMAJOR;
			auto test = [&](const struct audit_names *n) {
				return audit_comparator(major ? MAJOR(n->dev) : MINOR(n->dev), f->op, f->val);
			};
			result = any_name(name, ctx, test);
			break;
		}
		case AUDIT_FIELD_INODE:
			result = any_name(name, ctx, [&](const struct audit_names *n) {
				return audit_comparator(u32(n->ino), f->op, f->val);
			});
			break;
		case AUDIT_FIELD_OBJ_UID:
		case AUDIT_FIELD_OBJ_GID: {
			bool uid = f->type == AUDIT_FIELD_OBJ_UID;
			auto test = [&](const struct audit_names *n) {
				return uid ? audit_uid_comparator(n->uid, f->op, f->uid)
					   : audit_gid_comparator(n->gid, f->op, f->gid);
			};
			result = any_name(name, ctx, test);
			break;
		}
		case AUDIT_FIELD_WATCH:
			if (name)
				result = audit_watch_compare(rule->watch, name->ino, name->dev);
			break;
		case AUDIT_FIELD_DIR:
			if (ctx)
				result = match_tree_refs(ctx, rule->tree);
			break;
		case AUDIT_FIELD_LOGINUID:
			result = audit_uid_comparator(kuid_t{audit_get_loginuid(tsk)}, f->op, f->uid);
			break;
		case AUDIT_FIELD_LOGINUID_SET:
			result = audit_comparator(audit_get_loginuid(tsk) != 0xffffffffU, f->op, f->val);
			break;
		case AUDIT_FIELD_SADDR_FAM:
			if (ctx && ctx->sockaddr)
				result = audit_comparator(ctx->sockaddr->ss_family, f->op, f->val);
			break;
		case AUDIT_FIELD_SUBJ_PART1:
		case AUDIT_FIELD_SUBJ_PART1 + 1:
		case AUDIT_FIELD_SUBJ_PART1 + 2:
		case AUDIT_FIELD_SUBJ_PART1 + 3:
		case AUDIT_FIELD_SUBJ_PART5:
			// Uncompiled label tests never hold.
			if (f->qfx_rule) {
				u32 sid;
				security_task_getsecid(tsk, &sid);
				result = security_audit_rule_match(sid, f->type, f->op, f->qfx_rule);
			}
			break;
		case AUDIT_FIELD_OBJ_PART1:
		case AUDIT_FIELD_OBJ_PART1 + 1:
		case AUDIT_FIELD_OBJ_PART1 + 2:
		case AUDIT_FIELD_OBJ_PART1 + 3:
		case AUDIT_FIELD_OBJ_PART5:
			// The objects' ids: a name's, or the IPC object's.
			if (!f->qfx_rule)
				break;
			if (ctx && ctx->type == AUDIT_REC_IPC)
				result = security_audit_rule_match(ctx->ipc.osid, f->type, f->op, f->qfx_rule);
			else
				result = any_name(name, ctx, [&](const struct audit_names *n) {
					return security_audit_rule_match(n->osid, f->type, f->op, f->qfx_rule);
				});
			break;
		case AUDIT_FIELD_ARG0:
		case AUDIT_FIELD_ARG0 + 1:
		case AUDIT_FIELD_ARG0 + 2:
		case AUDIT_FIELD_ARG3:
			if (ctx)
				result = audit_comparator(u32(ctx->argv[f->type - AUDIT_FIELD_ARG0]), f->op, f->val);
			break;
		case AUDIT_FIELD_FILTERKEY:
			result = 1;
			break;
		case AUDIT_FIELD_PERM:
			result = audit_match_perm(ctx, f->val);
			if (f->op == Audit_not_equal)
				result = !result;
			break;
		case AUDIT_FIELD_FILETYPE:
			result = audit_match_filetype(ctx, f->val);
			if (f->op == Audit_not_equal)
				result = !result;
			break;
		case AUDIT_FIELD_COMPARE:
			result = audit_field_compare(tsk, cred, f->val, ctx, name, f->op);
			break;
		}
		if (!result)
			return 0;
	}
	if (ctx) {
		if (rule->filterkey) {
			kfree(ctx->filterkey);
			ctx->filterkey = kstrdup(rule->filterkey, GFP_ATOMIC);
		}
		ctx->prio = rule->prio;
	}
	*state = rule->action == AUDIT_NEVER ? AUDIT_DISABLED : AUDIT_RECORD_CONTEXT;
	return 1;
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
