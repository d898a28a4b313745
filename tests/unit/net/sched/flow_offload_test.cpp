// Flow offload: rules and their entries, the key accessors against a
// dissector's layout, block callbacks bound the simple way, and indirect
// providers with their counts, the bind requests they are replayed and
// the callbacks cleaned up when they go.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/flow_offload.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <tests/ovtest/ovtest.h>

namespace {

int noop_cb(int, void *, void *)
{
	return 0;
}

int other_cb(int, void *, void *)
{
	return 0;
}

} // namespace

OVTEST(flow_offload, rules_come_with_entries_that_do_not_care_for_statistics)
{
	struct flow_rule *none = flow_rule_alloc(0);
	ASSERT_TRUE(none != nullptr);
	EXPECT_EQ(none->action.num_entries, 0u);
	kfree(none);

	struct flow_rule *rule = flow_rule_alloc(3);
	ASSERT_TRUE(rule != nullptr);
	EXPECT_EQ(rule->action.num_entries, 3u);
	for (unsigned int i = 0; i < 3; i++) {
		EXPECT_EQ(rule->action.entries[i].hw_stats, FLOW_ACTION_HW_STATS_DONT_CARE);
		EXPECT_EQ(rule->action.entries[i].id, FLOW_ACTION_ACCEPT);
		EXPECT_TRUE(rule->action.entries[i].cookie == nullptr);
	}
	EXPECT_TRUE(rule->match.key == nullptr && rule->match.dissector == nullptr);
	kfree(rule);

	// A count whose size does not fit a word.
	EXPECT_TRUE(flow_rule_alloc(0xFFFFFFFFU / 8) == nullptr);
	EXPECT_TRUE(flow_rule_alloc(0xFFFFFFFFU) == nullptr);

	u8 data[5] = {1, 2, 3, 4, 5};
	struct flow_action_cookie *cookie = flow_action_cookie_create(data, sizeof data, GFP_KERNEL);
	ASSERT_TRUE(cookie != nullptr);
	EXPECT_EQ(cookie->cookie_len, 5u);
	EXPECT_EQ(memcmp(cookie->cookie, data, 5), 0);
	flow_action_cookie_destroy(cookie);
	flow_action_cookie_destroy(nullptr);
	EXPECT_TRUE(flow_action_cookie_create(data, 0xFFFFFFFFU, GFP_KERNEL) == nullptr);
}

