// Stand-in for the kobject-event netlink socket until the network stack
// exists: nobody listens, so delivery always succeeds.  The messages the
// listeners would get are kept, the last 16, for tests.
#include <ovrin/kobject.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "uevent_sock.h"

namespace {
constexpr int LOG = 16;
struct event {
	struct kobject *kobj;
	int action;
	int len;
	char msg[UEVENT_BUFFER_SIZE + 256];
};
constinit event log[LOG] = {};
constinit int log_len = 0;
} // namespace

extern "C" int kobject_uevent_net_broadcast(struct kobject *kobj, struct kobj_uevent_env *env,
					    const char *action_string, const char *devpath)
{
	if (log_len == LOG)
		return 0;
	event &e = log[log_len++];
	e.kobj = kobj;
	e.action = -1;
	for (int a = KOBJ_ADD; a <= KOBJ_UNBIND; a++)
		if (!strcmp(kobject_actions[a], action_string))
			e.action = a;
	int n = scnprintf(e.msg, sizeof(e.msg) - 1, "%s@%s", action_string, devpath) + 1;
	int copy = env->buflen < int(sizeof(e.msg)) - n ? env->buflen : int(sizeof(e.msg)) - n;
	memcpy(e.msg + n, env->buf, size_t(copy));
	e.len = n + copy;
	return 0;
}

extern "C" int stub_uevent_count(void)
{
	return log_len;
}

extern "C" const char *stub_uevent_msg(int i, int *len)
{
	if (i < 0 || i >= log_len)
		return nullptr;
	*len = log[i].len;
	return log[i].msg;
}

namespace {
// The n-th variable of event i, or NULL.
const char *nth_var(int i, int n)
{
	const event &e = log[i];
	int at = int(strlen(e.msg)) + 1;
	for (; at < e.len; n--) {
		if (!n)
			return e.msg + at;
		at += int(strlen(e.msg + at)) + 1;
	}
	return nullptr;
}
} // namespace

extern "C" bool stub_uevent_get(int i, struct kobject **kobj, int *action, const char **var)
{
	if (i < 0 || i >= log_len)
		return false;
	*kobj = log[i].kobj;
	*action = log[i].action;
	const char *v = nth_var(i, 3);
	*var = v ? v : "";
	return true;
}

extern "C" const char *stub_uevent_var(int i, const char *key)
{
	if (i < 0 || i >= log_len)
		return nullptr;
	size_t kl = strlen(key);
	for (int n = 0;; n++) {
		const char *v = nth_var(i, n);
		if (!v)
			return nullptr;
		if (!strncmp(v, key, kl) && v[kl] == '=')
			return v + kl + 1;
	}
}

extern "C" void stub_uevent_clear(void)
{
	log_len = 0;
}
