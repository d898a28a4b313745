// Netlink attributes: the validating walk against policies in its three
// strictness modes (one table of streams, each with the error and the
// extended-ack message it must give), the index by type, nesting depth, the
// payload readers and the builders with their room checks and 64-bit pad.
#include "ovtest.h"
#include "../kernel/time/pass_time.h"

#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/ratelimit.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// A stream of attributes built by hand, so that malformed ones can be made.
struct stream {
	alignas(8) u8 buf[256];
	int len;

	const struct nlattr *head() const { return reinterpret_cast<const struct nlattr *>(buf); }
	// An attribute with the given header length (payload copied, padded).
	struct nlattr *raw(u16 type, u16 nla_len, const void *data, int plen)
	{
		auto *nla = reinterpret_cast<struct nlattr *>(buf + len);
		nla->nla_type = type;
		nla->nla_len = nla_len;
		if (plen)
			memcpy(buf + len + NLA_HDRLEN, data, size_t(plen));
		len += NLA_ALIGN(NLA_HDRLEN + plen);
		return nla;
	}
	struct nlattr *put(u16 type, const void *data, int plen)
	{
		return raw(type, u16(NLA_HDRLEN + plen), data, plen);
	}
	struct nlattr *u32_(u16 type, u32 v) { return put(type, &v, 4); }
	struct nlattr *str(u16 type, const char *s, int n) { return put(type, s, n); }
	// Bytes that form no attribute.
	void junk(int n)
	{
		memset(buf + len, 0xee, size_t(n));
		len += n;
	}
	// A nest around what put() adds until end(), as a header here.
	int begin(u16 type)
	{
		int at = len;
		raw(type, 0, nullptr, 0);
		return at;
	}
	void end(int at) { reinterpret_cast<struct nlattr *>(buf + at)->nla_len = u16(len - at); }
};

enum {
	A_UNSPEC,
	A_U32,
	A_STR3,
	A_NULSTR,
	A_NEST,
	A_BITS,
	A_BIN,
	A_RANGE,
	A_SRANGE,
	A_MASK,
	A_REJECT,
	A_FLAG,
	A_ARRAY,
	A_OPEN,
	A_MAX = A_OPEN
};

constexpr struct nla_policy inner_policy[] = {
	[A_UNSPEC] = {},
	[A_U32] = {.type = NLA_U32},
};

// A policy that nests itself: nesting is followed to the depth limit.
extern const struct nla_policy self_policy[];
constexpr struct nla_policy self_policy[] = {
	[A_UNSPEC] = {},
	[A_U32] = {.type = NLA_U32},
	[A_STR3] = {.type = NLA_NESTED, .len = A_STR3, .nested_policy = self_policy},
};

struct netlink_range_validation_signed srange = {-5, 5};

constexpr struct nla_policy policy[] = {
	[A_UNSPEC] = {},
	[A_U32] = {.type = NLA_U32},
	[A_STR3] = {.type = NLA_STRING, .len = 3},
	[A_NULSTR] = {.type = NLA_NUL_STRING, .len = 3},
	[A_NEST] = NLA_POLICY_NESTED(inner_policy),
	[A_BITS] = NLA_POLICY_BITFIELD32(0x3),
	[A_BIN] = {.type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .min = 0, .max = 16},
	[A_RANGE] = NLA_POLICY_RANGE(NLA_U8, 2, 5),
	[A_SRANGE] = NLA_POLICY_FULL_RANGE_SIGNED(NLA_S32, &srange),
	[A_MASK] = NLA_POLICY_MASK(NLA_U16, 0x00ff),
	[A_REJECT] = {.type = NLA_REJECT, .reject_message = "no longer supported"},
	[A_FLAG] = {.type = NLA_FLAG},
	[A_ARRAY] = NLA_POLICY_NESTED_ARRAY(inner_policy),
	[A_OPEN] = {.type = NLA_UNSPEC},
};

// Nests depth attributes of type A_STR3 inside each other around a u32.
void nest_chain(stream &s, int depth)
{
	int at[16];
	for (int i = 0; i < depth; i++)
		at[i] = s.begin(A_STR3);
	s.u32_(A_U32, 7);
	for (int i = depth - 1; i >= 0; i--)
		s.end(at[i]);
}

} // namespace

