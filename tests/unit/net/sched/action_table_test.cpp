// Action kinds and tables with tc-test's "tcact": the registry's
// refusals, loading a kind on demand, index reservation, lists made
// whole or not at all, cookies, and the bind count that keeps an action
// from deletion.
#include "../netlink_fixture.h"
#include "../../image/image.h"

#include <ovrin/act_api.h>
#include <ovrin/errno.h>
#include <ovrin/rtnetlink.h>
#include <tests/fixtures/tc/tc_test.h>

using namespace nltest;

namespace {

// An action list: entries at the given positions (0 ends), each of kind
// "tcact" unless named otherwise, with a cookie of cookie_len bytes.
struct action_list {
	request r{0, 0, nullptr, 0};
	size_t at;
	struct nlattr *nla() { return reinterpret_cast<struct nlattr *>(r.buf + at); }
	explicit action_list(const int *positions, const char *kind = "tcact", size_t cookie_len = 0)
	{
		at = r.open(1);
		for (; *positions; positions++) {
			size_t e = r.open(u16(*positions));
			r.str(TCA_ACT_KIND, kind);
			if (cookie_len) {
				u8 cookie[32] = {};
				r.attr(TCA_ACT_COOKIE, cookie, cookie_len);
			}
			r.close_nest(e);
		}
		r.close_nest(at);
	}
};

struct made {
	struct tc_action *actions[TCA_ACT_MAX_PRIO] = {};
	int init_res[TCA_ACT_MAX_PRIO] = {};
	size_t size = 0;
	char text[80] = "";
	int init(action_list &l, int bind = 0)
	{
		struct netlink_ext_ack extack = {};
		ovrin::rtnl_guard rtnl;
		int n = tcf_action_init(&init_net, nullptr, l.nla(), nullptr, nullptr, 0, bind, actions, init_res,
					&size, true, &extack);
		strscpy(text, extack._msg ? extack._msg : "", sizeof text);
		return n;
	}
};

struct tc_action_net *tn()
{
	return tc_test::tcact_net(&init_net);
}

bool in_table(u32 index)
{
	struct tc_action *a = nullptr;
	if (!tcf_idr_search(tn(), &a, index))
		return false;
	tcf_idr_release(a, false);
	return true;
}

int act_cb(struct sk_buff *, const struct tc_action *, struct tcf_result *)
{
	return 0;
}

} // namespace

OVTEST(action_table, kinds_need_their_operations_and_a_name_and_number_of_their_own)
{
	tc_test::register_action_kind();
	static struct pernet_operations no_net;
	struct tc_action_ops lacking = tc_test::tcact_ops;
	lacking.walk = nullptr;
	strscpy(lacking.kind, "tcother", sizeof lacking.kind);
	lacking.id = static_cast<enum tca_id>(201);
	EXPECT_EQ(tcf_register_action(&lacking, &no_net), -EINVAL);
	static struct tc_action_ops same_id;
	same_id = tc_test::tcact_ops;
	strscpy(same_id.kind, "tcother", sizeof same_id.kind);
	EXPECT_EQ(tcf_register_action(&same_id, &no_net), -EEXIST);
	static struct tc_action_ops same_name;
	same_name = tc_test::tcact_ops;
	same_name.id = static_cast<enum tca_id>(202);
	EXPECT_EQ(tcf_register_action(&same_name, &no_net), -EEXIST);
	EXPECT_EQ(tcf_unregister_action(&same_name, &no_net), -ENOENT);
	(void)act_cb;
}

OVTEST(action_table, kinds_load_by_module_name)
{
	tc_test::register_action_kind();
	const struct {
		const int positions[2];
		const char *kind;
		int error;
		const char *text;
		const char *request;
	} rows[] = {
		{{1, 0}, "abcdefghijklmnop", -EINVAL, "TC action name too long", nullptr},
		{{1, 0}, "tcnothing", -ENOENT, "Failed to load TC action module", "act_tcnothing"},
	};
	for (const auto &row : rows) {
		action_list l(row.positions, row.kind);
		made m;
		unsigned int before = unit_module_request_count;
		EXPECT_EQ(m.init(l), row.error);
		EXPECT_STREQ(m.text, row.text);
		EXPECT_EQ(unit_module_request_count, before + (row.request ? 1 : 0));
		if (row.request)
			EXPECT_STREQ(unit_module_requests[before % 8], row.request);
	}
	// No kind at all.
	struct {
		request r{0, 0, nullptr, 0};
	} bare;
	size_t at = bare.r.open(1);
	size_t e = bare.r.open(1);
	bare.r.u32_(TCA_ACT_INDEX, 3);
	bare.r.close_nest(e);
	bare.r.close_nest(at);
	made m;
	{
		struct netlink_ext_ack extack = {};
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(tcf_action_init(&init_net, nullptr, reinterpret_cast<struct nlattr *>(bare.r.buf + at),
					  nullptr, nullptr, 0, 0, m.actions, m.init_res, &m.size, true, &extack),
			  -EINVAL);
		EXPECT_STREQ(extack._msg, "TC action kind must be specified");
	}
}

