// AppArmor's resource-limit rules: a confined task may not raise a hard
// limit above its profile's, nor touch another label's limits without
// sys_resource; at exec the old label's limits are let go and the new
// label's applied.
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>

#include "capability.h"
#include "context.h"
#include "perms.h"
#include "policy.h"
#include "resource.h"

extern "C" {
const char *const rlim_names[RLIM_NLIMITS] = {
	"cpu",	   "fsize", "data",  "stack",	   "core",     "rss",  "nproc",	 "nofile",
	"memlock", "as",    "locks", "sigpending", "msgqueue", "nice", "rtprio", "rttime",
};
}

extern "C" int aa_map_resource(int resource)
{
	return resource;
}

namespace {

bool profile_confined(const struct aa_profile *p)
{
	return p->mode != APPARMOR_UNCONFINED && !(p->label.flags & FLAG_UNCONFINED);
}

__cold void audit_cb(struct audit_buffer *ab, void *va)
{
	struct apparmor_audit_data *ad = aad(static_cast<struct common_audit_data *>(va));
	audit_log_format(ab, " rlimit=%s value=%lu", rlim_names[ad->rlim.rlim], ad->rlim.max);
	if (ad->peer)
		aa_audit_peer(ab, ad);
}

int audit_resource(struct aa_profile *profile, unsigned int resource, unsigned long value, struct aa_label *peer,
		   const char *info, int error)
{
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	ad.op = "setrlimit";
	ad.rlim.rlim = int(resource);
	ad.rlim.max = value;
	ad.peer = peer;
	ad.info = info;
	ad.error = error;
	return aa_audit(AUDIT_APPARMOR_AUTO, profile, &sa, audit_cb);
}

} // namespace

extern "C" int aa_task_setrlimit(struct aa_label *label, struct task_struct *task, unsigned int resource,
				 struct rlimit *new_rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	struct aa_label *peer = aa_get_task_label(task);
	int error = 0;
	if (label != peer && aa_capable(label, CAP_SYS_RESOURCE, CAP_OPT_NOAUDIT) != 0) {
		for (int i = 0; i < label->size; i++)
			if (int e = audit_resource(label->vec[i], resource, new_rlim->rlim_max, peer,
						   "cap_sys_resource", -EACCES))
				error = e;
	} else {
		for (int i = 0; i < label->size; i++) {
			struct aa_profile *p = label->vec[i];
			if (!profile_confined(p))
				continue;
			int e = (p->rlimits.mask & (1u << resource)) &&
						new_rlim->rlim_max > p->rlimits.limits[resource].rlim_max
					? -EACCES
					: 0;
			if ((e = audit_resource(p, resource, new_rlim->rlim_max, nullptr, nullptr, e)))
				error = e;
		}
	}
	aa_put_label(peer);
	return error;
}

extern "C" void __aa_transition_rlimits(struct aa_label *old_l, struct aa_label *new_l)
{
	struct rlimit *rlim = current->signal->rlim;
	const struct rlimit *initrl = init_task.signal->rlim;
	for (int i = 0; i < old_l->size; i++) {
		struct aa_profile *p = old_l->vec[i];
		if (!profile_confined(p))
			continue;
		for (int j = 0; j < RLIM_NLIMITS; j++)
			if (p->rlimits.mask & (1u << j))
				rlim[j].rlim_cur = ovrin::min(rlim[j].rlim_max, initrl[j].rlim_cur);
	}
	for (int i = 0; i < new_l->size; i++) {
		struct aa_profile *p = new_l->vec[i];
		if (!profile_confined(p))
			continue;
		for (int j = 0; j < RLIM_NLIMITS; j++) {
			if (!(p->rlimits.mask & (1u << j)))
				continue;
			rlim[j].rlim_max = ovrin::min(rlim[j].rlim_max, p->rlimits.limits[j].rlim_max);
			rlim[j].rlim_cur = ovrin::min(rlim[j].rlim_cur, rlim[j].rlim_max);
		}
	}
}
