// Permanent kernel maps of high-memory pages: 512 reference-counted slots
// at 0xbfe00000, recycled in batches so one cache and one TLB flush cover
// many unmappings, and the hash that answers page_address for them.
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/list.h>
#include <ovrin/mmzone.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/vmstat.h>

extern "C" {
pte_t *pkmap_page_table;
}

namespace {

int pkmap_count[LAST_PKMAP];
unsigned int last_pkmap_nr;
DEFINE_SPINLOCK(kmap_lock);
int pkmap_waiters;

constexpr unsigned int PA_HASH_ORDER = 7;

struct page_address_map {
	struct page *page;
	void *virt;
	struct list_head list;
};

struct page_address_slot {
	struct list_head lh;
	spinlock_t lock;
};

page_address_map page_address_maps[LAST_PKMAP];
page_address_slot page_address_htable[1 << PA_HASH_ORDER];

page_address_slot *page_slot(const struct page *page)
{
	u32 h = static_cast<u32>(reinterpret_cast<unsigned long>(page)) * 0x61c88647U;
	return &page_address_htable[h >> (32 - PA_HASH_ORDER)];
}

// The window's PTEs: the board's paging set-up made them (kmap_init); the
// unit image's table gets them at the first use.
pte_t *pkmap_ptes()
{
	if (!pkmap_page_table) {
		pmd_t *pmd = pmd_off_k(PKMAP_BASE);
		BUG_ON(__pte_alloc_kernel(pmd));
		pkmap_page_table = pte_offset_kernel(pmd, PKMAP_BASE);
	}
	return pkmap_page_table;
}

void flush_all_zero_pkmaps()
{
	flush_cache_all();
	bool need_flush = false;
	pte_t *ptes = pkmap_ptes();
	for (unsigned int i = 0; i < LAST_PKMAP; i++) {
		if (pkmap_count[i] != 1)
			continue;
		pkmap_count[i] = 0;
		BUG_ON(pte_none(ptes[i]));
		struct page *page = pfn_to_page(pte_pfn(ptes[i]));
		pte_clear_k(&ptes[i]);
		set_page_address(page, nullptr);
		need_flush = true;
	}
	if (need_flush)
		flush_tlb_kernel_range(PKMAP_ADDR(0), PKMAP_ADDR(LAST_PKMAP));
}

// A free slot for the page, or 0 when every slot is in use.
unsigned long map_new_virtual(struct page *page)
{
	unsigned int count = LAST_PKMAP;
	for (;;) {
		last_pkmap_nr = (last_pkmap_nr + 1) & (LAST_PKMAP - 1);
		if (!last_pkmap_nr) {
			flush_all_zero_pkmaps();
			count = LAST_PKMAP;
		}
		if (!pkmap_count[last_pkmap_nr])
			break;
		if (--count)
			continue;
		return 0;
	}
	unsigned long vaddr = PKMAP_ADDR(last_pkmap_nr);
	set_pte_ext(&pkmap_ptes()[last_pkmap_nr], pfn_pte(page_to_pfn(page), PAGE_KERNEL), 0);
	pkmap_count[last_pkmap_nr] = 1;
	set_page_address(page, reinterpret_cast<void *>(vaddr));
	return vaddr;
}

} // namespace

extern "C" void *page_address(const struct page *page)
{
	if (likely(!PageHighMem(page)))
		return lowmem_page_address(page);
	page_address_slot *pas = page_slot(page);
	void *ret = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&pas->lock, flags);
	page_address_map *pam;
	list_for_each_entry(pam, &pas->lh, list) {
		if (pam->page == page) {
			ret = pam->virt;
			break;
		}
	}
	spin_unlock_irqrestore(&pas->lock, flags);
	return ret;
}
EXPORT_SYMBOL_GPL(page_address);

