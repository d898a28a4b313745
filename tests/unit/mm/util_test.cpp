// Memory utility helpers: kvmalloc's choice between kmalloc and vmalloc,
// copies of user memory that fault (nothing kept), user strings at their
// length limit, the read-only-data shortcut of kstrdup_const, the three
// overcommit modes and their settings.
#include "slab_fixture.h"
#include "../arch/arm/lib/user_window.h"

#include <ovrin/err.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/vmalloc.h>

namespace {

struct kv_case {
	const char *row;
	size_t size;
	gfp_t flags;
	bool expect_vmalloc; // when kmalloc fails
};

const kv_case kv_cases[] = {
	{"a page fails without fallback", 4096, GFP_KERNEL, false},
	{"above a page falls back to vmalloc", 8192, GFP_KERNEL, true},
	{"atomic never uses vmalloc", 8192, GFP_ATOMIC, false},
	{"no file-system bit never uses vmalloc", 8192, GFP_NOFS, false},
};

// Restores the overcommit settings and the committed count.
struct overcommit_guard {
	int mode = sysctl_overcommit_memory, ratio = sysctl_overcommit_ratio;
	unsigned long kbytes = sysctl_overcommit_kbytes;
	s64 committed = vm_committed_as;
	~overcommit_guard()
	{
		sysctl_overcommit_memory = mode;
		sysctl_overcommit_ratio = ratio;
		sysctl_overcommit_kbytes = kbytes;
		vm_committed_as = committed;
	}
};

} // namespace

OVTEST(kvmalloc, fallback_only_for_sleeping_requests_above_a_page)
{
	for (const auto &c : kv_cases) {
		t->context = c.row;
		ovtest_capture_start();
		stub_slab_fail_next(1);
		void *p = kvmalloc(c.size, c.flags);
		stub_slab_fail_next(0);
		ovtest_capture_stop();
		EXPECT_EQ(p != nullptr, c.expect_vmalloc);
		EXPECT_EQ(is_vmalloc_addr(p), c.expect_vmalloc);
		EXPECT_FALSE(ovtest_captured_contains("WARNING"));
		kvfree(p);
	}
	// Without a failure kmalloc serves every size.
	void *p = kvzalloc(8192, GFP_KERNEL);
	ASSERT_TRUE(p);
	EXPECT_FALSE(is_vmalloc_addr(p));
	EXPECT_EQ(static_cast<u8 *>(p)[8191], 0);
	kvfree(p);
	// Beyond the largest int: nothing, even though vmalloc might try.
	EXPECT_EQ(kvmalloc(size_t(INT_MAX) + 2, GFP_KERNEL | __GFP_NOWARN), nullptr);
}

// An array whose byte count overflows is refused before anything is
// asked of the allocators (a wrapped product would be a small buffer
// indexed as a large one); one that fits is the zeroed memory asked for.
OVTEST(kvmalloc, arrays_refuse_an_overflowing_size)
{
	static const struct {
		size_t n, size;
		bool ok;
	} rows[] = {
		{16, 32, true},
		{0x10000, 0x10000, false}, // 2^32 wraps to 0
		{0x80000001, 2, false},	   // wraps to 2
		{size_t(-1), size_t(-1), false},
		{3, 4096, true}, // above a page
	};
	for (const auto &r : rows) {
		void *p = kvmalloc_array(r.n, r.size, GFP_KERNEL | __GFP_ZERO);
		EXPECT_EQ(p != nullptr, r.ok);
		if (p) {
			EXPECT_EQ(static_cast<u8 *>(p)[r.n * r.size - 1], 0);
			kvfree(p);
		}
	}
}

