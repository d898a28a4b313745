// kexec_load: the refusals and segment checks in their order, with the
// loaded images untouched by a refused load; the page list of a loaded
// image (destinations, sources, indirection pages) and the rule that a
// source page is its own destination or lies in none; crash images written
// into the crash region with the VMCOREINFO copy beside them.
#include "../mm/mm_env.h"
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/kexec.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/vmalloc.h>

namespace {

constexpr unsigned long P = PAGE_SIZE;

u8 kernel_buf[3 * 4096] __aligned(4096);

// A crash region of the test image's own pages.
constexpr unsigned long CRASH_PAGES = 16;
u8 crash_area[CRASH_PAGES * 4096] __aligned(4096);

struct kexec_env {
	mmtest::ram_in_boot_map ram;
	struct resource saved = crashk_res;

	kexec_env()
	{
		mmtest::env();
		crashk_res.start = virt_to_phys(crash_area);
		crashk_res.end = crashk_res.start + sizeof crash_area - 1;
		for (unsigned int i = 0; i < sizeof kernel_buf; i++)
			kernel_buf[i] = u8(i * 7 + 1);
	}
	~kexec_env()
	{
		sys_kexec_load(0, 0, user_ptr<struct kexec_segment>(0), 0);
		sys_kexec_load(0, 0, user_ptr<struct kexec_segment>(0), KEXEC_ON_CRASH);
		crashk_res = saved;
	}
	unsigned long crash_base() const { return crashk_res.start; }
};

long load(unsigned long entry, struct kexec_segment *seg, unsigned long n, unsigned long flags)
{
	return sys_kexec_load(entry, n, ovtest_user(seg), flags);
}

struct kexec_segment seg(const void *buf, size_t bufsz, unsigned long mem, size_t memsz)
{
	return {ovtest_user(const_cast<void *>(buf)), bufsz, mem, memsz};
}

// Walks an image's list: calls fn(source, destination) for every source
// page and counts the indirection pages.
template <class F>
unsigned int walk(struct kimage *image, F fn)
{
	unsigned long dest = 0;
	unsigned int indirections = 0;
	kimage_entry_t *ptr = &image->head;
	for (;;) {
		kimage_entry_t e = *ptr;
		if (!e || (e & IND_DONE))
			break;
		if (e & IND_INDIRECTION) {
			indirections++;
			ptr = static_cast<kimage_entry_t *>(phys_to_virt(e & PAGE_MASK));
			continue;
		}
		if (e & IND_DESTINATION)
			dest = e & PAGE_MASK;
		else if (e & IND_SOURCE) {
			fn(e & PAGE_MASK, dest);
			dest += P;
		}
		ptr++;
	}
	return indirections;
}

bool in_any_destination(struct kimage *image, unsigned long addr)
{
	for (unsigned long i = 0; i < image->nr_segments; i++)
		if (addr >= image->segment[i].mem && addr < image->segment[i].mem + image->segment[i].memsz)
			return true;
	return false;
}

} // namespace

