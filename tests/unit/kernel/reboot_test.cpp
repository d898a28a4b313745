// Reboot's pieces that leave the system up: "reboot=", the order of the
// restart handlers and reboot notifiers, and orderly power-off requests.
#include "ovtest.h"

#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/reboot.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

namespace {

struct reboot_state {
	enum reboot_mode mode = reboot_mode, panic_mode = panic_reboot_mode;
	int def = reboot_default, cpu = reboot_cpu, force = reboot_force;
	char type = reboot_type;
	~reboot_state()
	{
		reboot_mode = mode;
		panic_reboot_mode = panic_mode;
		reboot_default = def;
		reboot_cpu = cpu;
		reboot_force = force;
		reboot_type = type;
	}
};

char order[8];
int calls;
unsigned long seen_event;
void *seen_data;

int record(struct notifier_block *nb, unsigned long event, void *data)
{
	order[calls++] = static_cast<char>(nb->priority == 255 ? 'h' : nb->priority == 128 ? 'm' : 'l');
	seen_event = event;
	seen_data = data;
	return NOTIFY_DONE;
}

// The restart handlers and reboot notifiers set aside for a scope.
struct own_chains {
	struct notifier_block *handlers = restart_handler_list.head, *notifiers = reboot_notifier_list.head;
	own_chains()
	{
		restart_handler_list.head = nullptr;
		reboot_notifier_list.head = nullptr;
	}
	~own_chains()
	{
		restart_handler_list.head = handlers;
		reboot_notifier_list.head = notifiers;
	}
};

} // namespace

OVTEST(reboot, option)
{
	const struct {
		const char *value;
		enum reboot_mode mode, panic_mode;
		int cpu, force;
		char type;
		const char *message;
	} rows[] = {
		{"panic_warm,s", REBOOT_SOFT, REBOOT_WARM, 0, 0, 'a', nullptr},
		{"c,f", REBOOT_COLD, REBOOT_UNDEFINED, 0, 1, 'a', nullptr},
		{"g,b", REBOOT_GPIO, REBOOT_UNDEFINED, 0, 0, 'b', nullptr},
		{"smp1", REBOOT_HARD, REBOOT_UNDEFINED, 0, 0, 'a',
		 "reboot: Ignoring the CPU number in reboot= option. CPU 1 exceeds possible cpu number 1\n"},
		{"s0,x", REBOOT_HARD, REBOOT_UNDEFINED, 0, 0, 'a', nullptr},
	};
	for (const auto &r : rows) {
		t->context = r.value;
		reboot_state saved;
		reboot_mode = REBOOT_HARD;
		panic_reboot_mode = REBOOT_UNDEFINED;
		reboot_force = 0;
		reboot_type = 'a';
		char line[32];
		snprintf(line, sizeof line, "reboot=%s", r.value);
		ovtest_capture_start();
		EXPECT_TRUE(obsolete_checksetup(line));
		ovtest_capture_stop();
		EXPECT_EQ(reboot_default, 0);
		EXPECT_EQ(int(reboot_mode), int(r.mode));
		EXPECT_EQ(int(panic_reboot_mode), int(r.panic_mode));
		EXPECT_EQ(reboot_cpu, r.cpu);
		EXPECT_EQ(reboot_force, r.force);
		EXPECT_EQ(reboot_type, r.type);
		if (r.message)
			EXPECT_LOGGED(r.message);
	}
}

// Restart handlers run by priority with the reboot mode and the command;
// reboot notifiers likewise, with the event.
OVTEST(reboot, handler_and_notifier_order)
{
	// Only this case's entries are on the chains while it calls them: the
	// kernel's own (perf's, which takes every processor's events down)
	// must not see a power-off.
	own_chains chains;
	struct notifier_block low = {.notifier_call = record, .priority = 0};
	struct notifier_block mid = {.notifier_call = record, .priority = 128};
	struct notifier_block high = {.notifier_call = record, .priority = 255};
	ASSERT_EQ(register_restart_handler(&mid), 0);
	ASSERT_EQ(register_restart_handler(&low), 0);
	ASSERT_EQ(register_restart_handler(&high), 0);
	calls = 0;
	char cmd[] = "bootloader";
	do_kernel_restart(cmd);
	EXPECT_EQ(calls, 3);
	EXPECT_TRUE(!memcmp(order, "hml", 3));
	EXPECT_EQ(seen_event, static_cast<unsigned long>(reboot_mode));
	EXPECT_TRUE(seen_data == cmd);
	EXPECT_EQ(unregister_restart_handler(&high), 0);
	EXPECT_EQ(unregister_restart_handler(&mid), 0);
	EXPECT_EQ(unregister_restart_handler(&low), 0);
	calls = 0;
	do_kernel_restart(cmd);
	EXPECT_EQ(calls, 0);

	ASSERT_EQ(register_reboot_notifier(&low), 0);
	ASSERT_EQ(register_reboot_notifier(&high), 0);
	calls = 0;
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_POWER_OFF, nullptr);
	EXPECT_EQ(calls, 2);
	EXPECT_TRUE(!memcmp(order, "hl", 2));
	EXPECT_EQ(seen_event, 3ul);
	EXPECT_EQ(unregister_reboot_notifier(&low), 0);
	EXPECT_EQ(unregister_reboot_notifier(&high), 0);
}

namespace {
unsigned int poweroff_runs;
void count_poweroff(struct work_struct *)
{
	poweroff_runs++;
}
} // namespace

// Two requests before the work runs, the first without force: one run,
// and the force of the second holds.
OVTEST(reboot, orderly_poweroff_requests)
{
	work_func_t saved = poweroff_work.func;
	bool saved_force = poweroff_force;
	poweroff_work.func = count_poweroff;
	poweroff_force = false;
	poweroff_runs = 0;
	bool first, second;
	{
		// Queued back to back, before the worker gets the processor.
		ovrin::irq_save_guard g;
		first = orderly_poweroff(false);
		second = orderly_poweroff(true);
	}
	EXPECT_TRUE(first);
	EXPECT_FALSE(second);
	EXPECT_TRUE(poweroff_force);
	flush_work(&poweroff_work);
	EXPECT_EQ(poweroff_runs, 1u);
	poweroff_work.func = saved;
	poweroff_force = saved_force;
}
