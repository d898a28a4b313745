// The node and zone vocabulary: the single node, zone and migrate-type
// names, the zone iterators, and the pageblock bitmap accessors.
#include <ovrin/bitops.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/string.h>

extern "C" {

struct pglist_data contig_page_data;

const char *const zone_names[MAX_NR_ZONES] = {"Normal", "HighMem", "Movable"};
const char *const migratetype_names[MIGRATE_TYPES] = {"Unmovable", "Movable", "Reclaimable", "HighAtomic"};

int page_group_by_mobility_disabled;

struct pglist_data *first_online_pgdat(void)
{
	return &contig_page_data;
}

struct pglist_data *next_online_pgdat(struct pglist_data *)
{
	return nullptr;
}

struct zone *next_zone(struct zone *zone)
{
	pglist_data *pgdat = zone->zone_pgdat ? zone->zone_pgdat : &contig_page_data;
	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->node_zones : nullptr;
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx, nodemask_t *nodes)
{
	// One node: a node mask only matters when it excludes node 0.
	if (!nodes || (nodes->bits[0] & 1)) {
		while (z->zone && z->zone_idx > (int)highest_zoneidx)
			z++;
	} else {
		while (z->zone)
			z++;
	}
	return z;
}

void lruvec_init(struct lruvec *lruvec)
{
	memset(lruvec, 0, sizeof(*lruvec));
	for (auto &l : lruvec->lists)
		INIT_LIST_HEAD(&l);
}

} // extern "C"

namespace {

// Bit index of a frame's pageblock bits in its zone's bitmap.
inline unsigned long pfn_to_bitidx(const struct zone *zone, unsigned long pfn)
{
	pfn -= zone->zone_start_pfn & ~(pageblock_nr_pages - 1);
	return (pfn >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

} // namespace

extern "C" unsigned long get_pfnblock_flags_mask(struct page *page, unsigned long pfn, unsigned long mask)
{
	const struct zone *zone = page_zone(page);
	unsigned long bitidx = pfn_to_bitidx(zone, pfn);
	unsigned long word = READ_ONCE(zone->pageblock_flags[bitidx / BITS_PER_LONG]);
	return (word >> (bitidx % BITS_PER_LONG)) & mask;
}

extern "C" void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	struct zone *zone = page_zone(page);
	unsigned long bitidx = pfn_to_bitidx(zone, pfn);
	unsigned long *word = &zone->pageblock_flags[bitidx / BITS_PER_LONG];
	unsigned shift = bitidx % BITS_PER_LONG;
	mask <<= shift;
	flags <<= shift;
	// Other pageblocks share the word: replace only our bits, and retry if
	// another writer changed the word between the read and the exchange.
	unsigned long old = READ_ONCE(*word);
	for (;;) {
		unsigned long irq = arch_local_irq_save();
		unsigned long cur = *word;
		if (cur == old)
			*word = (old & ~mask) | flags;
		arch_local_irq_restore(irq);
		if (cur == old)
			break;
		old = cur;
	}
}

extern "C" void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (unlikely(page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES))
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(page, (unsigned long)migratetype, page_to_pfn(page), MIGRATETYPE_MASK);
}

extern "C" void zone_page_totals(unsigned long *present, unsigned long *highmem_movable, unsigned long *managed)
{
	*present = *highmem_movable = *managed = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		const struct zone *z = &contig_page_data.node_zones[i];
		*present += z->present_pages;
		if (i == ZONE_HIGHMEM || i == ZONE_MOVABLE)
			*highmem_movable += z->present_pages;
		*managed += zone_managed_pages(z);
	}
}