OVTEST(flow_offload, each_accessor_reads_its_own_key)
{
	// Every key at an offset of its own: 8 bytes per key number.
	static struct flow_dissector dissector;
	for (unsigned int k = 0; k < FLOW_DISSECTOR_KEY_MAX; k++)
		dissector.offset[k] = u16(k * 8);
	static u8 keys[FLOW_DISSECTOR_KEY_MAX * 8 + 512], masks[FLOW_DISSECTOR_KEY_MAX * 8 + 512];
	struct flow_rule *rule = flow_rule_alloc(0);
	ASSERT_TRUE(rule != nullptr);
	rule->match = {.dissector = &dissector, .mask = masks, .key = keys};
	struct {
		const void *key, *mask;
	} got;
	const struct {
		int key;
		void (*read)(const struct flow_rule *, decltype(got) *);
	} rows[] = {
#define ROW(fn, type, k)                                             \
	{                                                            \
		k, [](const struct flow_rule *r, decltype(got) *g) { \
			struct type m;                               \
			fn(r, &m);                                   \
			g->key = m.key;                              \
			g->mask = m.mask;                            \
		}                                                    \
	}
		ROW(flow_rule_match_meta, flow_match_meta, FLOW_DISSECTOR_KEY_META),
		ROW(flow_rule_match_basic, flow_match_basic, FLOW_DISSECTOR_KEY_BASIC),
		ROW(flow_rule_match_control, flow_match_control, FLOW_DISSECTOR_KEY_CONTROL),
		ROW(flow_rule_match_eth_addrs, flow_match_eth_addrs, FLOW_DISSECTOR_KEY_ETH_ADDRS),
		ROW(flow_rule_match_vlan, flow_match_vlan, FLOW_DISSECTOR_KEY_VLAN),
		ROW(flow_rule_match_cvlan, flow_match_vlan, FLOW_DISSECTOR_KEY_CVLAN),
		ROW(flow_rule_match_ipv4_addrs, flow_match_ipv4_addrs, FLOW_DISSECTOR_KEY_IPV4_ADDRS),
		ROW(flow_rule_match_ipv6_addrs, flow_match_ipv6_addrs, FLOW_DISSECTOR_KEY_IPV6_ADDRS),
		ROW(flow_rule_match_ip, flow_match_ip, FLOW_DISSECTOR_KEY_IP),
		ROW(flow_rule_match_ports, flow_match_ports, FLOW_DISSECTOR_KEY_PORTS),
		ROW(flow_rule_match_ports_range, flow_match_ports_range, FLOW_DISSECTOR_KEY_PORTS_RANGE),
		ROW(flow_rule_match_tcp, flow_match_tcp, FLOW_DISSECTOR_KEY_TCP),
		ROW(flow_rule_match_icmp, flow_match_icmp, FLOW_DISSECTOR_KEY_ICMP),
		ROW(flow_rule_match_mpls, flow_match_mpls, FLOW_DISSECTOR_KEY_MPLS),
		ROW(flow_rule_match_enc_control, flow_match_control, FLOW_DISSECTOR_KEY_ENC_CONTROL),
		ROW(flow_rule_match_enc_ipv4_addrs, flow_match_ipv4_addrs, FLOW_DISSECTOR_KEY_ENC_IPV4_ADDRS),
		ROW(flow_rule_match_enc_ipv6_addrs, flow_match_ipv6_addrs, FLOW_DISSECTOR_KEY_ENC_IPV6_ADDRS),
		ROW(flow_rule_match_enc_ip, flow_match_ip, FLOW_DISSECTOR_KEY_ENC_IP),
		ROW(flow_rule_match_enc_ports, flow_match_ports, FLOW_DISSECTOR_KEY_ENC_PORTS),
		ROW(flow_rule_match_enc_keyid, flow_match_enc_keyid, FLOW_DISSECTOR_KEY_ENC_KEYID),
		ROW(flow_rule_match_enc_opts, flow_match_enc_opts, FLOW_DISSECTOR_KEY_ENC_OPTS),
		ROW(flow_rule_match_ct, flow_match_ct, FLOW_DISSECTOR_KEY_CT),
#undef ROW
	};
	for (const auto &row : rows) {
		row.read(rule, &got);
		if (got.key != keys + row.key * 8 || got.mask != masks + row.key * 8)
			ovtest_printf("  key %d\n", row.key);
		EXPECT_TRUE(got.key == keys + row.key * 8);
		EXPECT_TRUE(got.mask == masks + row.key * 8);
	}
	kfree(rule);
}

