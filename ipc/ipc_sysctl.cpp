// The System V limits and switches under /proc/sys/kernel.  The entries
// name the initial namespace's fields; every access goes to the same
// field of the caller's own IPC namespace.
#include <ovrin/init.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/fs.h>
#include <ovrin/sysctl.h>

#include "util.h"

namespace {

constinit int int_max = 0x7fffffff;

struct ipc_namespace *caller_ns()
{
	return current->nsproxy->ipc_ns;
}

// The entry with its data moved to the caller's namespace.
struct ctl_table get_ipc(const struct ctl_table *table)
{
	struct ctl_table copy = *table;
	size_t offset = size_t(static_cast<char *>(table->data) - reinterpret_cast<char *>(&init_ipc_ns));
	copy.data = reinterpret_cast<char *>(caller_ns()) + offset;
	return copy;
}

int proc_ipc_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table ipc_table = get_ipc(table);
	return proc_dointvec_minmax(&ipc_table, write, buffer, lenp, ppos);
}

int proc_ipc_doulongvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table ipc_table = get_ipc(table);
	return proc_doulongvec_minmax(&ipc_table, write, buffer, lenp, ppos);
}

// Reading or writing while the switch is on removes the segments whose
// creator is gone and that nobody has attached.
int proc_ipc_dointvec_minmax_orphans(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ipc_namespace *ns = caller_ns();
	int err = proc_ipc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (ns->shm_rmid_forced)
		shm_destroy_orphaned(ns);
	return err;
}

// Kept so that scripts writing it still work: it reads 0 and a write
// changes nothing.
int proc_ipc_auto_msgmni(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int dummy = 0;
	struct ctl_table ipc_table = *table;
	ipc_table.data = &dummy;
	if (write)
		pr_info_once("writing to auto_msgmni has no effect");
	return proc_dointvec_minmax(&ipc_table, write, buffer, lenp, ppos);
}

// The four semaphore limits are parsed into a copy and stored together
// only when the fourth (the number of sets) lies within 0..ipc_mni: a
// refused write changes none of them.
int proc_ipc_sem_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ipc_namespace *ns = caller_ns();
	int values[4];
	memcpy(values, ns->sem_ctls, sizeof(values));
	struct ctl_table sem_table = *table;
	sem_table.data = values;
	int ret = proc_dointvec(&sem_table, write, buffer, lenp, ppos);
	if (!write || ret)
		return ret;
	if (values[3] < 0 || values[3] > ipc_mni)
		return -ERANGE;
	memcpy(ns->sem_ctls, values, sizeof(values));
	return 0;
}

constinit struct ctl_table ipc_kern_table[] = {
	{.procname = "shmmax",
	 .data = &init_ipc_ns.shm_ctlmax,
	 .maxlen = sizeof(init_ipc_ns.shm_ctlmax),
	 .mode = 0644,
	 .proc_handler = proc_ipc_doulongvec_minmax},
	{.procname = "shmall",
	 .data = &init_ipc_ns.shm_ctlall,
	 .maxlen = sizeof(init_ipc_ns.shm_ctlall),
	 .mode = 0644,
	 .proc_handler = proc_ipc_doulongvec_minmax},
	{.procname = "shmmni",
	 .data = &init_ipc_ns.shm_ctlmni,
	 .maxlen = sizeof(init_ipc_ns.shm_ctlmni),
	 .mode = 0644,
	 .proc_handler = proc_ipc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = &ipc_mni},
	{.procname = "shm_rmid_forced",
	 .data = &init_ipc_ns.shm_rmid_forced,
	 .maxlen = sizeof(init_ipc_ns.shm_rmid_forced),
	 .mode = 0644,
	 .proc_handler = proc_ipc_dointvec_minmax_orphans,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "msgmax",
	 .data = &init_ipc_ns.msg_ctlmax,
	 .maxlen = sizeof(init_ipc_ns.msg_ctlmax),
	 .mode = 0644,
	 .proc_handler = proc_ipc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = &int_max},
	{.procname = "msgmni",
	 .data = &init_ipc_ns.msg_ctlmni,
	 .maxlen = sizeof(init_ipc_ns.msg_ctlmni),
	 .mode = 0644,
	 .proc_handler = proc_ipc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = &ipc_mni},
	{.procname = "auto_msgmni",
	 .data = nullptr,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_ipc_auto_msgmni,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "msgmnb",
	 .data = &init_ipc_ns.msg_ctlmnb,
	 .maxlen = sizeof(init_ipc_ns.msg_ctlmnb),
	 .mode = 0644,
	 .proc_handler = proc_ipc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = &int_max},
	{.procname = "sem",
	 .data = &init_ipc_ns.sem_ctls,
	 .maxlen = 4 * sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_ipc_sem_dointvec},
	{},
};

constinit struct ctl_table ipc_root_table[] = {
	{.procname = "kernel", .mode = S_IFDIR | 0555, .child = ipc_kern_table},
	{},
};

int __init ipc_sysctl_init()
{
	register_sysctl_table(ipc_root_table);
	return 0;
}
device_initcall(ipc_sysctl_init);

} // namespace
