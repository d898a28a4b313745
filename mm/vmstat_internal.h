// What the VM statistics' files share: the free-block summary of a zone
// and the fragmentation indices built on it, and the walk of a node's
// zones that the per-zone /proc files print through.
#pragma once

#include <ovrin/mmzone.h>
#include <ovrin/seq_file.h>

struct contig_page_info {
	unsigned long free_pages;
	unsigned long free_blocks_total;
	unsigned long free_blocks_suitable;
};

__BEGIN_DECLS
// Free pages, free blocks and the blocks of at least suitable_order (in
// units of that order) over the zone's free areas.
void fill_contig_page_info(struct zone *zone, unsigned int suitable_order, struct contig_page_info *info);
// Thousandths: -1000 when a block of the order is free, towards 0 when
// memory is short, towards 1000 when it is fragmented.
int __fragmentation_index(unsigned int order, struct contig_page_info *info);
// Thousandths of the free pages that cannot serve a request of the order.
int unusable_free_index(unsigned int order, struct contig_page_info *info);
// Calls print for each zone of pgdat (only those with present pages when
// populated), with interrupts off.
void walk_zones_in_node(struct seq_file *m, pg_data_t *pgdat, bool assert_populated, bool nolock,
			void (*print)(struct seq_file *m, pg_data_t *, struct zone *));
// The report's line of a zone's free blocks by order, with the letters of
// the migrate types whose lists hold blocks of each order.
void show_zone_free_areas(struct zone *zone);
__END_DECLS
