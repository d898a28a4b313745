// Kernel parameters: parse_args over a table (name matching, quoting, "--",
// levels, unknown words, the error messages), the standard types' set and
// get rules, fixed strings, arrays, and the image's own "__param" table.
#include "ovtest.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/moduleparam.h>
#include <ovrin/panic.h>
#include <ovrin/string.h>

namespace {

int ival;
unsigned int uval;
long lval;
unsigned long long ullval;
unsigned short usval;
unsigned char byteval;
unsigned int hexval;
bool bval, beo, inv;
int bintval;
char *cp;
char sbuf[4];
int arr[2];
unsigned int arr_num;
int later;
int unsafe_val;

const struct kparam_string sparam = {sizeof sbuf, sbuf};
const struct kparam_array aparam = {2, sizeof(int), &arr_num, &param_ops_int, arr};

const struct kernel_param params[] = {
	{"int_val", nullptr, &param_ops_int, 0644, -1, 0, {.arg = &ival}},
	{"uint", nullptr, &param_ops_uint, 0644, -1, 0, {.arg = &uval}},
	{"long", nullptr, &param_ops_long, 0644, -1, 0, {.arg = &lval}},
	{"ullong", nullptr, &param_ops_ullong, 0644, -1, 0, {.arg = &ullval}},
	{"ushort", nullptr, &param_ops_ushort, 0644, -1, 0, {.arg = &usval}},
	{"byte", nullptr, &param_ops_byte, 0644, -1, 0, {.arg = &byteval}},
	{"hex", nullptr, &param_ops_hexint, 0644, -1, 0, {.arg = &hexval}},
	{"bool_val", nullptr, &param_ops_bool, 0644, -1, 0, {.arg = &bval}},
	{"enable_only", nullptr, &param_ops_bool_enable_only, 0644, -1, 0, {.arg = &beo}},
	{"inv", nullptr, &param_ops_invbool, 0644, -1, 0, {.arg = &inv}},
	{"bint", nullptr, &param_ops_bint, 0644, -1, 0, {.arg = &bintval}},
	{"charp", nullptr, &param_ops_charp, 0644, -1, 0, {.arg = &cp}},
	{"str", nullptr, &param_ops_string, 0644, -1, 0, {.str = &sparam}},
	{"arr", nullptr, &param_array_ops, 0644, -1, 0, {.arr = &aparam}},
	{"later", nullptr, &param_ops_int, 0644, 3, 0, {.arg = &later}},
	{"unsafe_val", nullptr, &param_ops_int, 0644, -1, KERNEL_PARAM_FL_UNSAFE, {.arg = &unsafe_val}},
};

void reset_values()
{
	ival = 0;
	uval = 0;
	lval = 0;
	ullval = 0;
	usval = 0;
	byteval = 0;
	hexval = 0;
	bval = beo = inv = false;
	bintval = 0;
	cp = nullptr;
	memset(sbuf, 0, sizeof sbuf);
	arr[0] = arr[1] = 0;
	arr_num = 0;
	later = 0;
	unsafe_val = 0;
}

char cmdline[256];

// parse_args over a writable copy of text, levels -1..-1, no unknown handler.
char *parse(const char *text, int (*unknown)(char *, char *, const char *, void *) = nullptr, void *arg = nullptr)
{
	strscpy(cmdline, text, sizeof cmdline);
	return parse_args("test", cmdline, params, ARRAY_SIZE(params), -1, -1, arg, unknown);
}

long result_errno(const char *r)
{
	return IS_ERR(r) ? PTR_ERR(r) : 0;
}

} // namespace

OVTEST(params, words_and_errors)
{
	static const struct {
		const char *args;
		long err;	     // errno of the result, 0 for none
		const char *message; // logged, or null for nothing
	} cases[] = {
		{"int_val=42", 0, nullptr},
		{"  int_val=42  uint=7 ", 0, nullptr},
		{"int-val=42", 0, nullptr},
		{"int_val", -EINVAL, "test: `' invalid for parameter `int_val'\n"},
		{"int_val=", -EINVAL, "test: `' invalid for parameter `int_val'\n"},
		{"int_val=4x", -EINVAL, "test: `4x' invalid for parameter `int_val'\n"},
		{"byte=256", -ERANGE, "test: `256' invalid for parameter `byte'\n"},
		{"nosuch=1", -ENOENT, "test: Unknown parameter `nosuch'\n"},
		{"nosuch", -ENOENT, "test: Unknown parameter `nosuch'\n"},
		{"str=abcd", -ENOSPC, "test: `abcd' too large for parameter `str'\n"},
		{"--=5", -ENOENT, "test: Unknown parameter `--'\n"},
		// Every word is tried; the last failure is the result.
		{"int_val=x nosuch=1 uint=3", -ENOENT, "test: `x' invalid for parameter `int_val'\n"},
		{"nosuch int_val=x", -EINVAL, "test: Unknown parameter `nosuch'\n"},
		{"", 0, nullptr},
		{"   ", 0, nullptr},
	};
	for (const auto &tc : cases) {
		t->context = tc.args;
		reset_values();
		ovtest_capture_start();
		char *r = parse(tc.args);
		ovtest_capture_stop();
		EXPECT_EQ(result_errno(r), tc.err);
		if (!tc.err)
			EXPECT_EQ(r, nullptr);
		if (tc.message)
			EXPECT_LOGGED(tc.message);
		else
			EXPECT_STREQ(ovtest_captured(), "");
	}
	t->context = nullptr;
}