OVTEST(kexec, refusals_and_segment_checks_leave_the_images_alone)
{
	kexec_env env;
	const unsigned long C = env.crash_base();
	// An ordinary destination clear of the crash region, wherever the
	// image's layout put that region (it can reach past 16 MiB).
	const unsigned long D = C + sizeof crash_area <= 0x01000000 || C >= 0x01100000 ? 0x01000000 : 0x02000000;
	struct kexec_segment good = seg(kernel_buf, 100, D, P);
	ASSERT_EQ(load(D, &good, 1, 0), 0);
	struct kimage *loaded = kexec_image;
	ASSERT_TRUE(loaded != nullptr);
	struct kexec_segment crash_good = seg(kernel_buf, 100, C, P);
	ASSERT_EQ(load(C, &crash_good, 1, KEXEC_ON_CRASH), 0);
	struct kimage *crash_loaded = kexec_crash_image;
	ASSERT_TRUE(crash_loaded != nullptr);

	struct kexec_segment many[17];
	for (unsigned int i = 0; i < 17; i++)
		many[i] = seg(kernel_buf, 0, D + i * P, P);
	const unsigned long half_ram = (totalram_pages() / 2 + 1) * P;
	const struct {
		const char *row;
		unsigned long entry, flags, n;
		struct kexec_segment s[2];
		long ret;
	} rows[] = {
		{"flags 2 (preserve context)", D, KEXEC_PRESERVE_CONTEXT, 1, {good}, -EINVAL},
		{"architecture 3", D, 3 << 16, 1, {good}, -EINVAL},
		{"an unaligned destination", D, 0, 1, {seg(kernel_buf, 0, 0x1001, P)}, -EADDRNOTAVAIL},
		{"an unaligned size", D, 0, 1, {seg(kernel_buf, 0, D, 0x1001)}, -EADDRNOTAVAIL},
		{"a destination that wraps", D, 0, 1, {seg(kernel_buf, 0, 0xfffff000, 2 * P)}, -EADDRNOTAVAIL},
		{"unaligned before overlap",
		 D,
		 0,
		 2,
		 {seg(kernel_buf, 0, D, 2 * P), seg(kernel_buf, 0, D + 1, P)},
		 -EADDRNOTAVAIL},
		{"overlapping segments",
		 D,
		 0,
		 2,
		 {seg(kernel_buf, 0, D, 2 * P), seg(kernel_buf, 0, D + P, P)},
		 -EINVAL},
		{"more data than memory", D, 0, 1, {seg(kernel_buf, 0x2000, D, 0x1000)}, -EINVAL},
		{"over half of RAM", D, 0, 1, {seg(kernel_buf, 0, D, half_ram)}, -EINVAL},
		{"halves of RAM in all",
		 D,
		 0,
		 2,
		 {seg(kernel_buf, 0, D, (half_ram / 2) & PAGE_MASK),
		  seg(kernel_buf, 0, D + half_ram, (half_ram / 2 + P) & PAGE_MASK)},
		 -EINVAL},
		{"a crash entry outside the region",
		 C + sizeof crash_area,
		 KEXEC_ON_CRASH,
		 1,
		 {crash_good},
		 -EADDRNOTAVAIL},
		{"a crash segment outside the region",
		 C,
		 KEXEC_ON_CRASH,
		 1,
		 {seg(kernel_buf, 0, D, P)},
		 -EADDRNOTAVAIL},
		{"a crash segment running past the region",
		 C,
		 KEXEC_ON_CRASH,
		 1,
		 {seg(kernel_buf, 0, C + sizeof crash_area - P, 2 * P)},
		 -EADDRNOTAVAIL},
		{"a buffer that faults", D, 0, 1, {seg(reinterpret_cast<void *>(0xfffff000), 100, D, P)}, -EFAULT},
		{"a crash buffer that faults",
		 C,
		 KEXEC_ON_CRASH,
		 1,
		 {seg(reinterpret_cast<void *>(0xfffff000), 100, C, P)},
		 -EFAULT},
	};
	// Under the user limit, 0xfffff000 faults on every board (the test
	// image's own buffers stay below it).
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	for (const auto &r : rows) {
		t->context = r.row;
		struct kexec_segment s[2] = {r.s[0], r.s[1]};
		EXPECT_EQ(load(r.entry, s, r.n, r.flags), r.ret);
		EXPECT_TRUE(kexec_image == loaded);
		EXPECT_TRUE(kexec_crash_image == crash_loaded);
	}
	t->context = "17 segments";
	EXPECT_EQ(load(D, many, 17, 0), -EINVAL);
	t->context = "a segment array that faults";
	EXPECT_EQ(sys_kexec_load(D, 1, user_ptr<struct kexec_segment>(0xfffff000UL), 0), -EFAULT);
	set_fs(old_fs);
	t->context = "the lock held";
	ASSERT_TRUE(kexec_trylock());
	EXPECT_EQ(load(D, &good, 1, 0), -EBUSY);
	EXPECT_EQ(kernel_kexec(), -EBUSY);
	kexec_unlock();
	t->context = nullptr;
	EXPECT_TRUE(kexec_image == loaded);
	EXPECT_TRUE(kexec_crash_image == crash_loaded);
	EXPECT_TRUE(kexec_crash_loaded());

	// The ARM architecture number is accepted; count 0 unloads only its kind.
	EXPECT_EQ(load(D, &good, 1, KEXEC_ARCH_ARM), 0);
	EXPECT_TRUE(kexec_image != nullptr);
	EXPECT_EQ(load(0, nullptr, 0, 0), 0);
	EXPECT_TRUE(kexec_image == nullptr);
	EXPECT_TRUE(kexec_crash_image == crash_loaded);
	EXPECT_EQ(kernel_kexec(), -EINVAL);
	EXPECT_EQ(load(0, nullptr, 0, KEXEC_ON_CRASH), 0);
	EXPECT_FALSE(kexec_crash_loaded());
}

