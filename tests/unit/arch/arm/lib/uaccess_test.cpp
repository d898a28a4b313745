// User-access primitives on their non-faulting paths: get_user/put_user at
// every size and alignment, the block copies and clears against byte
// references, the address-limit checks, the domain register left as it was
// found, and an exception-table record behind every translated access.
//
// These run with the MMU off, so "user" memory is any RAM and no access
// faults; uaccess_fault_test.cpp maps a user window with holes for the
// fix-ups.
#include "ovtest.h"

#include <asm/domain.h>
#include <asm/extable.h>
#include <asm/uaccess.h>
#include <ovrin/sections.h>
#include <ovrin/sprintf.h>

namespace {

// Runs a test with the given address limit and the kernel's domain register
// value, and puts both back afterwards.
class user_context {
public:
	explicit user_context(mm_segment_t fs) : old_fs_(get_fs()), old_dacr_(get_domain())
	{
		set_domain(DACR_KERNEL);
		set_fs(fs);
		dacr_ = get_domain();
	}
	~user_context()
	{
		set_fs(old_fs_);
		set_domain(old_dacr_);
	}
	// The register value every routine must leave behind.
	u32 dacr() const { return dacr_; }

private:
	mm_segment_t old_fs_;
	u32 old_dacr_, dacr_;
};

constexpr size_t MAX_N = 300;
constexpr size_t GUARD = 40;

// Destination window: guards around every size at every offset.
constexpr size_t WINDOW = GUARD + 8 + MAX_N + GUARD;

u8 user_area[512] __aligned(64);
u8 user_src[512] __aligned(64);
u8 kernel_area[512] __aligned(64);

u8 pattern(size_t i)
{
	return u8(i * 149 + (i >> 8) + 3);
}

u8 fill(size_t i)
{
	return u8(0xc3 ^ (i * 5));
}

void fill_area(u8 *a, size_t from, size_t to)
{
	for (size_t i = from; i < to; i++)
		a[i] = fill(i);
}

size_t first_diff(const u8 *a, const u8 *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return i;
	return n;
}

const char *case_name(const char *what, size_t n, size_t a, size_t b)
{
	static char text[48];
	snprintf(text, sizeof text, "%s n=%u %u/%u", what, unsigned(n), unsigned(a), unsigned(b));
	return text;
}

const char *addr_name(const char *what, unsigned long a, unsigned long b)
{
	static char text[48];
	snprintf(text, sizeof text, "%s %08lx %08lx", what, a, b);
	return text;
}

template <class T>
user_ptr<T> user_at(size_t off)
{
	return user_ptr<T>(reinterpret_cast<unsigned long>(user_area + off));
}

// One get/put round trip of a value of type T at offset off.
template <class T>
bool round_trip(struct ovtest *t, size_t off, T value)
{
	fill_area(user_area, 0, 64);
	int err = put_user(value, user_at<T>(off));
	EXPECT_EQ(err, 0);
	u64 bits = uaccess_detail::to_bits<T>(value);
	for (size_t i = 0; i < 32; i++) {
		u8 want = i >= off && i < off + sizeof(T) ? u8(bits >> 8 * (i - off)) : fill(i);
		if (user_area[i] != want) {
			EXPECT_EQ(user_area[i], want);
			return false;
		}
	}
	T back = T();
	err = get_user(back, user_at<T>(off));
	EXPECT_EQ(err, 0);
	EXPECT_EQ(back, value);
	return !err && back == value;
}

bool is_translated_access(u32 insn)
{
	// Single load or store, immediate post-indexed with writeback (the
	// translated form): bits 27-24 0100, bit 21 set.
	return (insn >> 28) != 0xf && (insn & 0x0f200000) == 0x04200000;
}

} // namespace

OVTEST(uaccess, get_put_round_trips)
{
	user_context uc(USER_DS);
	// Bytes and halfwords at any alignment; words and doublewords word aligned.
	for (size_t off = 0; off < 8; off++) {
		t->context = case_name("byte/half", 0, off, 0);
		round_trip<u8>(t, off, 0xa7);
		round_trip<s8>(t, off, -2);
		round_trip<u16>(t, off, 0xbeef);
		round_trip<s16>(t, off, -12345);
	}
	for (size_t off = 0; off < 16; off += 4) {
		t->context = case_name("word", 0, off, 0);
		round_trip<u32>(t, off, 0xdeadbeef);
		round_trip<s32>(t, off, -7);
		round_trip<u64>(t, off, 0x0123456789abcdefull);
		round_trip<s64>(t, off, -0x123456789ll);
		round_trip<const char *>(t, off, "p");
	}
	t->context = nullptr;
	EXPECT_EQ(get_domain(), uc.dacr());

	// The value widens by the pointee's type, into any type of x.
	user_area[0] = 0xff;
	int wide = 0;
	EXPECT_EQ(get_user(wide, user_at<s8>(0)), 0);
	EXPECT_EQ(wide, -1);
	EXPECT_EQ(get_user(wide, user_at<u8>(0)), 0);
	EXPECT_EQ(wide, 255);
}

