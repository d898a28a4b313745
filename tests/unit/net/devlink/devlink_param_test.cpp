// Devlink parameters: what registration refuses and how a failed batch
// rolls back, the get and set requests with their values checked by type
// and mode, driver-initialisation values, and the dumps.
#include "devlink_fixture.h"

#include <ovrin/sprintf.h>

namespace {

using namespace dltest;
using devlinktest::PARAM_FLAG;
using devlinktest::PARAM_INIT_ONLY;

int get_u32(struct devlink *, u32, struct devlink_param_gset_ctx *)
{
	return 0;
}

int set_u32(struct devlink *, u32, struct devlink_param_gset_ctx *)
{
	return 0;
}

constexpr unsigned long RUNTIME = 1UL << DEVLINK_PARAM_CMODE_RUNTIME;

OVTEST(devlink_param, registration_refusals_roll_the_whole_batch_back)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	const struct devlink_param good_a = {40,      "extra_a", false,	  DEVLINK_PARAM_TYPE_U32,
					     RUNTIME, get_u32,	 set_u32, nullptr};
	const struct devlink_param good_b = {41,      "extra_b", false,	  DEVLINK_PARAM_TYPE_U32,
					     RUNTIME, get_u32,	 set_u32, nullptr};
	const struct {
		struct devlink_param bad;
		int err;
	} rows[] = {
		// A driver parameter with a generic name.
		{{42, "max_macs", false, DEVLINK_PARAM_TYPE_U32, RUNTIME, get_u32, set_u32, nullptr}, -EEXIST},
		// A generic id with another name, and one beyond the table.
		{{1, "macs_max", true, DEVLINK_PARAM_TYPE_U32, RUNTIME, get_u32, set_u32, nullptr}, -ENOENT},
		{{11, "enable_roce", true, DEVLINK_PARAM_TYPE_BOOL, RUNTIME, get_u32, set_u32, nullptr}, -EINVAL},
		// A driver parameter in the generic range.
		{{3, "extra_c", false, DEVLINK_PARAM_TYPE_U32, RUNTIME, get_u32, set_u32, nullptr}, -EINVAL},
		{{43, nullptr, false, DEVLINK_PARAM_TYPE_U32, RUNTIME, get_u32, set_u32, nullptr}, -EINVAL},
		{{43, "extra_c", false, DEVLINK_PARAM_TYPE_U32, 0, get_u32, set_u32, nullptr}, -EINVAL},
		// A name already registered.
		{{44, "test_str", false, DEVLINK_PARAM_TYPE_U32, RUNTIME, get_u32, set_u32, nullptr}, -EEXIST},
	};
	for (const auto &r : rows) {
		const struct devlink_param batch[] = {good_a, good_b, r.bad};
		session s;
		int err = devlink_params_register(in.dl, batch, 3);
		if (err != r.err)
			ovtest_printf("  row %d: %d\n", int(&r - rows), err);
		EXPECT_EQ(err, r.err);
		// Two announced, two taken back, newest first.
		EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PARAM_NEW), 2U);
		EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PARAM_DEL), 2U);
		msg first_del = s.last(1);
		EXPECT_EQ(first_del.cmd(), DEVLINK_CMD_PARAM_DEL);
		const struct nlattr *name = inner(first_del.find(DEVLINK_ATTR_PARAM), DEVLINK_ATTR_PARAM_NAME);
		EXPECT_STREQ(name ? static_cast<const char *>(nla_data(name)) : nullptr, "extra_b");
		int n = 0;
		struct devlink_param_item *item;
		list_for_each_entry(item, &in.dl->param_list, list)
			n++;
		EXPECT_EQ(n, int(devlinktest::params_count));
	}
}

// The value nests of a parameter message: by mode, whether it has one
// and its data attribute.
struct values_seen {
	bool has[3] = {};
	const struct nlattr *data[3] = {};
};

values_seen values_of(const msg &m)
{
	values_seen v;
	const struct nlattr *list = inner(m.find(DEVLINK_ATTR_PARAM), DEVLINK_ATTR_PARAM_VALUES_LIST), *value;
	int rem;
	nla_for_each_nested(value, list, rem) {
		const struct nlattr *cmode = inner(value, DEVLINK_ATTR_PARAM_VALUE_CMODE);
		if (!cmode || u8_of(cmode) > 2)
			continue;
		v.has[u8_of(cmode)] = true;
		v.data[u8_of(cmode)] = inner(value, DEVLINK_ATTR_PARAM_VALUE_DATA);
	}
	return v;
}

