// AppArmor's decisions: a permission set from an accept state, modes and
// stacked profiles applied to it, the check of a request against it, and
// whether and how the outcome is recorded (a kill-mode denial also kills).
#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>

#include "../../kernel/audit_internal.h"
#include "context.h"
#include "perms.h"
#include "policy.h"
#include "policy_ns.h"

extern "C" {
const char *const aa_file_perm_names[32] = {
	"exec",	   "write",   "read",	 "append",   "create",	"delete",	 "open",	   "rename",
	"setattr", "getattr", "setcred", "getcred",  "chmod",	"chown",	 "chgrp",	   "lock",
	"mmap",	   "mprot",   "link",	 "snapshot", "unknown", "unknown",	 "unknown",	   "unknown",
	"unknown", "unknown", "unknown", "unknown",  "stack",	"change_onexec", "change_profile", "change_hat",
};

const char *const net_mask_names[32] = {
	"unknown", "send",    "receive", "unknown", "create",  "shutdown", "connect", "unknown",
	"setattr", "getattr", "setcred", "getcred", "chmod",   "chown",	   "chgrp",   "lock",
	"mmap",	   "mprot",   "unknown", "unknown", "accept",  "bind",	   "listen",  "unknown",
	"setopt",  "getopt",  "unknown", "unknown", "unknown", "unknown",  "unknown", "unknown",
};

const char aa_file_perm_chrs[] = "xwracd         km l     ";
}

namespace {

// A kill-mode denial kills the task the record names, else the caller.
__cold void kill_subject(struct common_audit_data *sa)
{
	struct task_struct *task = sa->type == QFX_AUDIT_DATA_TASK && sa->u.tsk ? sa->u.tsk : current;
	send_sig(SIGKILL, task, 0);
}

} // namespace

extern "C" __cold int aa_audit(int type, struct aa_profile *profile, struct common_audit_data *sa,
			       void (*cb)(struct audit_buffer *, void *))
{
	struct apparmor_audit_data *ad = aad(sa);
	if (type == AUDIT_APPARMOR_AUTO) {
		if (!ad->error) {
			if (AUDIT_MODE(profile) != AUDIT_ALL)
				return 0;
			type = AUDIT_APPARMOR_AUDIT;
		} else {
			type = COMPLAIN_MODE(profile) ? AUDIT_APPARMOR_ALLOWED : AUDIT_APPARMOR_DENIED;
		}
	}
	if (AUDIT_MODE(profile) == AUDIT_QUIET ||
	    (type == AUDIT_APPARMOR_DENIED && AUDIT_MODE(profile) == AUDIT_QUIET_DENIED))
		return ad->error;
	if (KILL_MODE(profile) && type == AUDIT_APPARMOR_DENIED)
		type = AUDIT_APPARMOR_KILL;
	ad->label = &profile->label;
	aa_audit_msg(type, sa, cb);
	if (type == AUDIT_APPARMOR_KILL)
		kill_subject(sa);
	if (type == AUDIT_APPARMOR_ALLOWED)
		return ad->error == -EPERM || ad->error == -EACCES ? 0 : ad->error;
	return ad->error;
}

extern "C" int aa_check_perms(struct aa_profile *profile, struct aa_perms *perms, u32 request,
			      struct common_audit_data *sa, void (*cb)(struct audit_buffer *, void *))
{
	int type, error;
	u32 denied = request & (~perms->allow | perms->deny);
	if (likely(!denied)) {
		request &= perms->audit;
		if (!request || !sa)
			return 0;
		type = AUDIT_APPARMOR_AUDIT;
		error = 0;
	} else {
		error = -EACCES;
		if (denied & perms->kill)
			type = AUDIT_APPARMOR_KILL;
		else if (denied == (denied & perms->complain))
			type = AUDIT_APPARMOR_ALLOWED;
		else
			type = AUDIT_APPARMOR_DENIED;
		if (denied == (denied & perms->hide))
			error = -ENOENT;
		denied &= ~perms->quiet;
		if (!sa || !denied)
			return error;
	}
	struct apparmor_audit_data *ad = aad(sa);
	ad->label = &profile->label;
	ad->request = request;
	ad->denied = denied;
	ad->error = error;
	aa_audit_msg(type, sa, cb);
	if (type == AUDIT_APPARMOR_KILL)
		kill_subject(sa);
	return type == AUDIT_APPARMOR_ALLOWED ? 0 : error;
}