OVTEST(uaccess, get_put_stop_at_the_address_limit)
{
	const unsigned long limit = reinterpret_cast<unsigned long>(user_area + 64);
	user_context uc(limit);
	static const struct {
		size_t off, size;
		bool ok;
	} rows[] = {
		{63, 1, true},	{64, 1, false}, {62, 2, true}, {63, 2, false}, {60, 4, true},
		{62, 4, false}, {64, 4, false}, {56, 8, true}, {60, 8, false},
	};
	for (const auto &r : rows) {
		t->context = case_name("limit", r.size, r.off, r.ok);
		fill_area(user_area, 0, 80);
		u64 v = 0x1122334455667788ull, x = ~0ull;
		int put = -1, get = -1;
		switch (r.size) {
		case 1: {
			u8 y = 0xee;
			put = put_user(u8(v), user_at<u8>(r.off));
			get = get_user(y, user_at<u8>(r.off));
			x = y;
			break;
		}
		case 2: {
			u16 y = 0xeeee;
			put = put_user(u16(v), user_at<u16>(r.off));
			get = get_user(y, user_at<u16>(r.off));
			x = y;
			break;
		}
		case 4: {
			u32 y = ~0u;
			put = put_user(u32(v), user_at<u32>(r.off));
			get = get_user(y, user_at<u32>(r.off));
			x = y;
			break;
		}
		case 8:
			put = put_user(v, user_at<u64>(r.off));
			get = get_user(x, user_at<u64>(r.off));
			break;
		}
		if (r.ok) {
			EXPECT_EQ(put, 0);
			EXPECT_EQ(get, 0);
			EXPECT_EQ(x, v & (r.size == 8 ? ~0ull : (1ull << 8 * r.size) - 1));
		} else {
			EXPECT_EQ(put, -EFAULT);
			EXPECT_EQ(get, -EFAULT);
			EXPECT_EQ(x, 0u); // a refused read still sets the value to 0
			for (size_t i = 0; i < 80; i++)
				EXPECT_EQ(user_area[i], fill(i));
		}
	}
	t->context = nullptr;
	EXPECT_EQ(get_domain(), uc.dacr());

	// A range that wraps around the address space is refused even without
	// a limit, before any access is made.
	set_fs(KERNEL_DS);
	u32 x = 5;
	EXPECT_EQ(get_user(x, user_ptr<u32>(0xfffffffe)), -EFAULT);
	EXPECT_EQ(x, 0u);
	EXPECT_EQ(put_user(1u, user_ptr<u32>(0xfffffffd)), -EFAULT);
	EXPECT_TRUE(access_ok(user_ptr<void>(0xfffffffc), 4));
	set_fs(USER_DS);
	EXPECT_FALSE(access_ok(user_ptr<void>(USER_DS - 4), 5));
	EXPECT_TRUE(access_ok(user_ptr<void>(USER_DS - 4), 4));
}

OVTEST(uaccess, copies_and_clears_all_sizes_and_alignments)
{
	static const char *const names[] = {"to_user", "from_user", "clear_user"};
	static u8 kernel_dst[WINDOW] __aligned(64);
	static u8 want[WINDOW];
	for (size_t i = 0; i < sizeof kernel_area; i++) {
		kernel_area[i] = pattern(i);
		user_src[i] = pattern(i + 7);
	}
	fill_area(want, 0, WINDOW);
	fill_area(user_area, 0, WINDOW);
	fill_area(kernel_dst, 0, WINDOW);

	// USER_DS runs every size through the access-instruction loops; KERNEL_DS
	// sends 64 bytes and more through the kernel-to-kernel path.
	static const mm_segment_t limits[] = {USER_DS, KERNEL_DS};
	for (mm_segment_t fs : limits) {
		user_context uc(fs);
		for (size_t n = 0; n <= MAX_N; n++)
			for (size_t so = 0; so < 4; so++)
				for (size_t doff = 0; doff < 8; doff++)
					for (int kind = 0; kind < 3; kind++) {
						u8 *area = kind == 1 ? kernel_dst : user_area;
						u8 *d = area + GUARD + doff;
						const u8 *s = (kind == 1 ? user_src : kernel_area) + so;
						unsigned long left;
						if (kind == 0)
							left = arm_copy_to_user(d, s, n);
						else if (kind == 1)
							left = arm_copy_from_user(d, s, n);
						else
							left = arm_clear_user(d, n);
						for (size_t i = 0; i < n; i++)
							want[GUARD + doff + i] = kind == 2 ? 0 : s[i];
						size_t bad = first_diff(area, want, WINDOW);
						if (left || bad != WINDOW || get_domain() != uc.dacr()) {
							t->context = case_name(names[kind], n, so, doff);
							EXPECT_EQ(left, 0u);
							EXPECT_EQ(bad, WINDOW);
							EXPECT_EQ(get_domain(), uc.dacr());
							return;
						}
						fill_area(area, GUARD + doff, GUARD + doff + n);
						fill_area(want, GUARD + doff, GUARD + doff + n);
					}
	}
}

