// A filter's actions translated into flow-rule entries for hardware:
// the statistics types, header edits (one entry per key), every kind's
// entry and payload, the refusals, and what a refused list lets go.
// The actions are records of the kinds' layout made by hand.
#include <ovrin/dst_metadata.h>
#include <ovrin/errno.h>
#include <ovrin/flow_offload.h>
#include <ovrin/ip_tunnels.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/tc_act_records.h>
#include <tests/ovtest/ovtest.h>

namespace {

// A kind with no record of its own beyond the head.
struct plain {
	struct tc_action common;
};

// What the kinds hand out for an entry, and how often it came back.
u32 dev_token, group_token;
unsigned int dev_puts, group_puts;

void put_dev(void *priv)
{
	if (priv == &dev_token)
		dev_puts++;
}

void put_group(void *priv)
{
	if (priv == &group_token)
		group_puts++;
}

// Ingress mirroring stands for a device that went.
struct net_device *mirred_get_dev(const struct tc_action *a, void (**destructor)(void *))
{
	if (container_of(a, const struct tcf_mirred, common)->tcfm_eaction == TCA_INGRESS_MIRROR)
		return nullptr;
	*destructor = put_dev;
	return reinterpret_cast<struct net_device *>(&dev_token);
}

void *sample_get_group(const struct tc_action *, void (**destructor)(void *))
{
	*destructor = put_group;
	return &group_token;
}

constexpr struct tc_action_ops ops_of(enum tca_id id)
{
	struct tc_action_ops o = {};
	o.id = id;
	return o;
}

constinit struct tc_action_ops gact_ops = ops_of(TCA_ID_GACT);
constinit struct tc_action_ops pedit_ops = ops_of(TCA_ID_PEDIT);
constinit struct tc_action_ops vlan_ops = ops_of(TCA_ID_VLAN);
constinit struct tc_action_ops tunnel_ops = ops_of(TCA_ID_TUNNEL_KEY);
constinit struct tc_action_ops csum_ops = ops_of(TCA_ID_CSUM);
constinit struct tc_action_ops skbedit_ops = ops_of(TCA_ID_SKBEDIT);
constinit struct tc_action_ops police_ops = ops_of(TCA_ID_POLICE);
constinit struct tc_action_ops ct_ops = ops_of(TCA_ID_CT);
constinit struct tc_action_ops mpls_ops = ops_of(TCA_ID_MPLS);
constinit struct tc_action_ops gate_ops = ops_of(TCA_ID_GATE);
constinit struct tc_action_ops nat_ops = ops_of(TCA_ID_NAT);
constinit struct tc_action_ops mirred_ops = [] {
	struct tc_action_ops o = ops_of(TCA_ID_MIRRED);
	o.get_dev = mirred_get_dev;
	return o;
}();
constinit struct tc_action_ops sample_ops = [] {
	struct tc_action_ops o = ops_of(TCA_ID_SAMPLE);
	o.get_psample_group = sample_get_group;
	return o;
}();

// A list of actions made here, converted into a rule sized as filters
// size it; frees what it made.
struct conv {
	struct tc_action *slots[TC_ACTIONS_MAX] = {};
	struct tcf_exts exts = {};
	struct flow_rule *rule = nullptr;
	void *mem[3 * TC_ACTIONS_MAX] = {};
	unsigned int nmem = 0;
	conv()
	{
		exts.actions = slots;
		dev_puts = group_puts = 0;
	}
	~conv()
	{
		while (nmem)
			kfree(mem[--nmem]);
		kfree(rule);
	}
	conv(const conv &) = delete;
	void *alloc(size_t n) { return mem[nmem++] = kzalloc(n, GFP_KERNEL); }
	template <class T>
	T *add(struct tc_action_ops *ops, int verdict = TC_ACT_PIPE)
	{
		auto *r = static_cast<T *>(alloc(sizeof(T)));
		r->common.ops = ops;
		r->common.tcfa_action = verdict;
		r->common.tcfa_index = u32(exts.nr_actions + 100);
		r->common.hw_stats = TCA_ACT_HW_STATS_ANY;
		slots[exts.nr_actions++] = &r->common;
		return r;
	}
	template <class P>
	P *params()
	{
		return static_cast<P *>(alloc(sizeof(P)));
	}
	void cookie(struct tc_action *a, const char *bytes)
	{
		auto *c = static_cast<struct tc_cookie *>(alloc(sizeof(struct tc_cookie)));
		c->data = reinterpret_cast<u8 *>(const_cast<char *>(bytes));
		c->len = u32(strlen(bytes));
		a->act_cookie = c;
	}
	int run()
	{
		kfree(rule);
		rule = flow_rule_alloc(unsigned(tcf_exts_num_actions(&exts)));
		return tc_setup_flow_action(&rule->action, &exts);
	}
	struct flow_action_entry &e(unsigned int i) { return rule->action.entries[i]; }
};

struct tcf_pedit *pedit(conv &c, unsigned int nkeys, bool ex)
{
	auto *p = c.add<struct tcf_pedit>(&pedit_ops);
	p->tcfp_nkeys = u8(nkeys);
	p->tcfp_keys = static_cast<struct tc_pedit_key *>(c.alloc(nkeys * sizeof(struct tc_pedit_key)));
	if (ex)
		p->tcfp_keys_ex =
			static_cast<struct tcf_pedit_key_ex *>(c.alloc(nkeys * sizeof(struct tcf_pedit_key_ex)));
	return p;
}

struct tcf_gate *gate(conv &c, u32 num_entries, unsigned int listed)
{
	auto *g = c.add<struct tcf_gate>(&gate_ops);
	g->param.num_entries = num_entries;
	INIT_LIST_HEAD(&g->param.entries);
	for (unsigned int i = 0; i < listed; i++) {
		auto *e = static_cast<struct tcfg_gate_entry *>(c.alloc(sizeof(struct tcfg_gate_entry)));
		e->gate_state = u8(i & 1);
		e->interval = 1000 * (i + 1);
		e->ipv = s32(i) - 1;
		e->maxoctets = 1500 + s32(i);
		list_add_tail(&e->list, &g->param.entries);
	}
	return g;
}

} // namespace