OVTEST(nlattr, validate_table)
{
	static const struct {
		const char *what;
		void (*build)(stream &s);
		unsigned int validate;
		int err;
		const char *msg; // the extended-ack message, or null for none
		bool bad_attr;	 // whether the record points at the first attribute
	} cases[] = {
		{"3 leftover bytes, liberal",
		 [](stream &s) {
			 s.u32_(A_U32, 1);
			 s.junk(3);
		 },
		 NL_VALIDATE_LIBERAL, 0, "bytes leftover after parsing attributes", false},
		{"3 leftover bytes, trailing",
		 [](stream &s) {
			 s.u32_(A_U32, 1);
			 s.junk(3);
		 },
		 NL_VALIDATE_TRAILING, -EINVAL, "bytes leftover after parsing attributes", false},
		{"nla_len 2 ends the walk", [](stream &s) { s.raw(A_U32, 2, nullptr, 0); }, NL_VALIDATE_TRAILING,
		 -EINVAL, "bytes leftover after parsing attributes", false},
		{"5-byte u32, strict", [](stream &s) { s.put(A_U32, "\1\2\3\4\5", 5); }, NL_VALIDATE_STRICT, -EINVAL,
		 "invalid attribute length", true},
		{"5-byte u32, liberal", [](stream &s) { s.put(A_U32, "\1\2\3\4\5", 5); }, NL_VALIDATE_LIBERAL, 0,
		 nullptr, false},
		{"3-byte u32", [](stream &s) { s.put(A_U32, "\1\2\3", 3); }, NL_VALIDATE_LIBERAL, -ERANGE,
		 "Attribute failed policy validation", true},
		{"string len 3 with its NUL", [](stream &s) { s.str(A_STR3, "abc", 4); }, NL_VALIDATE_STRICT, 0,
		 nullptr, false},
		{"string len 3, four characters", [](stream &s) { s.str(A_STR3, "abcd", 4); }, NL_VALIDATE_STRICT,
		 -ERANGE, "Attribute failed policy validation", true},
		{"empty string", [](stream &s) { s.put(A_STR3, nullptr, 0); }, NL_VALIDATE_STRICT, -ERANGE,
		 "Attribute failed policy validation", true},
		{"NUL string without NUL", [](stream &s) { s.str(A_NULSTR, "abcde", 5); }, NL_VALIDATE_LIBERAL, -EINVAL,
		 "Attribute failed policy validation", true},
		{"NUL string with NUL", [](stream &s) { s.str(A_NULSTR, "ab", 3); }, NL_VALIDATE_LIBERAL, 0, nullptr,
		 false},
		{"empty nested", [](stream &s) { s.raw(A_NEST | NLA_F_NESTED, 4, nullptr, 0); }, NL_VALIDATE_STRICT, 0,
		 nullptr, false},
		{"nested of 2 bytes", [](stream &s) { s.put(A_NEST, "\1\2", 2); }, NL_VALIDATE_LIBERAL, -ERANGE,
		 "Attribute failed policy validation", true},
		{"nested, bad inner u32 keeps the inner message",
		 [](stream &s) {
			 int n = s.begin(A_NEST | NLA_F_NESTED);
			 s.put(A_U32, "\1\2", 2);
			 s.end(n);
		 },
		 NL_VALIDATE_STRICT, -EINVAL, "invalid attribute length", false},
		{"nested flag missing",
		 [](stream &s) {
			 int n = s.begin(A_NEST);
			 s.u32_(A_U32, 1);
			 s.end(n);
		 },
		 NL_VALIDATE_STRICT, -EINVAL, "NLA_F_NESTED is missing", true},
		{"nested flag not expected", [](stream &s) { s.u32_(A_U32 | NLA_F_NESTED, 1); }, NL_VALIDATE_STRICT,
		 -EINVAL, "NLA_F_NESTED not expected", true},
		{"bitfield 0x3 selector 0x1",
		 [](stream &s) {
			 struct nla_bitfield32 b = {0x3, 0x1};
			 s.put(A_BITS, &b, 8);
		 },
		 NL_VALIDATE_STRICT, -EINVAL, "Attribute failed policy validation", true},
		{"bitfield 0x1 selector 0x3",
		 [](stream &s) {
			 struct nla_bitfield32 b = {0x1, 0x3};
			 s.put(A_BITS, &b, 8);
		 },
		 NL_VALIDATE_STRICT, 0, nullptr, false},
		{"bitfield of 4 bytes", [](stream &s) { s.u32_(A_BITS, 1); }, NL_VALIDATE_STRICT, -ERANGE,
		 "Attribute failed policy validation", true},
		{"binary 20 > 16, liberal warns", [](stream &s) { s.put(A_BIN, "01234567890123456789", 20); },
		 NL_VALIDATE_LIBERAL, 0, nullptr, false},
		{"binary 20 > 16, strict", [](stream &s) { s.put(A_BIN, "01234567890123456789", 20); },
		 NL_VALIDATE_STRICT, -EINVAL, "invalid attribute length", true},
		{"u8 range 2..5, 6", [](stream &s) { s.put(A_RANGE, "\6", 1); }, NL_VALIDATE_STRICT, -ERANGE,
		 "integer out of range", true},
		{"u8 range 2..5, 5", [](stream &s) { s.put(A_RANGE, "\5", 1); }, NL_VALIDATE_STRICT, 0, nullptr, false},
		{"s32 range -5..5, -6", [](stream &s) { s.u32_(A_SRANGE, u32(-6)); }, NL_VALIDATE_STRICT, -ERANGE,
		 "integer out of range", true},
		{"s32 range -5..5, -5", [](stream &s) { s.u32_(A_SRANGE, u32(-5)); }, NL_VALIDATE_STRICT, 0, nullptr,
		 false},
		{"u16 mask 0xff, 0x100",
		 [](stream &s) {
			 u16 v = 0x100;
			 s.put(A_MASK, &v, 2);
		 },
		 NL_VALIDATE_STRICT, -EINVAL, "reserved bit set", true},
		{"reject with message", [](stream &s) { s.u32_(A_REJECT, 1); }, NL_VALIDATE_LIBERAL, -EINVAL,
		 "no longer supported", true},
		{"flag with payload", [](stream &s) { s.u32_(A_FLAG, 1); }, NL_VALIDATE_LIBERAL, -ERANGE,
		 "Attribute failed policy validation", true},
		{"array element too short",
		 [](stream &s) {
			 int n = s.begin(A_ARRAY | NLA_F_NESTED);
			 s.put(1, "\1\2", 2);
			 s.end(n);
		 },
		 NL_VALIDATE_STRICT, -ERANGE, "Array element too short", false},
		{"unspec, strict", [](stream &s) { s.u32_(A_OPEN, 1); }, NL_VALIDATE_STRICT, -EINVAL,
		 "Unsupported attribute", true},
		{"unknown type, maxtype", [](stream &s) { s.u32_(A_MAX + 1, 1); }, NL_VALIDATE_STRICT, -EINVAL,
		 "Unknown attribute type", true},
		{"unknown type and type 0 skipped, liberal",
		 [](stream &s) {
			 s.u32_(A_MAX + 1, 1);
			 s.u32_(0, 1);
		 },
		 NL_VALIDATE_LIBERAL, 0, nullptr, false},
	};
	// The warnings are limited per site to a burst in each window: a window
	// of their own, since other netlink cases may have spent this one's.
	time_test::pass_jiffies(DEFAULT_RATELIMIT_INTERVAL + 1);
	ovtest_capture_start();
	for (const auto &c : cases) {
		t->context = c.what;
		stream s = {};
		c.build(s);
		struct netlink_ext_ack ack = {};
		EXPECT_EQ(__nla_validate(s.head(), s.len, A_MAX, policy, c.validate, &ack), c.err);
		if (c.msg)
			EXPECT_STREQ(ack._msg, c.msg);
		else
			EXPECT_EQ(ack._msg, nullptr);
		if (c.bad_attr)
			EXPECT_EQ(ack.bad_attr, s.head());
		// Without a record nothing is written and the result is the same.
		EXPECT_EQ(__nla_validate(s.head(), s.len, A_MAX, policy, c.validate, nullptr), c.err);
	}
	ovtest_capture_stop();
	EXPECT_LOGGED("netlink: 3 bytes leftover after parsing attributes in process `");
	EXPECT_LOGGED("netlink: 4 bytes leftover after parsing attributes in process `");
	EXPECT_LOGGED("': attribute type 6 has an invalid length.");
}

