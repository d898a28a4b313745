// AppArmor's change_hat and change_profile: a task entering a hat of its
// profile under a secret token and leaving it with the same token (a wrong
// token kills it), and a task moving to, or stacking, another label now or
// at its next exec.
#include <ovrin/audit.h>
#include <ovrin/binfmts.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>
#include <ovrin/xattr.h>
#include <uapi/ovrin/personality.h>

#include "context.h"
#include "domain.h"
#include "file.h"
#include "ipc.h"
#include "perms.h"
#include "policy.h"
#include "policy_ns.h"
#include "resource.h"

namespace {

bool label_unconfined(const struct aa_label *l)
{
	return l->flags & FLAG_UNCONFINED;
}

struct change_audit {
	struct aa_label *target;
	const char *target_name;
};

__cold void change_audit_cb(struct audit_buffer *ab, void *va)
{
	auto *sa = static_cast<struct common_audit_data *>(va);
	struct apparmor_audit_data *ad = aad(sa);
	if (ad->request) {
		audit_log_format(ab, " requested_mask=");
		aa_audit_perm_mask(ab, ad->request, aa_file_perm_chrs, AA_AUDIT_CHRS_MASK, aa_file_perm_names,
				   AA_AUDIT_NAMES_MASK);
	}
	if (ad->denied) {
		audit_log_format(ab, " denied_mask=");
		aa_audit_perm_mask(ab, ad->denied, aa_file_perm_chrs, AA_AUDIT_CHRS_MASK, aa_file_perm_names,
				   AA_AUDIT_NAMES_MASK);
	}
	audit_log_format(ab, " fsuid=%u ouid=%u", from_kuid(&init_user_ns, current_fsuid()), ad->fs.ouid);
	if (ad->peer) {
		char *text = nullptr;
		if (aa_label_asxprint(&text, labels_ns(ad->label), ad->peer, FLAG_VIEW_SUBNS, GFP_ATOMIC) > 0) {
			audit_log_format(ab, " target=");
			audit_log_untrustedstring(ab, text);
		}
		kfree(text);
	} else if (ad->fs.target) {
		audit_log_format(ab, " target=");
		audit_log_untrustedstring(ab, ad->fs.target);
	}
}

// One change record for profile: denied (or killed, for a kill bit in
// perms) when error is set, else only where the profile audits it.
__cold int audit_change(struct aa_profile *profile, const struct aa_perms *perms, const char *op, u32 request,
			const char *name, const char *target, struct aa_label *tlabel, const char *info, int error)
{
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	ad.op = op;
	ad.request = request;
	ad.name = name;
	ad.fs.target = target;
	ad.peer = tlabel;
	ad.info = info;
	ad.error = error;
	int type = AUDIT_APPARMOR_AUTO;
	if (error) {
		ad.denied = request & ~perms->allow;
		if (ad.denied & perms->kill)
			type = AUDIT_APPARMOR_KILL;
	} else if (!(request & perms->audit) && AUDIT_MODE(profile) != AUDIT_ALL) {
		return 0;
	}
	return aa_audit(type, profile, &sa, change_audit_cb);
}

// Every profile of label in label's own namespace.
template <typename F>
void for_each_local(struct aa_label *label, F f)
{
	struct aa_ns *ns = labels_ns(label);
	for (int i = 0; i < label->size; i++)
		if (label->vec[i]->ns == ns)
			f(label->vec[i]);
}

// With no_new_privs a change may only narrow: every profile of the label
// seen when it was set (but one in unconfined mode, which confines
// nothing) stays in the new label.  Profiles compare by name, so that a
// profile root replaced is still itself, and a stack on top, each of
// whose profiles confines, passes.  Leaving a profile widens: a change
// to another one, an exec that drops one of a stack, a ux exec (the
// unconfined label holds none of them).
bool nnp_allows(struct aa_label *nnp, struct aa_label *to)
{
	return !nnp || aa_label_is_unconfined_subset(to, nnp);
}

// The profile under which profile's hats hang, or null with an error.
struct aa_profile *hat_root(struct aa_profile *profile, bool sibling)
{
	bool hat = profile->label.flags & FLAG_HAT;
	if (sibling && hat)
		return profile->parent;
	if (!sibling && !hat)
		return profile;
	return nullptr;
}

// What profile's file rules grant on changing to target: each visible
// profile of target is named by a rule (":ns:name" for another
// namespace's), and the change is granted only where all of them grant it.
int change_profile_perms(struct aa_profile *profile, struct aa_label *target, bool stack, u32 request,
			 struct aa_perms *perms)
{
	const struct aa_dfa *dfa = profile->file.dfa;
	struct path_cond cond = {current_fsuid(), 0};
	bool any = false;
	*perms = {};
	for (int i = 0; i < target->size; i++) {
		struct aa_profile *tp = target->vec[i];
		if (!aa_ns_visible(profile->ns, tp->ns, stack))
			continue;
		aa_state_t state = profile->file.start;
		if (tp->ns != profile->ns) {
			state = aa_dfa_next(dfa, state, ':');
			state = aa_dfa_match(dfa, state, aa_ns_name(profile->ns, tp->ns, true));
			state = aa_dfa_next(dfa, state, ':');
		}
		struct aa_perms one = {};
		if (dfa && state)
			one = aa_compute_fperms(dfa, aa_dfa_match(dfa, state, tp->base.hname), &cond);
		perms->allow = any ? perms->allow & one.allow : one.allow;
		perms->audit |= one.audit;
		perms->quiet |= one.quiet;
		any = true;
	}
	if (!any)
		perms->allow = request;
	return (perms->allow & request) == request ? 0 : -EACCES;
}

__cold struct aa_label *change_hat(struct aa_label *label, const char *hats[], int count, int)
{
	struct aa_profile *last = label->vec[label->size - 1];
	bool sibling = last->label.flags & FLAG_HAT;
	const char *info = nullptr, *name = nullptr;
	int error = 0;
	for (int i = 0; i < count && !name; i++) {
		bool all = true;
		for (int j = 0; j < label->size && !error; j++) {
			struct aa_profile *p = label->vec[j];
			if (p->ns != labels_ns(label))
				continue;
			struct aa_profile *root = hat_root(p, sibling);
			if (!root) {
				info = "conflicting target types";
				error = -EPERM;
				break;
			}
			struct aa_profile *hat = aa_find_child(root, hats[i]);
			if (!hat) {
				if (!COMPLAIN_MODE(p))
					all = false;
				continue;
			}
			bool is_hat = hat->label.flags & FLAG_HAT;
			aa_put_profile(hat);
			if (!is_hat) {
				info = "target not hat";
				error = -EPERM;
			}
		}
		if (error)
			break;
		if (all)
			name = hats[i];
	}
	if (!error && !name) {
		bool children = false;
		for_each_local(label, [&](struct aa_profile *p) {
			struct aa_profile *root = hat_root(p, sibling);
			children |= root && !list_empty(&root->base.profiles);
		});
		info = children ? "hat not found" : "no hats defined";
		error = children ? -ENOENT : -ECHILD;
	}
	if (error) {
		struct aa_perms perms = {};
		for_each_local(label, [&](struct aa_profile *p) {
			if (count > 1 || COMPLAIN_MODE(p))
				audit_change(p, &perms, "change_hat", AA_PERM_CHANGE_HAT, name, nullptr, nullptr, info,
					     error);
		});
		return static_cast<struct aa_label *>(ERR_PTR(error));
	}

	// The new label: each local profile's hat, the others as they are.
	ovrin::aa_profile_vec profiles(label->size, GFP_KERNEL);
	struct aa_profile **vec = profiles.get();
	if (!vec)
		return static_cast<struct aa_label *>(ERR_PTR(-ENOMEM));
	int n = 0;
	for (int j = 0; j < label->size; j++) {
		struct aa_profile *p = label->vec[j];
		if (p->ns != labels_ns(label)) {
			vec[n++] = aa_get_profile(p);
			continue;
		}
		struct aa_profile *root = hat_root(p, sibling);
		struct aa_profile *hat = aa_find_child(root, name);
		if (!hat) {
			// Only a profile in complain mode gets here without the
			// hat: it learns one, and the miss is recorded as allowed.
			hat = aa_new_null_profile(root, true, name, GFP_KERNEL);
			struct aa_perms perms = {};
			int error = audit_change(p, &perms, "change_hat", AA_PERM_CHANGE_HAT, name, nullptr,
						 hat ? &hat->label : nullptr,
						 hat ? nullptr : "failed null profile create", hat ? -ENOENT : -ENOMEM);
			if (!hat || (error && error != -ENOENT)) {
				for (int k = 0; k < n; k++)
					aa_put_profile(vec[k]);
				aa_put_profile(hat);
				return static_cast<struct aa_label *>(ERR_PTR(hat ? error : -ENOMEM));
			}
		}
		vec[n++] = hat;
	}
	struct aa_label *nw = aa_vec_find_or_create_label(vec, n, GFP_KERNEL);
	for (int j = 0; j < n; j++)
		aa_put_profile(vec[j]);
	if (!nw)
		return static_cast<struct aa_label *>(ERR_PTR(-ENOMEM));
	return nw;
}

} // namespace

