// What a module's binding and every static-key and trace-event site cost:
// find_symbol over the image's export tables (a binary search each), the
// first enable of a key with one site (the lock, the site rewritten with
// its cache maintenance), and a call site of an event nobody traces
// (against the same loop without it: the difference is the site's one
// no-operation).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "bench.h"

#include <ovrin/jump_label.h>
#include <ovrin/module.h>
#include <ovrin/tracepoint.h>

DECLARE_TRACE_EVENT(bench_event, (int v), (v))
DEFINE_TRACEPOINT_ITER(bench_event, (int v), (v))
DEFINE_TRACEPOINT(bench_event);

namespace {

// Keys with one site each.
template <int N> struct one_site {
	static struct static_key_false key;
	static noinline bool site() { return static_branch_unlikely(&key); }
};
template <int N> constinit struct static_key_false one_site<N>::key = STATIC_KEY_FALSE_INIT;

struct key_site {
	struct static_key *key;
	bool (*site)();
};

#define KEY_SITE(n) {&one_site<n>::key.key, one_site<n>::site}
const key_site sites[] = {
	KEY_SITE(0), KEY_SITE(1), KEY_SITE(2),	KEY_SITE(3),  KEY_SITE(4),  KEY_SITE(5),  KEY_SITE(6),	KEY_SITE(7),
	KEY_SITE(8), KEY_SITE(9), KEY_SITE(10), KEY_SITE(11), KEY_SITE(12), KEY_SITE(13), KEY_SITE(14), KEY_SITE(15),
};
#undef KEY_SITE
constexpr unsigned NKEYS = sizeof(sites) / sizeof(sites[0]);

} // namespace

OVTEST(bench, find_symbol)
{
	// Names spread over both tables.
	constexpr unsigned N = 64;
	static const char *names[N];
	unsigned plain = unsigned(__stop___ksymtab - __start___ksymtab);
	unsigned gpl = unsigned(__stop___ksymtab_gpl - __start___ksymtab_gpl);
	ASSERT_TRUE(plain > 0 && gpl > 0);
	for (unsigned i = 0; i < N; i++)
		names[i] = i % 2 ? __start___ksymtab_gpl[(i * 37) % gpl].name : __start___ksymtab[(i * 53) % plain].name;
	struct module *owner;
	const u32 *crc;
	for (unsigned i = 0; i < N; i++)
		ASSERT_TRUE(find_symbol(names[i], &owner, &crc) != nullptr);

	ovbench_start();
	for (unsigned i = 0; i < N; i++)
		ovbench_keep(find_symbol(names[i], &owner, &crc));
	ovbench_stop("module.find_symbol", N, "look-up");
}

OVTEST(bench, static_key_first_enable)
{
	// Each key once on and off: the code, the keys and the sites cached.
	for (const auto &s : sites) {
		static_key_slow_inc(s.key);
		static_key_slow_dec(s.key);
	}
	ovbench_start();
	for (const auto &s : sites)
		static_key_slow_inc(s.key);
	ovbench_stop("static_key.slow_inc_one_site", NKEYS, "enable");
	for (const auto &s : sites)
		EXPECT_TRUE(s.site());

	// Already enabled: the count alone.
	ovbench_start();
	for (const auto &s : sites)
		static_key_slow_inc(s.key);
	ovbench_stop("static_key.slow_inc_enabled", NKEYS, "increment");
	for (const auto &s : sites) {
		static_key_slow_dec(s.key);
		static_key_slow_dec(s.key);
		EXPECT_FALSE(s.site());
	}
}

OVTEST(bench, disabled_tracepoint)
{
	constexpr int N = 4096;
	// Both loops keep their counter live, so that they differ by the
	// site alone.
	ovbench_start();
	for (int i = 0; i < N; i++) {
		trace_bench_event(i);
		__asm__ volatile("" : : "r"(i) : "memory");
	}
	ovbench_stop("tracepoint.disabled_site_and_loop", N, "iteration");
	ovbench_start();
	for (int i = 0; i < N; i++)
		__asm__ volatile("" : : "r"(i) : "memory");
	ovbench_stop("tracepoint.loop_alone", N, "iteration");
}
// clang-format on
