// Library benchmarks of the second set: a hash-table lookup among 1,000
// objects, parsing ten netlink attributes, taking and freeing a tag of a
// scalable bitmap, matching a 20-character name against a pattern, and a
// debug message site that is switched off.
#include "bench.h"

#include <ovrin/glob.h>
#include <ovrin/gfp.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/rhashtable.h>
#include <ovrin/sbitmap.h>
#include <ovrin/string.h>

namespace {

struct hobj {
	u32 key;
	struct rhash_head node;
};

constexpr struct rhashtable_params hparams = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct hobj, key),
	.head_offset = offsetof(struct hobj, node),
	.automatic_shrinking = true,
};

hobj hobjs[1000];

} // namespace

OVTEST(bench, rhashtable_lookup_1000)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &hparams), 0);
	for (unsigned int i = 0; i < 1000; i++) {
		hobjs[i].key = i * 2654435761u;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &hobjs[i].node, hparams), 0);
	}
	constexpr unsigned rounds = 1000;
	unsigned found = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		u32 key = ((i * 7) % 1000) * 2654435761u;
		rcu_read_lock();
		found += rhashtable_lookup_fast(&ht, &key, hparams) != nullptr;
		rcu_read_unlock();
	}
	ovbench_stop("rhashtable.lookup_1000", rounds, "lookup");
	ovbench_keep(found);
	EXPECT_EQ(found, rounds);
	rhashtable_destroy(&ht);
}

OVTEST(bench, nla_parse_10)
{
	enum { A_UNSPEC, A_FIRST, A_MAX = 10 };
	static struct nla_policy policy[A_MAX + 1];
	for (int i = A_FIRST; i <= A_MAX; i++)
		policy[i].type = NLA_U32;
	alignas(4) static u8 buf[10 * 8];
	for (int i = 0; i < 10; i++) {
		auto *nla = reinterpret_cast<struct nlattr *>(buf + 8 * i);
		nla->nla_len = 8;
		nla->nla_type = u16(i + 1);
		u32 v = u32(i);
		memcpy(buf + 8 * i + 4, &v, 4);
	}
	struct nlattr *tb[A_MAX + 1];
	constexpr unsigned rounds = 200;
	int err = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		err |= nla_parse(tb, A_MAX, reinterpret_cast<const struct nlattr *>(buf), sizeof buf, policy, nullptr);
	ovbench_stop("nla_parse.10_attributes", rounds, "parse");
	EXPECT_EQ(err, 0);
	EXPECT_TRUE(tb[A_MAX] != nullptr);
}

OVTEST(bench, sbitmap_get_and_clear)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 128, -1, false, GFP_KERNEL, -1), 0);
	// Half the tags busy, as a block device's queue in use would be.
	for (int i = 0; i < 64; i++)
		__sbitmap_queue_get(&sbq);
	constexpr unsigned rounds = 500;
	int got = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		int nr = __sbitmap_queue_get(&sbq);
		got += nr >= 0;
		sbitmap_queue_clear(&sbq, unsigned(nr), 0);
	}
	ovbench_stop("sbitmap.get_and_clear", rounds, "tag");
	EXPECT_EQ(got, int(rounds));
	sbitmap_queue_free(&sbq);
}

OVTEST(bench, glob_match_20)
{
	static const char name[] = "eth0-rx-queue-17-irq";
	static_assert(sizeof name - 1 == 20, "a 20-character name");
	constexpr unsigned rounds = 500;
	unsigned matched = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		matched += glob_match("eth*-rx-queue-1[0-9]-*", name);
	ovbench_stop("glob_match.20_characters", rounds, "name");
	EXPECT_EQ(matched, rounds);
}

namespace {

noinline int quiet_site(int n)
{
	pr_debug("benchmark site %d\n", n);
	return n + 1;
}

} // namespace

OVTEST(bench, dynamic_debug_disabled_site)
{
	constexpr unsigned rounds = 1000;
	int n = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		n = quiet_site(n);
	ovbench_stop("dynamic_debug.disabled_site", rounds, "call");
	EXPECT_EQ(n, int(rounds));
}
