// The uname strings as files under /proc/sys/kernel: each reads and
// writes the caller's own UTS namespace; hostname and domainname wake
// their pollers when they change.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/utsname.h>

#include "utsname_internal.h"

namespace {

constinit struct ctl_table_poll hostname_poll = {ATOMIC_INIT(0), __WAIT_QUEUE_HEAD_INITIALIZER(hostname_poll.wait)};
constinit struct ctl_table_poll domainname_poll = {ATOMIC_INIT(0), __WAIT_QUEUE_HEAD_INITIALIZER(domainname_poll.wait)};

// The entries name the initial namespace's fields; the same field of the
// caller's namespace is meant.
char *caller_field(const struct ctl_table *table)
{
	size_t offset = size_t(static_cast<char *>(table->data) - reinterpret_cast<char *>(&init_uts_ns.name));
	return reinterpret_cast<char *>(utsname()) + offset;
}

int __init utsname_sysctl_init()
{
	register_sysctl_init("kernel", uts_kern_table);
	return 0;
}
device_initcall(utsname_sysctl_init);

} // namespace

extern "C" {

constinit struct ctl_table uts_kern_table[] = {
	{.procname = "ostype",
	 .data = init_uts_ns.name.sysname,
	 .maxlen = sizeof(init_uts_ns.name.sysname),
	 .mode = 0444,
	 .proc_handler = proc_do_uts_string},
	{.procname = "osrelease",
	 .data = init_uts_ns.name.release,
	 .maxlen = sizeof(init_uts_ns.name.release),
	 .mode = 0444,
	 .proc_handler = proc_do_uts_string},
	{.procname = "version",
	 .data = init_uts_ns.name.version,
	 .maxlen = sizeof(init_uts_ns.name.version),
	 .mode = 0444,
	 .proc_handler = proc_do_uts_string},
	{.procname = "hostname",
	 .data = init_uts_ns.name.nodename,
	 .maxlen = sizeof(init_uts_ns.name.nodename),
	 .mode = 0644,
	 .proc_handler = proc_do_uts_string,
	 .poll = &hostname_poll},
	{.procname = "domainname",
	 .data = init_uts_ns.name.domainname,
	 .maxlen = sizeof(init_uts_ns.name.domainname),
	 .mode = 0644,
	 .proc_handler = proc_do_uts_string,
	 .poll = &domainname_poll},
	{},
};

} // extern "C"

extern "C" int uts_string_access(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
				 proc_handler_fn *handler)
{
	char tmp_data[__NEW_UTS_LEN + 1];
	struct ctl_table uts_table = *table;
	uts_table.data = tmp_data;
	{
		ovrin::read_guard lock(uts_sem);
		memcpy(tmp_data, caller_field(table), sizeof tmp_data);
	}
	int r = handler(&uts_table, write, buffer, lenp, ppos);
	// The handler may have slept: storing the copy after a failure
	// would undo a name set meanwhile.
	if (write && r == 0) {
		{
			ovrin::write_guard lock(uts_sem);
			memcpy(caller_field(table), tmp_data, sizeof tmp_data);
		}
		proc_sys_poll_notify(table->poll);
	}
	return r;
}

extern "C" int proc_do_uts_string(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return uts_string_access(table, write, buffer, lenp, ppos, proc_dostring);
}

extern "C" void uts_proc_notify(enum uts_proc proc)
{
	proc_sys_poll_notify(uts_kern_table[proc].poll);
}
