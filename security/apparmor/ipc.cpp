// AppArmor's rules between two tasks.  A signal is checked by the
// sender's profiles for sending it to the target's label and by the
// target's profiles for receiving it from the sender's; tracing likewise,
// where a profile without tracing rules lets its task trace only its own
// label unless it holds sys_ptrace.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/security.h>

#include "capability.h"
#include "ipc.h"
#include "policy.h"

extern "C" {
const char *const sig_names[SIGEXISTS + 1] = {
	"unknown", "hup",  "int",    "quit", "ill",    "trap", "abrt", "bus",  "fpe", "kill", "usr1",	"segv",
	"usr2",	   "pipe", "alrm",   "term", "stkflt", "chld", "cont", "stop", "stp", "ttin", "ttou",	"urg",
	"xcpu",	   "xfsz", "vtalrm", "prof", "winch",  "io",   "pwr",  "sys",  "emt", "lost", "unused", "exists",
};
}

extern "C" int aa_map_signal_num(int sig)
{
	if (sig == 0)
		return SIGEXISTS;
	if (unsigned(sig) < 32)
		return sig;
	if (unsigned(sig) <= 64)
		return SIGRT_BASE + sig - 32;
	return SIGUNKNOWN;
}

namespace {

bool profile_unconfined(const struct aa_profile *p)
{
	return p->mode == APPARMOR_UNCONFINED || (p->label.flags & FLAG_UNCONFINED);
}

// " requested_mask=" and " denied_mask=" as one word each: the receive
// bit wins over the send bit.
__cold void audit_word(struct audit_buffer *ab, const char *field, u32 mask, u32 recv, const char *recv_word,
		       const char *send_word)
{
	audit_log_format(ab, " %s=\"%s\"", field, mask & recv ? recv_word : send_word);
}

__cold void audit_signal_cb(struct audit_buffer *ab, void *va)
{
	struct apparmor_audit_data *ad = aad(static_cast<struct common_audit_data *>(va));
	constexpr u32 mask = AA_MAY_SEND | AA_MAY_RECEIVE;
	if (ad->request & mask) {
		audit_word(ab, "requested_mask", ad->request, AA_MAY_RECEIVE, "receive", "send");
		if (ad->denied & mask)
			audit_word(ab, "denied_mask", ad->denied, AA_MAY_RECEIVE, "receive", "send");
	}
	if (ad->signal == SIGUNKNOWN)
		audit_log_format(ab, " signal=unknown(%d)", ad->unmappedsig);
	else if (ad->signal <= SIGEXISTS)
		audit_log_format(ab, " signal=%s", sig_names[ad->signal]);
	else
		audit_log_format(ab, " signal=rtmin+%d", ad->signal - SIGRT_BASE);
	aa_audit_peer(ab, ad);
}

__cold const char *ptrace_word(u32 mask)
{
	switch (mask) {
	case AA_PTRACE_TRACE:
		return "trace";
	case AA_PTRACE_READ:
		return "read";
	case AA_MAY_BE_TRACED:
		return "tracedby";
	case AA_MAY_BE_READ:
		return "readby";
	default:
		return "";
	}
}

__cold void audit_ptrace_cb(struct audit_buffer *ab, void *va)
{
	struct apparmor_audit_data *ad = aad(static_cast<struct common_audit_data *>(va));
	if (ad->request & AA_PTRACE_PERM_MASK) {
		audit_log_format(ab, " requested_mask=\"%s\"", ptrace_word(ad->request));
		if (ad->denied & AA_PTRACE_PERM_MASK)
			audit_log_format(ab, " denied_mask=\"%s\"", ptrace_word(ad->denied));
	}
	aa_audit_peer(ab, ad);
}

// One profile's rule toward peer from state, recorded through cb.
int peer_perm(struct aa_profile *profile, struct aa_label *peer, aa_state_t state, u32 request,
	      struct common_audit_data *sa, void (*cb)(struct audit_buffer *, void *))
{
	struct aa_perms perms;
	aa_label_match(profile, peer, state, false, request, &perms);
	aa_apply_modes_to_perms(profile, &perms);
	aad(sa)->peer = peer;
	return aa_check_perms(profile, &perms, request, sa, cb);
}

int signal_perm(struct aa_label *label, struct aa_label *peer, u32 request, struct common_audit_data *sa)
{
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		aa_state_t start = p->policy.start[AA_CLASS_SIGNAL];
		if (profile_unconfined(p) || !start)
			continue;
		aa_state_t state = aa_dfa_next(p->policy.dfa, start, char(aad(sa)->signal));
		if (int e = peer_perm(p, peer, state, request, sa, audit_signal_cb))
			error = e;
	}
	return error;
}

int ptrace_rules(struct aa_profile *p, struct aa_label *peer, u32 request, struct common_audit_data *sa)
{
	struct aa_perms perms;
	aa_profile_match_label(p, peer, AA_CLASS_PTRACE, request, &perms);
	aa_apply_modes_to_perms(p, &perms);
	aad(sa)->peer = peer;
	return aa_check_perms(p, &perms, request, sa, audit_ptrace_cb);
}

} // namespace

extern "C" int aa_may_signal(struct aa_label *sender, struct aa_label *target, int sig)
{
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	ad.op = "signal";
	ad.signal = aa_map_signal_num(sig);
	ad.unmappedsig = sig;
	int serror = signal_perm(sender, target, AA_MAY_SEND, &sa);
	int terror = signal_perm(target, sender, AA_MAY_RECEIVE, &sa);
	return terror ? terror : serror;
}

extern "C" int aa_may_ptrace(struct aa_label *tracer, struct aa_label *tracee, u32 request)
{
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	ad.op = "ptrace";
	int terror = 0, eerror = 0;
	for (int i = 0; i < tracer->size; i++) {
		struct aa_profile *p = tracer->vec[i];
		int e = 0;
		if (profile_unconfined(p))
			continue;
		if (p->policy.start[AA_CLASS_PTRACE]) {
			e = ptrace_rules(p, tracee, request, &sa);
		} else if (&p->label != tracee) {
			// No tracing rules: only sys_ptrace reaches beyond the
			// profile's own label.
			ad.peer = tracee;
			ad.request = 0;
			ad.denied = 0;
			ad.error = aa_capable(&p->label, CAP_SYS_PTRACE, CAP_OPT_NONE);
			e = aa_audit(AUDIT_APPARMOR_AUTO, p, &sa, audit_ptrace_cb);
		}
		if (e)
			terror = e;
	}
	if (!(tracer->flags & FLAG_UNCONFINED)) {
		for (int i = 0; i < tracee->size; i++) {
			struct aa_profile *p = tracee->vec[i];
			if (profile_unconfined(p) || !p->policy.start[AA_CLASS_PTRACE])
				continue;
			if (int e = ptrace_rules(p, tracer, request << 2, &sa))
				eerror = e;
		}
	}
	return eerror ? eerror : terror;
}
