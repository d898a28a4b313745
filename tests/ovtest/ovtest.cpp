// The test runner: walks the case table, reports each case, captures console
// output for message checks, resumes tests that expect a BUG, and fails a
// case that traps unexpectedly without ending the run.
#include "ovtest.h"

#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>

namespace {

struct ovtest *current;
// Where a case that trapped unexpectedly resumes the runner.
struct ovtest_jmp_buf crash_jmp;
bool crash_armed;

char capture_buf[4096];
size_t capture_len;
bool capturing;

// Looks at no more than n bytes of s: s may be the rest of a long filter, and
// measuring all of it for every case and item made a filter of many suites
// cost more than the cases it picked.
bool starts_with(const char *s, const char *prefix, size_t n)
{
	return strnlen(s, n) == n && strncmp(s, prefix, n) == 0;
}

// "suite.name" matches one item of a filter (n bytes at item) when it
// starts with it; named says whether the item names the whole suite or
// more, which is what a case run on request needs.
bool matches(const struct ovtest_case *c, const char *item, size_t n, bool *named)
{
	size_t sl = strlen(c->suite);
	*named = n >= sl;
	if (n <= sl)
		return starts_with(c->suite, item, n);
	return starts_with(item, c->suite, sl) && item[sl] == '.' && starts_with(c->name, item + sl + 1, n - sl - 1);
}

// Whether the item (n bytes) picks c.
bool picks(const struct ovtest_case *c, const char *item, size_t n)
{
	bool named;
	return n && matches(c, item, n, &named) && (named || !(c->flags & OVTEST_ON_REQUEST_FLAG));
}

bool selected(const struct ovtest_case *c, const char *filter)
{
	if (!filter || !*filter)
		return !(c->flags & OVTEST_ON_REQUEST_FLAG);
	for (const char *item = filter; *item;) {
		size_t n = strcspn(item, ",");
		if (picks(c, item, n))
			return true;
		item += n;
		if (*item == ',')
			item++;
	}
	return false;
}

// Each item of the filter that picks no case is a failure of its own, so
// that a misspelt name fails the run rather than passing with nothing run.
unsigned items_picking_nothing(const char *filter)
{
	unsigned failed = 0;
	for (const char *item = filter; item && *item;) {
		size_t n = strcspn(item, ",");
		bool found = !n;
		for (const struct ovtest_case *c = __start_ovtest_cases; !found && c < __stop_ovtest_cases; c++)
			found = picks(c, item, n);
		if (!found) {
			ovtest_printf("OVTEST %.*s FAIL: the filter matches no case\n", int(n), item);
			failed++;
		}
		item += n;
		if (*item == ',')
			item++;
	}
	return failed;
}

} // namespace

void ovtest_detail::fmt(char *buf, size_t n, unsigned long long v)
{
	snprintf(buf, n, "%llu (0x%llx)", v, v);
}

void ovtest_detail::fmt(char *buf, size_t n, long long v)
{
	snprintf(buf, n, "%lld", v);
}

void ovtest_detail::fmt(char *buf, size_t n, const void *p)
{
	snprintf(buf, n, "%p", p);
}

void ovtest_detail::fmt(char *buf, size_t n, const char *s)
{
	if (s)
		snprintf(buf, n, "\"%s\"", s);
	else
		snprintf(buf, n, "(null)");
}

void ovtest_detail::fail_shown(struct ovtest *t, const char *file, int line, const char *what, const char *x,
			       const char *op, const char *y)
{
	char d[160];
	snprintf(d, sizeof d, "%s %s %s", x, op, y);
	ovtest_fail(t, file, line, what, d);
}

bool ovtest_detail::streq(const char *a, const char *b)
{
	if (!a || !b)
		return a == b;
	return strcmp(a, b) == 0;
}