// First in the file: the warning comes once since start.
OVTEST(act_offload, statistics_types)
{
	const struct {
		u8 in;
		enum flow_action_hw_stats out;
	} rows[] = {
		{0, FLOW_ACTION_HW_STATS_DISABLED},
		{TCA_ACT_HW_STATS_IMMEDIATE, FLOW_ACTION_HW_STATS_IMMEDIATE},
		{TCA_ACT_HW_STATS_DELAYED, FLOW_ACTION_HW_STATS_DELAYED},
		{TCA_ACT_HW_STATS_ANY, FLOW_ACTION_HW_STATS_ANY},
		{5, FLOW_ACTION_HW_STATS_DONT_CARE},
	};
	for (const auto &row : rows) {
		conv c;
		c.add<plain>(&gact_ops, TC_ACT_DROP)->common.hw_stats = row.in;
		ovtest_capture_start();
		EXPECT_EQ(c.run(), 0);
		ovtest_capture_stop();
		EXPECT_EQ(c.e(0).hw_stats, row.out);
		EXPECT_EQ(ovtest_captured_contains("unknown hardware statistics type 5"), row.in == 5);
	}
	// The second time: the same answer, no warning.
	ovtest_capture_start();
	EXPECT_EQ(tc_act_hw_stats(5), FLOW_ACTION_HW_STATS_DONT_CARE);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("hardware statistics"));
}

