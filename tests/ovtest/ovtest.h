// Ovrin's unit-test framework for kernel code.
//
// Cases are records in the ".ovtest.cases" section, one per OVTEST(); the
// runner walks them in link order and groups consecutive cases of a suite.
// The same cases link into the bare-metal unit-test image and into a test
// build of the kernel: only the ovtest_platform_* hooks differ.
//
// A filter picks cases: a comma-separated list of "suite", "suite.case" or
// a prefix of either.  A case that traps where it did not expect to (a BUG,
// an undefined instruction, an abort, a panic) fails, is reported, and the
// run goes on with the next case.
//
// Output, one line per case and a summary the test runners read:
//   OVTEST list.add_and_delete PASS
//   OVTEST SUMMARY pass=41 fail=0
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/type_traits.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct ovtest;

struct ovtest_case {
	const char *suite;
	const char *name;
	void (*fn)(struct ovtest *t);
	unsigned flags;
};

// The case runs only when a filter names its suite (OVTEST_ON_REQUEST).
#define OVTEST_ON_REQUEST_FLAG 1u

struct ovtest_jmp_buf {
	unsigned long regs[10]; // r4-r11, sp, lr
};

struct ovtest {
	const struct ovtest_case *tc;
	const char *context; // printed with failures: the table row being checked
	unsigned failures;
	bool bug_armed;
	struct ovtest_jmp_buf bug_jmp;
};

__BEGIN_DECLS
// Every case, in link order (asm/tables.lds.h).
extern const struct ovtest_case __start_ovtest_cases[], __stop_ovtest_cases[];
// Platform hooks.
void ovtest_platform_write(const char *s, size_t n);
__noreturn void ovtest_platform_exit(int failures);
// True under QEMU's ARM926 board, false on the board simulator (either board).
bool ovtest_platform_on_qemu(void);
// Around each case: note the machine state a case may leave changed, and
// put it back after the case trapped out of the middle of its work.
void ovtest_platform_case_start(void);
void ovtest_platform_case_recover(void);
// After a case that returned: what it broke that the runner relies on (as
// text for its failure), or null.
const char *ovtest_platform_case_end(void);
// Around each run of one suite's cases: note the switches a suite may
// turn on, and after its last case say which it left changed (as text
// for the suite's failure), or null.
void ovtest_platform_suite_start(void);
const char *ovtest_platform_suite_end(void);

// Runs the cases the filter picks (NULL or empty: every case but those run
// on request); returns the number that failed.  With a seed other than 0
// the suites run in an order shuffled by it (each suite's run of cases in
// one file keeps the order written), the same seed giving the same order.
int ovtest_run(const char *filter, unsigned long seed);
// Called by the platform on a trap or panic no test expected: when a case
// is running, fails it with what as the reason and resumes the runner at
// the next case; returns otherwise (the platform then ends the run).
void ovtest_case_crashed(const char *what);

__printf(1, 2) void ovtest_printf(const char *fmt, ...);
void ovtest_fail(struct ovtest *t, const char *file, int line, const char *what, const char *detail);

// Called by the platform when a BUG trap arrives (addr = the BUG instruction).
// Returns only when no test expects a BUG; the caller then stops the run.
void ovtest_bug_trap(unsigned long addr);

// Captured console output, for tests that check messages.
void ovtest_capture_start(void);
void ovtest_capture_stop(void);
const char *ovtest_captured(void);
bool ovtest_captured_contains(const char *text);
void ovtest_console_write(const char *s, size_t n);

int ovtest_setjmp(struct ovtest_jmp_buf *b) __attribute__((returns_twice));
__noreturn void ovtest_longjmp(struct ovtest_jmp_buf *b, int v);
__END_DECLS