OVTEST(kvmalloc, realloc_and_sensitive_free)
{
	auto *p = static_cast<u8 *>(kvmalloc(100, GFP_KERNEL));
	ASSERT_TRUE(p);
	for (int i = 0; i < 100; i++)
		p[i] = u8(i);
	EXPECT_EQ(kvrealloc(p, 100, 50, GFP_KERNEL), static_cast<void *>(p));
	stub_slab_fail_next(1);
	EXPECT_EQ(kvrealloc(p, 100, 200, GFP_KERNEL), nullptr); // p untouched
	auto *q = static_cast<u8 *>(kvrealloc(p, 100, 20000, GFP_KERNEL));
	ASSERT_TRUE(q);
	EXPECT_EQ(q[99], 99);
	kvfree_sensitive(q, 20000);
	kvfree_sensitive(ZERO_SIZE_PTR, 8);
	kvfree_sensitive(nullptr, 8);
	EXPECT_EQ(vmalloc_array(0x10000, 0x10001), nullptr);
	auto *z = static_cast<u32 *>(vcalloc(3, 5000));
	ASSERT_TRUE(z);
	EXPECT_EQ(z[3 * 5000 / 4 - 1], 0u);
	vfree(z);
}

OVTEST(memdup_user, faults_give_efault_and_keep_nothing)
{
	user_window w;
	memset(backing[0], 'a', PAGE);
	long before = stub_slab_outstanding();
	unsigned faults = unit_fixup_count;

	void *p = memdup_user(w.at(PG_RW0, PAGE - 8), 16); // runs into the hole
	EXPECT_EQ(PTR_ERR(p), long(-EFAULT));
	p = memdup_user_nul(w.at(PG_HOLE, 0), 4);
	EXPECT_EQ(PTR_ERR(p), long(-EFAULT));
	p = vmemdup_user(w.at(PG_RW0, PAGE - 100), 8192);
	EXPECT_EQ(PTR_ERR(p), long(-EFAULT));
	EXPECT_EQ(PTR_ERR(strndup_user(w.at<const char>(PG_HOLE, 0), 10)), long(-EFAULT));
	EXPECT_EQ(unit_fixup_count, faults + 4);
	EXPECT_EQ(PTR_ERR(memdup_user(w.at(PG_RW0, 0), size_t(INT_MAX) + 1)), long(-EFAULT));
	EXPECT_EQ(stub_slab_outstanding(), before);

	auto *q = static_cast<char *>(memdup_user_nul(w.at(PG_RW0, 0), 5));
	ASSERT_TRUE(!IS_ERR(q));
	EXPECT_STREQ(q, "aaaaa");
	kfree(q);
}

OVTEST(memdup_user, strndup_user_length_limit)
{
	user_window w;
	memset(backing[0], 0, 64);
	memcpy(backing[0], "abcdefghi", 9); // 9 characters
	char *s = strndup_user(w.at<const char>(PG_RW0, 0), 10);
	ASSERT_TRUE(!IS_ERR(s));
	EXPECT_STREQ(s, "abcdefghi");
	kfree(s);
	EXPECT_EQ(PTR_ERR(strndup_user(w.at<const char>(PG_RW0, 0), 9)), long(-EINVAL));
}

OVTEST(kstrdup, const_copies_only_writable_text)
{
	static const char literal[] = "in the read-only data";
	static char writable[] = "in the data";
	EXPECT_EQ(kstrdup_const(literal, GFP_KERNEL), literal);
	kfree_const(literal);
	const char *copy = kstrdup_const(writable, GFP_KERNEL);
	ASSERT_TRUE(copy);
	EXPECT_NE(copy, static_cast<const char *>(writable));
	EXPECT_STREQ(copy, "in the data");
	kfree_const(copy);
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	char *n = kstrndup("abcdef", 3, GFP_KERNEL);
	EXPECT_STREQ(n, "abc");
	kfree(n);
	n = kmemdup_nul("xyz", 2, GFP_KERNEL);
	EXPECT_STREQ(n, "xy");
	kfree(n);
}