nlreq set_req(const char *name, u8 type, u8 cmode)
{
	nlreq q;
	q.handle()
		.str(DEVLINK_ATTR_PARAM_NAME, name)
		.u8v(DEVLINK_ATTR_PARAM_TYPE, type)
		.u8v(DEVLINK_ATTR_PARAM_VALUE_CMODE, cmode);
	return q;
}

OVTEST(devlink_param, set_checks_values_by_type_and_mode)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	// Parameters that also take a value for the driver's next start are
	// shown (and announced) only once that has one.
	union devlink_param_value init = {};
	ASSERT_EQ(devlink_param_driverinit_value_set(in.dl, DEVLINK_PARAM_GENERIC_ID_MAX_MACS, init), 0);
	ASSERT_EQ(devlink_param_driverinit_value_set(in.dl, PARAM_FLAG, init), 0);
	session s;
	char s31[32], s32[33];
	memset(s31, 'a', 31);
	s31[31] = 0;
	memset(s32, 'b', 32);
	s32[32] = 0;
	const u32 macs = 100, too_many = 5000;
	const u16 short_macs = 100;
	const char unterminated[4] = {'a', 'b', 'c', 'd'};
	constexpr u8 RT = DEVLINK_PARAM_CMODE_RUNTIME, DI = DEVLINK_PARAM_CMODE_DRIVERINIT,
		     PM = DEVLINK_PARAM_CMODE_PERMANENT;
	const struct {
		const char *name;
		u8 type, cmode;
		const void *data;
		int len; // -1: no data attribute
		int err;
	} rows[] = {
		{"max_macs", NLA_U32, RT, &macs, 4, 0},
		{"max_macs", NLA_U32, RT, &too_many, 4, -ERANGE},
		{"max_macs", NLA_U16, RT, &short_macs, 2, -EINVAL},
		{"max_macs", NLA_U32, RT, &short_macs, 2, -EINVAL},
		{"max_macs", NLA_U32, RT, nullptr, -1, -EINVAL},
		{"max_macs", NLA_U32, PM, &macs, 4, -EOPNOTSUPP},
		{"max_macs", NLA_U32, 7, &macs, 4, -EOPNOTSUPP},
		{"no_such", NLA_U32, RT, &macs, 4, -EINVAL},
		{"test_str", NLA_STRING, RT, s31, 32, 0},
		{"test_str", NLA_STRING, RT, s32, 33, -EINVAL},
		{"test_str", NLA_STRING, RT, unterminated, 4, -EINVAL},
		{"test_flag", NLA_FLAG, RT, &macs, 4, -EINVAL},
		{"test_flag", NLA_FLAG, RT, nullptr, 0, 0},
		{"test_flag", NLA_FLAG, RT, nullptr, -1, 0},
	};
	for (const auto &r : rows) {
		nlreq q = set_req(r.name, r.type, r.cmode);
		if (r.len >= 0)
			q.put(DEVLINK_ATTR_PARAM_VALUE_DATA, r.data, unsigned(r.len));
		unsigned int sets = in->param_sets;
		int err = s.call(DEVLINK_CMD_PARAM_SET, q);
		if (err != r.err)
			ovtest_printf("  row %d: %d\n", int(&r - rows), err);
		EXPECT_EQ(err, r.err);
		EXPECT_EQ(in->param_sets - sets, r.err ? 0U : 1U);
		// Each change is announced with the value read back.
		EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PARAM_NEW), r.err ? 0U : 1U);
	}
	EXPECT_EQ(in->max_macs, 100U);
	EXPECT_STREQ(in->str, s31);
	// The flag was set, then cleared by leaving its data out: its value
	// nest has no data.
	EXPECT_FALSE(in->flag);
	values_seen v = values_of(s.last());
	EXPECT_TRUE(v.has[RT]);
	EXPECT_TRUE(v.data[RT] == nullptr);
	// A type that is not the parameter's, or none.
	nlreq wrong = set_req("test_flag", NLA_U8, RT), none;
	none.handle().str(DEVLINK_ATTR_PARAM_NAME, "test_flag").u8v(DEVLINK_ATTR_PARAM_VALUE_CMODE, RT);
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_SET, wrong), -EINVAL);
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_SET, none), -EINVAL);
	// A driver-initialisation value is kept for the driver, not set.
	u32 later = 200;
	nlreq di = set_req("max_macs", NLA_U32, DI);
	di.put(DEVLINK_ATTR_PARAM_VALUE_DATA, &later, 4);
	unsigned int sets = in->param_sets;
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_SET, di), 0);
	EXPECT_EQ(in->param_sets, sets);
	union devlink_param_value val = {};
	EXPECT_EQ(devlink_param_driverinit_value_get(in.dl, DEVLINK_PARAM_GENERIC_ID_MAX_MACS, &val), 0);
	EXPECT_EQ(val.vu32, 200U);
	v = values_of(s.last());
	EXPECT_TRUE(v.has[RT] && v.has[DI] && !v.has[PM]);
	// Announced only with every value there: a parameter without its
	// driver value is not.
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PARAM_NEW), 1U);
	EXPECT_EQ(u32_of(v.data[RT]), 100U);
	EXPECT_EQ(u32_of(v.data[DI]), 200U);
}