OVTEST(params, values_reach_their_variables)
{
	reset_values();
	EXPECT_EQ(parse("int_val=-0x10 uint=010 long=-5 ullong=18446744073709551615 ushort=65535 "
			"byte=0xff hex=31 bool_val inv=y bint enable_only=on"),
		  nullptr);
	EXPECT_EQ(ival, -16);
	EXPECT_EQ(uval, 8u);
	EXPECT_EQ(lval, -5);
	EXPECT_EQ(ullval, ~0ull);
	EXPECT_EQ(usval, 65535);
	EXPECT_EQ(byteval, 255);
	EXPECT_EQ(hexval, 31u);
	EXPECT_TRUE(bval);
	EXPECT_FALSE(inv);
	EXPECT_EQ(bintval, 1);
	EXPECT_TRUE(beo);
	// A value is needed for the inverted bool.
	EXPECT_EQ(result_errno(parse("inv")), -EINVAL);
}

OVTEST(params, quoted_values)
{
	reset_values();
	EXPECT_EQ(parse("charp=\"a b\" int_val=3"), nullptr);
	EXPECT_STREQ(cp, "a b");
	EXPECT_EQ(ival, 3);
	// A whole word in quotes.
	reset_values();
	EXPECT_EQ(parse("\"charp=x y\""), nullptr);
	EXPECT_STREQ(cp, "x y");
	param_free_charp(&cp);
}

OVTEST(params, double_dash_returns_the_rest)
{
	reset_values();
	char *r = parse("int_val=1 -- init args=2");
	ASSERT_TRUE(r && !IS_ERR(r));
	EXPECT_STREQ(r, "init args=2");
	EXPECT_EQ(ival, 1);
	// An earlier failure wins over the rest.
	ovtest_capture_start();
	r = parse("nosuch -- more");
	ovtest_capture_stop();
	EXPECT_EQ(result_errno(r), -ENOENT);
}

OVTEST(params, level_outside_the_range_is_accepted_and_ignored)
{
	reset_values();
	EXPECT_EQ(parse("later=5"), nullptr);
	EXPECT_EQ(later, 0);
	strscpy(cmdline, "later=5 int_val=9", sizeof cmdline);
	EXPECT_EQ(parse_args("level 3", cmdline, params, ARRAY_SIZE(params), 3, 3, nullptr, nullptr), nullptr);
	EXPECT_EQ(later, 5);
	EXPECT_EQ(ival, 0);
}

namespace {
struct unknown_call {
	char name[16];
	char val[16];
	const char *doing;
	void *arg;
	bool had_val;
} unknowns[4];
int unknown_n;

int record_unknown(char *param, char *val, const char *doing, void *arg)
{
	if (unknown_n < 4) {
		auto &u = unknowns[unknown_n++];
		strscpy(u.name, param, sizeof u.name);
		u.had_val = val;
		strscpy(u.val, val ? val : "", sizeof u.val);
		u.doing = doing;
		u.arg = arg;
	}
	return strcmp(param, "refuse") == 0 ? -EINVAL : 0;
}
} // namespace

OVTEST(params, unknown_words_go_to_the_handler)
{
	reset_values();
	unknown_n = 0;
	int cookie;
	EXPECT_EQ(parse("quiet int_val=2 root=/dev/sda1 mod.opt=\"x y\"", record_unknown, &cookie), nullptr);
	ASSERT_EQ(unknown_n, 3);
	EXPECT_STREQ(unknowns[0].name, "quiet");
	EXPECT_FALSE(unknowns[0].had_val);
	EXPECT_STREQ(unknowns[1].name, "root");
	EXPECT_STREQ(unknowns[1].val, "/dev/sda1");
	EXPECT_STREQ(unknowns[1].doing, "test");
	EXPECT_EQ(unknowns[1].arg, static_cast<void *>(&cookie));
	EXPECT_STREQ(unknowns[2].name, "mod.opt");
	EXPECT_STREQ(unknowns[2].val, "x y");
	EXPECT_EQ(ival, 2);

	ovtest_capture_start();
	char *r = parse("refuse=1", record_unknown);
	ovtest_capture_stop();
	EXPECT_EQ(result_errno(r), -EINVAL);
	EXPECT_LOGGED("test: `1' invalid for parameter `refuse'\n");
}

