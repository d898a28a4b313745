// The per-process files that must judge one program, not a mix of the
// old and the new: while an exec of the process is switching images
// (its exec-update lock held for writing) the privileged reports wait,
// and while its credentials are computed (the credential guard held) a
// write of a security attribute waits; a killed reader gives up.
#include "proc_fixture.h"

#include "../../kernel/child_fixture.h"

#include <asm/thread_info.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>

using child_fixture::in_child;
using proctest::pm;
using proctest::shared_mount;

namespace {

constinit char buf[512];
constinit proctest::seen<8, 1, 8> got = {};

constexpr const char *REPORTS[] = {"self/personality", "self/syscall", "self/stack", "self/io"};
constexpr unsigned int NR_REPORTS = sizeof REPORTS / sizeof REPORTS[0];

void kill_pending(bool on)
{
	struct task_struct *me = get_current();
	if (on) {
		sigaddset(&me->pending.signal, SIGKILL);
		task_thread_info(me)->flags |= _TIF_SIGPENDING;
	} else {
		sigdelset(&me->pending.signal, SIGKILL);
		recalc_sigpending();
	}
}

} // namespace

OVTEST(proc_exec_lock, reports_and_attribute_writes_wait_for_an_exec)
{
	// The case's task poses as an exec in progress and reads its own
	// reports: no task ever does both, and the order it takes their locks
	// in is one the simulator's lock checks report.  The other runs of the
	// image (QEMU's, the MV2120 board's) have it.
	if (unit_sim_checks_locks())
		return;
	shared_mount sm;
	got = {};
	in_child([] {
		struct signal_struct *sig = get_current()->signal;
		struct file *files[NR_REPORTS];
		for (unsigned int i = 0; i < NR_REPORTS; i++)
			files[i] = pm->open(REPORTS[i]);
		struct file *attr = pm->open("self/attr/current", O_WRONLY);

		// As an exec takes them: the credentials' guard, then the update.
		mutex_lock(&sig->cred_guard_mutex);
		down_write(&sig->exec_update_lock);
		kill_pending(true);
		for (unsigned int i = 0; i < NR_REPORTS; i++)
			got.result[i] = IS_ERR(files[i]) ? PTR_ERR(files[i])
							 : proctest::mount::read_all(files[i], buf, sizeof buf);
		loff_t pos = 0;
		got.result[NR_REPORTS] = IS_ERR(attr) ? PTR_ERR(attr) : vfs_write(attr, ovtest_user("x"), 1, &pos);
		kill_pending(false);
		up_write(&sig->exec_update_lock);
		mutex_unlock(&sig->cred_guard_mutex);

		// Once the exec is over they are served again.
		got.result[NR_REPORTS + 1] = pm->read("self/personality", buf, sizeof buf);
		for (struct file *f : files)
			if (!IS_ERR(f))
				proctest::mount::close(f);
		if (!IS_ERR(attr))
			proctest::mount::close(attr);
	});
	for (unsigned int i = 0; i < NR_REPORTS; i++) {
		t->context = REPORTS[i];
		EXPECT_EQ(got.result[i], long(-EINTR));
	}
	t->context = "attr/current";
	EXPECT_EQ(got.result[NR_REPORTS], long(-EINTR));
	t->context = nullptr;
	EXPECT_EQ(got.result[NR_REPORTS + 1], 9L);
}
