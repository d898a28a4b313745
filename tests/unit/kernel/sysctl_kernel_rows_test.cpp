// The "kernel" settings whose variables live in other subsystems: a write
// through the row reaches the variable the subsystem uses, and a read shows
// it; "cad_pid", which has no variable of its own, swaps the process
// Ctrl-Alt-Del signals and keeps the reference counts straight.
#include "ovtest.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/reboot.h>
#include <ovrin/root_dev.h>
#include <ovrin/rtmutex.h>
#include <ovrin/sched_signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>

namespace {

struct ctl_table *kern_row(const char *name)
{
	for (const struct ctl_table *e = kern_table; e->procname; e++)
		if (!strcmp(e->procname, name))
			return const_cast<struct ctl_table *>(e);
	return nullptr;
}

int access_row(struct ctl_table *row, int write, char *buf, size_t size)
{
	size_t len = write ? strlen(buf) : size - 1;
	loff_t pos = 0;
	int r = row->proc_handler(row, write, buf, &len, &pos);
	if (!write && !r)
		buf[len] = 0;
	return r;
}

} // namespace

OVTEST(sysctl_kernel_rows, reach_their_subsystems_variables)
{
	int saved_cad = C_A_D, saved_depth = max_lock_depth, saved_root = real_root_dev;
	char saved_cmd[POWEROFF_CMD_PATH_LEN];
	strscpy(saved_cmd, poweroff_cmd, sizeof saved_cmd);

	static const struct {
		const char *name;
		umode_t mode;
		const char *written, *read;
		const void *var;
	} cases[] = {
		{"ctrl-alt-del", 0644, "0\n", "0\n", &C_A_D},
		{"max_lock_depth", 0644, "7\n", "7\n", &max_lock_depth},
		{"real-root-dev", 0644, "770\n", "770\n", &real_root_dev},
		{"poweroff_cmd", 0644, "/bin/halt -f\n", "/bin/halt -f\n", poweroff_cmd},
	};
	for (const auto &c : cases) {
		struct ctl_table *row = kern_row(c.name);
		ASSERT_TRUE(row);
		EXPECT_EQ(row->mode, c.mode);
		EXPECT_EQ(row->data, c.var);
		char buf[64];
		strscpy(buf, c.written, sizeof buf);
		EXPECT_EQ(access_row(row, 1, buf, sizeof buf), 0);
		EXPECT_EQ(access_row(row, 0, buf, sizeof buf), 0);
		EXPECT_STREQ(buf, c.read);
	}
	EXPECT_EQ(C_A_D, 0);
	EXPECT_EQ(max_lock_depth, 7);
	EXPECT_EQ(real_root_dev, 770);
	EXPECT_STREQ(poweroff_cmd, "/bin/halt -f");

	// The command is cut to its buffer, never past it.
	struct ctl_table *cmd = kern_row("poweroff_cmd");
	char longer[POWEROFF_CMD_PATH_LEN + 16];
	memset(longer, 'x', sizeof longer - 1);
	longer[sizeof longer - 1] = 0;
	EXPECT_EQ(access_row(cmd, 1, longer, sizeof longer), 0);
	EXPECT_EQ(strlen(poweroff_cmd), size_t(POWEROFF_CMD_PATH_LEN - 1));

	C_A_D = saved_cad;
	max_lock_depth = saved_depth;
	real_root_dev = saved_root;
	strscpy(poweroff_cmd, saved_cmd, sizeof poweroff_cmd);
}

OVTEST(sysctl_kernel_rows, cad_pid_swaps_the_signalled_process)
{
	struct ctl_table *row = kern_row("cad_pid");
	ASSERT_TRUE(row);
	EXPECT_EQ(row->mode, umode_t(0600));
	EXPECT_EQ(row->data, nullptr);

	struct pid *saved = cad_pid;
	// A number of its own, as a new process would hold.
	struct pid *mine = alloc_pid(&init_pid_ns, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(mine) && mine != saved);
	char buf[32];
	snprintf(buf, sizeof buf, "%d\n", pid_vnr(saved));
	char shown[32];
	EXPECT_EQ(access_row(row, 0, shown, sizeof shown), 0);
	EXPECT_STREQ(shown, buf);

	unsigned int mine_refs = refcount_read(&mine->count);
	snprintf(buf, sizeof buf, "%d\n", pid_vnr(mine));
	EXPECT_EQ(access_row(row, 1, buf, sizeof buf), 0);
	EXPECT_EQ(cad_pid, mine);
	EXPECT_EQ(refcount_read(&mine->count), mine_refs + 1);
	EXPECT_EQ(access_row(row, 0, shown, sizeof shown), 0);
	EXPECT_STREQ(shown, buf);

	// A number no process has changes nothing.
	int unused = 30000;
	while (unused > 300) {
		struct pid *p = find_get_pid(unused);
		if (!p)
			break;
		put_pid(p);
		unused--;
	}
	snprintf(buf, sizeof buf, "%d\n", unused);
	EXPECT_EQ(access_row(row, 1, buf, sizeof buf), -ESRCH);
	EXPECT_EQ(cad_pid, mine);
	strscpy(buf, "-3\n", sizeof buf);
	EXPECT_EQ(access_row(row, 1, buf, sizeof buf), -ESRCH);
	EXPECT_EQ(cad_pid, mine);

	// Back to the first process: the reference taken above goes.
	snprintf(buf, sizeof buf, "%d\n", pid_vnr(saved));
	if (saved) {
		EXPECT_EQ(access_row(row, 1, buf, sizeof buf), 0);
		EXPECT_EQ(cad_pid, saved);
		put_pid(saved); // the write took a second reference
	} else {
		put_pid(xchg(&cad_pid, saved));
	}
	EXPECT_EQ(refcount_read(&mine->count), mine_refs);
	free_pid(mine);
}
