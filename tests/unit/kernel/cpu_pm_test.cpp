// CPU power-management notifiers: a refusal of an entry comes back as the
// refusing notifier's error, and the notifiers that had agreed hear the
// failure; exits reach every notifier in chain order.
#include "ovtest.h"

#include <ovrin/cpu_pm.h>
#include <ovrin/errno.h>
#include <ovrin/notifier.h>

namespace {

struct heard {
	char events[16];
	int n;
} log;

int refuse_enter = 0;

int note(char who, unsigned long event)
{
	if (log.n < int(sizeof log.events) - 2) {
		log.events[log.n++] = who;
		log.events[log.n++] = char('0' + event);
	}
	return NOTIFY_OK;
}

int first(struct notifier_block *, unsigned long event, void *)
{
	return note('a', event);
}

int second(struct notifier_block *, unsigned long event, void *)
{
	note('b', event);
	if (event == CPU_PM_ENTER && refuse_enter)
		return notifier_from_errno(refuse_enter);
	return NOTIFY_OK;
}

int third(struct notifier_block *, unsigned long event, void *)
{
	return note('c', event);
}

struct notifier_block nb[3] = {{.notifier_call = first, .priority = 3},
			       {.notifier_call = second, .priority = 2},
			       {.notifier_call = third, .priority = 1}};

const char *events()
{
	log.events[log.n] = '\0';
	return log.events;
}

} // namespace

OVTEST(cpu_pm, refused_entry_is_undone_for_those_before)
{
	for (auto &b : nb)
		ASSERT_EQ(cpu_pm_register_notifier(&b), 0);
	struct row {
		int refuse;
		int (*call)(void);
		int result;
		const char *heard;
	} rows[] = {
		{0, cpu_pm_enter, 0, "a0b0c0"},	       {-EBUSY, cpu_pm_enter, -EBUSY, "a0b0a1"},
		{-EBUSY, cpu_pm_exit, 0, "a2b2c2"},    {-EBUSY, cpu_cluster_pm_enter, 0, "a3b3c3"},
		{0, cpu_cluster_pm_exit, 0, "a5b5c5"},
	};
	for (const row &r : rows) {
		log = {};
		refuse_enter = r.refuse;
		EXPECT_EQ(r.call(), r.result);
		EXPECT_STREQ(events(), r.heard);
	}
	for (auto &b : nb)
		EXPECT_EQ(cpu_pm_unregister_notifier(&b), 0);
	log = {};
	EXPECT_EQ(cpu_pm_enter(), 0);
	EXPECT_STREQ(events(), "");
}