OVTEST(nlattr, policy_entry_of_a_failure)
{
	stream s = {};
	s.put(A_RANGE, "\7", 1);
	struct netlink_ext_ack ack = {};
	EXPECT_EQ(nla_validate(s.head(), s.len, A_MAX, policy, &ack), -ERANGE);
	EXPECT_EQ(ack.policy, &policy[A_RANGE]);
	// A reject message names the attribute but no policy entry.
	s = {};
	s.u32_(A_REJECT, 0);
	ack = {};
	ack.policy = &policy[0];
	EXPECT_EQ(nla_validate(s.head(), s.len, A_MAX, policy, &ack), -EINVAL);
	EXPECT_EQ(ack.policy, nullptr);
}

OVTEST(nlattr, nesting_depth_limit)
{
	static const int depths[] = {9, 10};
	for (int depth : depths) {
		stream s = {};
		nest_chain(s, depth);
		struct netlink_ext_ack ack = {};
		int err = __nla_validate(s.head(), s.len, A_STR3, self_policy, NL_VALIDATE_LIBERAL, &ack);
		if (depth < MAX_POLICY_RECURSION_DEPTH) {
			EXPECT_EQ(err, 0);
		} else {
			EXPECT_EQ(err, -EINVAL);
			EXPECT_STREQ(ack._msg, "allowed policy recursion depth exceeded");
		}
	}
}

