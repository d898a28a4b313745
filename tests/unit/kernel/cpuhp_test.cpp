// CPU hot-plug states on the one CPU: when a registration runs its
// startup callback, the errors of registration, the dynamic ranges, a
// failing startup or teardown, multi-instance states; per-CPU threads
// (created parked, set up, run when there is work, parked, stopped); and
// the single-CPU cross-calls.
#include "ovtest.h"

#include <ovrin/cpuhotplug.h>
#include <ovrin/cpumask.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kthread.h>
#include <ovrin/poison.h>
#include <ovrin/sched.h>
#include <ovrin/smp.h>
#include <ovrin/smpboot.h>
#include <ovrin/task.h>

namespace {

// A state this build leaves free.
constexpr int FREE_STATE = 100;

int calls, fail_with;
unsigned int called_cpu;
struct hlist_node *called_node;

int startup(unsigned int cpu)
{
	calls++;
	called_cpu = cpu;
	return fail_with;
}

int teardown(unsigned int cpu)
{
	calls += 100;
	called_cpu = cpu;
	return fail_with;
}

int multi_startup(unsigned int, struct hlist_node *node)
{
	calls++;
	called_node = node;
	return fail_with;
}

int multi_teardown(unsigned int, struct hlist_node *node)
{
	calls += 100;
	called_node = node;
	return 0;
}

void reset()
{
	calls = 0;
	fail_with = 0;
	called_cpu = ~0u;
	called_node = nullptr;
}

} // namespace

OVTEST(cpuhp, registration_runs_startup_once_the_cpu_is_up)
{
	reset();
	// Before the CPU's state is set at start-up nothing is called.
	enum cpuhp_state saved = cpuhp_boot_state.state;
	cpuhp_boot_state.state = CPUHP_OFFLINE;
	EXPECT_EQ(cpuhp_setup_state(FREE_STATE, "test:early", startup, teardown), 0);
	EXPECT_EQ(calls, 0);
	cpuhp_remove_state(FREE_STATE);
	EXPECT_EQ(calls, 0);
	cpuhp_boot_state.state = saved;

	EXPECT_EQ(cpuhp_setup_state(FREE_STATE, "test:now", startup, teardown), 0);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(called_cpu, 0u);
	// Taken: refused without a call.
	EXPECT_EQ(cpuhp_setup_state(FREE_STATE, "test:again", startup, teardown), -EBUSY);
	EXPECT_EQ(calls, 1);
	cpuhp_remove_state(FREE_STATE);
	EXPECT_EQ(calls, 101);
	cpuhp_remove_state_nocalls(FREE_STATE); // already free: nothing to call
	EXPECT_EQ(calls, 101);

	static const struct {
		const char *row;
		int state;
		const char *name;
	} bad[] = {
		{"the offline state", CPUHP_OFFLINE, "x"},
		{"the online state", CPUHP_ONLINE, "x"},
		{"below the range", -1, "x"},
		{"no name", FREE_STATE, nullptr},
	};
	for (const auto &b : bad) {
		t->context = b.row;
		EXPECT_EQ(cpuhp_setup_state(b.state, b.name, startup, teardown), -EINVAL);
	}
	t->context = nullptr;
	EXPECT_EQ(calls, 101);
}

OVTEST(cpuhp, failing_callbacks)
{
	// A failing startup undoes the registration: the slot is free again.
	reset();
	fail_with = -EIO;
	EXPECT_EQ(cpuhp_setup_state(FREE_STATE, "test:fails", startup, teardown), -EIO);
	fail_with = 0;
	EXPECT_EQ(cpuhp_setup_state(FREE_STATE, "test:fails", startup, teardown), 0);

	// A failing teardown cannot be undone: reported, and the state goes.
	fail_with = -EIO;
	ovtest_capture_start();
	cpuhp_remove_state(FREE_STATE);
	EXPECT_LOGGED("teardown of state 100 (test:fails) failed: -5");
	fail_with = 0;
	EXPECT_EQ(cpuhp_setup_state_nocalls(FREE_STATE, "test:fails", startup, teardown), 0);
	cpuhp_remove_state_nocalls(FREE_STATE);
}

