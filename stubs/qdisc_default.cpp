// Stand-in for traffic control's default queueing discipline until
// packet scheduling exists: the default starts as "pfifo_fast"; setting
// it needs CAP_NET_ADMIN and one of the kinds the system builds in
// ("pfifo_fast", "pfifo", "bfifo", "pfifo_head_drop", "noqueue",
// "noop"), else -ENOENT.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

namespace {

constexpr const char *kinds[] = {"pfifo_fast", "pfifo", "bfifo", "pfifo_head_drop", "noqueue", "noop"};
constinit const char *default_kind = "pfifo_fast";
constinit DEFINE_SPINLOCK(default_lock);

} // namespace

extern "C" {

void qdisc_get_default(char *buf, size_t len)
{
	ovrin::spin_lock_guard lock(default_lock);
	strscpy(buf, default_kind, len);
}

int qdisc_set_default(const char *name)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	for (const char *kind : kinds) {
		if (!strcmp(kind, name)) {
			ovrin::spin_lock_guard lock(default_lock);
			default_kind = kind;
			return 0;
		}
	}
	return -ENOENT;
}

} // extern "C"