extern "C" void ovtest_printf(const char *fmt, ...)
{
	char line[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	if (n >= int(sizeof line))
		n = sizeof line - 1;
	ovtest_platform_write(line, size_t(n));
}

extern "C" void ovtest_fail(struct ovtest *t, const char *file, int line, const char *what, const char *detail)
{
	t->failures++;
	if (t->context)
		ovtest_printf("  %s:%d: %s: %s [%s]\n", file, line, what, detail, t->context);
	else
		ovtest_printf("  %s:%d: %s: %s\n", file, line, what, detail);
}

extern "C" void ovtest_console_write(const char *s, size_t n)
{
	if (capturing) {
		for (size_t i = 0; i < n && capture_len < sizeof capture_buf - 1; i++)
			capture_buf[capture_len++] = s[i];
		capture_buf[capture_len] = 0;
	}
	ovtest_platform_write(s, n);
}

extern "C" void ovtest_capture_start(void)
{
	capture_len = 0;
	capture_buf[0] = 0;
	capturing = true;
}

extern "C" void ovtest_capture_stop(void)
{
	capturing = false;
}

extern "C" const char *ovtest_captured(void)
{
	return capture_buf;
}

extern "C" bool ovtest_captured_contains(const char *text)
{
	return strstr(capture_buf, text) != nullptr;
}

extern "C" void ovtest_bug_trap(unsigned long addr)
{
	struct ovtest *t = current;
	if (t && t->bug_armed) {
		t->bug_armed = false;
		ovtest_longjmp(&t->bug_jmp, 1);
	}
	ovtest_printf("OVTEST unexpected BUG trap at %08lx\n", addr);
}

extern "C" void ovtest_case_crashed(const char *what)
{
	struct ovtest *t = current;
	if (!t || !crash_armed)
		return;
	crash_armed = false;
	t->bug_armed = false;
	t->failures++;
	ovtest_printf("  %s.%s: unexpected %s; the run goes on\n", t->tc->suite, t->tc->name, what);
	ovtest_longjmp(&crash_jmp, 1);
}

namespace {

// Runs one case; whether it passed.  A trap no test expected comes back
// here through crash_jmp.
bool run_case(const struct ovtest_case *c)
{
	struct ovtest t;
	t.tc = c;
	t.context = nullptr;
	t.failures = 0;
	t.bug_armed = false;
	current = &t;
	ovtest_platform_case_start();
	if (ovtest_setjmp(&crash_jmp) == 0) {
		crash_armed = true;
		c->fn(&t);
		if (const char *broken = ovtest_platform_case_end()) {
			t.failures++;
			ovtest_printf("  %s.%s: %s\n", c->suite, c->name, broken);
		}
	} else {
		ovtest_platform_case_recover();
	}
	crash_armed = false;
	current = nullptr;
	capturing = false;
	ovtest_printf("OVTEST %s.%s %s\n", c->suite, c->name, t.failures ? "FAIL" : "PASS");
	return !t.failures;
}

} // namespace

namespace {

// Where each run of cases of one suite starts in the case table (the runs
// are what a seed shuffles; a run of a suite's cases within one file keeps
// the order written, which its cases may rely on).
constexpr unsigned MAX_RUNS = 8192;
unsigned short run_start[MAX_RUNS];

// A 64-bit mixing generator: the same seed always gives the same sequence.
struct shuffle_rng {
	unsigned long long state;
	unsigned long long next()
	{
		unsigned long long z = (state += 0x9e3779b97f4a7c15ull);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
		return z ^ (z >> 31);
	}
	// Uniform in [0, n), n > 0.
	unsigned below(unsigned n)
	{
		const unsigned long long limit = ~0ull - ~0ull % n;
		unsigned long long v;
		do
			v = next();
		while (v >= limit);
		return unsigned(v % n);
	}
};

// Splits the table into runs of one suite; how many, or 0 if the table has
// more runs than fit (the order is then left as written).
unsigned find_runs()
{
	const unsigned total = unsigned(__stop_ovtest_cases - __start_ovtest_cases);
	unsigned runs = 0;
	for (unsigned i = 0; i < total; i++) {
		if (i && strcmp(__start_ovtest_cases[i].suite, __start_ovtest_cases[i - 1].suite) == 0)
			continue;
		if (runs == MAX_RUNS || i > 0xffff)
			return 0;
		run_start[runs++] = (unsigned short)i;
	}
	return runs;
}

void shuffle_runs(unsigned runs, unsigned long seed)
{
	struct shuffle_rng rng = {seed};
	for (unsigned i = runs; i > 1; i--) {
		unsigned j = rng.below(i);
		unsigned short t = run_start[i - 1];
		run_start[i - 1] = run_start[j];
		run_start[j] = t;
	}
}

// A suite that left a switch changed fails once, after its last case.
void end_suite(const char *suite, unsigned *fail)
{
	if (const char *left = ovtest_platform_suite_end()) {
		ovtest_printf("OVTEST %s FAIL: the suite left changed: %s\n", suite, left);
		(*fail)++;
	}
}

void run_selected(const struct ovtest_case *from, const struct ovtest_case *to, const char *filter, unsigned *pass,
		  unsigned *fail)
{
	const char *suite = nullptr;
	for (const struct ovtest_case *c = from; c < to; c++) {
		if (!selected(c, filter))
			continue;
		if (suite && strcmp(suite, c->suite) != 0) {
			end_suite(suite, fail);
			suite = nullptr;
		}
		if (!suite) {
			ovtest_platform_suite_start();
			suite = c->suite;
		}
		if (run_case(c))
			(*pass)++;
		else
			(*fail)++;
	}
	if (suite)
		end_suite(suite, fail);
}

} // namespace

extern "C" int ovtest_run(const char *filter, unsigned long seed)
{
	unsigned pass = 0, fail = 0;
	const unsigned runs = seed ? find_runs() : 0;
	if (seed && !runs)
		ovtest_printf("OVTEST too many suites to shuffle: the order is as written\n");
	if (!runs) {
		run_selected(__start_ovtest_cases, __stop_ovtest_cases, filter, &pass, &fail);
	} else {
		shuffle_runs(runs, seed);
		for (unsigned r = 0; r < runs; r++) {
			const struct ovtest_case *from = __start_ovtest_cases + run_start[r];
			const struct ovtest_case *to = from + 1;
			while (to < __stop_ovtest_cases && strcmp(to->suite, from->suite) == 0)
				to++;
			run_selected(from, to, filter, &pass, &fail);
		}
	}
	fail += items_picking_nothing(filter);
	ovtest_printf("OVTEST SUMMARY pass=%u fail=%u\n", pass, fail);
	return int(fail);
}
