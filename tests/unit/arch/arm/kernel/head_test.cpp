// Boot-entry pieces that run the same with the MMU off: the processor
// record lookup, the boot data check and the translation-site patcher.
#include "ovtest.h"

#include <asm/cacheflush.h>
#include <asm/head.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <ovrin/string.h>

namespace {

struct lookup_case {
	const char *row;
	unsigned int midr;
	const char *cpu_name; // nullptr: no record
	const struct cpu_cache_fns *cache;
};

const lookup_case lookup_cases[] = {
	{"old id, exact", 0x41009260, "Feroceon", &feroceon_cache_fns},
	{"old id, other variant and revision", 0x41069265, "Feroceon", &feroceon_cache_fns},
	{"old id, other implementer", 0x42009260, nullptr, nullptr},
	{"88FR531 rev 1", 0x56055311, "Feroceon 88FR531-vd", &feroceon_cache_fns},
	{"88FR571 rev 0", 0x56155710, "Feroceon 88FR571-vd", &feroceon_range_cache_fns},
	{"88FR131 rev 2", 0x56251312, "Feroceon 88FR131", &feroceon_range_cache_fns},
	{"88FR131, variant differs", 0x56351310, nullptr, nullptr},
	{"88FR571, part differs", 0x56155720, nullptr, nullptr},
	{"zero", 0, nullptr, nullptr},
};

} // namespace

OVTEST(head, lookup_processor_type_first_match)
{
	for (const auto &c : lookup_cases) {
		t->context = c.row;
		const struct proc_info_list *p = lookup_processor_type(c.midr);
		if (!c.cpu_name) {
			EXPECT_EQ(p, nullptr);
			continue;
		}
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(p->cpu_name, c.cpu_name);
		EXPECT_EQ(p->cache, c.cache);
		EXPECT_EQ(c.midr & p->cpu_mask, p->cpu_val);
	}
}

OVTEST(head, processor_records_share_layout_and_setup)
{
	const proc_info_list *b = __proc_info_begin, *e = __proc_info_end;
	ASSERT_EQ((const char *)e - (const char *)b, 4 * PROC_INFO_SZ);
	unsigned long setup = (unsigned long)b + b->__cpu_flush;
	for (const proc_info_list *p = b; p < e; p++) {
		t->context = p->cpu_name;
		EXPECT_EQ(p->__cpu_mm_mmu_flags, 0xc1eUL);
		EXPECT_EQ(p->__cpu_io_mmu_flags, 0xc12UL);
		EXPECT_EQ(p->elf_hwcap, 0x97u);
		EXPECT_STREQ(p->arch_name, "armv5te");
		EXPECT_STREQ(p->elf_name, "v5");
		// The offset is relative to each record, so the routine is the same.
		EXPECT_EQ((unsigned long)p + p->__cpu_flush, setup);
	}
}

namespace {

// __vet_atags works on r2 and may only clobber r5 and r6.
unsigned long vet_atags(const void *p)
{
	register unsigned long r2 __asm__("r2") = (unsigned long)p;
	__asm__ volatile("bl __vet_atags" : "+r"(r2) : : "r5", "r6", "lr", "cc", "memory");
	return r2;
}

struct vet_case {
	const char *row;
	u32 words[2];
	unsigned offset; // bytes into the buffer
	bool kept;
};

const vet_case vet_cases[] = {
	{"device tree", {OF_DT_MAGIC_LE, 0x00100000}, 0, true},
	{"device tree, big-endian word order", {0xd00dfeed, 0}, 0, false},
	{"device tree, unaligned", {OF_DT_MAGIC_LE, 0}, 2, false},
	{"core tag of 5 words", {5, ATAG_CORE}, 0, true},
	{"core tag of 2 words", {2, ATAG_CORE}, 0, true},
	{"core tag, unaligned", {5, ATAG_CORE}, 1, false},
	{"core tag of 3 words", {3, ATAG_CORE}, 0, false},
	{"size 5, other tag", {5, 0x54410002}, 0, false},
	{"empty memory", {0, 0}, 0, false},
};

} // namespace

OVTEST(head, vet_atags_keeps_only_recognised_boot_data)
{
	static u32 buf[4] __aligned(8);
	for (const auto &c : vet_cases) {
		t->context = c.row;
		memset(buf, 0, sizeof buf);
		memcpy((char *)buf + c.offset, c.words, sizeof c.words);
		const void *p = (const char *)buf + c.offset;
		EXPECT_EQ(vet_atags(p), c.kept ? (unsigned long)p : 0UL);
	}
	t->context = "null pointer";
	EXPECT_EQ(vet_atags(nullptr), 0UL);
}

namespace {

// Real translation sites, listed in this image's .pv_table.
noinline phys_addr_t probe_virt_to_phys(unsigned long v)
{
	return __virt_to_phys(v);
}

noinline unsigned long probe_phys_to_virt(phys_addr_t p)
{
	return __phys_to_virt(p);
}

noinline u64 probe_virt_to_phys64(unsigned long v)
{
	return __virt_to_phys64(v);
}

void patch_all(u64 offset)
{
	__pv_offset = offset;
	fixup_pv_table(__pv_table_begin, (unsigned long)__pv_table_end - (unsigned long)__pv_table_begin);
}

struct pv_case {
	const char *row;
	u64 pv_offset;
	unsigned long virt;
	u64 phys;
};

// In this order on purpose: a negative offset (MVN high word) is followed
// by a positive one, which must turn the MVN back into a MOV.
const pv_case pv_cases[] = {
	{"RAM at 0", 0xffffffff40000000ULL, 0xc0001234, 0x00001234},
	{"RAM at 0, top of low memory", 0xffffffff40000000ULL, 0xefffffff, 0x2fffffff},
	{"RAM at 0x20000000", 0xffffffff60000000ULL, 0xc0008000, 0x20008000},
	{"RAM at 0xd0000000", 0x0000000010000000ULL, 0xc0008000, 0xd0008000},
	{"RAM at 0xc0000000", 0, 0xc7654321, 0xc7654321},
	{"RAM at 0xf0000000", 0x0000000030000000ULL, 0xc0000010, 0xf0000010},
	{"RAM at 0x10000000", 0xffffffff50000000ULL, 0xc0ffffff, 0x10ffffff},
};

} // namespace

OVTEST(head, fixup_pv_table_patches_translation_sites)
{
	const u64 saved = __pv_offset;
	ASSERT_TRUE(__pv_table_end - __pv_table_begin >= 4);
	for (const auto &c : pv_cases) {
		t->context = c.row;
		patch_all(c.pv_offset);
		EXPECT_EQ(probe_virt_to_phys(c.virt), phys_addr_t(c.phys));
		EXPECT_EQ(probe_phys_to_virt(phys_addr_t(c.phys)), c.virt);
		EXPECT_EQ(probe_virt_to_phys64(c.virt), c.phys);
	}
	// Leave the sites as this image needs them: virtual equals physical.
	patch_all(0);
	__pv_offset = saved;
}