OVTEST(uaccess, copies_past_the_address_limit_write_nothing)
{
	const unsigned long limit = reinterpret_cast<unsigned long>(user_area + 256);
	user_context uc(limit);
	static u8 untouched[sizeof user_area], sink[sizeof user_area];
	fill_area(untouched, 0, sizeof untouched);
	for (size_t i = 0; i < sizeof kernel_area; i++)
		kernel_area[i] = pattern(i);
	// From 64 bytes on the routines check the limit themselves; below, only
	// the wrappers do.
	static const struct {
		size_t off, n;
		bool wrappers_only;
	} rows[] = {
		{200, 100, false}, {157, 100, false}, {250, 64, false}, {256, 64, false},
		{200, 300, false}, {240, 32, true},   {256, 1, true},
	};
	for (const auto &r : rows) {
		t->context = case_name("limit", r.n, r.off, 0);
		fill_area(user_area, 0, sizeof user_area);
		if (!r.wrappers_only) {
			EXPECT_EQ(arm_copy_to_user(user_area + r.off, kernel_area, r.n), r.n);
			EXPECT_EQ(arm_clear_user(user_area + r.off, r.n), r.n);
			// A source past the limit is refused on the translated path too.
			EXPECT_EQ(arm_copy_from_user(sink, user_area + r.off, r.n), r.n);
		}
		EXPECT_EQ(copy_to_user(ovtest_user(user_area + r.off), kernel_area, r.n), r.n);
		EXPECT_EQ(clear_user(ovtest_user(user_area + r.off), r.n), r.n);
		EXPECT_EQ(first_diff(user_area, untouched, sizeof user_area), sizeof user_area);
		EXPECT_EQ(get_domain(), uc.dacr());
	}
	// Just inside the limit goes through.
	t->context = "inside";
	EXPECT_EQ(arm_copy_to_user(user_area + 156, kernel_area, 100), 0u);
	EXPECT_EQ(first_diff(user_area + 156, kernel_area, 100), 100u);
	EXPECT_EQ(clear_user(ovtest_user(user_area + 200), 56), 0u);
	EXPECT_EQ(user_area[255], 0);
	t->context = nullptr;
}

OVTEST(uaccess, copy_from_user_wrapper_zeroes_what_it_refused)
{
	const unsigned long limit = reinterpret_cast<unsigned long>(user_area + 256);
	user_context uc(limit);
	for (size_t i = 0; i < sizeof user_area; i++)
		user_area[i] = pattern(i);
	memset(kernel_area, 0x55, sizeof kernel_area);
	EXPECT_EQ(copy_from_user(kernel_area, ovtest_user(user_area + 200), 100), 100u);
	for (size_t i = 0; i < 100; i++)
		EXPECT_EQ(kernel_area[i], 0);
	EXPECT_EQ(kernel_area[100], 0x55);
	EXPECT_EQ(copy_from_user(kernel_area, ovtest_user(user_area + 156), 100), 0u);
	EXPECT_EQ(first_diff(kernel_area, user_area + 156, 100), 100u);
}

OVTEST(uaccess, every_translated_access_has_a_fixup)
{
	const exception_table_entry *begin = __start___ex_table, *end = __stop___ex_table;
	const unsigned long text_lo = reinterpret_cast<unsigned long>(__uaccess_text_start);
	const unsigned long text_hi = reinterpret_cast<unsigned long>(__uaccess_text_end);
	ASSERT_TRUE(end > begin);
	unsigned entry_records = 0;
	for (const exception_table_entry *e = begin; e < end; e++) {
		t->context = addr_name("entry", e->insn, e->fixup);
		// Besides the user-access routines, the exception entry reads the
		// undefined instruction of a user thread.
		const bool in_entry = e->insn >= reinterpret_cast<unsigned long>(__entry_text_start) &&
				      e->insn < reinterpret_cast<unsigned long>(__entry_text_end);
		EXPECT_TRUE(((e->insn >= text_lo && e->insn < text_hi) || in_entry) && !(e->insn & 3));
		entry_records += in_entry;
		EXPECT_TRUE(e->fixup >= reinterpret_cast<unsigned long>(_stext) &&
			    e->fixup < reinterpret_cast<unsigned long>(_etext) && !(e->fixup & 3));
		EXPECT_TRUE(is_translated_access(*reinterpret_cast<const u32 *>(e->insn)));
	}
	unsigned found = 0;
	const u32 *text_begin = reinterpret_cast<const u32 *>(__uaccess_text_start);
	const u32 *text_end = reinterpret_cast<const u32 *>(__uaccess_text_end);
	for (const u32 *p = text_begin; p < text_end; p++) {
		if (!is_translated_access(*p))
			continue;
		found++;
		bool covered = false;
		for (const exception_table_entry *e = begin; e < end && !covered; e++)
			covered = e->insn == reinterpret_cast<unsigned long>(p);
		if (!covered) {
			t->context = addr_name("uncovered", reinterpret_cast<unsigned long>(p), *p);
			EXPECT_TRUE(covered);
		}
	}
	t->context = nullptr;
	EXPECT_EQ(found + entry_records, unsigned(end - begin));
}