extern "C" int aa_change_hat(const char *hats[], int count, u64 token, int flags)
{
	struct aa_task_ctx *ctx = aa_task_ctx_of(current);
	if (!ctx)
		return -EINVAL;
	const struct cred *cred = get_cred(current_cred());
	struct aa_label *label = aa_get_newest_cred_label(cred);
	struct aa_label *previous = aa_get_newest_label(ctx->previous);
	struct aa_label *nw = nullptr, *target = nullptr;
	struct aa_perms perms = {};
	const char *info = nullptr;
	int error = 0;

	if (task_no_new_privs(current) && !label_unconfined(label) && !ctx->nnp)
		ctx->nnp = aa_get_label(label);
	if (label_unconfined(label)) {
		info = "unconfined can not change_hat";
		error = -EPERM;
		goto fail;
	}
	if (count) {
		nw = change_hat(label, hats, count, flags);
		if (IS_ERR(nw)) {
			error = int(PTR_ERR(nw));
			nw = nullptr;
			goto out;
		}
		if (task_no_new_privs(current) && !nnp_allows(ctx->nnp, nw)) {
			AA_DEBUG("AppArmor: no_new_privs - change_hat denied\n");
			error = -EPERM;
			goto out;
		}
		if (flags & CHANGE_TEST)
			goto out;
		target = nw;
		error = aa_set_current_hat(nw, token);
		if (error == -EACCES)
			goto kill;
	} else if (previous && !(flags & CHANGE_TEST)) {
		if (task_no_new_privs(current) && !nnp_allows(ctx->nnp, previous)) {
			error = -EPERM;
			goto out;
		}
		target = previous;
		error = aa_restore_previous_label(token);
		if (error == -EACCES)
			goto kill;
		if (error)
			goto fail;
	}
	goto out;

kill:
	// Guessing the token is an attack: the task does not survive it.
	info = "failed token match";
	perms.kill = AA_PERM_CHANGE_HAT;
fail:
	for_each_local(label, [&](struct aa_profile *p) {
		audit_change(p, &perms, "change_hat", AA_PERM_CHANGE_HAT, nullptr, nullptr, target, info, error);
	});
out:
	aa_put_label(nw);
	aa_put_label(previous);
	aa_put_label(label);
	put_cred(cred);
	return error;
}

