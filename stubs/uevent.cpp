// Stand-in for uevents until they are built: nothing is sent anywhere.
// The state bits a sender keeps on the kobject are kept, and the last
// events are recorded for tests (action, kobject, first extra variable).
#include <ovrin/kobject.h>
#include <ovrin/string.h>

#include "uevent.h"

namespace {
constexpr int LOG = 16;
struct event {
	struct kobject *kobj;
	enum kobject_action action;
	char var[64];
};
constinit event log[LOG] = {};
constinit int log_len = 0;
} // namespace

extern "C" int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[])
{
	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;
	if (kobj->uevent_suppress)
		return 0;
	if (log_len < LOG) {
		event &e = log[log_len++];
		e.kobj = kobj;
		e.action = action;
		e.var[0] = '\0';
		if (envp && envp[0])
			strscpy(e.var, envp[0], sizeof(e.var));
	}
	if (action == KOBJ_ADD)
		kobj->state_add_uevent_sent = 1;
	return 0;
}

extern "C" int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

extern "C" int stub_uevent_count(void)
{
	return log_len;
}

extern "C" bool stub_uevent_get(int i, struct kobject **kobj, int *action, const char **var)
{
	if (i < 0 || i >= log_len)
		return false;
	*kobj = log[i].kobj;
	*action = log[i].action;
	*var = log[i].var;
	return true;
}

extern "C" void stub_uevent_clear(void)
{
	log_len = 0;
}

extern "C" int kobject_synth_uevent(struct kobject *, const char *, size_t)
{
	return 0;
}
