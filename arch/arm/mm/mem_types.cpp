// Memory types and cache policy: the table every kernel mapping is made
// through, finished at start-up for the processor and the chosen policy,
// and the boot options that tune it ("cachepolicy", "nocache", "nowb",
// "ecc", "vmalloc").
#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/head.h>
#include <asm/map.h>
#include <ovrin/export.h>
#include <ovrin/mmap.h>
#include <ovrin/cmdline.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {

struct cache_policy {
	char policy[16];
	unsigned int cr_mask;
	u32 pmd;
	u32 pte;
};

enum { CPOLICY_UNCACHED, CPOLICY_BUFFERED, CPOLICY_WRITETHROUGH, CPOLICY_WRITEBACK, CPOLICY_WRITEALLOC };

constexpr cache_policy cache_policies[] = {
	{"uncached", CR_W | CR_C, PMD_SECT_UNCACHED, L_PTE_MT_UNCACHED},
	{"buffered", CR_C, PMD_SECT_BUFFERED, L_PTE_MT_BUFFERABLE},
	{"writethrough", 0, PMD_SECT_WT, L_PTE_MT_WRITETHROUGH},
	{"writeback", 0, PMD_SECT_WB, L_PTE_MT_WRITEBACK},
	{"writealloc", 0, PMD_SECT_WBWA, L_PTE_MT_WRITEALLOC},
};

constexpr u32 PROT_PTE_DEVICE = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN;

// The table as it stands before the processor and the policy finish it.
constexpr mem_type initial_mem_types[MT_NR_TYPES] = {
	[MT_DEVICE] = {PROT_PTE_DEVICE | L_PTE_MT_DEV_SHARED | L_PTE_SHARED, 0, PMD_TYPE_TABLE,
		       PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_IO},
	[MT_DEVICE_NONSHARED] = {PROT_PTE_DEVICE | L_PTE_MT_DEV_NONSHARED, 0, PMD_TYPE_TABLE,
				 PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_IO},
	[MT_DEVICE_CACHED] = {PROT_PTE_DEVICE | L_PTE_MT_DEV_CACHED, 0, PMD_TYPE_TABLE,
			      PMD_TYPE_SECT | PMD_SECT_AP_WRITE | PMD_SECT_WB, DOMAIN_IO},
	[MT_DEVICE_WC] = {PROT_PTE_DEVICE | L_PTE_MT_DEV_WC, 0, PMD_TYPE_TABLE, PMD_TYPE_SECT | PMD_SECT_AP_WRITE,
			  DOMAIN_IO},
	[MT_UNCACHED] = {PROT_PTE_DEVICE, 0, PMD_TYPE_TABLE, PMD_TYPE_SECT | PMD_SECT_XN, DOMAIN_IO},
	[MT_CACHECLEAN] = {0, 0, 0, PMD_TYPE_SECT | PMD_SECT_XN, DOMAIN_KERNEL},
	[MT_MINICLEAN] = {0, 0, 0, PMD_TYPE_SECT | PMD_SECT_XN | PMD_SECT_MINICACHE, DOMAIN_KERNEL},
	[MT_LOW_VECTORS] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_RDONLY, 0, PMD_TYPE_TABLE, 0,
			    DOMAIN_VECTORS},
	[MT_HIGH_VECTORS] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_USER | L_PTE_RDONLY, 0, PMD_TYPE_TABLE,
			     0, DOMAIN_VECTORS},
	[MT_MEMORY_RWX] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY, 0, PMD_TYPE_TABLE,
			   PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_KERNEL},
	[MT_MEMORY_RW] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN, 0, PMD_TYPE_TABLE,
			  PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_KERNEL},
	[MT_MEMORY_RO] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN | L_PTE_RDONLY, 0, PMD_TYPE_TABLE,
			  PMD_TYPE_SECT, DOMAIN_KERNEL},
	[MT_ROM] = {0, 0, 0, PMD_TYPE_SECT, DOMAIN_KERNEL},
	[MT_MEMORY_RWX_NONCACHED] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_MT_BUFFERABLE, 0, PMD_TYPE_TABLE,
				     PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_KERNEL},
	[MT_MEMORY_RW_DTCM] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN, 0, PMD_TYPE_TABLE,
			       PMD_TYPE_SECT | PMD_SECT_XN, DOMAIN_KERNEL},
	[MT_MEMORY_RWX_ITCM] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY, 0, PMD_TYPE_TABLE, 0, DOMAIN_KERNEL},
	[MT_MEMORY_RW_SO] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_MT_UNCACHED | L_PTE_XN, 0,
			     PMD_TYPE_TABLE, PMD_TYPE_SECT | PMD_SECT_AP_WRITE, DOMAIN_KERNEL},
	[MT_MEMORY_DMA_READY] = {L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_XN, 0, PMD_TYPE_TABLE, 0,
				 DOMAIN_KERNEL},
};