OVTEST(act_offload, header_edits_fill_one_entry_per_key)
{
	conv c;
	struct tcf_pedit *p = pedit(c, 3, true);
	const struct {
		enum pedit_header_type htype;
		enum pedit_cmd cmd;
		u32 off, mask, val;
		enum flow_action_id id;
	} keys[] = {
		{TCA_PEDIT_KEY_EX_HDR_TYPE_IP4, TCA_PEDIT_KEY_EX_CMD_SET, 12, 0xffff0000, 0x0a00, FLOW_ACTION_MANGLE},
		{TCA_PEDIT_KEY_EX_HDR_TYPE_IP4, TCA_PEDIT_KEY_EX_CMD_ADD, 8, 0x00ffffff, 0xff000000, FLOW_ACTION_ADD},
		{TCA_PEDIT_KEY_EX_HDR_TYPE_UDP, TCA_PEDIT_KEY_EX_CMD_SET, 0, 0x0000ffff, 0x35000000,
		 FLOW_ACTION_MANGLE},
	};
	for (unsigned int k = 0; k < 3; k++) {
		p->tcfp_keys[k] = {keys[k].mask, keys[k].val, keys[k].off, 0, 0, 0};
		p->tcfp_keys_ex[k] = {keys[k].htype, keys[k].cmd};
	}
	p->common.hw_stats = 0;
	c.cookie(&p->common, "edit");
	c.add<plain>(&gact_ops, TC_ACT_DROP);
	ASSERT_EQ(tcf_exts_num_actions(&c.exts), 4);
	ASSERT_EQ(c.run(), 0);
	for (unsigned int k = 0; k < 3; k++) {
		const struct flow_action_entry &e = c.e(k);
		EXPECT_EQ(e.id, keys[k].id);
		EXPECT_EQ(int(e.mangle.htype), int(keys[k].htype));
		EXPECT_EQ(e.mangle.offset, keys[k].off);
		EXPECT_EQ(e.mangle.mask, keys[k].mask);
		EXPECT_EQ(e.mangle.val, keys[k].val);
		EXPECT_EQ(e.hw_stats, FLOW_ACTION_HW_STATS_DISABLED);
	}
	// The cookie on the first of them only.
	ASSERT_TRUE(c.e(0).cookie != nullptr);
	EXPECT_EQ(c.e(0).cookie->cookie_len, 4U);
	EXPECT_EQ(memcmp(c.e(0).cookie->cookie, "edit", 4), 0);
	EXPECT_TRUE(c.e(1).cookie == nullptr);
	EXPECT_TRUE(c.e(2).cookie == nullptr);
	EXPECT_EQ(c.e(3).id, FLOW_ACTION_DROP);
	EXPECT_EQ(c.e(3).hw_stats, FLOW_ACTION_HW_STATS_ANY);
	tc_cleanup_flow_action(&c.rule->action);
}

// An edit without keys counts no entry, and takes none: the next
// action's entry gets neither its cookie nor its statistics type.
OVTEST(act_offload, an_edit_without_keys_takes_no_entry)
{
	conv c;
	c.add<plain>(&gact_ops, TC_ACT_ACCEPT);
	struct tcf_pedit *p = pedit(c, 0, true);
	p->common.hw_stats = 0;
	c.cookie(&p->common, "none");
	c.add<plain>(&gact_ops, TC_ACT_DROP);
	ASSERT_EQ(tcf_exts_num_actions(&c.exts), 2);
	ASSERT_EQ(c.run(), 0);
	EXPECT_EQ(c.e(0).id, FLOW_ACTION_ACCEPT);
	EXPECT_EQ(c.e(1).id, FLOW_ACTION_DROP);
	EXPECT_TRUE(c.e(1).cookie == nullptr);
	EXPECT_EQ(c.e(1).hw_stats, FLOW_ACTION_HW_STATS_ANY);
	tc_cleanup_flow_action(&c.rule->action);
}

