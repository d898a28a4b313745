// AppArmor's capability rules.  Every confined profile of the label
// decides on its own sets; a refusal or an audited grant is recorded
// unless the same profile was just recorded for the same capability.
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/security.h>

#include "capability.h"
#include "perms.h"
#include "policy.h"

extern "C" {
const char *const capability_names[AA_CAPABILITY_COUNT] = {
	"chown",
	"dac_override",
	"dac_read_search",
	"fowner",
	"fsetid",
	"kill",
	"setgid",
	"setuid",
	"setpcap",
	"ovrin_immutable",
	"net_bind_service",
	"net_broadcast",
	"net_admin",
	"net_raw",
	"ipc_lock",
	"ipc_owner",
	"sys_module",
	"sys_rawio",
	"sys_chroot",
	"sys_ptrace",
	"sys_pacct",
	"sys_admin",
	"sys_boot",
	"sys_nice",
	"sys_resource",
	"sys_time",
	"sys_tty_config",
	"mknod",
	"lease",
	"audit_write",
	"audit_control",
	"setfcap",
	"mac_override",
	"mac_admin",
	"syslog",
	"wake_alarm",
	"block_suspend",
	"audit_read",
	"perfmon",
	"bpf",
	"checkpoint_restore",
};
}

namespace {

// The last profile recorded and the capabilities recorded for it since.
constinit struct {
	struct aa_profile *profile;
	u64 caps;
} audit_cache;

__cold void audit_cb(struct audit_buffer *ab, void *va)
{
	auto *sa = static_cast<struct common_audit_data *>(va);
	int cap = sa->u.cap;
	audit_log_format(ab, " capname=");
	audit_log_untrustedstring(ab, unsigned(cap) < AA_CAPABILITY_COUNT ? capability_names[cap] : "unknown");
}

__cold int audit_caps(struct common_audit_data *sa, struct aa_profile *profile, u64 bit, int error)
{
	int type = AUDIT_APPARMOR_AUTO;
	if (!error) {
		if (AUDIT_MODE(profile) != AUDIT_ALL && !(profile->caps.audit & bit))
			return 0;
		type = AUDIT_APPARMOR_AUDIT;
	} else if (KILL_MODE(profile) || (profile->caps.kill & bit)) {
		type = AUDIT_APPARMOR_KILL;
	} else if ((profile->caps.quiet & bit) && AUDIT_MODE(profile) != AUDIT_NOQUIET &&
		   AUDIT_MODE(profile) != AUDIT_ALL) {
		return error;
	}
	if (audit_cache.profile == profile && (audit_cache.caps & bit))
		return COMPLAIN_MODE(profile) ? 0 : error;
	if (audit_cache.profile != profile) {
		aa_put_profile(audit_cache.profile);
		audit_cache.profile = aa_get_profile(profile);
		audit_cache.caps = 0;
	}
	audit_cache.caps |= bit;
	return aa_audit(type, profile, sa, audit_cb);
}

int profile_capable(struct aa_profile *profile, int cap, unsigned int opts, struct common_audit_data *sa)
{
	u64 bit = unsigned(cap) < 64 ? 1ull << cap : 0;
	int error = (profile->caps.allow & bit) && !(profile->caps.denied & bit) ? 0 : -EPERM;
	if (opts & CAP_OPT_NOAUDIT) {
		if (!COMPLAIN_MODE(profile))
			return error;
		aad(sa)->info = "optional: no audit";
	}
	aad(sa)->error = error;
	return audit_caps(sa, profile, bit, error);
}

} // namespace

extern "C" int aa_capable(struct aa_label *label, int cap, unsigned int opts)
{
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_CAP, .u = {.cap = cap}, .apparmor_audit_data = &ad};
	ad.op = "capable";
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (p->mode == APPARMOR_UNCONFINED || (p->label.flags & FLAG_UNCONFINED))
			continue;
		if (int e = profile_capable(p, cap, opts, &sa))
			error = e;
	}
	return error;
}