unsigned int find_policy(const char *p)
{
	for (unsigned i = 0; i < ARRAY_SIZE(cache_policies); i++) {
		size_t len = strlen(cache_policies[i].policy);
		if (strncmp(p, cache_policies[i].policy, len) == 0)
			return i;
	}
	return ~0u;
}

void apply_policy(unsigned int i)
{
	cachepolicy = i;
	cr_alignment &= ~cache_policies[i].cr_mask;
	feroceon_flush_kern_cache_all();
	set_cr(cr_alignment);
}

} // namespace

extern "C" {
struct mem_type mem_types[MT_NR_TYPES];
unsigned long cachepolicy = CPOLICY_WRITEBACK;
unsigned int ecc_mask;
// The write-back values until the table is built for the chosen policy, so
// that code mapping pages early gets a usable protection.
u32 pgprot_kernel = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_MT_WRITEBACK;
EXPORT_SYMBOL_GPL(pgprot_kernel);
u32 pgprot_user = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_MT_WRITEBACK;
bool mem_types_ready;
unsigned long vmalloc_min = VMALLOC_END - (240ul << 20) - VMALLOC_OFFSET;
}

extern "C" const char *cache_policy_name(void)
{
	return cache_policies[cachepolicy].policy;
}

extern "C" void init_default_cache_policy(unsigned long pmd)
{
	pmd &= PMD_SECT_WBWA;
	for (unsigned i = 0; i < ARRAY_SIZE(cache_policies); i++)
		if (cache_policies[i].pmd == pmd) {
			cachepolicy = i;
			return;
		}
	pr_err("ERROR: could not find cache policy\n");
}

extern "C" int early_cachepolicy(char *p)
{
	if (!p)
		return 0;
	unsigned int i = find_policy(p);
	if (i == ~0u) {
		pr_err("ERROR: unknown or unsupported cache policy\n");
		return 0;
	}
	apply_policy(i);
	return 0;
}
early_param("cachepolicy", early_cachepolicy);

extern "C" int early_nocache(char *)
{
	pr_warn("nocache is deprecated; use cachepolicy=%s\n", "buffered");
	apply_policy(CPOLICY_BUFFERED);
	return 0;
}
early_param("nocache", early_nocache);

extern "C" int early_nowrite(char *)
{
	pr_warn("nowb is deprecated; use cachepolicy=%s\n", "uncached");
	apply_policy(CPOLICY_UNCACHED);
	return 0;
}
early_param("nowb", early_nowrite);

extern "C" int early_ecc(char *p)
{
	if (!p)
		return 0;
	if (strncmp(p, "on", 2) == 0)
		ecc_mask = 0x200;
	else if (strncmp(p, "off", 3) == 0)
		ecc_mask = 0;
	return 0;
}
early_param("ecc", early_ecc);

