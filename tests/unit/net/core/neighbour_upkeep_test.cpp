// Keeping a neighbour table in bounds and in tune: forced collection
// when a new entry passes the thresholds (unused entries without an
// address first, permanent and held ones never; overflow refused with
// its message), periodic collection of failed and long-unused entries,
// and the settings files of the table's defaults and of a device, in
// their units, reaching the parameters a device did not set itself.
#include "netdev_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/err.h>
#include <ovrin/neighbour.h>
#include <ovrin/socket.h>

namespace {

void no_solicit(struct neighbour *, struct sk_buff *)
{
}

void drop_report(struct neighbour *, struct sk_buff *skb)
{
	kfree_skb(skb);
}

const struct neigh_ops ops = {
	.family = AF_INET6,
	.solicit = no_solicit,
	.error_report = drop_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

u32 key_hash(const void *pkey, const struct net_device *dev, u32 *rnd)
{
	u32 k;
	memcpy(&k, pkey, sizeof k);
	return (k ^ u32(dev->ifindex)) * *rnd;
}

bool key_eq(const struct neighbour *n, const void *pkey)
{
	return !memcmp(n->primary_key, pkey, 4);
}

int constructor(struct neighbour *n)
{
	n->ops = &ops;
	n->output = n->ops->output;
	return 0;
}

struct neigh_table tbl;
constexpr u8 MAC[ETH_ALEN] = {0x02, 7, 7, 7, 7, 7};

// A table of the case's own (outside the registered ones) with the
// thresholds and collection interval given, on a netsim device.
struct fixture {
	struct net_device *dev;
	fixture(int t1, int t2, int t3, int gc_interval)
	{
		tbl = {};
		tbl.family = AF_INET6;
		tbl.key_len = 4;
		tbl.protocol = htons(netdevtest::TEST_TYPE);
		tbl.hash = key_hash;
		tbl.key_eq = key_eq;
		tbl.constructor = constructor;
		tbl.id = "ovupkeep";
		tbl.gc_interval = gc_interval;
		tbl.gc_thresh1 = t1;
		tbl.gc_thresh2 = t2;
		tbl.gc_thresh3 = t3;
		struct neigh_parms *p = &tbl.parms;
		NEIGH_VAR_SET(p, MCAST_PROBES, 3);
		NEIGH_VAR_SET(p, UCAST_PROBES, 3);
		NEIGH_VAR_SET(p, RETRANS_TIME, HZ);
		NEIGH_VAR_SET(p, BASE_REACHABLE_TIME, 30 * HZ);
		NEIGH_VAR_SET(p, DELAY_PROBE_TIME, 5 * HZ);
		NEIGH_VAR_SET(p, GC_STALETIME, 60 * HZ);
		NEIGH_VAR_SET(p, QUEUE_LEN_BYTES, 64 * 1024);
		NEIGH_VAR_SET(p, PROXY_QLEN, 64);
		NEIGH_VAR_SET(p, PROXY_DELAY, 200);
		neigh_table_init(-1, &tbl);
		dev = netsim::create(&init_net);
	}
	~fixture()
	{
		neigh_ifdown(&tbl, dev);
		netsim::destroy(dev);
		neigh_table_clear(-1, &tbl);
	}
	// An entry of key in state (with an address when valid); referenced
	// when held.
	struct neighbour *entry(u32 key, u8 state, bool held = false)
	{
		struct neighbour *n = __neigh_create(&tbl, &key, dev, true);
		if (IS_ERR(n))
			return n;
		neigh_update(n, (state & NUD_VALID) ? MAC : nullptr, state,
			     NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
		if (!held)
			neigh_release(n);
		return n;
	}
	bool present(u32 key)
	{
		struct neighbour *n = neigh_lookup(&tbl, &key, dev);
		if (n)
			neigh_release(n);
		return n != nullptr;
	}
};

} // namespace

OVTEST(neighbour_upkeep, a_new_entry_past_the_thresholds_forces_unused_ones_out)
{
	fixture f(2, 4, 6, 3600 * HZ);
	ASSERT_TRUE(f.dev != nullptr);
	tbl.last_flush = jiffies;
	// Six: permanent, two held, one failed, two stale and unused.
	ASSERT_TRUE(!IS_ERR(f.entry(1, NUD_PERMANENT)));
	struct neighbour *h1 = f.entry(2, NUD_STALE, true);
	struct neighbour *h2 = f.entry(3, NUD_STALE, true);
	ASSERT_TRUE(!IS_ERR(f.entry(4, NUD_FAILED)));
	ASSERT_TRUE(!IS_ERR(f.entry(5, NUD_STALE)));
	ASSERT_TRUE(!IS_ERR(f.entry(6, NUD_STALE)));
	EXPECT_EQ(atomic_read(&tbl.entries), 6);
	// The seventh: down to gc_thresh2, the failed one first.
	ASSERT_TRUE(!IS_ERR(f.entry(7, NUD_STALE, false)));
	const struct {
		u32 key;
		bool kept;
	} after[] = {{1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, false}, {7, true}};
	for (const auto &a : after) {
		t->context = "after the seventh";
		EXPECT_EQ(f.present(a.key), a.kept);
	}
	t->context = nullptr;
	EXPECT_EQ(atomic_read(&tbl.entries), 4);

	// Past gc_thresh2 only: collected once the last flush is 5 s old.
	ASSERT_TRUE(!IS_ERR(f.entry(8, NUD_STALE)));
	EXPECT_TRUE(f.present(7) && f.present(8));
	tbl.last_flush = jiffies - 6 * HZ;
	ASSERT_TRUE(!IS_ERR(f.entry(9, NUD_PERMANENT)));
	EXPECT_FALSE(f.present(7));
	EXPECT_FALSE(f.present(8));
	EXPECT_EQ(atomic_read(&tbl.entries), 4);

	// Full of what cannot go: refused, with the message.
	ASSERT_TRUE(!IS_ERR(f.entry(10, NUD_PERMANENT)));
	int before = atomic_read(&tbl.entries);
	ovtest_capture_start();
	u32 key = 11;
	struct neighbour *more = nullptr;
	for (; before < 6; before++, key++)
		ASSERT_TRUE(!IS_ERR(f.entry(key, NUD_PERMANENT)));
	more = __neigh_create(&tbl, &key, f.dev, true);
	ovtest_capture_stop();
	EXPECT_TRUE(IS_ERR(more) && PTR_ERR(more) == -ENOBUFS);
	EXPECT_TRUE(ovtest_captured_contains("neighbour: ovupkeep: neighbor table overflow!"));
	EXPECT_EQ(atomic_read(&tbl.entries), 6);
	neigh_release(h1);
	neigh_release(h2);
}

OVTEST(neighbour_upkeep, periodic_collection_takes_failed_and_long_unused_entries)
{
	fixture f(0, 100, 200, HZ);
	ASSERT_TRUE(f.dev != nullptr);
	ASSERT_TRUE(!IS_ERR(f.entry(1, NUD_FAILED)));
	ASSERT_TRUE(!IS_ERR(f.entry(2, NUD_STALE)));
	struct neighbour *old = f.entry(3, NUD_STALE, true);
	struct neighbour *perm = f.entry(4, NUD_PERMANENT, true);
	struct neighbour *busy = f.entry(5, NUD_STALE, true);
	const unsigned long long_ago = jiffies - 2 * unsigned(NEIGH_VAR(&tbl.parms, GC_STALETIME));
	old->used = old->confirmed = long_ago;
	perm->used = perm->confirmed = long_ago;
	busy->used = busy->confirmed = long_ago;
	neigh_release(old);
	neigh_release(perm);
	// Held by a sender: stays however old.
	for (unsigned long i = 0; i < 4 * HZ && f.present(1); i++)
		time_test::pass_jiffies(1);
	const struct {
		u32 key;
		bool kept;
	} after[] = {{1, false}, {2, true}, {3, false}, {4, true}, {5, true}};
	for (const auto &a : after)
		EXPECT_EQ(f.present(a.key), a.kept);
	neigh_release(busy);
	// Below gc_thresh1 nothing goes.
	tbl.gc_thresh1 = 100;
	struct neighbour *again = f.entry(6, NUD_STALE, true);
	again->used = again->confirmed = long_ago;
	neigh_release(again);
	time_test::pass_jiffies(3 * HZ);
	EXPECT_TRUE(f.present(6));
}

OVTEST(neighbour_upkeep, settings_files_show_and_set_the_parameters)
{
	fixture f(128, 512, 1024, 30 * HZ);
	ASSERT_TRUE(f.dev != nullptr);
	ASSERT_EQ(neigh_sysctl_register(nullptr, &tbl.parms, nullptr), 0);
	struct neigh_parms *dp = neigh_parms_alloc(f.dev, &tbl);
	ASSERT_TRUE(dp != nullptr);
	ASSERT_EQ(neigh_sysctl_register(f.dev, dp, nullptr), 0);
	proctest::mount m;
	static char def[64], own[64], buf[64];
	snprintf(def, sizeof def, "sys/net/ipv6/neigh/default/");
	snprintf(own, sizeof own, "sys/net/ipv6/neigh/%s/", f.dev->name);
	auto path = [](const char *dir, const char *file) {
		static char p[128];
		snprintf(p, sizeof p, "%s%s", dir, file);
		return p;
	};
	// Shown in their units.
	const struct {
		const char *file;
		const char *text;
	} shown[] = {
		{"retrans_time", "100\n"},	 {"retrans_time_ms", "1000\n"},
		{"base_reachable_time", "30\n"}, {"base_reachable_time_ms", "30000\n"},
		{"gc_stale_time", "60\n"},	 {"ucast_solicit", "3\n"},
		{"proxy_delay", "80\n"},	 {"gc_thresh3", "1024\n"},
		{"gc_interval", "30\n"},
	};
	for (const auto &s : shown) {
		t->context = s.file;
		ASSERT_TRUE(m.read(path(def, s.file), buf, sizeof buf) > 0);
		EXPECT_STREQ(buf, s.text);
	}
	t->context = nullptr;
	// The queue limit in packets is the byte limit over one frame's size.
	ASSERT_TRUE(m.read(path(def, "unres_qlen"), buf, sizeof buf) > 0);
	char want[16];
	snprintf(want, sizeof want, "%d\n", 64 * 1024 / int(NEIGH_UNRES_QLEN_UNIT));
	EXPECT_STREQ(buf, want);
	// Written: seconds and packets become jiffies and bytes.
	EXPECT_TRUE(m.write(path(def, "gc_stale_time"), "90") > 0);
	EXPECT_EQ(NEIGH_VAR(&tbl.parms, GC_STALETIME), 90 * HZ);
	EXPECT_TRUE(m.write(path(own, "unres_qlen"), "3") > 0);
	EXPECT_EQ(NEIGH_VAR(dp, QUEUE_LEN_BYTES), 3 * int(NEIGH_UNRES_QLEN_UNIT));
	EXPECT_TRUE(m.write(path(def, "gc_thresh1"), "7") > 0);
	EXPECT_EQ(tbl.gc_thresh1, 7);
	EXPECT_TRUE(m.write(path(def, "base_reachable_time"), "10") > 0);
	EXPECT_TRUE(tbl.parms.reachable_time >= 5 * HZ && tbl.parms.reachable_time < 15 * HZ);
	EXPECT_EQ(NEIGH_VAR(dp, BASE_REACHABLE_TIME), 10 * HZ);
	EXPECT_TRUE(dp->reachable_time >= 5 * HZ && dp->reachable_time < 15 * HZ);
	// The defaults reach the device until it has a value of its own.
	EXPECT_TRUE(m.write(path(def, "ucast_solicit"), "5") > 0);
	EXPECT_EQ(NEIGH_VAR(dp, UCAST_PROBES), 5);
	EXPECT_TRUE(m.write(path(own, "ucast_solicit"), "7") > 0);
	EXPECT_TRUE(m.write(path(def, "ucast_solicit"), "9") > 0);
	EXPECT_EQ(NEIGH_VAR(dp, UCAST_PROBES), 7);
	EXPECT_EQ(NEIGH_VAR(&tbl.parms, UCAST_PROBES), 9);
	// Refused: negative values and too many packets; nothing changed.
	EXPECT_EQ(m.write(path(own, "ucast_solicit"), "-1"), long(-EINVAL));
	EXPECT_EQ(m.write(path(own, "unres_qlen"), "2000000000"), long(-EINVAL));
	EXPECT_EQ(NEIGH_VAR(dp, UCAST_PROBES), 7);
	EXPECT_EQ(NEIGH_VAR(dp, QUEUE_LEN_BYTES), 3 * int(NEIGH_UNRES_QLEN_UNIT));
	// Only the defaults hold the collection settings.
	EXPECT_TRUE(m.read(path(own, "gc_thresh1"), buf, sizeof buf) < 0);
	neigh_sysctl_unregister(dp);
	EXPECT_TRUE(m.read(path(own, "ucast_solicit"), buf, sizeof buf) < 0);
	neigh_parms_release(&tbl, dp);
	neigh_sysctl_unregister(&tbl.parms);
	EXPECT_TRUE(m.read(path(def, "ucast_solicit"), buf, sizeof buf) < 0);
	// A family without a settings directory.
	tbl.family = 121;
	EXPECT_EQ(neigh_sysctl_register(nullptr, &tbl.parms, nullptr), -EINVAL);
}