OVTEST(act_offload, each_kind_as_its_entry)
{
	conv c;
	c.add<plain>(&gact_ops, TC_ACT_ACCEPT);
	c.add<plain>(&gact_ops, TC_ACT_TO_HOST);
	c.add<plain>(&gact_ops, TC_ACT_CHAIN | 5);
	for (int ea = TCA_EGRESS_REDIR; ea <= TCA_INGRESS_MIRROR; ea++)
		c.add<struct tcf_mirred>(&mirred_ops)->tcfm_eaction = ea;
	const int vlan_acts[] = {TCA_VLAN_ACT_PUSH, TCA_VLAN_ACT_POP, TCA_VLAN_ACT_MODIFY};
	for (int va : vlan_acts) {
		auto *v = c.add<struct tcf_vlan>(&vlan_ops);
		v->vlan_p = c.params<struct tcf_vlan_params>();
		*v->vlan_p = {va, 42, htons(0x88a8), 5};
	}
	// A tunnel to encapsulate in, with 8 bytes of options.
	struct metadata_dst *md = metadata_dst_alloc(8, METADATA_IP_TUNNEL, GFP_KERNEL);
	ASSERT_TRUE(md != nullptr);
	md->u.tun_info.key.tun_id = 0x1234;
	md->u.tun_info.options_len = 8;
	memcpy(ip_tunnel_info_opts(&md->u.tun_info), "optbytes", 8);
	const int tunnel_acts[] = {TCA_TUNNEL_KEY_ACT_SET, TCA_TUNNEL_KEY_ACT_RELEASE};
	for (int ta : tunnel_acts) {
		auto *t = c.add<struct tcf_tunnel_key>(&tunnel_ops);
		t->params = c.params<struct tcf_tunnel_key_params>();
		*t->params = {ta, md};
	}
	auto *cs = c.add<struct tcf_csum>(&csum_ops);
	cs->params = c.params<struct tcf_csum_params>();
	cs->params->update_flags = 0x13;
	const u32 skbedit_flags[] = {SKBEDIT_F_MARK, SKBEDIT_F_PTYPE, SKBEDIT_F_PRIORITY};
	for (u32 f : skbedit_flags) {
		auto *s = c.add<struct tcf_skbedit>(&skbedit_ops);
		s->params = c.params<struct tcf_skbedit_params>();
		*s->params = {f, 0x10003, 0xbeef, 3};
	}
	auto *sm = c.add<struct tcf_sample>(&sample_ops);
	sm->rate = 100;
	sm->truncate = true;
	sm->trunc_size = 128;
	// 1 ms at 1 MB/s, and 2 s at 1 GB/s (past 32 bits on the way).
	const struct {
		s64 burst_ns;
		u64 rate;
	} police[] = {{1000000, 1000000}, {2000000000, 1000000000}};
	for (const auto &pr : police) {
		auto *po = c.add<struct tcf_police>(&police_ops);
		po->params = c.params<struct tcf_police_params>();
		po->params->tcfp_burst = pr.burst_ns;
		po->params->rate.rate_bytes_ps = pr.rate;
		po->params->tcfp_mtu = 1514;
	}
	auto *ct = c.add<struct tcf_ct>(&ct_ops);
	ct->params = c.params<struct tcf_ct_params>();
	*ct->params = {1, 7, reinterpret_cast<struct nf_flowtable *>(&dev_token)};
	const int mpls_acts[] = {TCA_MPLS_ACT_PUSH, TCA_MPLS_ACT_POP, TCA_MPLS_ACT_MODIFY};
	for (int ma : mpls_acts) {
		auto *m = c.add<struct tcf_mpls>(&mpls_ops);
		m->mpls_p = c.params<struct tcf_mpls_params>();
		*m->mpls_p = {ma, 1000, 2, 64, 1, htons(0x8847)};
	}
	struct tcf_gate *g = gate(c, 2, 2);
	g->param.tcfg_priority = -1;
	g->param.tcfg_basetime = 1ULL << 40;
	g->param.tcfg_cycletime = 2000000;
	g->param.tcfg_cycletime_ext = 3;
	gate(c, 0, 0);
	ASSERT_EQ(c.exts.nr_actions, 25);
	ASSERT_EQ(c.run(), 0);

	unsigned int i = 0;
	const enum flow_action_id gact_ids[] = {FLOW_ACTION_ACCEPT, FLOW_ACTION_TRAP, FLOW_ACTION_GOTO};
	for (auto id : gact_ids)
		EXPECT_EQ(c.e(i++).id, id);
	EXPECT_EQ(c.e(2).chain_index, 5U);
	const enum flow_action_id mirred_ids[] = {FLOW_ACTION_REDIRECT, FLOW_ACTION_MIRRED,
						  FLOW_ACTION_REDIRECT_INGRESS, FLOW_ACTION_MIRRED_INGRESS};
	for (auto id : mirred_ids) {
		EXPECT_EQ(c.e(i).id, id);
		// The device, held until the cleanup; one that went is no error.
		bool gone = id == FLOW_ACTION_MIRRED_INGRESS;
		EXPECT_TRUE(c.e(i).dev == (gone ? nullptr : reinterpret_cast<struct net_device *>(&dev_token)));
		EXPECT_TRUE(c.e(i).destructor_priv == c.e(i).dev);
		i++;
	}
	const enum flow_action_id vlan_ids[] = {FLOW_ACTION_VLAN_PUSH, FLOW_ACTION_VLAN_POP, FLOW_ACTION_VLAN_MANGLE};
	for (auto id : vlan_ids)
		EXPECT_EQ(c.e(i++).id, id);
	EXPECT_EQ(c.e(7).vlan.vid, 42);
	EXPECT_EQ(c.e(7).vlan.proto, htons(0x88a8));
	EXPECT_EQ(c.e(9).vlan.prio, 5);
	// A copy of the tunnel with its options, freed by the entry.
	const struct flow_action_entry &enc = c.e(i++);
	EXPECT_EQ(enc.id, FLOW_ACTION_TUNNEL_ENCAP);
	ASSERT_TRUE(enc.tunnel != nullptr);
	EXPECT_TRUE(enc.tunnel != &md->u.tun_info);
	EXPECT_EQ(enc.tunnel->key.tun_id, 0x1234ULL);
	EXPECT_EQ(memcmp(enc.tunnel + 1, "optbytes", 8), 0);
	EXPECT_TRUE(enc.destructor_priv == enc.tunnel);
	EXPECT_EQ(c.e(i++).id, FLOW_ACTION_TUNNEL_DECAP);
	EXPECT_EQ(c.e(i).id, FLOW_ACTION_CSUM);
	EXPECT_EQ(c.e(i++).csum_flags, 0x13U);
	EXPECT_EQ(c.e(i).id, FLOW_ACTION_MARK);
	EXPECT_EQ(c.e(i++).mark, 0xbeefU);
	EXPECT_EQ(c.e(i).id, FLOW_ACTION_PTYPE);
	EXPECT_EQ(c.e(i++).ptype, 3);
	EXPECT_EQ(c.e(i).id, FLOW_ACTION_PRIORITY);
	EXPECT_EQ(c.e(i++).priority, 0x10003U);
	const struct flow_action_entry &s = c.e(i++);
	EXPECT_EQ(s.id, FLOW_ACTION_SAMPLE);
	EXPECT_EQ(s.sample.rate, 100U);
	EXPECT_TRUE(s.sample.truncate);
	EXPECT_EQ(s.sample.trunc_size, 128U);
	EXPECT_TRUE(s.sample.psample_group == &group_token && s.destructor_priv == &group_token);
	const u32 bursts[] = {1000, 2000000000};
	for (u32 burst : bursts) {
		const struct flow_action_entry &p = c.e(i++);
		EXPECT_EQ(p.id, FLOW_ACTION_POLICE);
		EXPECT_EQ(p.police.burst, burst);
		EXPECT_EQ(p.police.mtu, 1514U);
		EXPECT_EQ(p.police.index, u32(100 + i - 1));
	}
	EXPECT_EQ(c.e(i - 1).police.rate_bytes_ps, 1000000000ULL);
	const struct flow_action_entry &cte = c.e(i++);
	EXPECT_EQ(cte.id, FLOW_ACTION_CT);
	EXPECT_EQ(cte.ct.action, 1);
	EXPECT_EQ(cte.ct.zone, 7);
	EXPECT_TRUE(cte.ct.flow_table == &dev_token);
	const struct flow_action_entry &push = c.e(i++), &pop = c.e(i++), &mod = c.e(i++);
	EXPECT_EQ(push.id, FLOW_ACTION_MPLS_PUSH);
	EXPECT_EQ(push.mpls_push.label, 1000U);
	EXPECT_EQ(push.mpls_push.proto, htons(0x8847));
	EXPECT_EQ(push.mpls_push.tc, 2);
	EXPECT_EQ(push.mpls_push.ttl, 64);
	EXPECT_EQ(push.mpls_push.bos, 1);
	EXPECT_EQ(pop.id, FLOW_ACTION_MPLS_POP);
	EXPECT_EQ(pop.mpls_pop.proto, htons(0x8847));
	EXPECT_EQ(mod.id, FLOW_ACTION_MPLS_MANGLE);
	EXPECT_EQ(mod.mpls_mangle.ttl, 64);
	const struct flow_action_entry &ge = c.e(i++);
	EXPECT_EQ(ge.id, FLOW_ACTION_GATE);
	EXPECT_EQ(ge.gate.index, 123U);
	EXPECT_EQ(ge.gate.prio, -1);
	EXPECT_EQ(ge.gate.basetime, 1ULL << 40);
	EXPECT_EQ(ge.gate.cycletime, 2000000ULL);
	EXPECT_EQ(ge.gate.cycletimeext, 3ULL);
	ASSERT_EQ(ge.gate.num_entries, 2U);
	EXPECT_EQ(ge.gate.entries[0].gate_state, 0);
	EXPECT_EQ(ge.gate.entries[1].gate_state, 1);
	EXPECT_EQ(ge.gate.entries[1].interval, 2000U);
	EXPECT_EQ(ge.gate.entries[0].ipv, -1);
	EXPECT_EQ(ge.gate.entries[1].maxoctets, 1501);
	// No schedule at all converts too.
	EXPECT_EQ(c.e(i).id, FLOW_ACTION_GATE);
	EXPECT_EQ(c.e(i++).gate.num_entries, 0U);
	EXPECT_EQ(i, 25U);

	EXPECT_EQ(dev_puts, 0U);
	tc_cleanup_flow_action(&c.rule->action);
	EXPECT_EQ(dev_puts, 3U);
	EXPECT_EQ(group_puts, 1U);
	metadata_dst_free(md);
}

