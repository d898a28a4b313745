// The events of processes, signals, interval timers, restartable
// sequences and the OOM killer: each class's writer fed known arguments
// (the runner as the task) into an instance, read back as its "trace"
// line, with the values the lines spell out themselves: names of
// priorities, results and zones, nanoseconds as microseconds, a sentinel
// in place of a signal's record, an absent string as "(null)".
#include "events_fixture.h"

#include <ovrin/binfmts.h>
#include <ovrin/compaction.h>
#include <ovrin/kthread.h>
#include <ovrin/mmzone.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/time64.h>
#include <ovrin/trace_signal.h>

using namespace traceevtest;

namespace {

char trace_text[8192];

void work_fn(struct kthread_work *)
{
}

} // namespace

OVTEST(process_events, each_class_renders_its_record)
{
	instance e("ev-process");
	ASSERT_TRUE(e.tr);
	struct task_struct *me = current;
	const char *comm = me->comm;
	int pid = me->pid, prio = me->prio;
	short adj = me->signal->oom_score_adj;
	static struct kthread_worker worker = {};
	static struct kthread_work work = {};
	work.func = work_fn;
	void (*fn)(struct kthread_work *) = work_fn;
	static struct ovrin_binprm bprm = {};
	static struct k_sigaction ka = {};
	ka.sa.sa_handler = reinterpret_cast<__sighandler_t>(0x1234);
	ka.sa.sa_flags = 0x4000000;
	static kernel_siginfo_t info = {};
	info.si_signo = SIGSEGV;
	info.si_errno = 5;
	info.si_code = 2;
	const struct itimerspec64 spec = {.it_interval = {0, 1000}, .it_value = {2, 500000000}};
	struct zoneref highmem = {nullptr, ZONE_HIGHMEM};

	const struct {
		const char *name;
		bool fired;
		const char *line; // after "name: "
	} cases[] = {
		{"sched_stat_runtime", fire(e.tr, "sched", "sched_stat_runtime", me, u64(1500), u64(123456789012ULL)),
		 text("comm=%s pid=%d runtime=1500 [ns] vruntime=123456789012 [ns]", comm, pid)},
		{"sched_wakeup", fire(e.tr, "sched", "sched_wakeup", me),
		 text("comm=%s pid=%d prio=%d target_cpu=000", comm, pid, prio)},
		{"sched_pi_setprio",
		 fire(e.tr, "sched", "sched_pi_setprio", me, static_cast<struct task_struct *>(nullptr)),
		 text("comm=%s pid=%d oldprio=%d newprio=%d", comm, pid, prio, me->normal_prio)},
		{"sched_process_wait", fire(e.tr, "sched", "sched_process_wait", static_cast<struct pid *>(nullptr)),
		 text("comm=%s pid=0 prio=%d", comm, prio)},
		{"sched_process_exec", fire(e.tr, "sched", "sched_process_exec", me, pid_t(5), &bprm),
		 text("filename=(null) pid=%d old_pid=5", pid)},
		{"sched_kthread_work_queue_work", fire(e.tr, "sched", "sched_kthread_work_queue_work", &worker, &work),
		 text("work struct=%px function=work_fn worker=%px", &work, &worker)},
		{"sched_kthread_work_execute_end", fire(e.tr, "sched", "sched_kthread_work_execute_end", &work, fn),
		 text("work struct %px: function work_fn", &work)},
		{"task_rename", fire(e.tr, "task", "task_rename", me, "a-new-name-longer-than-comm"),
		 text("pid=%d oldcomm=%s newcomm=a-new-name-long oom_score_adj=%hd", pid, comm, adj)},
		{"task_newtask", fire(e.tr, "task", "task_newtask", me, 0x11UL),
		 text("pid=%d comm=%s clone_flags=11 oom_score_adj=%hd", pid, comm, adj)},
		{"signal_generate",
		 fire(e.tr, "signal", "signal_generate", SIGUSR1, SIG_INFO_USER, me, 1,
		      int(TRACE_SIGNAL_ALREADY_PENDING)),
		 text("sig=10 errno=0 code=0 comm=%s pid=%d grp=1 res=2", comm, pid)},
		{"signal_generate", fire(e.tr, "signal", "signal_generate", SIGSEGV, &info, me, 0, 0),
		 text("sig=11 errno=5 code=2 comm=%s pid=%d grp=0 res=0", comm, pid)},
		{"signal_deliver", fire(e.tr, "signal", "signal_deliver", SIGKILL, SIG_INFO_KERNEL, &ka),
		 "sig=9 errno=0 code=128 sa_handler=1234 sa_flags=4000000"},
		{"itimer_state", fire(e.tr, "timer", "itimer_state", ITIMER_PROF, &spec, 999ULL),
		 "which=2 expires=999 it_value=2.500000 it_interval=0.000001"},
		{"itimer_expire",
		 fire(e.tr, "timer", "itimer_expire", ITIMER_VIRTUAL, static_cast<struct pid *>(nullptr), 77ULL),
		 "which=1 pid=0 now=77"},
		{"rseq_ip_fixup", fire(e.tr, "rseq", "rseq_ip_fixup", 0x1004UL, 0xff0UL, 16UL, 0x2000UL),
		 "regs_ip=0x1004 start_ip=0xff0 post_commit_offset=16 abort_ip=0x2000"},
		{"rseq_update", fire(e.tr, "rseq", "rseq_update", me), "cpu_id=0"},
		{"mark_victim", fire(e.tr, "oom", "mark_victim", me, uid_t(1000)),
		 text("pid=%d comm=%s total-vm=0kB anon-rss=0kB file-rss:0kB shmem-rss:0kB uid=1000 pgtables=0kB "
		      "oom_score_adj=%hd",
		      pid, comm, adj)},
		{"reclaim_retry_zone", fire(e.tr, "oom", "reclaim_retry_zone", &highmem, 2, 10UL, 20UL, 5UL, 3, false),
		 "node=0 zone=HighMem  order=2 reclaimable=10 available=20 min_wmark=5 no_progress_loops=3 "
		 "wmark_check=0"},
		{"compact_retry",
		 fire(e.tr, "oom", "compact_retry", 3, COMPACT_PRIO_SYNC_LIGHT, COMPACT_DEFERRED, 1, 4, true),
		 "order=3 priority=COMPACT_PRIO_SYNC_LIGHT compaction_result=withdrawn retries=1 max_retries=4 "
		 "should_retry=1"},
		{"compact_retry",
		 fire(e.tr, "oom", "compact_retry", 4, COMPACT_PRIO_ASYNC, COMPACT_COMPLETE, 0, 16, false),
		 "order=4 priority=COMPACT_PRIO_ASYNC compaction_result=failed retries=0 max_retries=16 "
		 "should_retry=0"},
		{"compact_retry",
		 fire(e.tr, "oom", "compact_retry", 1, COMPACT_PRIO_SYNC_FULL, COMPACT_SUCCESS, 2, 16, true),
		 "order=1 priority=COMPACT_PRIO_SYNC_FULL compaction_result=progress retries=2 max_retries=16 "
		 "should_retry=1"},
		{"skip_task_reaping", fire(e.tr, "oom", "skip_task_reaping", 42), "pid=42"},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	traceevtest::expect_lines_in_order(t, trace_text, cases, "\n");
}