extern "C" int aa_change_profile(const char *fqname, int flags)
{
	struct aa_task_ctx *ctx = aa_task_ctx_of(current);
	if (!ctx)
		return -EINVAL;
	struct aa_label *label = aa_get_current_label();
	struct aa_label *target = nullptr, *nw = nullptr;
	struct aa_perms perms = {};
	const char *info = nullptr, *name = fqname, *op;
	bool stack = flags & CHANGE_STACK;
	u32 request;
	int error = 0, learned = 0;

	if (task_no_new_privs(current) && !label_unconfined(label) && !ctx->nnp)
		ctx->nnp = aa_get_label(label);
	if (!fqname || !*fqname) {
		AA_DEBUG("AppArmor: no profile name\n");
		aa_put_label(label);
		return -EINVAL;
	}
	if (*fqname == '&') {
		stack = true;
		fqname++;
	}
	if (flags & CHANGE_ONEXEC) {
		request = AA_PERM_CHANGE_ONEXEC;
		op = stack ? "stack_onexec" : "change_onexec";
	} else {
		request = AA_PERM_CHANGE_PROFILE;
		op = stack ? "stack" : "change_profile";
	}
	target = aa_label_parse(label, fqname, GFP_KERNEL, true, false);
	if (IS_ERR(target)) {
		info = "label not found";
		error = int(PTR_ERR(target));
		target = nullptr;
		struct aa_profile *last = label->vec[label->size - 1];
		if ((flags & CHANGE_TEST) || !COMPLAIN_MODE(last))
			goto audit;
		// Complain mode learns the profile it was asked for.
		struct aa_profile *learn = aa_new_null_profile(last, false, fqname, GFP_KERNEL);
		if (!learn) {
			info = "failed null profile create";
			error = -ENOMEM;
			goto audit;
		}
		target = aa_get_label(&learn->label);
		aa_put_profile(learn);
		learned = error;
		error = 0;
		goto check_tracer;
	}
	// A profile in unconfined mode grants a change outright; any other
	// grants it by a rule naming the target.
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (p->ns != labels_ns(label) || p->mode == APPARMOR_UNCONFINED)
			continue;
		int e = change_profile_perms(p, target, stack, request, &perms);
		if (e)
			error = audit_change(p, &perms, op, request, name, nullptr, target, nullptr, e);
		else
			audit_change(p, &perms, op, request, name, nullptr, target, nullptr, 0);
	}
	if (error)
		goto out;