OVTEST(devlink_param, unset_driverinit_values_are_refused_and_left_out_of_dumps)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	nlreq get;
	get.handle().str(DEVLINK_ATTR_PARAM_NAME, "test_init_only");
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_GET, get), -EOPNOTSUPP);
	// "max_macs" and "test_flag" also take such a value and have none
	// yet: only "test_str" is dumped.
	nlreq all;
	ASSERT_EQ(s.call(DEVLINK_CMD_PARAM_GET, all, NLM_F_DUMP), 1);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PARAM_GET), 1U);
	union devlink_param_value val = {};
	EXPECT_EQ(devlink_param_driverinit_value_get(in.dl, PARAM_INIT_ONLY, &val), -EOPNOTSUPP);
	EXPECT_EQ(devlink_param_driverinit_value_get(in.dl, 99, &val), -EINVAL);
	val.vu8 = 3;
	EXPECT_EQ(devlink_param_driverinit_value_set(in.dl, PARAM_INIT_ONLY, val), 0);
	val.vbool = true;
	EXPECT_EQ(devlink_param_driverinit_value_set(in.dl, PARAM_FLAG, val), 0);
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_GET, get), 0);
	values_seen v = values_of(s.last());
	EXPECT_EQ(u8_of(v.data[DEVLINK_PARAM_CMODE_DRIVERINIT]), 3);
	EXPECT_TRUE(s.last().find(DEVLINK_ATTR_PARAM) != nullptr);
	ASSERT_EQ(s.call(DEVLINK_CMD_PARAM_GET, all, NLM_F_DUMP), 1);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PARAM_GET), 3U);
	// Generic parameters say so.
	nlreq macs;
	macs.handle().str(DEVLINK_ATTR_PARAM_NAME, "max_macs");
	val.vu32 = 1;
	EXPECT_EQ(devlink_param_driverinit_value_set(in.dl, DEVLINK_PARAM_GENERIC_ID_MAX_MACS, val), 0);
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_GET, macs), 0);
	const struct nlattr *param = s.last().find(DEVLINK_ATTR_PARAM);
	EXPECT_TRUE(inner(param, DEVLINK_ATTR_PARAM_GENERIC) != nullptr);
	EXPECT_EQ(u8_of(inner(param, DEVLINK_ATTR_PARAM_TYPE)), NLA_U32);
	// A failing driver read fails the request and stops the dump.
	in->param_get_result = -EIO;
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_GET, macs), -EIO);
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_GET, all, NLM_F_DUMP), 1);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PARAM_GET), 0U);
	in->param_get_result = 0;
	// Unpublished, run-time values are not read at all.
	devlink_params_unpublish(in.dl);
	nlreq str;
	str.handle().str(DEVLINK_ATTR_PARAM_NAME, "test_str");
	in->param_get_result = -EIO;
	EXPECT_EQ(s.call(DEVLINK_CMD_PARAM_GET, str), 0);
	EXPECT_FALSE(values_of(s.last()).has[DEVLINK_PARAM_CMODE_RUNTIME]);
	in->param_get_result = 0;
}

