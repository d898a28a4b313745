// Dynamic debug: queries against two small modules' call sites (flags,
// module, file, function, format and line matches, the parse errors and
// their messages, several queries in one text), module arguments, the
// prefixes a site's flags ask for, a real site switched on and off, and
// the text of a net device's messages.
#include "ovtest.h"

#include "../../../lib/dynamic_debug_internal.h"

#include <ovrin/dynamic_debug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/jump_label.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

const char mod_a[] = "ddtest_a";
const char mod_b[] = "ddtest_b";

#define SITE(mod, fn, file, fmt, line)                                                                       \
	{                                                                                                    \
		.modname = mod, .function = fn, .filename = file, .format = fmt, .lineno = line, .flags = 0, \
		.key = {.dd_key_false = STATIC_KEY_FALSE_INIT},                                              \
	}

struct _ddebug sites_a[] = {
	SITE(mod_a, "alpha_fn", "drivers/x/alpha.c", "alpha %d\n", 10),
	SITE(mod_a, "alpha_fn", "drivers/x/alpha.c", "second \"one\"\n", 20),
	SITE(mod_a, "beta_fn", "drivers/x/alpha.c", "beta\tstep\n", 30),
};
struct _ddebug sites_b[] = {
	SITE(mod_b, "gamma_fn", "lib/gamma.c", "gamma\n", 15),
};

// The two modules registered for one test, every flag clear; removed at
// its end.
struct dd_fixture {
	dd_fixture()
	{
		for (auto &s : sites_a)
			reset(&s);
		for (auto &s : sites_b)
			reset(&s);
		ddebug_add_module(sites_a, ARRAY_SIZE(sites_a), mod_a);
		ddebug_add_module(sites_b, ARRAY_SIZE(sites_b), mod_b);
	}
	~dd_fixture()
	{
		ddebug_remove_module(mod_b);
		ddebug_remove_module(mod_a);
	}
	static void reset(struct _ddebug *s)
	{
		s->flags = 0;
		atomic_set(&s->key.dd_key_false.key.enabled, 0);
	}
};

// The flags of the four sites as one text: "a0 a1 a2 b0", "_" for none.
const char *flags_text()
{
	static char buf[64];
	static const char letters[] = "pmflt";
	char *p = buf;
	struct _ddebug *all[] = {&sites_a[0], &sites_a[1], &sites_a[2], &sites_b[0]};
	for (unsigned int i = 0; i < ARRAY_SIZE(all); i++) {
		if (i)
			*p++ = ' ';
		char *start = p;
		for (unsigned int b = 0; b < 5; b++)
			if (all[i]->flags & (1u << b))
				*p++ = letters[b];
		if (p == start)
			*p++ = '_';
	}
	*p = '\0';
	return buf;
}

int run(const char *text)
{
	char buf[256];
	strscpy(buf, text, sizeof buf);
	return ddebug_exec_queries(buf, nullptr);
}

} // namespace