check_tracer:
	// A tracer must be able to trace the target, unless complain mode
	// lets the change pass.
	if (int e = may_change_ptraced_domain(target, &info)) {
		bool complain = false;
		for_each_local(label, [&](struct aa_profile *p) { complain |= COMPLAIN_MODE(p); });
		if (!complain) {
			error = e;
			goto audit;
		}
		info = learned ? "label not found" : nullptr;
	}
	if (flags & CHANGE_TEST)
		goto out;
	// A stack only adds confinement: no_new_privs lets it by.
	if (!stack && task_no_new_privs(current) && !nnp_allows(ctx->nnp, target)) {
		error = -EPERM;
		goto out;
	}
	if (flags & CHANGE_ONEXEC) {
		error = aa_set_current_onexec(target, stack);
		goto out;
	}
	if (stack) {
		nw = aa_label_merge(label, target, GFP_KERNEL);
		if (IS_ERR_OR_NULL(nw)) {
			info = "failed to build target label";
			error = nw ? int(PTR_ERR(nw)) : -ENOMEM;
			nw = nullptr;
			goto audit;
		}
		error = aa_replace_current_label(nw);
	} else {
		error = aa_replace_current_label(target);
	}
	// A learned change is recorded with the look-up's failure.
	if (!learned || error)
		goto out;
	error = learned;

audit:
	for_each_local(label, [&](struct aa_profile *p) {
		error = audit_change(p, &perms, op, request, name, nullptr, nw ? nw : target, info, error);
	});