#define OVTEST_CASE_(suite, name, flags)                                                        \
	static void ovtest_fn_##suite##_##name(struct ovtest *t);                               \
	static const struct ovtest_case ovtest_case_##suite##_##name __section(".ovtest.cases") \
		__used __aligned(4) = {#suite, #name, ovtest_fn_##suite##_##name, flags};       \
	static void ovtest_fn_##suite##_##name(struct ovtest *t)

#define OVTEST(suite, name) OVTEST_CASE_(suite, name, 0)
// A case that runs only when a filter names its suite or itself: checks of
// the test runner that are meant to fail.
#define OVTEST_ON_REQUEST(suite, name) OVTEST_CASE_(suite, name, OVTEST_ON_REQUEST_FLAG)

// A buffer of the test image as the user-access routines take it: the test
// images run with kernel and user addresses the same (the MMU off, or an
// identity map), so a case may hand its own buffers over as user memory.
template <class T>
inline user_ptr<T> ovtest_user(T *p)
{
	return user_ptr<T>(reinterpret_cast<unsigned long>(p));
}

// A setting a case changes, put back however the case ends (a failed
// ASSERT returns at once).
template <class T>
struct scoped_value {
	T &ref;
	T old;
	scoped_value(T &r, T v) : ref(r), old(r) { ref = v; }
	~scoped_value() { ref = old; }
};

// Value formatting for failure messages.
namespace ovtest_detail {
void fmt(char *buf, size_t n, unsigned long long v);
void fmt(char *buf, size_t n, long long v);
void fmt(char *buf, size_t n, const void *p);
void fmt(char *buf, size_t n, const char *s);
// Reports "x op y" as the failure's detail.
void fail_shown(struct ovtest *t, const char *file, int line, const char *what, const char *x, const char *op,
		const char *y);

template <class T>
void show(char *buf, size_t n, const user_ptr<T> &v)
{
	fmt(buf, n, static_cast<unsigned long long>(v.addr()));
}

template <class T>
void show(char *buf, size_t n, const T &v)
{
	using U = ovrin::remove_cv_t<T>;
	if constexpr (ovrin::is_same_v<U, const char *> || ovrin::is_same_v<U, char *>)
		fmt(buf, n, static_cast<const char *>(v));
	else if constexpr (ovrin::is_array_v<U>)
		fmt(buf, n, static_cast<const void *>(v));
	else if constexpr (ovrin::is_pointer_v<U> || ovrin::is_same_v<U, decltype(nullptr)>)
		fmt(buf, n, static_cast<const void *>(v));
	else if constexpr (ovrin::is_enum_v<U> || ovrin::is_same_v<U, bool>)
		fmt(buf, n, static_cast<long long>(v));
	else if constexpr (ovrin::is_signed_v<U>)
		fmt(buf, n, static_cast<long long>(v));
	else
		fmt(buf, n, static_cast<unsigned long long>(v));
}

template <class A, class B>
void fail_cmp(struct ovtest *t, const char *file, int line, const char *what, const A &a, const B &b, const char *op)
{
	char x[64], y[64];
	show(x, sizeof x, a);
	show(y, sizeof y, b);
	fail_shown(t, file, line, what, x, op, y);
}

bool streq(const char *a, const char *b);
} // namespace ovtest_detail

#define OVTEST_CMP_(a, b, op, rop, what, onfail)                                                 \
	do {                                                                                     \
		const auto &ov_a_ = (a);                                                         \
		const auto &ov_b_ = (b);                                                         \
		if (!(ov_a_ op ov_b_)) {                                                         \
			ovtest_detail::fail_cmp(t, __FILE__, __LINE__, what, ov_a_, ov_b_, rop); \
			onfail;                                                                  \
		}                                                                                \
	} while (0)

#define EXPECT_EQ(a, b) OVTEST_CMP_(a, b, ==, "!=", "EXPECT_EQ(" #a ", " #b ")", (void)0)
#define EXPECT_NE(a, b) OVTEST_CMP_(a, b, !=, "==", "EXPECT_NE(" #a ", " #b ")", (void)0)
#define EXPECT_LT(a, b) OVTEST_CMP_(a, b, <, ">=", "EXPECT_LT(" #a ", " #b ")", (void)0)
#define EXPECT_LE(a, b) OVTEST_CMP_(a, b, <=, ">", "EXPECT_LE(" #a ", " #b ")", (void)0)
#define EXPECT_GT(a, b) OVTEST_CMP_(a, b, >, "<=", "EXPECT_GT(" #a ", " #b ")", (void)0)
#define EXPECT_GE(a, b) OVTEST_CMP_(a, b, >=, "<", "EXPECT_GE(" #a ", " #b ")", (void)0)
#define ASSERT_EQ(a, b) OVTEST_CMP_(a, b, ==, "!=", "ASSERT_EQ(" #a ", " #b ")", return )
#define ASSERT_NE(a, b) OVTEST_CMP_(a, b, !=, "==", "ASSERT_NE(" #a ", " #b ")", return )

#define EXPECT_TRUE(c)                                                                      \
	do {                                                                                \
		if (!(c))                                                                   \
			ovtest_fail(t, __FILE__, __LINE__, "EXPECT_TRUE(" #c ")", "false"); \
	} while (0)
#define EXPECT_FALSE(c)                                                                     \
	do {                                                                                \
		if (c)                                                                      \
			ovtest_fail(t, __FILE__, __LINE__, "EXPECT_FALSE(" #c ")", "true"); \
	} while (0)
#define ASSERT_TRUE(c)                                                                      \
	do {                                                                                \
		if (!(c)) {                                                                 \
			ovtest_fail(t, __FILE__, __LINE__, "ASSERT_TRUE(" #c ")", "false"); \
			return;                                                             \
		}                                                                           \
	} while (0)

#define EXPECT_STREQ(a, b)                                                                                           \
	do {                                                                                                         \
		const char *ov_a_ = (a), *ov_b_ = (b);                                                               \
		if (!ovtest_detail::streq(ov_a_, ov_b_))                                                             \
			ovtest_detail::fail_cmp(t, __FILE__, __LINE__, "EXPECT_STREQ(" #a ", " #b ")", ov_a_, ov_b_, \
						"!=");                                                               \
	} while (0)

// Runs stmt and expects it to stop at a BUG site.
#define EXPECT_BUG(stmt)                                                                       \
	do {                                                                                   \
		t->bug_armed = true;                                                           \
		if (ovtest_setjmp(&t->bug_jmp) == 0) {                                         \
			stmt;                                                                  \
			t->bug_armed = false;                                                  \
			ovtest_fail(t, __FILE__, __LINE__, "EXPECT_BUG(" #stmt ")", "no BUG"); \
		}                                                                              \
		t->bug_armed = false;                                                          \
	} while (0)

// Expects the console output captured since ovtest_capture_start() to contain text.
#define EXPECT_LOGGED(text)                                                                                \
	do {                                                                                               \
		if (!ovtest_captured_contains(text))                                                       \
			ovtest_fail(t, __FILE__, __LINE__, "EXPECT_LOGGED(" #text ")", ovtest_captured()); \
	} while (0)
