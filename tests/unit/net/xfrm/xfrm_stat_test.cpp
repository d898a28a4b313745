// The IPsec settings and counters of a namespace: /proc/net/xfrm_stat's
// lines, the four net/core settings with their defaults, and their
// absence in namespaces of other user namespaces.
#include "xfrm_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

using namespace xfrmtest;

namespace {

char text[4096];
long got;

// What a process of the initial namespace reads in /proc/<path>.
long read_proc(const char *path)
{
	static const char *wanted;
	wanted = path;
	child_fixture::in_child([] { got = proctest::pm->read(wanted, text, sizeof text); });
	return got;
}

long write_proc(const char *path, const char *value)
{
	static const char *wanted, *what;
	wanted = path;
	what = value;
	child_fixture::in_child([] { got = proctest::pm->write(wanted, what); });
	return got;
}

} // namespace

// 28 lines, each a name in 24 columns, a tab and the count, in slot order.
OVTEST(xfrm_stat, one_line_per_counter)
{
	proctest::shared_mount m;
	auto *mib = static_cast<struct ovrin_xfrm_mib *>(init_net.mib.xfrm_statistics);
	ASSERT_TRUE(mib != nullptr);
	unsigned long saved[__OVRIN_MIB_XFRMMAX];
	memcpy(saved, mib->mibs, sizeof saved);
	for (int i = 0; i < __OVRIN_MIB_XFRMMAX; i++)
		mib->mibs[i] = 0;
	XFRM_INC_STATS(&init_net, OVRIN_MIB_XFRMINERROR);
	XFRM_INC_STATS(&init_net, OVRIN_MIB_XFRMACQUIREERROR);
	XFRM_INC_STATS(&init_net, OVRIN_MIB_XFRMACQUIREERROR);
	ASSERT_TRUE(read_proc("net/xfrm_stat") > 0);
	static const struct {
		int line;
		const char *want;
	} cases[] = {
		{0, "XfrmInError             \t1"},  {1, "XfrmInBufferError       \t0"},
		{16, "XfrmOutBundleCheckError \t0"}, {25, "XfrmFwdHdrError         \t0"},
		{27, "XfrmAcquireError        \t2"},
	};
	int lines = 0;
	for (const char *p = text; *p; p++)
		lines += *p == '\n';
	EXPECT_EQ(lines, 28);
	for (const auto &c : cases) {
		const char *p = text;
		for (int i = 0; i < c.line && p; i++) {
			p = strchr(p, '\n');
			if (p)
				p++;
		}
		ASSERT_TRUE(p != nullptr);
		EXPECT_EQ(strncmp(p, c.want, strlen(c.want)), 0);
		EXPECT_EQ(p[strlen(c.want)], '\n');
	}
	memcpy(mib->mibs, saved, sizeof saved);
}

// The settings start at their defaults; writes go through the plain
// handlers (a negative acquire lifetime is taken as it is).
OVTEST(xfrm_stat, settings_under_net_core)
{
	proctest::shared_mount m;
	static const struct {
		const char *path;
		const char *want;
	} defaults[] = {
		{"sys/net/core/xfrm_aevent_etime", "10\n"},
		{"sys/net/core/xfrm_aevent_rseqth", "2\n"},
		{"sys/net/core/xfrm_larval_drop", "1\n"},
		{"sys/net/core/xfrm_acq_expires", "30\n"},
	};
	for (const auto &d : defaults) {
		ASSERT_TRUE(read_proc(d.path) > 0);
		EXPECT_STREQ(text, d.want);
	}
	EXPECT_EQ(write_proc("sys/net/core/xfrm_acq_expires", "-5"), 2L);
	EXPECT_EQ(int(init_net.xfrm.sysctl_acq_expires), -5);
	EXPECT_EQ(write_proc("sys/net/core/xfrm_acq_expires", "30"), 2L);
	EXPECT_EQ(init_net.xfrm.sysctl_acq_expires, 30u);
}

// A namespace owned by another user namespace gets the defaults but shows
// none of the settings; one of the initial user namespace shows them all.
OVTEST(xfrm_stat, settings_hidden_in_other_user_namespaces)
{
	static struct user_namespace owner;
	owner = init_user_ns;
	owner.level = 1;
	owner.parent = &init_user_ns;
	owner.owner = GLOBAL_ROOT_UID;
	owner.uid_map.nr_extents = owner.gid_map.nr_extents = 1;
	owner.uid_map.extent[0] = owner.gid_map.extent[0] = {0, 100000, 1000};
	struct net *other = copy_net_ns(CF_NEW_NET_NS, &owner, &init_net);
	ASSERT_TRUE(!IS_ERR(other));
	own_net mine;
	struct {
		struct net *net;
		bool shown;
	} cases[] = {{other, false}, {mine.net, true}};
	for (const auto &c : cases) {
		ASSERT_TRUE(c.net->xfrm.sysctl_hdr != nullptr);
		const struct ctl_table *tbl = c.net->xfrm.sysctl_hdr->ctl_table_arg;
		EXPECT_EQ(tbl[0].procname != nullptr, c.shown);
		EXPECT_EQ(c.net->xfrm.sysctl_aevent_etime, 10u);
		EXPECT_EQ(c.net->xfrm.sysctl_larval_drop, 1);
		EXPECT_EQ(c.net->xfrm.sysctl_acq_expires, 30u);
		// A fresh namespace counted nothing.
		auto *mib = static_cast<struct ovrin_xfrm_mib *>(c.net->mib.xfrm_statistics);
		ASSERT_TRUE(mib != nullptr);
		for (int i = 1; i < __OVRIN_MIB_XFRMMAX; i++)
			EXPECT_EQ(mib->mibs[i], 0ul);
	}
	put_net(other);
	netdevtest::finish_cleanups();
}