namespace {

// Bits 0-1 to 8-9, 2-4 to 20-22, 5-6 to 24-25.
u32 map_other(u32 x)
{
	return ((x & 0x3) << 8) | ((x & 0x1c) << 18) | ((x & 0x60) << 19);
}

} // namespace

extern "C" void aa_compute_perms(const struct aa_dfa *dfa, aa_state_t state, struct aa_perms *perms)
{
	u32 a = aa_dfa_accept(dfa, state), b = aa_dfa_accept2(dfa, state);
	*perms = {};
	perms->allow = (a & 0x7f) | (a & 0x80000000u) | map_other((a >> 14) & 0x7f);
	perms->audit = (b & 0x7f) | map_other((b >> 14) & 0x7f);
	perms->quiet = ((b >> 7) & 0x7f) | map_other((b >> 21) & 0x7f);
}

extern "C" void aa_apply_modes_to_perms(struct aa_profile *profile, struct aa_perms *perms)
{
	switch (AUDIT_MODE(profile)) {
	case AUDIT_ALL:
		perms->audit = ALL_PERMS_MASK;
		perms->quiet = 0;
		break;
	case AUDIT_NOQUIET:
		perms->quiet = 0;
		break;
	case AUDIT_QUIET:
		perms->audit = 0;
		perms->quiet = ALL_PERMS_MASK;
		break;
	case AUDIT_QUIET_DENIED:
		perms->quiet = ALL_PERMS_MASK;
		break;
	default:
		break;
	}
	if (KILL_MODE(profile))
		perms->kill = ALL_PERMS_MASK;
	else if (COMPLAIN_MODE(profile))
		perms->complain = ALL_PERMS_MASK;
}

extern "C" void aa_perms_accum(struct aa_perms *accum, const struct aa_perms *addend)
{
	accum->deny |= addend->deny;
	accum->allow &= addend->allow & ~accum->deny;
	accum->audit |= addend->audit & accum->allow;
	accum->quiet &= addend->quiet & ~accum->allow;
	accum->kill |= addend->kill & ~accum->allow;
	accum->stop |= addend->stop & ~accum->allow;
	accum->complain |= addend->complain & ~accum->allow & ~accum->deny;
	accum->cond |= addend->cond & ~accum->allow & ~accum->deny;
	accum->hide &= addend->hide & ~accum->allow;
	accum->prompt |= addend->prompt & ~accum->allow & ~accum->deny;
}

extern "C" void aa_perms_accum_raw(struct aa_perms *accum, const struct aa_perms *addend)
{
	accum->deny |= addend->deny;
	accum->allow &= addend->allow & ~addend->deny;
	accum->audit |= addend->audit & addend->allow;
	accum->quiet &= addend->quiet & ~addend->allow;
	accum->kill |= addend->kill & ~addend->allow;
	accum->stop |= addend->stop & ~addend->allow;
	accum->complain |= addend->complain & ~addend->allow & ~addend->deny;
	accum->cond |= addend->cond & ~addend->allow & ~addend->deny;
	accum->hide &= addend->hide & ~addend->allow;
	accum->prompt |= addend->prompt & ~addend->allow & ~addend->deny;
}

extern "C" __cold void aa_perm_mask_to_str(char *str, size_t str_size, const char *chrs, u32 mask)
{
	if (!str_size)
		return;
	size_t n = 0;
	for (u32 i = 0; chrs[i]; i++, mask >>= 1) {
		if (!(mask & 1))
			continue;
		if (n + 1 >= str_size) {
			WARN_ON_ONCE(1);
			break;
		}
		str[n++] = chrs[i];
	}
	str[n] = 0;
}