namespace {

void gact_next(conv &c)
{
	c.add<plain>(&gact_ops, TC_ACT_NEXT);
}
void gact_restart(conv &c)
{
	c.add<plain>(&gact_ops, TC_ACT_RESTART);
}
void mirred_5(conv &c)
{
	c.add<struct tcf_mirred>(&mirred_ops)->tcfm_eaction = 5;
}
void vlan_4(conv &c)
{
	auto *v = c.add<struct tcf_vlan>(&vlan_ops);
	v->vlan_p = c.params<struct tcf_vlan_params>();
	v->vlan_p->tcfv_action = 4;
}
void tunnel(conv &c, int action)
{
	auto *t = c.add<struct tcf_tunnel_key>(&tunnel_ops);
	t->params = c.params<struct tcf_tunnel_key_params>();
	t->params->tcft_action = action;
}
void tunnel_set_without_metadata(conv &c)
{
	tunnel(c, TCA_TUNNEL_KEY_ACT_SET);
}
void tunnel_3(conv &c)
{
	tunnel(c, 3);
}
void pedit_without_ex(conv &c)
{
	pedit(c, 2, false);
}
void pedit_cmd_2(conv &c)
{
	pedit(c, 2, true)->tcfp_keys_ex[1].cmd = static_cast<enum pedit_cmd>(2);
}
void skbedit_mark_and_priority(conv &c)
{
	auto *s = c.add<struct tcf_skbedit>(&skbedit_ops);
	s->params = c.params<struct tcf_skbedit_params>();
	s->params->flags = SKBEDIT_F_MARK | SKBEDIT_F_PRIORITY;
}
void mpls_4(conv &c)
{
	auto *m = c.add<struct tcf_mpls>(&mpls_ops);
	m->mpls_p = c.params<struct tcf_mpls_params>();
	m->mpls_p->tcfm_action = 4;
}
void gate_count_over_list(conv &c)
{
	gate(c, 3, 2);
}
void gate_list_over_count(conv &c)
{
	gate(c, 1, 2);
}
void nat(conv &c)
{
	c.add<plain>(&nat_ops);
}

} // namespace

