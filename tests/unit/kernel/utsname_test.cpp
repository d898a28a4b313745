// UTS namespaces and the uname files: a write through the handler keeps a
// name set while the handler ran unless the write succeeded, the string
// handler's limits as the files see them, the copy a new namespace gets,
// and uname's 2.6-style release.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/nsproxy.h>
#include <ovrin/personality.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/ucount.h>
#include <ovrin/utsname.h>

#include "../../../kernel/utsname_internal.h"

namespace {

// The initial namespace's host name, put back when the test ends.
struct saved_hostname {
	char name[__NEW_UTS_LEN + 1];
	saved_hostname() { memcpy(name, init_uts_ns.name.nodename, sizeof name); }
	~saved_hostname() { memcpy(init_uts_ns.name.nodename, name, sizeof name); }
};

// A string handler that sleeps (as a user copy may) while someone else
// renames the host, then fails.
int renamed_meanwhile_then_failed(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	proc_dostring(table, write, buffer, lenp, ppos);
	ovrin::write_guard lock(uts_sem);
	strscpy(utsname()->nodename, "meanwhile", sizeof utsname()->nodename);
	return -EFAULT;
}

int write_hostname(const char *text, loff_t pos = 0)
{
	char buf[128];
	size_t len = strlen(text);
	memcpy(buf, text, len);
	return proc_do_uts_string(&uts_kern_table[UTS_PROC_HOSTNAME], 1, buf, &len, &pos);
}

} // namespace

OVTEST(uts_files, a_failed_write_keeps_the_name_set_meanwhile)
{
	saved_hostname saved;
	char buf[] = "mine";
	size_t len = 4;
	loff_t pos = 0;
	EXPECT_EQ(uts_string_access(&uts_kern_table[UTS_PROC_HOSTNAME], 1, buf, &len, &pos,
				    renamed_meanwhile_then_failed),
		  -EFAULT);
	EXPECT_STREQ(init_uts_ns.name.nodename, "meanwhile");
	// The same write through the real handler succeeds and stores.
	EXPECT_EQ(write_hostname("mine"), 0);
	EXPECT_STREQ(init_uts_ns.name.nodename, "mine");
}

OVTEST(uts_files, writes_are_limited_like_the_field)
{
	saved_hostname saved;
	static const struct {
		const char *text;
		loff_t pos;
		const char *stored;
	} cases[] = {
		{"box\n", 0, "box"},
		{"0123456789012345678901234567890123456789012345678901234567890123456789", 0,
		 "0123456789012345678901234567890123456789012345678901234567890123"},
		{"tail", 2, "01tail"},
		// Beyond the end of the current name nothing happens.
		{"far", 40, "01tail"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(write_hostname(c.text, c.pos), 0);
		EXPECT_STREQ(init_uts_ns.name.nodename, c.stored);
	}
}

OVTEST(uts_files, reads_and_pollers)
{
	saved_hostname saved;
	char buf[80] = {};
	size_t len = sizeof buf;
	loff_t pos = 0;
	EXPECT_EQ(proc_do_uts_string(&uts_kern_table[UTS_PROC_OSTYPE], 0, buf, &len, &pos), 0);
	EXPECT_EQ(len, 6U);
	EXPECT_EQ(memcmp(buf, "Ovrin\n", 6), 0);
	// A write and sethostname each wake the host name's pollers; the
	// domain name's are left alone.
	struct ctl_table_poll *host = uts_kern_table[UTS_PROC_HOSTNAME].poll;
	struct ctl_table_poll *domain = uts_kern_table[UTS_PROC_DOMAINNAME].poll;
	int host_events = atomic_read(&host->event), domain_events = atomic_read(&domain->event);
	EXPECT_EQ(write_hostname("polled"), 0);
	char name[] = "called";
	EXPECT_EQ(sys_sethostname(ovtest_user(name), 6), 0);
	EXPECT_STREQ(init_uts_ns.name.nodename, "called");
	EXPECT_EQ(atomic_read(&host->event), host_events + 2);
	EXPECT_EQ(atomic_read(&domain->event), domain_events);
	// A failed sethostname wakes nobody.
	EXPECT_EQ(sys_sethostname(ovtest_user(name), 65), -EINVAL);
	EXPECT_EQ(atomic_read(&host->event), host_events + 2);
}

OVTEST(uts_ns, a_new_namespace_copies_the_names)
{
	unsigned int before = kref_read(&init_uts_ns.kref);
	struct uts_namespace *same = copy_utsname(0, &init_user_ns, &init_uts_ns);
	EXPECT_TRUE(same == &init_uts_ns);
	struct uts_namespace *ns = copy_utsname(CF_NEW_UTS_NS, &init_user_ns, &init_uts_ns);
	ASSERT_TRUE(!IS_ERR(ns));
	EXPECT_TRUE(ns != &init_uts_ns);
	EXPECT_EQ(memcmp(&ns->name, &init_uts_ns.name, sizeof ns->name), 0);
	EXPECT_TRUE(ns->user_ns == &init_user_ns);
	EXPECT_TRUE(ns->ns.ops == &utsns_operations);
	EXPECT_TRUE(ns->ns.inum != init_uts_ns.ns.inum);
	put_uts_ns(ns);
	put_uts_ns(same);
	EXPECT_EQ(kref_read(&init_uts_ns.kref), before);
}

// A new namespace counts against the caller in the owning user
// namespace: refused at the limit, given back when it goes.
OVTEST(uts_ns, a_new_namespace_is_charged_to_its_creator)
{
	struct ucounts *probe = inc_ucount(&init_user_ns, current_euid(), UCOUNT_TIME_NAMESPACES);
	ASSERT_TRUE(probe != nullptr);
	int before = atomic_read(&probe->ucount[UCOUNT_UTS_NAMESPACES]);
	int saved = init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES];
	init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES] = before;
	struct uts_namespace *refused = copy_utsname(CF_NEW_UTS_NS, &init_user_ns, &init_uts_ns);
	init_user_ns.ucount_max[UCOUNT_UTS_NAMESPACES] = saved;
	EXPECT_EQ(PTR_ERR(refused), -ENOSPC);

	struct uts_namespace *ns = copy_utsname(CF_NEW_UTS_NS, &init_user_ns, &init_uts_ns);
	ASSERT_TRUE(!IS_ERR(ns));
	EXPECT_TRUE(ns->ucounts == probe);
	EXPECT_EQ(atomic_read(&probe->ucount[UCOUNT_UTS_NAMESPACES]), before + 1);
	put_uts_ns(ns);
	EXPECT_EQ(atomic_read(&probe->ucount[UCOUNT_UTS_NAMESPACES]), before);
	dec_ucount(probe, UCOUNT_TIME_NAMESPACES);
}

OVTEST(uts_ns, uname26_reports_a_2_6_release)
{
	struct new_utsname u;
	unsigned int saved = current->personality;
	current->personality |= UNAME26;
	EXPECT_EQ(sys_newuname(ovtest_user(&u)), 0);
	current->personality = saved;
	EXPECT_STREQ(u.release, "2.6.70-0.tvn8.35-marvell");
	EXPECT_STREQ(u.sysname, "Ovrin");
	EXPECT_EQ(sys_newuname(ovtest_user(&u)), 0);
	EXPECT_STREQ(u.release, "5.10.0-0.tvn8.35-marvell");
}