OVTEST(flow_offload, simple_binding_takes_one_callback_per_block)
{
	LIST_HEAD(driver_list);
	struct flow_block block;
	flow_block_init(&block);
	struct flow_block_offload bo = {};
	INIT_LIST_HEAD(&bo.cb_list);
	bo.block = &block;
	int ident;

	// Egress, ingress only: refused before anything is touched.
	bo.binder_type = FLOW_BLOCK_BINDER_TYPE_CLSACT_EGRESS;
	EXPECT_EQ(flow_block_cb_setup_simple(&bo, &driver_list, noop_cb, &ident, &ident, true), -EOPNOTSUPP);
	EXPECT_TRUE(bo.driver_block_list == nullptr);

	bo.binder_type = FLOW_BLOCK_BINDER_TYPE_CLSACT_INGRESS;
	bo.command = FLOW_BLOCK_BIND;
	ASSERT_EQ(flow_block_cb_setup_simple(&bo, &driver_list, noop_cb, &ident, &ident, true), 0);
	EXPECT_TRUE(bo.driver_block_list == &driver_list);
	ASSERT_TRUE(!list_empty(&bo.cb_list));
	struct flow_block_cb *cb = list_first_entry(&bo.cb_list, struct flow_block_cb, list);
	EXPECT_TRUE(flow_block_cb_priv(cb) == &ident);
	EXPECT_TRUE(flow_block_cb_is_busy(noop_cb, &ident, &driver_list));
	EXPECT_FALSE(flow_block_cb_is_busy(other_cb, &ident, &driver_list));
	EXPECT_EQ(flow_block_cb_setup_simple(&bo, &driver_list, noop_cb, &ident, &ident, true), -EBUSY);
	// The owner takes the callback into its block.
	list_move(&cb->list, &block.cb_list);
	EXPECT_TRUE(flow_block_cb_lookup(&block, noop_cb, &ident) == cb);
	EXPECT_TRUE(flow_block_cb_lookup(&block, other_cb, &ident) == nullptr);

	bo.command = FLOW_BLOCK_UNBIND;
	EXPECT_EQ(flow_block_cb_setup_simple(&bo, &driver_list, other_cb, &ident, &ident, false), -ENOENT);
	ASSERT_EQ(flow_block_cb_setup_simple(&bo, &driver_list, noop_cb, &ident, &ident, false), 0);
	EXPECT_TRUE(list_empty(&block.cb_list));
	EXPECT_TRUE(list_empty(&driver_list));
	EXPECT_TRUE(list_first_entry(&bo.cb_list, struct flow_block_cb, list) == cb);
	list_del(&cb->list);
	flow_block_cb_incref(cb);
	flow_block_cb_incref(cb);
	EXPECT_EQ(flow_block_cb_decref(cb), 1u);
	flow_block_cb_free(cb);

	bo.command = flow_block_command(7);
	EXPECT_EQ(flow_block_cb_setup_simple(&bo, &driver_list, noop_cb, &ident, &ident, false), -EOPNOTSUPP);
}

namespace {

// A provider: counts its calls, keeps the last offload's fields and,
// when asked, adds a callback of its own to a bind.
struct provider {
	unsigned int calls;
	enum flow_block_command command;
	enum flow_block_binder_type binder_type;
	bool block_shared;
	void *data;
	bool add;
	unsigned int released;
	unsigned int cleaned;
};
struct provider prov;

void released(void *priv)
{
	static_cast<struct provider *>(priv)->released++;
}

void cleanup(struct flow_block_cb *block_cb)
{
	prov.cleaned++;
	list_del(&block_cb->list);
	flow_block_cb_free(block_cb);
}

int bind_cb(struct net_device *dev, struct Qdisc *sch, void *cb_priv, int, void *type_data, void *data,
	    void (*clean)(struct flow_block_cb *))
{
	auto *p = static_cast<struct provider *>(cb_priv);
	auto *bo = static_cast<struct flow_block_offload *>(type_data);
	p->calls++;
	p->command = bo->command;
	p->binder_type = bo->binder_type;
	p->block_shared = bo->block_shared;
	p->data = data;
	if (p->add && bo->command == FLOW_BLOCK_BIND) {
		struct flow_block_cb *cb =
			flow_indr_block_cb_alloc(noop_cb, p, p, released, bo, dev, sch, data, p, clean);
		if (!IS_ERR(cb))
			list_add_tail(&cb->list, &bo->cb_list);
	}
	return 0;
}

} // namespace