out:
	aa_put_label(nw);
	aa_put_label(target);
	aa_put_label(label);
	return error;
}

// Exec: the label a task runs under after it executes a program.

namespace {

// Personality bits a program that changes label does not inherit (page
// zero mapped is 0x0100000).
constexpr unsigned int unsafe_personality = READ_IMPLIES_EXEC | ADDR_NO_RANDOMIZE | ADDR_COMPAT_LAYOUT | 0x0100000;

bool profile_unconfined(const struct aa_profile *p)
{
	return p->mode == APPARMOR_UNCONFINED || (p->label.flags & FLAG_UNCONFINED);
}

// How many of profile's attribute conditions the program meets (absent
// ones allowed by policy do not count), or -EINVAL.
int xattrs_match(const struct ovrin_binprm *bprm, struct aa_profile *profile, aa_state_t state)
{
	struct aa_dfa *dfa = profile->xmatch;
	int absent = 0;
	state = aa_dfa_outofband_transition(dfa, state);
	for (int i = 0; i < profile->xattr_count; i++) {
		char *value = nullptr;
		ssize_t size = vfs_getxattr_alloc(&init_user_ns, bprm->file->f_path.dentry, profile->xattrs[i], &value,
						  0, GFP_KERNEL);
		if (size >= 0) {
			state = aa_dfa_next(dfa, state, 0);
			state = aa_dfa_match_len(dfa, state, value, int(size));
			kfree(value);
			if (!(aa_dfa_accept(dfa, state) & AA_PERM_EXEC))
				return -EINVAL;
		} else if (!aa_dfa_outofband_transition(dfa, state)) {
			return -EINVAL;
		} else {
			absent++;
		}
		state = aa_dfa_outofband_transition(dfa, state);
	}
	return profile->xattr_count - absent;
}

} // namespace

// The best attachment for name among the profiles of head: the longest
// left match, then the most attribute conditions met; a tie is a conflict.
extern "C" struct aa_label *find_attach(const struct ovrin_binprm *bprm, struct aa_ns *ns, struct list_head *head,
					const char *name, const char **info)
{
	struct aa_profile *candidate;
	unsigned int candidate_len;
	int candidate_xattrs;
	bool conflict;
	struct aa_profile *profile;
restart:
	// A pass starts afresh: what an abandoned pass found may be gone.
	candidate = nullptr;
	candidate_len = 0;
	candidate_xattrs = 0;
	conflict = false;
	list_for_each_entry(profile, head, base.list) {
		if ((profile->label.flags & FLAG_NULL) && profile == ns->unconfined)
			continue;
		if (!profile->xmatch) {
			if (!strcmp(profile->base.name, name)) {
				candidate = profile;
				conflict = false;
				break;
			}
			continue;
		}
		unsigned int count = 0;
		aa_state_t state = aa_dfa_leftmatch(profile->xmatch, DFA_START, name, &count);
		if (!state || !(aa_dfa_accept(profile->xmatch, state) & AA_PERM_EXEC) || count < candidate_len)
			continue;
		int matched = 0;
		if (bprm && profile->xattr_count) {
			if (!kref_get_unless_zero(&profile->label.count))
				goto restart;
			long rev = ns->revision;
			matched = xattrs_match(bprm, profile, state);
			aa_put_profile(profile);
			if (rev != ns->revision)
				goto restart;
			if (matched < 0)
				continue;
		}
		if (count == candidate_len && matched <= candidate_xattrs) {
			if (matched == candidate_xattrs)
				conflict = true;
			continue;
		}
		candidate = profile;
		candidate_len = ovrin::max(count, profile->xmatch_len);
		candidate_xattrs = matched;
		conflict = false;
	}
	if (!candidate || conflict) {
		if (conflict)
			*info = "conflicting profile attachments";
		return nullptr;
	}
	return aa_get_newest_label(&candidate->label);
}