OVTEST(dynamic_debug, queries_select_sites)
{
	static const struct {
		const char *query;
		int ret;
		const char *flags;
	} cases[] = {
		{"+p", 4, "p p p p"},
		{"module ddtest_a +p", 3, "p p p _"},
		{"module ddtest_? +p", 4, "p p p p"},
		{"module ddtest_b =p", 1, "_ _ _ p"},
		{"file alpha.c +p", 3, "p p p _"},
		{"file drivers/x/alpha.c +p", 3, "p p p _"},
		{"file gamma.c +p", 1, "_ _ _ p"},
		{"file alpha.c:20- +p", 2, "_ p p _"},
		{"file alpha.c:-20 +p", 2, "p p _ _"},
		{"file alpha.c:20 +p", 1, "_ p _ _"},
		{"file alpha.c:beta* +p", 1, "_ _ p _"},
		{"line 15-25 +p", 2, "_ p _ p"},
		{"line 20- +p", 2, "_ p p _"},
		{"line -15 +p", 2, "p _ _ p"},
		{"func alpha_fn +mf", 2, "mf mf _ _"},
		{"func ?eta_fn +l", 1, "_ _ l _"},
		{"format ^second +p", 1, "_ p _ _"},
		{"format step +t", 1, "_ _ t _"},
		{"format \"alpha %d\" +p", 1, "p _ _ _"},
		{"format beta\\tstep +p", 1, "_ _ p _"},
		{"module 'ddtest_b' +pmflt", 1, "_ _ _ pmflt"},
		{"+_", 4, "_ _ _ _"},
		{"module nosuch +p", 0, "_ _ _ _"},
		// Two queries and a comment: the matches add up.
		{"module ddtest_b +p # both\n# only a comment\nfunc beta_fn +p", 2, "_ _ p p"},
		{"func beta_fn +p; ; func gamma_fn +p", 2, "_ _ p p"},
		// The last error wins, the good query still applies.
		{"func beta_fn +p; bogus +p", -EINVAL, "_ _ p _"},
		{"func beta_fn +p; bogus +p; func gamma_fn +p", -EINVAL, "_ _ p p"},
	};
	for (const auto &c : cases) {
		t->context = c.query;
		dd_fixture f;
		EXPECT_EQ(run(c.query), c.ret);
		EXPECT_STREQ(flags_text(), c.flags);
	}
}

OVTEST(dynamic_debug, operators_keep_or_replace_flags)
{
	dd_fixture f;
	EXPECT_EQ(run("+pmf"), 4);
	EXPECT_EQ(run("func alpha_fn -m"), 2);
	EXPECT_STREQ(flags_text(), "pf pf pmf pmf");
	EXPECT_EQ(run("module ddtest_b =l"), 1);
	EXPECT_STREQ(flags_text(), "pf pf pmf l");
	// The key follows the print flag.
	EXPECT_TRUE(static_key_enabled(&sites_a[0].key.dd_key_false));
	EXPECT_FALSE(static_key_enabled(&sites_b[0].key.dd_key_false));
	EXPECT_EQ(run("-p"), 4);
	EXPECT_FALSE(static_key_enabled(&sites_a[0].key.dd_key_false));
	EXPECT_EQ(static_key_count(&sites_a[0].key.dd_key_false.key), 0);
	EXPECT_STREQ(flags_text(), "f f mf l");
}

OVTEST(dynamic_debug, bad_queries_change_nothing)
{
	static const struct {
		const char *query;
		const char *message;
	} cases[] = {
		{"func alpha_fn func beta_fn +p", "dyndbg: match-spec:func val:alpha_fn overridden by beta_fn\n"},
		{"file alpha.c:beta_fn func beta_fn +p", "dyndbg: match-spec:func val:beta_fn overridden by beta_fn\n"},
		{"alpha_fn +p", "dyndbg: expecting pairs of match-spec <value>\n"},
		{"module ddtest_a func +p", "dyndbg: expecting pairs of match-spec <value>\n"},
		{"line 30-10 +p", "dyndbg: last-line:10 < 1st-line:30\n"},
		{"line 10 line 20 +p", "dyndbg: match-spec: line used 2x\n"},
		{"line 1x +p", "dyndbg: bad line-number: 1x\n"},
		{"file alpha.c:5-x +p", "dyndbg: bad line-number: x\n"},
		{"colour red +p", "dyndbg: unknown keyword \"colour\"\n"},
		{"+x", "dyndbg: unknown flag 'x'\n"},
		{"module ddtest_a p", "dyndbg: bad flag-op p, at start of p\n"},
		{"func 'alpha_fn +p", "dyndbg: unclosed quote: alpha_fn +p\n"},
		{"a b c d e f g h i +p", "dyndbg: too many words, legal max <=9\n"},
		{"# nothing but a comment +p", nullptr},
	};
	for (const auto &c : cases) {
		t->context = c.query;
		dd_fixture f;
		ovtest_capture_start();
		int ret = run(c.query);
		ovtest_capture_stop();
		if (c.message) {
			EXPECT_EQ(ret, -EINVAL);
			EXPECT_TRUE(ovtest_captured_contains(c.message));
		} else {
			EXPECT_EQ(ret, 0);
		}
		EXPECT_STREQ(flags_text(), "_ _ _ _");
	}
	// Eight match words and the flags are still one query.
	dd_fixture f;
	EXPECT_EQ(run("module ddtest_a func alpha_fn file alpha.c line 10-20 +p"), 2);
}