OVTEST(nlattr, strict_start_type_upgrades_new_types)
{
	static constexpr struct nla_policy p[] = {
		[0] = {.strict_start_type = 2},
		[1] = {.type = NLA_U32},
		[2] = {.type = NLA_U32},
	};
	stream s = {};
	s.put(1, "\1\2\3\4\5", 5); // old type: liberal, passes
	EXPECT_EQ(__nla_validate(s.head(), s.len, 2, p, NL_VALIDATE_LIBERAL, nullptr), 0);
	s.put(2, "\1\2\3\4\5", 5); // new type: strict, fails
	struct netlink_ext_ack ack = {};
	EXPECT_EQ(__nla_validate(s.head(), s.len, 2, p, NL_VALIDATE_LIBERAL, &ack), -EINVAL);
	EXPECT_STREQ(ack._msg, "invalid attribute length");
}

OVTEST(nlattr, parse_indexes_by_type)
{
	stream s = {};
	struct nlattr *first = s.u32_(A_U32, 1);
	struct nlattr *str = s.str(A_STR3, "ab", 3);
	struct nlattr *second = s.u32_(A_U32, 2);
	struct nlattr *tb[A_MAX + 1];
	memset(tb, 0x5a, sizeof tb);
	EXPECT_EQ(nla_parse(tb, A_MAX, s.head(), s.len, policy, nullptr), 0);
	EXPECT_EQ(tb[A_U32], second); // the later one wins
	EXPECT_NE(tb[A_U32], first);
	EXPECT_EQ(tb[A_STR3], str);
	EXPECT_EQ(tb[A_NEST], nullptr); // the index was cleared first
	EXPECT_EQ(nla_get_u32(tb[A_U32]), 2u);
	// Without a policy only the walk, the type range and the tail count.
	EXPECT_EQ(__nla_parse(tb, A_MAX, s.head(), s.len, nullptr, NL_VALIDATE_STRICT, nullptr), 0);
	EXPECT_EQ(nla_find(s.head(), s.len, A_STR3), str);
	EXPECT_EQ(nla_find(s.head(), s.len, A_NEST), nullptr);
	// A failure ends the walk: what came before stays indexed.
	s.put(A_RANGE, "\x09", 1);
	s.u32_(A_BIN, 5);
	EXPECT_EQ(nla_parse(tb, A_MAX, s.head(), s.len, policy, nullptr), -ERANGE);
	EXPECT_EQ(tb[A_U32], second);
	EXPECT_EQ(tb[A_BIN], nullptr);
}