namespace {

struct aa_label *x_table_lookup(struct aa_profile *profile, u16 xindex, const char **name)
{
	const char *entry = profile->file.trans.table[xindex & XINDEX_INDEX_MASK];
	struct aa_label *label = nullptr;
	*name = nullptr;
	if (xindex & XINDEX_CHILD) {
		if (struct aa_profile *p = aa_find_child(profile, entry))
			label = &p->label;
	} else {
		label = aa_label_parse(&profile->label, entry, GFP_KERNEL, true, false);
		if (IS_ERR(label))
			label = nullptr;
	}
	return label;
}

struct aa_label *x_to_label(struct aa_profile *profile, const struct ovrin_binprm *bprm, const char *name, u16 xindex,
			    const char **target, const char **info)
{
	struct aa_ns *ns = profile->ns;
	struct aa_label *nw = nullptr;
	const char *stack = nullptr;
	switch (xindex & XINDEX_TYPE) {
	case XINDEX_TABLE:
		stack = profile->file.trans.table[xindex & XINDEX_INDEX_MASK];
		if (*stack != '&') {
			stack = nullptr;
			nw = x_table_lookup(profile, xindex, target);
			break;
		}
		[[fallthrough]];
	case XINDEX_NAME:
		nw = find_attach(bprm, ns, (xindex & XINDEX_CHILD) ? &profile->base.profiles : &ns->base.profiles, name,
				 info);
		*target = name;
		break;
	default:
		break;
	}
	if (!nw) {
		if (xindex & XINDEX_INHERIT) {
			nw = aa_get_newest_label(&profile->label);
			*info = "ix fallback";
		} else if (xindex & XINDEX_UNCONFINED) {
			nw = aa_get_newest_label(&ns->unconfined->label);
			*info = "ux fallback";
		}
	}
	if (nw && stack) {
		struct aa_label *base = nw;
		nw = aa_label_parse(base, stack, GFP_KERNEL, true, false);
		if (IS_ERR(nw))
			nw = nullptr;
		aa_put_label(base);
	}
	return nw;
}

struct exec_cond {
	struct path_cond cond;
	bool secure;
};

struct aa_label *profile_transition(struct aa_profile *profile, const struct ovrin_binprm *bprm, char *buffer,
				    struct exec_cond *ec)
{
	struct aa_ns *ns = profile->ns;
	struct aa_label *nw = nullptr;
	struct aa_perms perms = {};
	const char *name = nullptr, *target = nullptr, *info = nullptr;
	bool unconf = profile_unconfined(profile);
	int error = aa_path_name(&bprm->file->f_path, int(profile->path_flags), buffer, &name, &info,
				 unconf ? nullptr : profile->disconnected);
	if (error) {
		if (unconf || (profile->label.flags & FLAG_IX_ON_NAME_ERROR)) {
			AA_DEBUG("AppArmor: name lookup ix on error\n");
			nw = aa_get_newest_label(&profile->label);
			error = 0;
		}
		name = bprm->filename;
		goto audit;
	}
	if (unconf) {
		nw = find_attach(bprm, ns, &ns->base.profiles, name, &info);
		if (nw) {
			AA_DEBUG("AppArmor: unconfined attached to new label\n");
			return nw;
		}
		AA_DEBUG("AppArmor: unconfined exec no attachment\n");
		return aa_get_newest_label(&profile->label);
	}
	aa_str_perms(profile->file.dfa, profile->file.start, name, &ec->cond, &perms);
	if (perms.allow & AA_PERM_EXEC) {
		nw = x_to_label(profile, bprm, name, perms.xindex, &target, &info);
		if (nw && nw->proxy == profile->label.proxy && info)
			goto audit;
		if (!nw) {
			error = -EACCES;
			info = "profile transition not found";
			perms.allow &= ~AA_PERM_EXEC;
		}
	} else {
		// Complain mode learns the program under a null profile; the
		// record says what it did.
		error = -EACCES;
		if (COMPLAIN_MODE(profile)) {
			struct aa_profile *learn = aa_new_null_profile(profile, false, name, GFP_KERNEL);
			if (learn) {
				nw = aa_get_label(&learn->label);
				aa_put_profile(learn);
				perms.xindex |= XINDEX_UNSAFE;
			} else {
				info = "could not create null profile";
				error = -ENOMEM;
			}
		}
	}
	if (nw && !(perms.xindex & XINDEX_UNSAFE))
		ec->secure = true;
audit:
	error = aa_audit_file(profile, &perms, "exec", AA_PERM_EXEC, name, target, nw, ec->cond.uid, info, error);
	if (!nw)
		return static_cast<struct aa_label *>(ERR_PTR(error ? error : -EACCES));
	return nw;
}

// A change to onexec is granted by profile's exec rule for the program.
int profile_onexec(struct aa_profile *profile, struct aa_label *onexec, const struct ovrin_binprm *bprm, char *buffer,
		   struct exec_cond *ec)
{
	if (profile_unconfined(profile))
		return 0;
	struct aa_perms perms = {};
	const char *name = nullptr, *info = "change_profile onexec";
	int error = aa_path_name(&bprm->file->f_path, int(profile->path_flags), buffer, &name, &info,
				 profile->disconnected);
	if (error) {
		if (profile->label.flags & FLAG_IX_ON_NAME_ERROR)
			error = 0;
		name = bprm->filename;
	} else {
		aa_str_perms(profile->file.dfa, profile->file.start, name, &ec->cond, &perms);
		if (!(perms.allow & AA_PERM_CHANGE_ONEXEC)) {
			error = -EACCES;
			info = "no change_onexec valid for executable";
		} else if (!(perms.xindex & XINDEX_UNSAFE)) {
			ec->secure = true;
		}
	}
	return aa_audit_file(profile, &perms, "exec", AA_PERM_CHANGE_ONEXEC, name, nullptr, onexec, ec->cond.uid, info,
			     error);
}

// Joins the label built so far with the next profile's result.
struct aa_label *join(struct aa_label *sofar, struct aa_label *next)
{
	if (IS_ERR_OR_NULL(next) || !sofar) {
		aa_put_label(sofar);
		return next;
	}
	struct aa_label *merged = aa_label_merge(sofar, next, GFP_KERNEL);
	aa_put_label(sofar);
	aa_put_label(next);
	return IS_ERR(merged) ? nullptr : merged;
}

struct aa_label *handle_onexec(struct aa_label *label, struct aa_label *onexec, bool stack,
			       const struct ovrin_binprm *bprm, char *buffer, struct exec_cond *ec)
{
	struct aa_ns *ns = labels_ns(label);
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		if (label->vec[i]->ns != ns)
			continue;
		int e = profile_onexec(label->vec[i], onexec, bprm, buffer, ec);
		if (e)
			error = e;
	}
	if (error)
		return static_cast<struct aa_label *>(ERR_PTR(error));
	struct aa_label *nw = nullptr;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		struct aa_label *one;
		if (p->ns != ns)
			one = profile_transition(p, bprm, buffer, ec);
		else if (stack)
			one = aa_label_merge(&p->label, onexec, GFP_KERNEL);
		else
			one = aa_get_newest_label(onexec);
		nw = join(nw, one);
		if (IS_ERR_OR_NULL(nw))
			break;
	}
	if (!nw) {
		for (int i = 0; i < label->size; i++)
			if (label->vec[i]->ns == ns)
				error = aa_audit_file(label->vec[i], &nullperms, "change_onexec", AA_PERM_CHANGE_ONEXEC,
						      bprm->filename, nullptr, onexec, GLOBAL_ROOT_UID,
						      "failed to build target label", -ENOMEM);
		return static_cast<struct aa_label *>(ERR_PTR(error ? error : -ENOMEM));
	}
	return nw;
}

} // namespace