OVTEST(action_table, index_0_takes_the_lowest_free_and_a_busy_index_waits)
{
	tc_test::register_action_kind();
	tc_test::act = {};
	const int one[] = {1, 0};
	made a, b, c;
	action_list l(one);
	ASSERT_EQ(a.init(l), 1);
	ASSERT_EQ(b.init(l), 1);
	EXPECT_EQ(a.actions[0]->tcfa_index, 1u);
	EXPECT_EQ(b.actions[0]->tcfa_index, 2u);
	EXPECT_EQ(a.init_res[0], ACT_CREATED);
	EXPECT_EQ(tcf_action_destroy(a.actions, 0), ACT_DELETED);
	EXPECT_FALSE(in_table(1));
	ASSERT_EQ(c.init(l), 1);
	EXPECT_EQ(c.actions[0]->tcfa_index, 1u);

	// An index reserved by a creation in progress.
	u32 index = 9;
	struct tc_action *found = nullptr;
	ASSERT_EQ(tcf_idr_check_alloc(tn(), &index, &found, 0), 0);
	EXPECT_EQ(index, 9u);
	EXPECT_FALSE(in_table(9));
	tc_test::act.index = 9;
	made d;
	EXPECT_EQ(d.init(l), -EAGAIN);
	tcf_idr_cleanup(tn(), 9);
	EXPECT_EQ(d.init(l), 1);
	EXPECT_EQ(d.actions[0]->tcfa_index, 9u);
	tc_test::act.index = 0;
	tcf_action_destroy(b.actions, 0);
	tcf_action_destroy(c.actions, 0);
	tcf_action_destroy(d.actions, 0);
}

OVTEST(action_table, a_list_is_made_whole_or_not_at_all)
{
	tc_test::register_action_kind();
	tc_test::act = {};
	// A gap ends the list.
	const int gap[] = {1, 2, 4, 0};
	action_list l(gap);
	made m;
	ASSERT_EQ(m.init(l), 2);
	EXPECT_TRUE(m.actions[2] == nullptr);
	EXPECT_EQ(tc_test::act.inits, 2u);
	EXPECT_EQ(m.size, 2 * 160u + 24);
	EXPECT_TRUE(in_table(m.actions[0]->tcfa_index) && in_table(m.actions[1]->tcfa_index));
	tcf_action_destroy(m.actions, 0);

	// The third fails: the first two never were.
	const int three[] = {1, 2, 3, 0};
	action_list l3(three);
	tc_test::act = {};
	tc_test::act.fail_at = 3;
	made f;
	EXPECT_EQ(f.init(l3), -EDOM);
	for (auto *a : f.actions)
		EXPECT_TRUE(a == nullptr);
	for (u32 index = 1; index <= 4; index++)
		EXPECT_FALSE(in_table(index));
	// No index is left reserved either.
	tc_test::act.fail_at = 0;
	made again;
	ASSERT_EQ(again.init(l), 2);
	EXPECT_EQ(again.actions[0]->tcfa_index, 1u);
	tcf_action_destroy(again.actions, 0);
}

OVTEST(action_table, cookies_hold_sixteen_bytes)
{
	tc_test::register_action_kind();
	tc_test::act = {};
	const int one[] = {1, 0};
	action_list ok(one, "tcact", 16), too_long(one, "tcact", 17);
	made m, n;
	ASSERT_EQ(m.init(ok), 1);
	ASSERT_TRUE(m.actions[0]->act_cookie != nullptr);
	EXPECT_EQ(m.actions[0]->act_cookie->len, 16u);
	EXPECT_EQ(m.size, 160u + 20 + 24);
	EXPECT_EQ(m.actions[0]->hw_stats, TCA_ACT_HW_STATS_ANY);
	EXPECT_EQ(n.init(too_long), -ERANGE);
	EXPECT_TRUE(n.actions[0] == nullptr);
	tcf_action_destroy(m.actions, 0);
}

OVTEST(action_table, a_bound_action_is_not_deleted)
{
	tc_test::register_action_kind();
	tc_test::act = {};
	const int one[] = {1, 0};
	action_list l(one);
	made standalone;
	ASSERT_EQ(standalone.init(l), 1);
	u32 index = standalone.actions[0]->tcfa_index;
	// A filter binds to it by index.
	tc_test::act.index = index;
	made bound;
	ASSERT_EQ(bound.init(l, 1), 1);
	EXPECT_TRUE(bound.actions[0] == standalone.actions[0]);
	EXPECT_EQ(bound.init_res[0], 0);
	EXPECT_EQ(atomic_read(&standalone.actions[0]->tcfa_bindcnt), 1);
	tc_test::act.index = 0;

	struct tc_action *held = standalone.actions[0];
	EXPECT_EQ(tcf_action_destroy(standalone.actions, 0), -EPERM);
	EXPECT_TRUE(in_table(index));
	// The filter lets go; then deletion goes through.
	EXPECT_EQ(tcf_action_destroy(bound.actions, 1), 0);
	standalone.actions[0] = held;
	EXPECT_EQ(tcf_action_destroy(standalone.actions, 0), ACT_DELETED);
	EXPECT_FALSE(in_table(index));
}