OVTEST(kexec, a_short_segment_is_zero_filled_page_by_page)
{
	kexec_env env;
	const unsigned long D = 0x01000000;
	struct kexec_segment s = seg(kernel_buf, 100, D, 0x2000);
	ASSERT_EQ(load(D + 0x40, &s, 1, 0), 0);
	struct kimage *image = kexec_image;
	EXPECT_EQ(image->start, D + 0x40);
	EXPECT_TRUE(image->control_code_page != nullptr);
	EXPECT_TRUE(image->swap_page != nullptr);
	// The list: an indirection page holding destination, two sources, done.
	ASSERT_TRUE(image->head & IND_INDIRECTION);
	auto *list = static_cast<kimage_entry_t *>(phys_to_virt(image->head & PAGE_MASK));
	EXPECT_EQ(list[0], D | IND_DESTINATION);
	EXPECT_TRUE(list[1] & IND_SOURCE);
	EXPECT_TRUE(list[2] & IND_SOURCE);
	EXPECT_EQ(list[3], kimage_entry_t(IND_DONE));
	const u8 *first = static_cast<const u8 *>(phys_to_virt(list[1] & PAGE_MASK));
	const u8 *second = static_cast<const u8 *>(phys_to_virt(list[2] & PAGE_MASK));
	EXPECT_EQ(memcmp(first, kernel_buf, 100), 0);
	bool zero = true;
	for (unsigned long i = 100; i < P; i++)
		zero &= !first[i];
	for (unsigned long i = 0; i < P; i++)
		zero &= !second[i];
	EXPECT_TRUE(zero);
}

OVTEST(kexec, long_lists_go_on_in_indirection_pages)
{
	kexec_env env;
	// 1100 pages: the first list page holds the destination and 1022
	// sources before its link.
	const unsigned long D = 0x01000000, N = 1100;
	struct kexec_segment s[2] = {seg(kernel_buf, sizeof kernel_buf, D, N * P),
				     seg(kernel_buf, 10, D + (N + 1) * P, P)};
	ASSERT_EQ(load(D, s, 2, 0), 0);
	struct kimage *image = kexec_image;
	auto *list = static_cast<kimage_entry_t *>(phys_to_virt(image->head & PAGE_MASK));
	EXPECT_EQ(list[0], D | IND_DESTINATION);
	EXPECT_TRUE(list[1022] & IND_SOURCE);
	EXPECT_TRUE(list[1023] & IND_INDIRECTION);
	unsigned long sources = 0, expect = D;
	bool in_order = true;
	unsigned int indirections = walk(image, [&](unsigned long, unsigned long dest) {
		if (sources == N)
			expect = D + (N + 1) * P;
		in_order &= dest == expect;
		expect += P;
		sources++;
	});
	EXPECT_EQ(sources, N + 1);
	EXPECT_EQ(indirections, 2u);
	EXPECT_TRUE(in_order);
}