extern "C" int may_change_ptraced_domain(struct aa_label *to_label, const char **info)
{
	struct task_struct *tracer = current->ptrace ? current->parent : nullptr;
	if (!tracer)
		return 0;
	struct aa_label *tracerl = aa_get_task_label(tracer);
	int error = 0;
	if (tracerl && !label_unconfined(tracerl))
		error = aa_may_ptrace(tracerl, to_label, AA_PTRACE_TRACE);
	aa_put_label(tracerl);
	if (error)
		*info = "ptrace prevents transition";
	return error;
}

extern "C" int apparmor_bprm_creds_for_exec(struct ovrin_binprm *bprm)
{
	struct aa_task_ctx *ctx = aa_task_ctx_of(current);
	struct aa_label **slot = aa_cred_label_slot(bprm->cred);
	if (!ctx || !slot || !*slot)
		return 0;
	struct aa_label *label = aa_get_newest_label(*slot);
	struct inode *inode = file_inode(bprm->file);
	struct exec_cond ec = {{inode->i_uid, inode->i_mode}, false};
	const char *info = nullptr;
	struct aa_label *nw = nullptr;
	int error = 0;
	bool nnp = bprm->unsafe & LSM_UNSAFE_NO_NEW_PRIVS;

	if (nnp && !label_unconfined(label) && !ctx->nnp)
		ctx->nnp = aa_get_label(label);
	char *buffer = aa_get_buffer(false);
	if (!buffer) {
		aa_put_label(label);
		return -ENOMEM;
	}
	if (ctx->onexec) {
		nw = handle_onexec(label, ctx->onexec, ctx->token, bprm, buffer, &ec);
	} else {
		for (int i = 0; i < label->size; i++) {
			nw = join(nw, profile_transition(label->vec[i], bprm, buffer, &ec));
			if (IS_ERR_OR_NULL(nw))
				break;
		}
	}
	if (IS_ERR_OR_NULL(nw)) {
		if (!nw)
			AA_DEBUG("AppArmor: label build failed\n");
		error = nw ? int(PTR_ERR(nw)) : -ENOMEM;
		nw = nullptr;
		goto done;
	}
	if (nnp && !label_unconfined(label) && !nnp_allows(ctx->nnp, nw)) {
		error = -EPERM;
		info = "no new privs";
		goto audit;
	}
	if (bprm->unsafe & LSM_UNSAFE_PTRACE) {
		error = may_change_ptraced_domain(nw, &info);
		if (error)
			goto audit;
	}
	if (ec.secure) {
		AA_DEBUG("apparmor: scrubbing environment variables for %s label=%s\n", bprm->filename, nw->hname);
		bprm->secureexec = 1;
	}
	if (nw->proxy != label->proxy) {
		AA_DEBUG("apparmor: clearing unsafe personality bits. %s label=%s\n", bprm->filename, nw->hname);
		bprm->per_clear |= unsafe_personality;
	}
	aa_put_label(*slot);
	*slot = nw;
	goto done;

audit:
	for (int i = 0; i < label->size; i++) {
		int e = aa_audit_file(label->vec[i], &nullperms, "exec", AA_PERM_EXEC, bprm->filename, nullptr, nw,
				      ec.cond.uid, info, error);
		if (e)
			error = e;
	}
	aa_put_label(nw);
done:
	aa_put_buffer(buffer);
	aa_put_label(label);
	return error;
}

extern "C" void apparmor_bprm_committing_creds(struct ovrin_binprm *bprm)
{
	struct aa_label *label = aa_current_raw_label();
	struct aa_label **slot = aa_cred_label_slot(bprm->cred);
	if (!slot || !*slot || !label || (*slot)->proxy == label->proxy || label_unconfined(*slot))
		return;
	aa_inherit_files(bprm->cred, current->files);
	current->pdeath_signal = 0;
	__aa_transition_rlimits(label, *slot);
}
