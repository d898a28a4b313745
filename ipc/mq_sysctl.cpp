// The POSIX queue limits under /proc/sys/fs/mqueue.  The entries name the
// initial namespace's fields; every access goes to the same field of the
// caller's own IPC namespace.
#include <ovrin/ipc_namespace.h>
#include <ovrin/mqueue.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sched.h>
#include <ovrin/fs.h>
#include <ovrin/sysctl.h>

namespace {

constinit int msg_max_limit_min = MIN_MSGMAX;
constinit int msg_max_limit_max = HARD_MSGMAX;
constinit int msg_maxsize_limit_min = MIN_MSGSIZEMAX;
constinit int msg_maxsize_limit_max = HARD_MSGSIZEMAX;

struct ctl_table get_mq(const struct ctl_table *table)
{
	struct ctl_table copy = *table;
	size_t offset = size_t(static_cast<char *>(table->data) - reinterpret_cast<char *>(&init_ipc_ns));
	copy.data = reinterpret_cast<char *>(current->nsproxy->ipc_ns) + offset;
	return copy;
}

int proc_mq_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table mq_table = get_mq(table);
	return proc_dointvec(&mq_table, write, buffer, lenp, ppos);
}

int proc_mq_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table mq_table = get_mq(table);
	return proc_dointvec_minmax(&mq_table, write, buffer, lenp, ppos);
}

constinit struct ctl_table mq_sysctls[] = {
	{.procname = "queues_max",
	 .data = &init_ipc_ns.mq_queues_max,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_mq_dointvec},
	{.procname = "msg_max",
	 .data = &init_ipc_ns.mq_msg_max,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_mq_dointvec_minmax,
	 .extra1 = &msg_max_limit_min,
	 .extra2 = &msg_max_limit_max},
	{.procname = "msgsize_max",
	 .data = &init_ipc_ns.mq_msgsize_max,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_mq_dointvec_minmax,
	 .extra1 = &msg_maxsize_limit_min,
	 .extra2 = &msg_maxsize_limit_max},
	{.procname = "msg_default",
	 .data = &init_ipc_ns.mq_msg_default,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_mq_dointvec_minmax,
	 .extra1 = &msg_max_limit_min,
	 .extra2 = &msg_max_limit_max},
	{.procname = "msgsize_default",
	 .data = &init_ipc_ns.mq_msgsize_default,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_mq_dointvec_minmax,
	 .extra1 = &msg_maxsize_limit_min,
	 .extra2 = &msg_maxsize_limit_max},
	{},
};

constinit struct ctl_table mq_sysctl_dir[] = {
	{.procname = "mqueue", .mode = S_IFDIR | 0555, .child = mq_sysctls},
	{},
};

constinit struct ctl_table mq_sysctl_root[] = {
	{.procname = "fs", .mode = S_IFDIR | 0555, .child = mq_sysctl_dir},
	{},
};

} // namespace

extern "C" struct ctl_table_header *mq_register_sysctl_table(void)
{
	return register_sysctl_table(mq_sysctl_root);
}