OVTEST(flow_offload, providers_count_registrations_and_clean_up_when_gone)
{
	prov = {};
	flow_indr_dev_unregister(bind_cb, &prov, released);
	EXPECT_FALSE(flow_indr_dev_exists());
	ASSERT_EQ(flow_indr_dev_register(bind_cb, &prov), 0);
	ASSERT_EQ(flow_indr_dev_register(bind_cb, &prov), 0);

	// A device without a setup operation binds a block: the provider
	// adds its callback.
	prov.add = true;
	struct flow_block block;
	flow_block_init(&block);
	struct flow_block_offload bo = {};
	INIT_LIST_HEAD(&bo.cb_list);
	bo.command = FLOW_BLOCK_BIND;
	bo.block = &block;
	bo.cb_list_head = &block.cb_list;
	int owner;
	EXPECT_EQ(flow_indr_dev_setup_offload(nullptr, nullptr, 5, &owner, &bo, cleanup), 0);
	EXPECT_EQ(prov.calls, 1u);
	list_splice_init(&bo.cb_list, &block.cb_list);

	flow_indr_dev_unregister(bind_cb, &prov, released);
	EXPECT_TRUE(flow_indr_dev_exists());
	EXPECT_EQ(prov.cleaned, 0u);
	flow_indr_dev_unregister(bind_cb, &prov, released);
	EXPECT_FALSE(flow_indr_dev_exists());
	EXPECT_EQ(prov.cleaned, 1u);
	EXPECT_EQ(prov.released, 1u);
	EXPECT_TRUE(list_empty(&block.cb_list));

	// No provider now: nobody took the bind.
	bo.command = FLOW_BLOCK_UNBIND;
	INIT_LIST_HEAD(&bo.cb_list);
	EXPECT_EQ(flow_indr_dev_setup_offload(nullptr, nullptr, 5, &owner, &bo, cleanup), -EOPNOTSUPP);
}

OVTEST(flow_offload, a_late_provider_is_offered_the_blocks_bound_before_it)
{
	prov = {};
	struct flow_block block;
	flow_block_init(&block);
	int owner, other;
	const struct {
		enum flow_block_command command;
		void *data;
	} steps[] = {
		{FLOW_BLOCK_BIND, &owner},
		{FLOW_BLOCK_BIND, &owner},
		{FLOW_BLOCK_BIND, &other},
		{FLOW_BLOCK_UNBIND, &other},
	};
	for (const auto &step : steps) {
		struct flow_block_offload bo = {};
		INIT_LIST_HEAD(&bo.cb_list);
		bo.command = step.command;
		bo.binder_type = FLOW_BLOCK_BINDER_TYPE_CLSACT_EGRESS;
		bo.block_shared = true;
		bo.block = &block;
		bo.cb_list_head = &block.cb_list;
		EXPECT_EQ(flow_indr_dev_setup_offload(nullptr, nullptr, 5, step.data, &bo, cleanup), -EOPNOTSUPP);
	}
	// One block remembered, however often it was bound; the replay
	// carries only the command and binder type, and what the provider
	// adds lands on the owner's list.
	prov.add = true;
	ASSERT_EQ(flow_indr_dev_register(bind_cb, &prov), 0);
	EXPECT_EQ(prov.calls, 1u);
	EXPECT_TRUE(prov.data == &owner);
	EXPECT_EQ(prov.command, FLOW_BLOCK_BIND);
	EXPECT_EQ(prov.binder_type, FLOW_BLOCK_BINDER_TYPE_CLSACT_EGRESS);
	EXPECT_FALSE(prov.block_shared);
	EXPECT_FALSE(list_empty(&block.cb_list));

	// Unbound, the block is forgotten: the next provider hears nothing.
	struct flow_block_offload bo = {};
	INIT_LIST_HEAD(&bo.cb_list);
	bo.command = FLOW_BLOCK_UNBIND;
	flow_indr_dev_setup_offload(nullptr, nullptr, 5, &owner, &bo, cleanup);
	flow_indr_dev_unregister(bind_cb, &prov, released);
	EXPECT_TRUE(list_empty(&block.cb_list));
	static struct provider second;
	ASSERT_EQ(flow_indr_dev_register(bind_cb, &second), 0);
	EXPECT_EQ(second.calls, 0u);
	flow_indr_dev_unregister(bind_cb, &second, released);
}
