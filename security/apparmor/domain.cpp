// AppArmor's change_hat and change_profile: a task entering a hat of its
// profile under a secret token and leaving it with the same token (a wrong
// token kills it), and a task moving to, or stacking, another label now or
// at its next exec.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>

#include "context.h"
#include "domain.h"
#include "perms.h"
#include "policy.h"
#include "policy_ns.h"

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

// With no_new_privs a change may only narrow: every profile of the new
// label is unconfined or already in the label seen when it was set.
bool nnp_allows(struct aa_label *nnp, struct aa_label *to)
{
	if (!nnp || nnp == to)
		return true;
	for (int i = 0; i < to->size; i++) {
		struct aa_profile *p = to->vec[i];
		if (p->label.flags & FLAG_UNCONFINED)
			continue;
		bool found = false;
		for (int j = 0; j < nnp->size && !found; j++)
			found = nnp->vec[j] == p;
		if (!found)
			return false;
	}
	return true;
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
				info = "conflicting targets types";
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
				audit_change(p, &perms, "change_hat", AA_PERM_CHANGE_HAT, name, nullptr, nullptr, info, error);
		});
		return static_cast<struct aa_label *>(ERR_PTR(error));
	}

	// The new label: each local profile's hat, the others as they are.
	struct aa_profile *vec[16];
	if (label->size > int(ARRAY_SIZE(vec)))
		return static_cast<struct aa_label *>(ERR_PTR(-ENOMEM));
	int n = 0;
	for (int j = 0; j < label->size; j++) {
		struct aa_profile *p = label->vec[j];
		if (p->ns != labels_ns(label)) {
			vec[n++] = aa_get_profile(p);
			continue;
		}
		struct aa_profile *hat = aa_find_child(hat_root(p, sibling), name);
		if (!hat) {
			// Complain mode without learning profiles: the profile stays.
			hat = aa_get_profile(p);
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
	int error = 0;

	if (task_no_new_privs(current) && !label_unconfined(label) && !ctx->nnp)
		ctx->nnp = aa_get_label(label);
	if (!fqname || !*fqname) {
		if (aa_g_debug)
			printk(KERN_DEBUG "AppArmor: no profile name\n");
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
		goto audit;
	}
	// Only a profile in unconfined mode grants a change outright; rules
	// naming targets are decided by the exec rules, not carried here.
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (p->ns != labels_ns(label) || p->mode == APPARMOR_UNCONFINED)
			continue;
		error = audit_change(p, &perms, op, request, name, nullptr, target, nullptr, -EACCES);
	}
	if (error || (flags & CHANGE_TEST))
		goto out;
	if (task_no_new_privs(current) && !nnp_allows(ctx->nnp, target)) {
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
	goto out;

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