OVTEST(params, fixed_string)
{
	reset_values();
	EXPECT_EQ(parse("str=abc"), nullptr);
	EXPECT_STREQ(sbuf, "abc");
	ovtest_capture_start();
	EXPECT_EQ(result_errno(parse("str=wxyz")), -ENOSPC);
	ovtest_capture_stop();
	EXPECT_LOGGED("str: string doesn't fit in 3 chars.\n");
	EXPECT_STREQ(sbuf, "abc");
}

OVTEST(params, array)
{
	reset_values();
	EXPECT_EQ(parse("arr=5,-6"), nullptr);
	EXPECT_EQ(arr_num, 2u);
	EXPECT_EQ(arr[0], 5);
	EXPECT_EQ(arr[1], -6);
	EXPECT_EQ(parse("arr=7"), nullptr);
	EXPECT_EQ(arr_num, 1u);
	EXPECT_EQ(arr[0], 7);

	reset_values();
	ovtest_capture_start();
	EXPECT_EQ(result_errno(parse("arr=1,2,3")), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("arr: can only take 2 arguments\n");
	EXPECT_EQ(arr[0], 1);
	EXPECT_EQ(arr[1], 2);

	reset_values();
	ovtest_capture_start();
	EXPECT_EQ(result_errno(parse("arr=1,x")), -EINVAL);
	ovtest_capture_stop();
	EXPECT_EQ(arr[0], 1);
}

namespace {
// Runs a get operation under the parameter lock, as sysfs does.
const char *get(const struct kernel_param *kp)
{
	static char page[4096];
	kernel_param_lock(nullptr);
	int n = kp->ops->get(page, kp);
	kernel_param_unlock(nullptr);
	if (n < 0)
		return "(error)";
	return page;
}

const struct kernel_param *find(const char *name)
{
	for (const auto &p : params)
		if (strcmp(p.name, name) == 0)
			return &p;
	return nullptr;
}
} // namespace

OVTEST(params, get_formats)
{
	reset_values();
	ASSERT_EQ(parse("int_val=-3 uint=4000000000 hex=0x1f bool_val=n inv=n bint=1 byte=7 "
			"ushort=9 long=-1 ullong=12 charp=text str=ab arr=3,4"),
		  nullptr);
	static const struct {
		const char *name;
		const char *text;
	} cases[] = {
		{"int_val", "-3\n"}, {"uint", "4000000000\n"}, {"hex", "0x00001f\n"}, {"bool_val", "N\n"},
		{"inv", "N\n"},	     {"bint", "1\n"},	       {"byte", "7\n"},	      {"ushort", "9\n"},
		{"long", "-1\n"},    {"ullong", "12\n"},       {"charp", "text\n"},   {"str", "ab\n"},
		{"arr", "3,4\n"},
	};
	for (const auto &tc : cases) {
		t->context = tc.name;
		const struct kernel_param *kp = find(tc.name);
		ASSERT_TRUE(kp);
		EXPECT_STREQ(get(kp), tc.text);
	}
	t->context = nullptr;
	param_free_charp(&cp);
}

OVTEST(params, enable_only_bool)
{
	reset_values();
	EXPECT_EQ(parse("enable_only=0"), nullptr);
	EXPECT_FALSE(beo);
	EXPECT_EQ(parse("enable_only"), nullptr);
	EXPECT_TRUE(beo);
	ovtest_capture_start();
	EXPECT_EQ(result_errno(parse("enable_only=0")), -EROFS);
	EXPECT_EQ(result_errno(parse("enable_only=maybe")), -EINVAL);
	ovtest_capture_stop();
	EXPECT_TRUE(beo);
}

OVTEST(params, charp_copies_and_limits)
{
	reset_values();
	EXPECT_EQ(parse("charp=first"), nullptr);
	const char *first = cp;
	// A heap copy, not a pointer into the parsed text.
	EXPECT_TRUE(first < cmdline || first >= cmdline + sizeof cmdline);
	EXPECT_EQ(parse("charp=second"), nullptr);
	EXPECT_STREQ(cp, "second");

	static char longline[1100];
	memcpy(longline, "charp=", 6);
	memset(longline + 6, 'a', 1025);
	longline[6 + 1025] = 0;
	ovtest_capture_start();
	char *r = parse_args("test", longline, params, ARRAY_SIZE(params), -1, -1, nullptr, nullptr);
	ovtest_capture_stop();
	EXPECT_EQ(result_errno(r), -ENOSPC);
	EXPECT_LOGGED("charp: string parameter too long\n");
	EXPECT_STREQ(cp, "second");
	param_free_charp(&cp);
}

OVTEST(params, unsafe_parameter_taints)
{
	reset_values();
	unsigned long saved = tainted_mask;
	tainted_mask = 0;
	ovtest_capture_start();
	EXPECT_EQ(parse("unsafe-val=4"), nullptr);
	ovtest_capture_stop();
	EXPECT_EQ(unsafe_val, 4);
	EXPECT_LOGGED("Setting dangerous option unsafe_val - tainting kernel\n");
	EXPECT_EQ(test_taint(TAINT_USER), 1);
	tainted_mask = saved;
}

OVTEST(params, names_match_with_dashes_or_underscores)
{
	EXPECT_TRUE(parameq("a_b-c", "a-b_c"));
	EXPECT_FALSE(parameq("a_b", "a_bc"));
	EXPECT_FALSE(parameq("ab", "a_"));
	EXPECT_TRUE(parameqn("foo-bar=1", "foo_bar", 7));
	EXPECT_FALSE(parameqn("foo-baz", "foo_bar", 7));
}

OVTEST(params, uint_minmax)
{
	struct kernel_param kp = {"m", nullptr, &param_ops_uint, 0644, -1, 0, {.arg = &uval}};
	uval = 1;
	EXPECT_EQ(param_set_uint_minmax("5", &kp, 2, 8), 0);
	EXPECT_EQ(uval, 5u);
	EXPECT_EQ(param_set_uint_minmax("9", &kp, 2, 8), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax("1", &kp, 2, 8), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax(nullptr, &kp, 2, 8), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax("x", &kp, 2, 8), -EINVAL);
	EXPECT_EQ(uval, 5u);
}

OVTEST(params, image_table_holds_the_core_parameters)
{
	int saved_timeout = panic_timeout, saved_on_warn = panic_on_warn;
	unsigned num = __stop___param - __start___param;
	strscpy(cmdline, "panic=5 panic_on_warn=1 quiet", sizeof cmdline);
	char *r = parse_args("Booting kernel", cmdline, __start___param, num, -1, -1, nullptr,
			     [](char *, char *, const char *, void *) { return 0; });
	EXPECT_EQ(r, nullptr);
	EXPECT_EQ(panic_timeout, 5);
	EXPECT_EQ(panic_on_warn, 1);
	bool found = false;
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (strcmp(kp->name, "panic") == 0) {
			found = true;
			EXPECT_EQ(kp->perm, 0644);
			EXPECT_EQ(kp->mod, nullptr);
		}
	EXPECT_TRUE(found);
	panic_timeout = saved_timeout;
	panic_on_warn = saved_on_warn;
}

OVTEST(params, long_array_output_stays_inside_the_page)
{
	static int many[1000];
	static unsigned int many_num;
	static const struct kparam_array big = {1000, sizeof(int), &many_num, &param_ops_int, many};
	const struct kernel_param kp = {"many", nullptr, &param_array_ops, 0444, -1, 0, {.arr = &big}};
	for (int &v : many)
		v = -2147483647;
	many_num = 1000;
	// A page and a guard area after it.
	static char page[2 * 4096];
	memset(page, 0x5a, sizeof page);
	kernel_param_lock(nullptr);
	int n = kp.ops->get(page, &kp);
	kernel_param_unlock(nullptr);
	EXPECT_LE(n, 4095);
	EXPECT_EQ(strlen(page), size_t(n));
	EXPECT_EQ(strncmp(page, "-2147483647,-2147483647,", 24), 0);
	bool guard_intact = true;
	for (size_t i = 4096; i < sizeof page; i++)
		guard_intact &= page[i] == 0x5a;
	EXPECT_TRUE(guard_intact);
}

namespace {
int get_nothing(char *, const struct kernel_param *)
{
	return 0;
}
const struct kernel_param_ops param_ops_silent = {0, param_set_int, get_nothing, nullptr};
} // namespace

OVTEST(params, array_of_elements_that_print_nothing_writes_inside_the_page)
{
	static int quiet[3];
	static const struct kparam_array silent = {3, sizeof(int), nullptr, &param_ops_silent, quiet};
	const struct kernel_param kp = {"quiet", nullptr, &param_array_ops, 0444, -1, 0, {.arr = &silent}};
	// The page, with a guard byte just before it.
	static char area[1 + 4096];
	memset(area, 0x5a, sizeof area);
	kernel_param_lock(nullptr);
	int n = kp.ops->get(area + 1, &kp);
	kernel_param_unlock(nullptr);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(area[1], '\0');
	EXPECT_EQ(area[0], 0x5a);
}