OVTEST(nlattr, ranges_of_policy_entries)
{
	struct netlink_range_validation r;
	struct nla_policy u16max = NLA_POLICY_MAX(NLA_U16, 300);
	nla_get_range_unsigned(&u16max, &r);
	EXPECT_EQ(r.min, 0ull);
	EXPECT_EQ(r.max, 300ull);
	struct nla_policy u32plain = {.type = NLA_U32};
	nla_get_range_unsigned(&u32plain, &r);
	EXPECT_EQ(r.max, 0xffffffffull);
	struct nla_policy bin = {.type = NLA_BINARY};
	nla_get_range_unsigned(&bin, &r);
	EXPECT_EQ(r.max, 65535ull);
	struct netlink_range_validation_signed rs;
	struct nla_policy s8min = NLA_POLICY_MIN(NLA_S8, -3);
	nla_get_range_signed(&s8min, &rs);
	EXPECT_EQ(rs.min, -3ll);
	EXPECT_EQ(rs.max, 127ll);
	// Room in a message for a u32, a 3-character string and nothing else.
	static constexpr struct nla_policy lp[] = {
		{}, {.type = NLA_U32}, {.type = NLA_STRING, .len = 3}, {.type = NLA_FLAG}};
	EXPECT_EQ(nla_policy_len(lp, 4), 8 + 8);
}

// Each integer type's own bounds, where the policy names none.
OVTEST(nlattr, the_bounds_of_each_integer_type)
{
	static constexpr struct {
		u8 type;
		u64 max;
	} unsigned_types[] = {
		{NLA_U8, 0xff}, {NLA_U16, 0xffff}, {NLA_U32, 0xffffffff}, {NLA_U64, ~0ull}, {NLA_MSECS, ~0ull},
	};
	for (const auto &c : unsigned_types) {
		struct nla_policy p = {.type = c.type};
		struct netlink_range_validation r = {1, 1};
		nla_get_range_unsigned(&p, &r);
		EXPECT_EQ(r.min, 0ull);
		EXPECT_EQ(r.max, c.max);
	}
	static constexpr struct {
		u8 type;
		s64 min, max;
	} signed_types[] = {
		{NLA_S8, -128, 127},
		{NLA_S16, -32768, 32767},
		{NLA_S32, -2147483647ll - 1, 2147483647ll},
		{NLA_S64, -9223372036854775807ll - 1, 9223372036854775807ll},
	};
	for (const auto &c : signed_types) {
		struct nla_policy p = {.type = c.type};
		struct netlink_range_validation_signed r = {};
		nla_get_range_signed(&p, &r);
		EXPECT_EQ(r.min, c.min);
		EXPECT_EQ(r.max, c.max);
	}
}

OVTEST(nlattr, payload_readers)
{
	stream s = {};
	struct nlattr *six = s.str(1, "abcdef", 6);
	char dst[4] = {'x', 'x', 'x', 'x'};
	EXPECT_EQ(nla_strlcpy(dst, six, sizeof dst), 6u);
	EXPECT_STREQ(dst, "abc");
	struct nlattr *term = s.str(2, "ab\0", 3);
	char big[8];
	memset(big, 'x', sizeof big);
	EXPECT_EQ(nla_strlcpy(big, term, sizeof big), 2u);
	EXPECT_STREQ(big, "ab");
	EXPECT_EQ(big[7], 0); // the whole destination zeroed

	char *dup = nla_strdup(term, GFP_KERNEL);
	ASSERT_TRUE(dup);
	EXPECT_STREQ(dup, "ab");
	kfree(dup);

	u8 out[8];
	memset(out, 0xff, sizeof out);
	EXPECT_EQ(nla_memcpy(out, six, sizeof out), 6);
	EXPECT_EQ(out[5], 'f');
	EXPECT_EQ(out[6], 0);
	EXPECT_EQ(out[7], 0);

	EXPECT_EQ(nla_memcmp(six, "abcdef", 6), 0);
	EXPECT_EQ(nla_memcmp(six, "abcde", 5), 1);
	struct nlattr *padded = s.str(3, "ab\0\0", 4);
	EXPECT_EQ(nla_strcmp(padded, "ab"), 0); // every trailing zero stripped
	EXPECT_EQ(nla_strcmp(padded, "abc"), -1);
	EXPECT_LT(nla_strcmp(padded, "ac"), 0);

	// A 64-bit value need not be aligned.
	stream u = {};
	u.u32_(1, 0);
	u64 v = 0x1122334455667788ull;
	struct nlattr *v64 = u.put(2, &v, 8);
	EXPECT_EQ(nla_get_u64(v64), v);
}

