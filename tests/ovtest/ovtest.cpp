// The test runner: walks the case table, reports each case, captures console
// output for message checks and resumes tests that expect a BUG.
#include "ovtest.h"

#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>

namespace {

struct ovtest *current;

char capture_buf[4096];
size_t capture_len;
bool capturing;

bool starts_with(const char *s, const char *prefix)
{
	return strncmp(s, prefix, strlen(prefix)) == 0;
}

// "suite.name" matches the filter when it starts with it.
bool selected(const struct ovtest_case *c, const char *filter)
{
	if (!filter || !*filter)
		return true;
	size_t sl = strlen(c->suite);
	if (strlen(filter) <= sl)
		return starts_with(c->suite, filter);
	return starts_with(filter, c->suite) && filter[sl] == '.' && starts_with(c->name, filter + sl + 1);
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

extern "C" int ovtest_run(const char *filter)
{
	unsigned pass = 0, fail = 0;
	for (const struct ovtest_case *c = __start_ovtest_cases; c < __stop_ovtest_cases; c++) {
		if (!selected(c, filter))
			continue;
		struct ovtest t;
		t.tc = c;
		t.context = nullptr;
		t.failures = 0;
		t.bug_armed = false;
		current = &t;
		c->fn(&t);
		current = nullptr;
		capturing = false;
		if (t.failures)
			fail++;
		else
			pass++;
		ovtest_printf("OVTEST %s.%s %s\n", c->suite, c->name, t.failures ? "FAIL" : "PASS");
	}
	ovtest_printf("OVTEST SUMMARY pass=%u fail=%u\n", pass, fail);
	return int(fail);
}
