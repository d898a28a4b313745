// The memory-type table as start-up finishes it for the Feroceon, under the
// default and another cache policy, and the options that shape the kernel's
// virtual layout.
#include "ovtest.h"

#include <asm/map.h>
#include <ovrin/string.h>

namespace {

struct golden {
	const char *name;
	u32 prot_pte, prot_l1, prot_sect;
	unsigned domain;
};

// "writeback", ECC off.
constexpr golden writeback_table[MT_NR_TYPES] = {
	{"MT_DEVICE", 0x653, 0x51, 0x452, 2},
	{"MT_DEVICE_NONSHARED", 0x273, 0x51, 0x452, 2},
	{"MT_DEVICE_CACHED", 0x26f, 0x51, 0x45e, 2},
	{"MT_DEVICE_WC", 0x267, 0x51, 0x456, 2},
	{"MT_UNCACHED", 0x243, 0x51, 0x52, 2},
	{"MT_CACHECLEAN", 0, 0, 0x1e, 0},
	{"MT_MINICLEAN", 0, 0, 0x101a, 0},
	{"MT_LOW_VECTORS", 0xcf, 0x71, 0, 3},
	{"MT_HIGH_VECTORS", 0x1cf, 0x71, 0, 3},
	{"MT_MEMORY_RWX", 0x4f, 0x11, 0x41e, 0},
	{"MT_MEMORY_RW", 0x24f, 0x11, 0x41e, 0},
	{"MT_MEMORY_RO", 0x2cf, 0x11, 0x1e, 0},
	{"MT_ROM", 0, 0, 0x1e, 0},
	{"MT_MEMORY_RWX_NONCACHED", 0x47, 0x11, 0x416, 0},
	{"MT_MEMORY_RW_DTCM", 0x243, 0x11, 0x12, 0},
	{"MT_MEMORY_RWX_ITCM", 0x43, 0x11, 0, 0},
	{"MT_MEMORY_RW_SO", 0x243, 0x11, 0x412, 0},
	{"MT_MEMORY_DMA_READY", 0x24f, 0x11, 0, 0},
};

struct policy_guard {
	unsigned long policy = cachepolicy;
	unsigned int ecc = ecc_mask;
	unsigned long vmin = vmalloc_min;
	~policy_guard()
	{
		cachepolicy = policy;
		ecc_mask = ecc;
		vmalloc_min = vmin;
		early_mm_init(nullptr);
	}
};

constexpr unsigned long WRITETHROUGH = 2, WRITEBACK = 3;

} // namespace

OVTEST(mem_types, feroceon_writeback_table)
{
	policy_guard keep;
	cachepolicy = WRITEBACK;
	ecc_mask = 0;
	ovtest_capture_start();
	early_mm_init(nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("Memory policy: Data cache writeback\n");
	for (unsigned i = 0; i < MT_NR_TYPES; i++) {
		t->context = writeback_table[i].name;
		const mem_type *m = get_mem_type(i);
		ASSERT_TRUE(m != nullptr);
		EXPECT_EQ(m->prot_pte, writeback_table[i].prot_pte);
		EXPECT_EQ(m->prot_l1, writeback_table[i].prot_l1);
		EXPECT_EQ(m->prot_sect, writeback_table[i].prot_sect);
		EXPECT_EQ(m->domain, writeback_table[i].domain);
	}
	t->context = nullptr;
	EXPECT_TRUE(get_mem_type(MT_NR_TYPES) == nullptr);
	EXPECT_EQ(pgprot_kernel, 0x4fu);
	EXPECT_EQ(pgprot_user, 0x0fu);
}

OVTEST(mem_types, writethrough_with_ecc)
{
	policy_guard keep;
	cachepolicy = WRITETHROUGH;
	char on[] = "on";
	early_ecc(on);
	ovtest_capture_start();
	early_mm_init(nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("Memory policy: ECC enabled, Data cache writethrough\n");
	static const struct {
		unsigned type;
		u32 prot_pte, prot_l1, prot_sect;
	} rows[] = {
		{MT_MEMORY_RWX, 0x4b, 0x11, 0x61a},
		{MT_MEMORY_RW, 0x24b, 0x11, 0x61a},
		{MT_MEMORY_RO, 0x2cb, 0x11, 0x21a},
		{MT_ROM, 0, 0, 0x1a},
		{MT_MEMORY_RWX_NONCACHED, 0x47, 0x11, 0x616},
		{MT_HIGH_VECTORS, 0x1cb, 0x271, 0},
		{MT_CACHECLEAN, 0, 0, 0x1a},
		{MT_DEVICE, 0x653, 0x51, 0x452},
	};
	for (const auto &r : rows) {
		t->context = writeback_table[r.type].name;
		EXPECT_EQ(mem_types[r.type].prot_pte, r.prot_pte);
		EXPECT_EQ(mem_types[r.type].prot_l1, r.prot_l1);
		EXPECT_EQ(mem_types[r.type].prot_sect, r.prot_sect);
	}
}

OVTEST(mem_types, policy_from_the_processor_record_and_options)
{
	policy_guard keep;
	init_default_cache_policy(0xc1e);
	EXPECT_STREQ(cache_policy_name(), "writeback");
	init_default_cache_policy(0xc1a);
	EXPECT_STREQ(cache_policy_name(), "writethrough");

	ovtest_capture_start();
	init_default_cache_policy(0x1002); // TEX without C: no such policy
	char bad[] = "fastest";
	early_cachepolicy(bad);
	ovtest_capture_stop();
	EXPECT_LOGGED("ERROR: could not find cache policy\n");
	EXPECT_LOGGED("ERROR: unknown or unsupported cache policy\n");
	EXPECT_STREQ(cache_policy_name(), "writethrough");
}

OVTEST(mem_types, vmalloc_option_sets_the_low_memory_bound)
{
	static const struct {
		const char *arg;
		unsigned long vmalloc_min;
		const char *logged;
	} cases[] = {
		{"8M", 0xfe800000, "vmalloc area too small, limiting to 16MB\n"},
		{"2G", 0xc2000000, "vmalloc area is too big, limiting to 984MB\n"},
		{"100M", 0xf9400000, nullptr},
		{"984M", 0xc2000000, nullptr},
	};
	for (const auto &c : cases) {
		t->context = c.arg;
		policy_guard keep;
		char arg[16];
		strscpy(arg, c.arg, sizeof(arg));
		ovtest_capture_start();
		early_vmalloc(arg);
		ovtest_capture_stop();
		EXPECT_EQ(vmalloc_min, c.vmalloc_min);
		if (c.logged)
			EXPECT_LOGGED(c.logged);
		else
			EXPECT_FALSE(ovtest_captured_contains("vmalloc area"));
	}
}