OVTEST(nlattr, builders_room_and_padding)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	ASSERT_TRUE(skb);
	unsigned int room = unsigned(skb_tailroom(skb));

	// Three payload bytes take eight with the header and a zeroed pad byte.
	EXPECT_EQ(nla_put(skb, 5, 3, "xyz"), 0);
	EXPECT_EQ(skb->len, 8u);
	auto *nla = reinterpret_cast<struct nlattr *>(skb->data);
	EXPECT_EQ(nla->nla_len, 7);
	EXPECT_EQ(nla->nla_type, 5);
	EXPECT_EQ(skb->data[7], 0);

	// nla_append adds exactly its bytes, no padding.
	EXPECT_EQ(nla_append(skb, 3, "abc"), 0);
	EXPECT_EQ(skb->len, 11u);
	skb_trim(skb, 8);

	// With the tail 8-aligned, a 64-bit payload needs the pad attribute.
	EXPECT_EQ((reinterpret_cast<unsigned long>(skb_tail_pointer(skb)) & 7), 0ul);
	EXPECT_EQ(nla_put_u64_64bit(skb, 9, 0x0102030405060708ull, 1), 0);
	auto *pad = reinterpret_cast<struct nlattr *>(skb->data + 8);
	EXPECT_EQ(pad->nla_type, 1);
	EXPECT_EQ(pad->nla_len, 4);
	auto *val = reinterpret_cast<struct nlattr *>(skb->data + 12);
	EXPECT_EQ(val->nla_type, 9);
	EXPECT_EQ((reinterpret_cast<unsigned long>(nla_data(val)) & 7), 0ul);
	EXPECT_EQ(skb->len, 24u);
	// With the tail 4 past an 8-byte boundary, no pad.
	EXPECT_EQ(nla_put_flag(skb, 2), 0);
	EXPECT_EQ(nla_put_u64_64bit(skb, 9, 1, 1), 0);
	EXPECT_EQ(skb->len, 24u + 4 + 12);

	// No room: -EMSGSIZE and nothing written; the unpadded need of a 64-bit
	// attribute is checked with its pad.
	skb_put(skb, room - skb->len - 12);
	unsigned int len = skb->len;
	EXPECT_EQ(nla_put(skb, 1, 9, "123456789"), -EMSGSIZE);
	EXPECT_EQ(nla_reserve(skb, 1, 9), nullptr);
	EXPECT_EQ(skb->len, len);
	bool padded = (reinterpret_cast<unsigned long>(skb_tail_pointer(skb)) & 7) == 0;
	EXPECT_EQ(nla_put_u64_64bit(skb, 9, 1, 1), padded ? -EMSGSIZE : 0);
	kfree_skb(skb);

	// A nest's length covers what was put inside it; a cancelled one is gone.
	skb = alloc_skb(64, GFP_KERNEL);
	ASSERT_TRUE(skb);
	struct nlattr *nest = nla_nest_start(skb, 3);
	ASSERT_TRUE(nest);
	nla_put_u32(skb, 1, 42);
	nla_put_string(skb, 2, "hi");
	nla_nest_end(skb, nest);
	EXPECT_EQ(nest->nla_len, 4 + 8 + 8);
	EXPECT_EQ(nest->nla_type, 3 | NLA_F_NESTED);
	static constexpr struct nla_policy np[] = {{}, {.type = NLA_U32}, {.type = NLA_NUL_STRING}};
	struct nlattr *tb[3];
	EXPECT_EQ(nla_parse_nested(tb, 2, nest, np, nullptr), 0);
	EXPECT_EQ(nla_get_u32(tb[1]), 42u);
	struct nlattr *second = nla_nest_start(skb, 4);
	nla_put_u32(skb, 1, 1);
	nla_nest_cancel(skb, second);
	EXPECT_EQ(skb->len, 20u);
	kfree_skb(skb);
}