// Each refused action after a redirect with a cookie and a sample: the
// error, and everything taken for them released once.
OVTEST(act_offload, a_refused_action_releases_what_came_before)
{
	const struct {
		const char *name;
		void (*make)(conv &c);
		int err;
	} rows[] = {
		{"gact next", gact_next, -EOPNOTSUPP},
		{"gact restart", gact_restart, -EOPNOTSUPP},
		{"mirred 5", mirred_5, -EOPNOTSUPP},
		{"vlan 4", vlan_4, -EOPNOTSUPP},
		{"tunnel set without metadata", tunnel_set_without_metadata, -ENOMEM},
		{"tunnel 3", tunnel_3, -EOPNOTSUPP},
		{"pedit without extended keys", pedit_without_ex, -EOPNOTSUPP},
		{"pedit command 2", pedit_cmd_2, -EOPNOTSUPP},
		{"skbedit mark and priority", skbedit_mark_and_priority, -EOPNOTSUPP},
		{"mpls 4", mpls_4, -EOPNOTSUPP},
		{"gate: count 3, list of 2", gate_count_over_list, -EINVAL},
		{"gate: count 1, list of 2", gate_list_over_count, -EINVAL},
		{"a kind without a hardware form", nat, -EOPNOTSUPP},
	};
	for (const auto &row : rows) {
		conv c;
		auto *m = c.add<struct tcf_mirred>(&mirred_ops);
		m->tcfm_eaction = TCA_EGRESS_REDIR;
		c.cookie(&m->common, "redirect");
		c.add<struct tcf_sample>(&sample_ops);
		row.make(c);
		EXPECT_EQ(c.run(), row.err);
		EXPECT_EQ(dev_puts, 1U);
		EXPECT_EQ(group_puts, 1U);
		if (dev_puts != 1 || group_puts != 1)
			ovtest_printf("  in row: %s\n", row.name);
	}
}