extern "C" int early_vmalloc(char *arg)
{
	if (!arg)
		return 0;
	unsigned long long vmalloc_reserve = memparse(arg, nullptr);
	if (vmalloc_reserve < (16ull << 20)) {
		vmalloc_reserve = 16ull << 20;
		pr_warn("vmalloc area too small, limiting to %luMB\n", (unsigned long)(vmalloc_reserve >> 20));
	}
	if (vmalloc_reserve > VMALLOC_END - (PAGE_OFFSET + (32ul << 20))) {
		vmalloc_reserve = VMALLOC_END - (PAGE_OFFSET + (32ul << 20));
		pr_warn("vmalloc area is too big, limiting to %luMB\n", (unsigned long)(vmalloc_reserve >> 20));
	}
	vmalloc_min = VMALLOC_END - (unsigned long)vmalloc_reserve;
	return 0;
}
early_param("vmalloc", early_vmalloc);

extern "C" const struct mem_type *get_mem_type(unsigned int type)
{
	return type < ARRAY_SIZE(mem_types) ? &mem_types[type] : nullptr;
}

// The table for an ARMv5TE core: no shared bit, bit 4 on every first-level
// descriptor, the policy's cache bits on normal memory, the domains last.
extern "C" __init void early_mm_init(const struct machine_desc *)
{
	memcpy(mem_types, initial_mem_types, sizeof(mem_types));

	for (auto &t : mem_types) {
		t.prot_sect &= ~PMD_SECT_S;
		if (t.prot_l1)
			t.prot_l1 |= PMD_BIT4;
		if (t.prot_sect)
			t.prot_sect |= PMD_BIT4;
	}
	mem_types[MT_DEVICE_WC].prot_sect |= PMD_SECT_BUFFERABLE;
	mem_types[MT_MEMORY_RWX_NONCACHED].prot_sect |= PMD_SECT_BUFFERABLE;

	const cache_policy &cp = cache_policies[cachepolicy];
	// The user pages' cache bits join the address spaces' protections.
	for (pgprot_t &p : protection_map)
		p |= cp.pte;
	constexpr unsigned cached_ptes[] = {MT_LOW_VECTORS, MT_HIGH_VECTORS, MT_MEMORY_RWX,
					    MT_MEMORY_RW,   MT_MEMORY_RO,    MT_MEMORY_DMA_READY};
	for (unsigned t : cached_ptes)
		mem_types[t].prot_pte |= cp.pte;
	pgprot_user = L_PTE_PRESENT | L_PTE_YOUNG | cp.pte;
	pgprot_kernel = L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | cp.pte;
	mem_types_ready = true;

	mem_types[MT_LOW_VECTORS].prot_l1 |= ecc_mask;
	mem_types[MT_HIGH_VECTORS].prot_l1 |= ecc_mask;
	constexpr unsigned ecc_sects[] = {MT_MEMORY_RWX, MT_MEMORY_RW, MT_MEMORY_RO, MT_MEMORY_RWX_NONCACHED};
	for (unsigned t : ecc_sects)
		mem_types[t].prot_sect |= ecc_mask;
	constexpr unsigned cached_sects[] = {MT_MEMORY_RWX, MT_MEMORY_RW, MT_MEMORY_RO, MT_ROM};
	for (unsigned t : cached_sects)
		mem_types[t].prot_sect |= cp.pmd;
	if (cachepolicy == CPOLICY_WRITETHROUGH)
		mem_types[MT_CACHECLEAN].prot_sect |= PMD_SECT_WT;
	else if (cachepolicy == CPOLICY_WRITEBACK || cachepolicy == CPOLICY_WRITEALLOC)
		mem_types[MT_CACHECLEAN].prot_sect |= PMD_SECT_WB;

	pr_info("Memory policy: %sData cache %s\n", ecc_mask ? "ECC enabled, " : "", cp.policy);

	for (auto &t : mem_types) {
		if (t.prot_l1)
			t.prot_l1 |= PMD_DOMAIN(t.domain);
		if (t.prot_sect)
			t.prot_sect |= PMD_DOMAIN(t.domain);
	}
}
