// gettimeofday and settimeofday through the real vectors: results and
// errors, with user pointers that fault and the time left as it was when
// a call fails.
#include "entry_harness.h"
#include "../../../kernel/time/time_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>

using namespace entry_harness;
using time_test::without_capability;

namespace {

// Outside the user window: no area, so an access faults and fails.
constexpr unsigned long NO_MAP = USER_BASE + 0x300000;
constexpr unsigned long TV = user_addr(PG_DATA, 0x100), TZ = user_addr(PG_DATA, 0x200);

long call(machine &m, unsigned long nr, unsigned long a0, unsigned long a1)
{
	m.load(prog_svc, prog_svc_end);
	struct pt_regs &f = m.prepare();
	f.ARM_r0 = a0;
	f.ARM_r1 = a1;
	f.ARM_r7 = nr;
	return long(m.run().ARM_r0);
}

void put_words(machine &m, unsigned long addr, long a, long b)
{
	unsigned long off = addr - user_addr(PG_DATA);
	*m.user_word(PG_DATA, off) = u32(a);
	*m.user_word(PG_DATA, off + 4) = u32(b);
}

} // namespace

OVTEST(time_syscalls, settimeofday_checks_everything_before_it_changes_anything)
{
	time_test::fake_time ft;
	ft.advance(10ULL * NSEC_PER_SEC); // ten seconds of uptime
	struct timespec64 start = {5000, 0};
	ASSERT_EQ(do_settimeofday64(&start), 0);
	static const struct {
		const char *what;
		long sec, usec;
		unsigned long tv, tz;
		int zone;
		bool no_right;
		long ret;
	} rows[] = {
		{"time pointer faults", 0, 0, NO_MAP, 0, 0, false, -EFAULT},
		{"time pointer in kernel space", 0, 0, 0xc0000000, 0, 0, false, -EFAULT},
		{"a million microseconds", 6000, 1000000, TV, 0, 0, false, -EINVAL},
		{"negative microseconds", 6000, -1, TV, 0, 0, false, -EINVAL},
		{"zone pointer faults", 6000, 0, TV, NO_MAP, 0, false, -EFAULT},
		{"zone beyond fifteen hours", 6000, 0, TV, TZ, 901, false, -EINVAL},
		{"west beyond fifteen hours", 6000, 0, TV, TZ, -901, false, -EINVAL},
		{"no right to set the time", 6000, 0, TV, TZ, 60, true, -EPERM},
		{"before boot", 5, 0, TV, 0, 0, false, -EINVAL},
		{"the last 32-bit second", 0x7fffffff, 0, TV, 0, 0, false, 0},
		{"nothing to set", 0, 0, 0, 0, 0, false, 0},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		trap_scope scope;
		machine m;
		put_words(m, TV, r.sec, r.usec);
		put_words(m, TZ, r.zone, 0);
		struct timezone zone = sys_tz;
		time64_t before = ktime_get_real_seconds();
		{
			without_capability no_time(r.no_right ? CAP_SYS_TIME : CAP_LAST_CAP + 1);
			EXPECT_EQ(call(m, 79, r.tv, r.tz), r.ret);
		}
		EXPECT_EQ(sys_tz.tz_minuteswest, zone.tz_minuteswest);
		if (r.ret || !r.tv)
			EXPECT_EQ(ktime_get_real_seconds(), before);
		else
			EXPECT_EQ(ktime_get_real_seconds(), r.sec);
		ASSERT_EQ(do_settimeofday64(&start), 0);
	}
	t->context = nullptr;

	// A good time: seconds and microseconds.
	trap_scope scope;
	machine m;
	put_words(m, TV, 7000, 999999);
	EXPECT_EQ(call(m, 79, TV, 0), 0);
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	EXPECT_EQ(now.tv_sec, 7000ll);
	EXPECT_GE(now.tv_nsec, 999999000l);
	// adjtimex reads the discipline of a clock just set: unsynchronised,
	// with its 32-bit record's user tick (word 11) of 10,000 µs.
	for (unsigned int off = 0; off < 128; off += 8)
		put_words(m, TV + off, 0, 0);
	EXPECT_EQ(call(m, 124, TV, 0), 5);
	EXPECT_EQ(*m.user_word(PG_DATA, 0x100 + 44), 10000u);
}

OVTEST(time_syscalls, gettimeofday_answers_or_faults)
{
	time_test::fake_time ft;
	struct timespec64 start = {1234567, 987654321};
	ASSERT_EQ(do_settimeofday64(&start), 0);
	trap_scope scope;
	machine m;
	put_words(m, TV, -1, -1);
	put_words(m, TZ, -1, -1);
	EXPECT_EQ(call(m, 78, TV, TZ), 0);
	EXPECT_EQ(*m.user_word(PG_DATA, 0x100), 1234567u);
	EXPECT_EQ(*m.user_word(PG_DATA, 0x104), 987654u);
	EXPECT_EQ(s32(*m.user_word(PG_DATA, 0x200)), sys_tz.tz_minuteswest);
	EXPECT_EQ(s32(*m.user_word(PG_DATA, 0x204)), sys_tz.tz_dsttime);

	static const struct {
		const char *what;
		unsigned long tv, tz;
		long ret;
	} rows[] = {
		{"neither", 0, 0, 0},
		{"time only", TV, 0, 0},
		{"zone only", 0, TZ, 0},
		{"time pointer faults", NO_MAP, TZ, -EFAULT},
		{"zone pointer faults", TV, NO_MAP, -EFAULT},
		{"zone pointer in kernel space", TV, 0xc0000000, -EFAULT},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		EXPECT_EQ(call(m, 78, r.tv, r.tz), r.ret);
	}
	t->context = nullptr;
}