OVTEST(devlink_param, port_parameters_carry_the_port_index)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	const u16 v = 9;
	nlreq set;
	set.handle()
		.u32v(DEVLINK_ATTR_PORT_INDEX, 0)
		.str(DEVLINK_ATTR_PARAM_NAME, "test_port_u16")
		.u8v(DEVLINK_ATTR_PARAM_TYPE, NLA_U16)
		.u8v(DEVLINK_ATTR_PARAM_VALUE_CMODE, DEVLINK_PARAM_CMODE_RUNTIME)
		.put(DEVLINK_ATTR_PARAM_VALUE_DATA, &v, 2);
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_PARAM_SET, set), 0);
	EXPECT_EQ(in->port_u16, 9);
	msg m = s.last();
	EXPECT_EQ(m.cmd(), DEVLINK_CMD_PORT_PARAM_NEW);
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_PORT_INDEX)), 0U);
	// An instance parameter is not a port's.
	nlreq get;
	get.handle().u32v(DEVLINK_ATTR_PORT_INDEX, 0).str(DEVLINK_ATTR_PARAM_NAME, "test_str");
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_PARAM_GET, get), -EINVAL);
	nlreq all;
	ASSERT_EQ(s.call(DEVLINK_CMD_PORT_PARAM_GET, all, NLM_F_DUMP), 1);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PORT_PARAM_GET), 1U);
	// String values are cut to fit.
	union devlink_param_value val;
	warnings w;
	devlink_param_value_str_fill(&val, "0123456789012345678901234567890123");
	EXPECT_EQ(w.seen(), 1);
	EXPECT_EQ(strlen(val.vstr), 31U);
}

} // namespace

namespace {

using namespace dltest;

constexpr unsigned int MANY = 80;
char many_names[MANY][12];
struct devlink_param many[MANY];

int get_any(struct devlink *, u32 id, struct devlink_param_gset_ctx *ctx)
{
	ctx->val.vu32 = id;
	return 0;
}

int set_any(struct devlink *, u32, struct devlink_param_gset_ctx *)
{
	return 0;
}

// The names the fresh messages carry, counted once each.
unsigned int distinct_params(session &s, bool *seen)
{
	unsigned int n = 0, fresh = s.fresh();
	for (unsigned int i = 0; i < fresh && i < genltest::port::KEPT; i++) {
		const struct sk_buff *skb = s.last(i).skb;
		if (!skb)
			continue;
		auto *nlh = reinterpret_cast<const struct nlmsghdr *>(skb->data);
		int rem = int(skb->len);
		for (; nlmsg_ok(nlh, rem); nlh = nlmsg_next(nlh, &rem)) {
			if (nlh->nlmsg_type < NLMSG_MIN_TYPE)
				continue;
			const struct nlattr *attrs = reinterpret_cast<const struct nlattr *>(
				reinterpret_cast<const u8 *>(nlh) + NLMSG_HDRLEN + GENL_HDRLEN);
			const struct nlattr *name = inner(
				nla_find(attrs, int(nlh->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN, DEVLINK_ATTR_PARAM),
				DEVLINK_ATTR_PARAM_NAME);
			unsigned int k;
			if (name && sscanf(static_cast<const char *>(nla_data(name)), "many%u", &k) == 1 && k < MANY &&
			    !seen[k]) {
				seen[k] = true;
				n++;
			}
		}
	}
	return n;
}

OVTEST(devlink_param, a_dump_longer_than_a_message_goes_on_where_it_stopped)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	for (unsigned int i = 0; i < MANY; i++) {
		snprintf(many_names[i], sizeof many_names[i], "many%u", i);
		many[i] = {100 + i, many_names[i], false, DEVLINK_PARAM_TYPE_U32, RUNTIME, get_any, set_any, nullptr};
	}
	ASSERT_EQ(devlink_params_register(in.dl, many, MANY), 0);
	devlink_params_publish(in.dl);
	session s;
	nlreq all;
	ASSERT_EQ(s.call(DEVLINK_CMD_PARAM_GET, all, NLM_F_DUMP), 1);
	// More than one packet, every parameter once, none twice.
	EXPECT_GT(s.fresh(), 1U);
	static bool seen[MANY];
	memset(seen, 0, sizeof seen);
	EXPECT_EQ(distinct_params(s, seen), MANY);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PARAM_GET), MANY + 1);
	devlink_params_unregister(in.dl, many, MANY);
}

} // namespace