OVTEST(dynamic_debug, module_arguments_and_removal)
{
	dd_fixture f;
	char dyndbg[] = "dyndbg";
	char plus_l[] = "func gamma_fn +l";
	// A loading module's own "dyndbg": its sites only; no value means "+p".
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(dyndbg, nullptr, mod_a), 0);
	EXPECT_STREQ(flags_text(), "p p p _");
	// "MOD.dyndbg" names the module itself.
	char other[] = "ddtest_b.dyndbg";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(other, plus_l, mod_a), 0);
	EXPECT_STREQ(flags_text(), "p p p l");
	char unknown[] = "speed";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(unknown, plus_l, mod_a), -ENOENT);

	// Removal goes by the registered text itself, not an equal one.
	char copy[] = "ddtest_b";
	EXPECT_EQ(ddebug_remove_module(copy), -ENOENT);
	EXPECT_EQ(ddebug_remove_module(mod_b), 0);
	EXPECT_EQ(run("module ddtest_b +p"), 0);
	ddebug_add_module(sites_b, ARRAY_SIZE(sites_b), mod_b);
}

OVTEST(dynamic_debug, boot_query_length)
{
	static char text[1025];
	memset(text, ' ', sizeof text - 1);
	text[1023] = '\0';
	EXPECT_EQ(ddebug_setup_query(text), 1);
	text[1023] = ' ';
	ovtest_capture_start();
	EXPECT_EQ(ddebug_setup_query(text), 0);
	ovtest_capture_stop();
	EXPECT_TRUE(ovtest_captured_contains("dyndbg: ddebug boot param string too large\n"));
}

OVTEST(dynamic_debug, prefixes)
{
	struct _ddebug site = SITE(mod_a, "alpha_fn", "drivers/x/alpha.c", "x\n", 123);
	char buf[64];
	char pid[32];
	snprintf(pid, sizeof pid, "[%d] ", task_pid_vnr(current));
	char pid_mfl[96];
	snprintf(pid_mfl, sizeof pid_mfl, "%sddtest_a:alpha_fn:123: ", pid);
	const struct {
		unsigned int flags;
		const char *want;
	} cases[] = {
		{DDEBUG_FLAG_PRINT, ""},
		{DDEBUG_FLAG_INCL_MODNAME, "ddtest_a: "},
		{DDEBUG_FLAG_INCL_MODNAME | DDEBUG_FLAG_INCL_FUNCNAME | DDEBUG_FLAG_INCL_LINENO,
		 "ddtest_a:alpha_fn:123: "},
		{DDEBUG_FLAG_INCL_LINENO, "123: "},
		{DDEBUG_FLAG_INCL_TID, pid},
		{DDEBUG_FLAG_INCL_ANY, pid_mfl},
	};
	for (const auto &c : cases) {
		t->context = c.want;
		site.flags = c.flags & 0xff;
		EXPECT_STREQ(ddebug_emit_prefix(&site, buf), c.want);
	}
	// Cut at 63 characters.
	static const char long_name[] = "a_function_name_much_longer_than_the_whole_prefix_buffer_can_hold";
	site.function = long_name;
	site.flags = DDEBUG_FLAG_INCL_FUNCNAME;
	EXPECT_EQ(strlen(ddebug_emit_prefix(&site, buf)), 63u);
	EXPECT_EQ(strncmp(buf, long_name, 63), 0);
}

namespace {

void noisy(int n)
{
	pr_debug("ddtest site says %d\n", n);
}

struct _ddebug *find_site(const char *format)
{
	for (struct _ddebug *d = __start___dyndbg; d < __stop___dyndbg; d++)
		if (!strcmp(d->format, format))
			return d;
	return nullptr;
}

} // namespace