extern "C" __cold void aa_audit_perm_names(struct audit_buffer *ab, const char *const *names, u32 mask)
{
	const char *fmt = "%s";
	for (u32 i = 0, perm = 1; i < 32; perm <<= 1, i++) {
		if (mask & perm) {
			audit_log_format(ab, fmt, names[i]);
			fmt = " %s";
		}
	}
}

extern "C" __cold void aa_audit_perm_mask(struct audit_buffer *ab, u32 mask, const char *chrs, u32 chrsmask,
					  const char *const *names, u32 namesmask)
{
	char str[33];
	audit_log_format(ab, "\"");
	if ((mask & chrsmask) && chrs) {
		aa_perm_mask_to_str(str, sizeof(str), chrs, mask & chrsmask);
		mask &= ~chrsmask;
		audit_log_format(ab, "%s", str);
		if (mask & namesmask)
			audit_log_format(ab, " ");
	}
	if ((mask & namesmask) && names)
		aa_audit_perm_names(ab, names, mask & namesmask);
	audit_log_format(ab, "\"");
}

extern "C" void aa_profile_match_label(struct aa_profile *profile, struct aa_label *label, int type, u32 request,
				       struct aa_perms *perms)
{
	aa_state_t state = aa_dfa_next(profile->policy.dfa, profile->policy.start[AA_CLASS_LABEL], char(type));
	aa_label_match(profile, label, state, false, request, perms);
}

extern "C" __cold void aa_audit_peer(struct audit_buffer *ab, struct apparmor_audit_data *ad)
{
	char *text = nullptr;
	if (aa_label_asxprint(&text, labels_ns(ad->label), ad->peer, 0, GFP_ATOMIC) >= 0) {
		audit_log_format(ab, " peer=");
		audit_log_untrustedstring(ab, text);
	}
	kfree(text);
}

// ---- Audit rules on labels: the role field names a label ----

namespace {

constexpr u32 AUDIT_FIELD_ROLE = 14;

struct aa_audit_rule {
	struct aa_label *label;
};

} // namespace

extern "C" __cold void aa_audit_rule_free(void *vrule)
{
	auto *rule = static_cast<struct aa_audit_rule *>(vrule);
	if (!rule)
		return;
	if (!IS_ERR_OR_NULL(rule->label))
		aa_put_label(rule->label);
	kfree(rule);
}

extern "C" __cold int aa_audit_rule_init(u32 field, u32 op, char *rulestr, void **vrule, gfp_t gfp)
{
	if (field != AUDIT_FIELD_ROLE || (op != 0 && op != 1))
		return -EINVAL;
	auto *rule = static_cast<struct aa_audit_rule *>(kzalloc(sizeof(struct aa_audit_rule), gfp));
	if (!rule)
		return -ENOMEM;
	rule->label = aa_label_parse(&root_ns->unconfined->label, rulestr, gfp, true, false);
	if (IS_ERR(rule->label)) {
		int error = int(PTR_ERR(rule->label));
		aa_audit_rule_free(rule);
		return error;
	}
	*vrule = rule;
	return 0;
}

extern "C" __cold int aa_audit_rule_known(struct audit_krule *rule)
{
	for (u32 i = 0; i < rule->field_count; i++)
		if (rule->fields[i].type == AUDIT_FIELD_ROLE)
			return 1;
	return 0;
}

extern "C" int aa_audit_rule_match(u32 sid, u32 field, u32 op, void *vrule)
{
	auto *rule = static_cast<struct aa_audit_rule *>(vrule);
	struct aa_label *label = aa_secid_to_label(sid);
	if (!label)
		return -ENOENT;
	bool found = aa_label_is_subset(rule->label, label);
	if (field == AUDIT_FIELD_ROLE) {
		if (op == 0)
			return found;
		if (op == 1)
			return !found;
	}
	return 0;
}