OVTEST(kexec, source_pages_never_sit_in_another_destination)
{
	kexec_env env;
	// Pages just freed are the ones the allocator hands out next: as
	// destinations, the image's own pages land inside them.
	constexpr unsigned int N = 8;
	struct page *pages[N];
	for (auto &p : pages) {
		p = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(p != nullptr);
	}
	static u8 data[N][4096];
	struct kexec_segment s[N];
	for (unsigned int i = 0; i < N; i++) {
		memset(data[i], i + 1, P);
		s[i] = seg(data[i], P, page_to_pfn(pages[i]) << PAGE_SHIFT, P);
	}
	for (auto &p : pages)
		__free_page(p);
	ASSERT_EQ(load(s[0].mem, s, N, 0), 0);
	struct kimage *image = kexec_image;
	unsigned int in_place = 0, misplaced = 0, wrong_data = 0;
	walk(image, [&](unsigned long src, unsigned long dest) {
		if (src == dest)
			in_place++;
		else if (in_any_destination(image, src))
			misplaced++;
		unsigned int want = 0;
		for (unsigned int i = 0; i < N; i++)
			if (s[i].mem == dest)
				want = i + 1;
		const u8 *p = static_cast<const u8 *>(phys_to_virt(src));
		if (p[0] != want || p[P - 1] != want)
			wrong_data++;
	});
	EXPECT_GT(in_place, 0u);
	EXPECT_EQ(misplaced, 0u);
	EXPECT_EQ(wrong_data, 0u);
	// Neither the list pages nor the control pages are a destination.
	EXPECT_FALSE(in_any_destination(image, image->head & PAGE_MASK));
	EXPECT_FALSE(in_any_destination(image, page_to_pfn(image->control_code_page) << PAGE_SHIFT));
	EXPECT_FALSE(in_any_destination(image, page_to_pfn(image->swap_page) << PAGE_SHIFT));
}

OVTEST(kexec, crash_images_go_straight_into_the_region)
{
	kexec_env env;
	if (!vmcoreinfo_data)
		ASSERT_EQ(crash_save_vmcoreinfo_init(), 0);
	const unsigned long C = env.crash_base();
	memset(crash_area, 0xee, sizeof crash_area);
	struct kexec_segment s[2] = {seg(kernel_buf, 100, C, 2 * P), seg(kernel_buf, P, C + 4 * P, P)};
	ASSERT_EQ(load(C + 0x10, s, 2, KEXEC_ON_CRASH), 0);
	struct kimage *image = kexec_crash_image;
	ASSERT_TRUE(image != nullptr);
	EXPECT_EQ(image->head, kimage_entry_t(IND_DONE));
	EXPECT_EQ(memcmp(crash_area, kernel_buf, 100), 0);
	EXPECT_EQ(crash_area[100], 0);
	EXPECT_EQ(crash_area[2 * P - 1], 0);
	EXPECT_EQ(crash_area[2 * P], 0xee);
	EXPECT_EQ(memcmp(crash_area + 4 * P, kernel_buf, P), 0);
	// Control pages come from the region, clear of the segments: the
	// code page at C + 2P, the VMCOREINFO copy after it.
	EXPECT_EQ(page_to_pfn(image->control_code_page) << PAGE_SHIFT, C + 2 * P);
	ASSERT_TRUE(image->vmcoreinfo_data_copy != nullptr);
	EXPECT_EQ(memcmp(image->vmcoreinfo_data_copy, "OSRELEASE=", 10), 0);
	EXPECT_TRUE(vmalloc_to_page(image->vmcoreinfo_data_copy) == virt_to_page(crash_area + 3 * P));

	// A full region: no room left for the control pages.
	struct kexec_segment full = seg(kernel_buf, 0, C, sizeof crash_area);
	EXPECT_EQ(load(C, &full, 1, KEXEC_ON_CRASH), -ENOMEM);
	EXPECT_FALSE(kexec_crash_loaded());
}