OVTEST(dynamic_debug, a_site_prints_only_while_switched_on)
{
	struct _ddebug *site = find_site("ddtest site says %d\n");
	ASSERT_TRUE(site != nullptr);
	EXPECT_STREQ(site->modname, "dynamic_debug_test");
	EXPECT_STREQ(site->function, "noisy");
	EXPECT_EQ(site->flags, 0u);
	static const char name[] = "ddtest_site";
	ddebug_add_module(site, 1, name);

	int saved_level = console_loglevel;
	console_loglevel = 8; // debug messages reach the console
	ovtest_capture_start();
	noisy(1);
	EXPECT_EQ(run("module ddtest_site +pmf"), 1);
	noisy(2);
	EXPECT_EQ(run("module ddtest_site -p"), 1);
	noisy(3);
	ovtest_capture_stop();
	console_loglevel = saved_level;
	EXPECT_FALSE(ovtest_captured_contains("says 1"));
	EXPECT_TRUE(ovtest_captured_contains("dynamic_debug_test:noisy: ddtest site says 2\n"));
	EXPECT_FALSE(ovtest_captured_contains("says 3"));
	ddebug_remove_module(name);
	site->flags = 0;
}

namespace {

struct _ddebug netdev_site = SITE(mod_a, "alpha_fn", "drivers/x/alpha.c", "link %s\n", 40);

} // namespace

// A net device's message names the device as far as it is named, with
// its registration state, through its parent device when it has one
// (the site's prefix before the parent's driver and name), bare without.
OVTEST(dynamic_debug, net_device_messages_name_the_device_and_its_state)
{
	static struct device_driver drv = {.name = "fixdrv"};
	static struct device parent;
	parent.init_name = "fixture0";
	parent.driver = &drv;
	static struct net_device nd;
	const struct {
		bool null, with_parent;
		const char *name;
		u8 state;
		unsigned int flags;
		const char *want;
	} cases[] = {
		{true, false, "", 0, 0, "(NULL net_device): link up\n"},
		{false, false, "eth%d", NETREG_UNINITIALIZED, 0, "(unnamed net_device) (uninitialized): link up\n"},
		{false, false, "", NETREG_REGISTERED, 0, "(unnamed net_device): link up\n"},
		{false, false, "eth0", NETREG_REGISTERED, DDEBUG_FLAG_INCL_MODNAME, "eth0: link up\n"},
		{false, false, "eth0", NETREG_DUMMY, 0, "eth0 (dummy): link up\n"},
		{false, true, "eth0", NETREG_REGISTERED, 0, "fixdrv fixture0 eth0: link up\n"},
		{false, true, "eth1", NETREG_UNREGISTERING, DDEBUG_FLAG_INCL_MODNAME,
		 "ddtest_a: fixdrv fixture0 eth1 (unregistering): link up\n"},
		{false, true, "eth1", NETREG_UNREGISTERED, 0, "fixture0 eth1 (unregistered): link up\n"},
		{false, true, "eth1", NETREG_RELEASED, 0, "fixture0 eth1 (released): link up\n"},
		{false, false, "eth2", 9, 0, "eth2 (unknown): link up\n"},
	};
	int saved_level = console_loglevel;
	console_loglevel = 8;
	for (const auto &c : cases) {
		t->context = c.want;
		strscpy(nd.name, c.name, sizeof nd.name);
		nd.reg_state = c.state;
		nd.dev.parent = c.with_parent ? &parent : nullptr;
		netdev_site.flags = u8(DDEBUG_FLAG_PRINT | c.flags);
		ovtest_capture_start();
		__dynamic_netdev_dbg(&netdev_site, c.null ? nullptr : &nd, "link %s\n", "up");
		ovtest_capture_stop();
		EXPECT_TRUE(ovtest_captured_contains(c.want));
	}
	console_loglevel = saved_level;
}