OVTEST(overcommit, three_modes)
{
	overcommit_guard guard;
	unsigned long ram = totalram_pages();
	struct mm_struct mm;
	mm.total_vm = 3200; // a hundred pages' share of the user reserve

	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	vm_committed_as = 0;
	EXPECT_EQ(__vm_enough_memory(nullptr, long(ram) + 1, 0), -ENOMEM);
	EXPECT_EQ(vm_committed_as, 0);
	EXPECT_EQ(__vm_enough_memory(nullptr, long(ram), 0), 0);
	EXPECT_EQ(vm_committed_as, s64(ram));

	sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
	EXPECT_EQ(__vm_enough_memory(nullptr, long(ram) * 4, 0), 0);

	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	sysctl_overcommit_ratio = 50;
	sysctl_overcommit_kbytes = 0;
	EXPECT_EQ(vm_commit_limit(), ram / 2);
	// Limit less the admin reserve (2048 pages) less the mm's share (100).
	long allowed = long(ram / 2) - 2048 - 100;
	vm_committed_as = 0;
	EXPECT_EQ(__vm_enough_memory(&mm, allowed, 0), -ENOMEM);
	EXPECT_EQ(vm_committed_as, 0);
	EXPECT_EQ(__vm_enough_memory(&mm, allowed - 1, 0), 0);
	vm_committed_as = 0;
	EXPECT_EQ(__vm_enough_memory(&mm, allowed + 2000, 1), 0); // root keeps the admin reserve
	sysctl_overcommit_kbytes = 4000;
	EXPECT_EQ(vm_commit_limit(), 1000u);
}

namespace {

struct ctl_table *vm_entry(const char *name)
{
	for (struct ctl_table *e = const_cast<struct ctl_table *>(vm_table); e->procname; e++)
		if (!strcmp(e->procname, name))
			return e;
	return nullptr;
}

// Writes text to a vm setting as a write to its file would.
int write_setting(const char *name, const char *text)
{
	struct ctl_table *e = vm_entry(name);
	size_t len = strlen(text);
	loff_t pos = 0;
	return e->proc_handler(e, 1, const_cast<char *>(text), &len, &pos);
}

} // namespace

OVTEST(overcommit, settings_through_their_handlers)
{
	overcommit_guard guard;
	static const struct {
		const char *row, *name, *text;
		int result;
		int mode, ratio;
		unsigned long kbytes;
	} steps[] = {
		{"mode 2", "overcommit_memory", "2\n", 0, 2, 50, 0},
		{"mode out of range", "overcommit_memory", "3", -EINVAL, 2, 50, 0},
		{"mode not a number", "overcommit_memory", "x", -EINVAL, 2, 50, 0},
		{"size clears the ratio", "overcommit_kbytes", "4096", 0, 2, 0, 4096},
		{"ratio clears the size", "overcommit_ratio", "80", 0, 2, 80, 0},
		{"not a size", "overcommit_kbytes", "4k", -EINVAL, 2, 80, 0},
		{"mode 1", "overcommit_memory", "1", 0, 1, 80, 0},
	};
	sysctl_overcommit_ratio = 50;
	sysctl_overcommit_kbytes = 0;
	for (const auto &s : steps) {
		t->context = s.row;
		EXPECT_EQ(write_setting(s.name, s.text), s.result);
		EXPECT_EQ(sysctl_overcommit_memory, s.mode);
		EXPECT_EQ(sysctl_overcommit_ratio, s.ratio);
		EXPECT_EQ(sysctl_overcommit_kbytes, s.kbytes);
	}
	t->context = "read back";
	struct ctl_table *e = vm_entry("overcommit_memory");
	char buf[8] = {};
	size_t len = sizeof(buf);
	loff_t pos = 0;
	EXPECT_EQ(e->proc_handler(e, 0, buf, &len, &pos), 0);
	EXPECT_EQ(len, 2u);
	EXPECT_EQ(memcmp(buf, "1\n", 2), 0);
	EXPECT_EQ(e->proc_handler(e, 0, buf, &len, &pos), 0); // at the end
	EXPECT_EQ(len, 0u);

	t->context = "randomisation bits";
	int bits = mmap_rnd_bits;
	EXPECT_EQ(write_setting("mmap_rnd_bits", "17"), -EINVAL);
	EXPECT_EQ(write_setting("mmap_rnd_bits", "7"), -EINVAL);
	EXPECT_EQ(mmap_rnd_bits, bits);
	EXPECT_EQ(write_setting("mmap_rnd_bits", "16"), 0);
	EXPECT_EQ(mmap_rnd_bits, 16);
	mmap_rnd_bits = bits;
	EXPECT_EQ(vm_entry("mmap_rnd_bits")->mode, 0600);
}
