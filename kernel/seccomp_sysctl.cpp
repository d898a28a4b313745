// Secure computing's sysctl files below "kernel/seccomp": "actions_avail",
// the names of the actions a filter may return, and "actions_logged",
// the actions whose calls are logged, read and written as those names
// (writing takes CAP_SYS_ADMIN, refuses "allow", and is audited).
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

#include "seccomp_internal.h"

namespace {

constexpr char seccomp_actions_avail[] = "kill_process kill_thread trap errno user_notif trace log allow";

struct seccomp_log_name {
	u32 log;
	const char *name;
};

constexpr seccomp_log_name seccomp_log_names[] = {
	{LOG_KILL_PROCESS, "kill_process"},
	{LOG_KILL_THREAD, "kill_thread"},
	{LOG_TRAP, "trap"},
	{LOG_ERRNO, "errno"},
	{LOG_USER_NOTIF, "user_notif"},
	{LOG_TRACE, "trace"},
	{LOG_LOG, "log"},
	{LOG_ALLOW, "allow"},
};

// The names of the set bits, in table order: false when they do not fit.
bool names_from_actions_logged(char *names, size_t size, u32 actions_logged, char sep)
{
	char *out = names;
	size_t left = size;
	bool append_sep = false;
	for (const auto &cur : seccomp_log_names) {
		if (!(actions_logged & cur.log))
			continue;
		if (append_sep) {
			if (left < 2)
				return false;
			*out++ = sep;
			left--;
		}
		ssize_t n = strscpy(out, cur.name, left);
		if (n < 0)
			return false;
		out += n;
		left -= size_t(n);
		append_sep = true;
	}
	*out = 0;
	return true;
}

bool action_logged_from_name(const char *name, u32 *action_logged)
{
	for (const auto &cur : seccomp_log_names) {
		if (!strcmp(cur.name, name)) {
			*action_logged = cur.log;
			return true;
		}
	}
	return false;
}

bool actions_logged_from_names(u32 *actions_logged, char *names)
{
	u32 mask = 0;
	char *p = names;
	while (p) {
		char *name = p;
		char *space = strchr(p, ' ');
		if (space) {
			*space = 0;
			p = space + 1;
		} else {
			p = nullptr;
		}
		// An empty name ends the list.
		if (!*name)
			break;
		u32 action;
		if (!action_logged_from_name(name, &action))
			return false;
		mask |= action;
	}
	*actions_logged = mask;
	return true;
}

int read_actions_logged(struct ctl_table *ro_table, void *buffer, size_t *lenp, loff_t *ppos)
{
	char names[sizeof seccomp_actions_avail];
	if (!names_from_actions_logged(names, sizeof names, seccomp_actions_logged, ' '))
		return -EINVAL;
	struct ctl_table table = *ro_table;
	table.data = names;
	table.maxlen = sizeof names;
	return proc_dostring(&table, 0, buffer, lenp, ppos);
}

int write_actions_logged(struct ctl_table *ro_table, void *buffer, size_t *lenp, loff_t *ppos, u32 *actions_logged)
{
	char names[sizeof seccomp_actions_avail] = {};
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct ctl_table table = *ro_table;
	table.data = names;
	table.maxlen = sizeof names;
	int ret = proc_dostring(&table, 1, buffer, lenp, ppos);
	if (ret)
		return ret;
	if (!actions_logged_from_names(actions_logged, names))
		return -EINVAL;
	if (*actions_logged & LOG_ALLOW)
		return -EINVAL;
	seccomp_actions_logged = *actions_logged;
	return 0;
}

void audit_actions_logged(u32 actions_logged, u32 old_actions_logged, int ret)
{
	if (!audit_enabled)
		return;
	char names[sizeof seccomp_actions_avail], old_names[sizeof seccomp_actions_avail];
	const char *new_p = names, *old_p = old_names;
	if (ret)
		new_p = "?";
	else if (!actions_logged)
		new_p = "(none)";
	else if (!names_from_actions_logged(names, sizeof names, actions_logged, ','))
		new_p = "?";
	if (!old_actions_logged)
		old_p = "(none)";
	else if (!names_from_actions_logged(old_names, sizeof old_names, old_actions_logged, ','))
		old_p = "?";
	audit_seccomp_actions_logged(new_p, old_p, !ret);
}

__cold int seccomp_actions_logged_handler(struct ctl_table *ro_table, int write, void *buffer, size_t *lenp,
					  loff_t *ppos)
{
	if (!write)
		return read_actions_logged(ro_table, buffer, lenp, ppos);
	u32 actions_logged = 0, old = seccomp_actions_logged;
	int ret = write_actions_logged(ro_table, buffer, lenp, ppos, &actions_logged);
	audit_actions_logged(actions_logged, old, ret);
	return ret;
}

constinit char actions_avail_text[] = "kill_process kill_thread trap errno user_notif trace log allow";

struct ctl_table seccomp_sysctl_table[] = {
	{.procname = "actions_avail",
	 .data = actions_avail_text,
	 .maxlen = sizeof actions_avail_text,
	 .mode = 0444,
	 .proc_handler = proc_dostring},
	{.procname = "actions_logged", .mode = 0644, .proc_handler = seccomp_actions_logged_handler},
	{},
};

int __init seccomp_sysctl_init(void)
{
	if (!register_sysctl("kernel/seccomp", seccomp_sysctl_table))
		pr_warn("seccomp: sysctl registration failed\n");
	return 0;
}

} // namespace

device_initcall(seccomp_sysctl_init);
