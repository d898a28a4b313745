// How one audit rule is tested: each of its fields against the task (its
// identities, credentials, session, personality and executable) and, when
// the rule is tried for a system call, against the call (its architecture,
// arguments, result, permission class and socket address family) and the
// names and inodes it looked up (their numbers, devices, owners, file
// types, watches and directory trees).  The lists that hold the rules are
// in auditfilter.cpp; the walks of a call's lists, in auditsc.cpp.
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

} // namespace

extern "C" {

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

} // extern "C"