OVTEST(cpuhp, dynamic_states_take_the_lowest_free_slot)
{
	reset();
	static int taken[32];
	int n = 0, ret;
	ovtest_capture_start();
	while ((ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:dyn", startup, nullptr)) > 0 && n < 32) {
		EXPECT_GE(ret, int(CPUHP_AP_ONLINE_DYN));
		EXPECT_LE(ret, int(CPUHP_AP_ONLINE_DYN_END));
		if (n)
			EXPECT_GT(ret, taken[n - 1]);
		taken[n++] = ret;
	}
	// 31 slots, some taken by start-up: the one after the last fails.
	EXPECT_EQ(ret, -ENOSPC);
	EXPECT_LOGGED("No more dynamic states available for CPU hotplug");
	EXPECT_LE(n, 31);
	EXPECT_EQ(calls, n);
	ASSERT_TRUE(n >= 2);
	// A freed slot is the next one handed out.
	cpuhp_remove_state_nocalls(taken[1]);
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:dyn", nullptr, nullptr), taken[1]);
	for (int i = 0; i < n; i++)
		cpuhp_remove_state_nocalls(taken[i]);

	// A prepare state is returned as it is, with no call.
	ret = cpuhp_setup_state(CPUHP_BP_PREPARE_DYN, "test:prep", startup, nullptr);
	EXPECT_GE(ret, int(CPUHP_BP_PREPARE_DYN));
	EXPECT_LE(ret, int(CPUHP_BP_PREPARE_DYN_END));
	EXPECT_EQ(calls, n);
	cpuhp_remove_state_nocalls(ret);
}

OVTEST(cpuhp, multi_instance_states)
{
	reset();
	EXPECT_EQ(cpuhp_setup_state_multi(FREE_STATE, "test:multi", multi_startup, multi_teardown), 0);
	EXPECT_EQ(calls, 0); // no instance yet
	static struct hlist_node a, b;
	EXPECT_EQ(cpuhp_state_add_instance(FREE_STATE, &a), 0);
	EXPECT_EQ(calls, 1);
	EXPECT_TRUE(called_node == &a);
	// A failing startup leaves the node out.
	fail_with = -ENOMEM;
	EXPECT_EQ(cpuhp_state_add_instance(FREE_STATE, &b), -ENOMEM);
	fail_with = 0;
	EXPECT_EQ(cpuhp_state_remove_instance(FREE_STATE, &a), 0);
	EXPECT_EQ(calls, 102);
	EXPECT_TRUE(a.next == static_cast<struct hlist_node *>(LIST_POISON1));

	// Removed with an instance left: a warning, no teardown, the slot
	// freed all the same.
	EXPECT_EQ(cpuhp_state_add_instance_nocalls(FREE_STATE, &b), 0);
	ovtest_capture_start();
	__cpuhp_remove_state(FREE_STATE, true);
	EXPECT_LOGGED("Error: Removing state 100 which has instances left.");
	EXPECT_EQ(calls, 102);
	EXPECT_EQ(cpuhp_setup_state_nocalls(FREE_STATE, "test:single", startup, teardown), 0);
	// Instances of a single-instance state are refused.
	EXPECT_EQ(cpuhp_state_add_instance(FREE_STATE, &a), -EINVAL);
	EXPECT_EQ(cpuhp_state_remove_instance(FREE_STATE, &a), -EINVAL);
	cpuhp_remove_state_nocalls(FREE_STATE);
}

namespace {

struct task_struct *percpu_task;
int work_pending, worked, setups, parks, unparks, cleanups;
bool cleanup_online;

int should_run(unsigned int)
{
	return work_pending;
}
void do_work(unsigned int)
{
	work_pending = 0;
	worked++;
}
void setup(unsigned int)
{
	setups++;
}
void park(unsigned int)
{
	parks++;
}
void unpark(unsigned int)
{
	unparks++;
}
void cleanup(unsigned int, bool online)
{
	cleanups++;
	cleanup_online = online;
}

struct smp_hotplug_thread test_threads = {
	.store = &percpu_task,
	.thread_should_run = should_run,
	.thread_fn = do_work,
	.setup = setup,
	.cleanup = cleanup,
	.park = park,
	.unpark = unpark,
	.thread_comm = "percpu_test/%u",
};

} // namespace

OVTEST(smpboot, a_per_cpu_thread_runs_parks_and_stops)
{
	work_pending = worked = setups = parks = unparks = cleanups = 0;
	INIT_LIST_HEAD(&test_threads.list);
	ASSERT_EQ(smpboot_register_percpu_thread(&test_threads), 0);
	struct task_struct *p = percpu_task;
	ASSERT_TRUE(p != nullptr);
	schedule();
	EXPECT_STREQ(p->comm, "percpu_test/0");
	EXPECT_TRUE(kthread_is_per_cpu(p));
	EXPECT_EQ(setups, 1);
	EXPECT_EQ(p->state, long(TASK_INTERRUPTIBLE));

	// Work is done when the thread is woken with some pending.
	work_pending = 1;
	wake_up_process(p);
	schedule();
	EXPECT_EQ(worked, 1);

	// Parked: the hook, and no work while parked; unparked: the other
	// hook, and the work waiting meanwhile is done.
	EXPECT_EQ(kthread_park(p), 0);
	EXPECT_EQ(parks, 1);
	work_pending = 1;
	wake_up_process(p);
	schedule();
	EXPECT_EQ(worked, 1);
	kthread_unpark(p);
	schedule();
	EXPECT_EQ(unparks, 1);
	EXPECT_EQ(worked, 2);

	smpboot_unregister_percpu_thread(&test_threads);
	EXPECT_TRUE(percpu_task == nullptr);
	EXPECT_EQ(cleanups, 1);
	EXPECT_TRUE(cleanup_online);

	// A thread that cannot be made: the error, and nothing registered.
	int saved = max_threads;
	max_threads = nr_threads;
	EXPECT_EQ(smpboot_register_percpu_thread(&test_threads), -EAGAIN);
	max_threads = saved;
	EXPECT_TRUE(percpu_task == nullptr);
}

namespace {
int cross_calls;
bool irqs_were_off;
void cross(void *info)
{
	cross_calls++;
	irqs_were_off = irqs_disabled();
	*static_cast<int *>(info) += 1;
}
bool yes(int cpu, void *)
{
	return cpu == 0;
}
bool no(int, void *)
{
	return false;
}
int direct(void *par)
{
	irqs_were_off = irqs_disabled();
	return *static_cast<int *>(par);
}
} // namespace

OVTEST(smp, cross_calls_run_here)
{
	int info = 0;
	struct cpumask none = {}, cpu0 = {};
	cpumask_set_cpu(0, &cpu0);
	local_irq_enable();
	EXPECT_EQ(smp_call_function_single(0, cross, &info, 1), 0);
	EXPECT_TRUE(irqs_were_off);
	EXPECT_EQ(smp_call_function_single(1, cross, &info, 1), -ENXIO);
	on_each_cpu(cross, &info, 1);
	on_each_cpu_mask(&none, cross, &info, true);
	on_each_cpu_mask(&cpu0, cross, &info, true);
	on_each_cpu_cond(no, cross, &info, true);
	on_each_cpu_cond(yes, cross, &info, true);
	call_single_data_t csd = {cross, &info, 0};
	EXPECT_EQ(smp_call_function_single_async(0, &csd), 0);
	EXPECT_EQ(info, 5);
	EXPECT_EQ(cross_calls, 5);
	EXPECT_FALSE(irqs_disabled());

	info = 42;
	EXPECT_EQ(smp_call_on_cpu(0, direct, &info, false), 42);
	EXPECT_FALSE(irqs_were_off);
	EXPECT_EQ(smp_call_on_cpu(1, direct, &info, false), -ENXIO);
	local_irq_disable();

	EXPECT_TRUE(cpu_online(0));
	EXPECT_EQ(num_online_cpus(), 1u);
	set_cpu_online(0, true); // no change: the count stays
	EXPECT_EQ(num_online_cpus(), 1u);
}