extern "C" void set_page_address(struct page *page, void *virt)
{
	BUG_ON(!PageHighMem(page));
	page_address_slot *pas = page_slot(page);
	unsigned long flags;
	if (virt) {
		page_address_map *pam = &page_address_maps[PKMAP_NR(reinterpret_cast<unsigned long>(virt))];
		pam->page = page;
		pam->virt = virt;
		spin_lock_irqsave(&pas->lock, flags);
		list_add_tail(&pam->list, &pas->lh);
		spin_unlock_irqrestore(&pas->lock, flags);
		return;
	}
	spin_lock_irqsave(&pas->lock, flags);
	page_address_map *pam;
	list_for_each_entry(pam, &pas->lh, list) {
		if (pam->page == page) {
			list_del(&pam->list);
			break;
		}
	}
	spin_unlock_irqrestore(&pas->lock, flags);
}

extern "C" void page_address_init(void)
{
	for (auto &pas : page_address_htable) {
		INIT_LIST_HEAD(&pas.lh);
		spin_lock_init(&pas.lock);
	}
}

// kmap_high runs in process context, but kmap_high_get and kunmap_high
// may run in an interrupt that arrives meanwhile: its slot and hash
// changes are made with interrupts masked like theirs.
extern "C" void *kmap_high(struct page *page)
{
	spin_lock_irq(&kmap_lock);
	unsigned long vaddr;
	for (;;) {
		vaddr = reinterpret_cast<unsigned long>(page_address(page));
		if (vaddr)
			break;
		vaddr = map_new_virtual(page);
		if (vaddr)
			break;
		// Every slot has users: wait for one to become idle, then look
		// again (another task may have mapped this page meanwhile).  There
		// are no wait queues yet, so the waiter stays runnable and yields
		// until an unmap lets it through.
		pkmap_waiters++;
		spin_unlock_irq(&kmap_lock);
		schedule();
		spin_lock_irq(&kmap_lock);
		pkmap_waiters--;
	}
	pkmap_count[PKMAP_NR(vaddr)]++;
	BUG_ON(pkmap_count[PKMAP_NR(vaddr)] < 2);
	spin_unlock_irq(&kmap_lock);
	return reinterpret_cast<void *>(vaddr);
}

extern "C" void *kmap_high_get(struct page *page)
{
	unsigned long flags;
	spin_lock_irqsave(&kmap_lock, flags);
	unsigned long vaddr = reinterpret_cast<unsigned long>(page_address(page));
	if (vaddr) {
		BUG_ON(pkmap_count[PKMAP_NR(vaddr)] < 1);
		pkmap_count[PKMAP_NR(vaddr)]++;
	}
	spin_unlock_irqrestore(&kmap_lock, flags);
	return reinterpret_cast<void *>(vaddr);
}

extern "C" void kunmap_high(struct page *page)
{
	unsigned long flags;
	spin_lock_irqsave(&kmap_lock, flags);
	unsigned long vaddr = reinterpret_cast<unsigned long>(page_address(page));
	// An unmap of a page that is not mapped, or one unmap too many: checked
	// before the count changes so the slot state stays as it was.
	if (!vaddr || pkmap_count[PKMAP_NR(vaddr)] < 2) {
		spin_unlock_irqrestore(&kmap_lock, flags);
		BUG();
	}
	// When the last user goes the slot is idle; only the next flush frees
	// it, and the waiters find that out when they look again.
	--pkmap_count[PKMAP_NR(vaddr)];
	spin_unlock_irqrestore(&kmap_lock, flags);
}

extern "C" void kmap_flush_unused(void)
{
	spin_lock_irq(&kmap_lock);
	flush_all_zero_pkmaps();
	spin_unlock_irq(&kmap_lock);
}

extern "C" struct page *kmap_to_page(void *vaddr)
{
	unsigned long addr = reinterpret_cast<unsigned long>(vaddr);
	if (addr >= PKMAP_ADDR(0) && addr < PKMAP_ADDR(LAST_PKMAP)) {
		pte_t pte = pkmap_ptes()[PKMAP_NR(addr)];
		return pte_pfn(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
	}
	return virt_to_page(vaddr);
}

extern "C" unsigned long nr_free_highpages(void)
{
	unsigned long pages = 0;
	struct zone *zone;
	for_each_populated_zone(zone) {
		if (is_highmem(zone))
			pages += zone_page_state(zone, NR_FREE_PAGES);
	}
	return pages;
}
