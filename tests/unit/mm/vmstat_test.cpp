// The VM statistics' text views read whole through their record walks
// (/proc/vmstat, zoneinfo), the fragmentation indices on zones built by
// hand, and the report line of a zone's free blocks.
#include "mm_env.h"
#include "ovtest.h"

#include "../../../mm/vmstat_internal.h"

#include <ovrin/fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/vmstat.h>

namespace {

// The whole text of a record walk, read as a file would be.
struct seq_text {
	struct inode inode = {};
	struct file file = {};
	char *buf;
	size_t len = 0;

	explicit seq_text(const struct seq_operations *ops, size_t size = 16384)
	    : buf(static_cast<char *>(kzalloc(size, GFP_KERNEL)))
	{
		file.f_inode = &inode;
		if (!buf || seq_open(&file, ops))
			return;
		loff_t pos = 0;
		for (;;) {
			struct kvec kv = {buf + len, size - 1 - len};
			struct iov_iter iter;
			iov_iter_kvec(&iter, READ, &kv, 1, kv.iov_len);
			struct kiocb kiocb = {};
			kiocb.ki_filp = &file;
			kiocb.ki_pos = pos;
			ssize_t n = seq_read_iter(&kiocb, &iter);
			if (n <= 0)
				break;
			pos = kiocb.ki_pos;
			len += size_t(n);
		}
		buf[len] = '\0';
		seq_release(nullptr, &file);
	}
	~seq_text() { kfree(buf); }
	seq_text(const seq_text &) = delete;

	unsigned int lines() const
	{
		unsigned int n = 0;
		for (size_t i = 0; i < len; i++)
			n += buf[i] == '\n';
		return n;
	}
	// The value on the line that starts with "name ", or -1.
	long value(const char *name) const
	{
		size_t n = strlen(name);
		for (const char *p = buf; p && *p;) {
			if (!strncmp(p, name, n) && p[n] == ' ')
				return long(simple_strtoul(p + n + 1, nullptr, 10));
			p = strchr(p, '\n');
			if (p)
				p++;
		}
		return -1;
	}
};

} // namespace

OVTEST(vmstat, every_name_in_order_then_nr_unstable)
{
	mmtest::env();
	static const char *const golden[] = {
		"nr_free_pages",
		"nr_zone_inactive_anon",
		"nr_zone_active_anon",
		"nr_zone_inactive_file",
		"nr_zone_active_file",
		"nr_zone_unevictable",
		"nr_zone_write_pending",
		"nr_mlock",
		"nr_page_table_pages",
		"nr_bounce",
		"nr_zspages",
		"nr_free_cma",
		"nr_inactive_anon",
		"nr_active_anon",
		"nr_inactive_file",
		"nr_active_file",
		"nr_unevictable",
		"nr_slab_reclaimable",
		"nr_slab_unreclaimable",
		"nr_isolated_anon",
		"nr_isolated_file",
		"workingset_nodes",
		"workingset_refault_anon",
		"workingset_refault_file",
		"workingset_activate_anon",
		"workingset_activate_file",
		"workingset_restore_anon",
		"workingset_restore_file",
		"workingset_nodereclaim",
		"nr_anon_pages",
		"nr_mapped",
		"nr_file_pages",
		"nr_dirty",
		"nr_writeback",
		"nr_writeback_temp",
		"nr_shmem",
		"nr_shmem_hugepages",
		"nr_shmem_pmdmapped",
		"nr_file_hugepages",
		"nr_file_pmdmapped",
		"nr_anon_transparent_hugepages",
		"nr_vmscan_write",
		"nr_vmscan_immediate_reclaim",
		"nr_dirtied",
		"nr_written",
		"nr_kernel_misc_reclaimable",
		"nr_foll_pin_acquired",
		"nr_foll_pin_released",
		"nr_kernel_stack",
		"nr_dirty_threshold",
		"nr_dirty_background_threshold",
		"pgpgin",
		"pgpgout",
		"pswpin",
		"pswpout",
		"pgalloc_normal",
		"pgalloc_high",
		"pgalloc_movable",
		"allocstall_normal",
		"allocstall_high",
		"allocstall_movable",
		"pgskip_normal",
		"pgskip_high",
		"pgskip_movable",
		"pgfree",
		"pgactivate",
		"pgdeactivate",
		"pglazyfree",
		"pgfault",
		"pgmajfault",
		"pglazyfreed",
		"pgrefill",
		"pgreuse",
		"pgsteal_kswapd",
		"pgsteal_direct",
		"pgscan_kswapd",
		"pgscan_direct",
		"pgscan_direct_throttle",
		"pgscan_anon",
		"pgscan_file",
		"pgsteal_anon",
		"pgsteal_file",
		"pginodesteal",
		"slabs_scanned",
		"kswapd_inodesteal",
		"kswapd_low_wmark_hit_quickly",
		"kswapd_high_wmark_hit_quickly",
		"pageoutrun",
		"pgrotated",
		"drop_pagecache",
		"drop_slab",
		"oom_kill",
		"pgmigrate_success",
		"pgmigrate_fail",
		"thp_migration_success",
		"thp_migration_fail",
		"thp_migration_split",
		"compact_migrate_scanned",
		"compact_free_scanned",
		"compact_isolated",
		"compact_stall",
		"compact_fail",
		"compact_success",
		"compact_daemon_wake",
		"compact_daemon_migrate_scanned",
		"compact_daemon_free_scanned",
		"unevictable_pgs_culled",
		"unevictable_pgs_scanned",
		"unevictable_pgs_rescued",
		"unevictable_pgs_mlocked",
		"unevictable_pgs_munlocked",
		"unevictable_pgs_cleared",
		"unevictable_pgs_stranded",
		"swap_ra",
		"swap_ra_hit",
		"nr_unstable",
	};
	static_assert(sizeof(golden) / sizeof(golden[0]) == 116);
	const long before = long(global_zone_page_state(NR_FREE_PAGES));
	seq_text v(&vmstat_op);
	const long after = long(global_zone_page_state(NR_FREE_PAGES));
	ASSERT_EQ(v.lines(), 116u);
	const char *p = v.buf;
	for (const char *name : golden) {
		size_t n = strlen(name);
		EXPECT_TRUE(!strncmp(p, name, n) && p[n] == ' ');
		p = strchr(p, '\n') + 1;
	}
	EXPECT_TRUE(strstr(v.buf, "\nnr_unstable 0\n") != nullptr);
	// The free pages as they were at the listing's snapshot: the reading
	// itself takes and gives back a few (its buffer page, the snapshot's
	// slab, whatever an earlier case's callbacks free meanwhile), so the
	// count is within a few pages of it before and after; another counter
	// in its place would be thousands away.
	const long shown = v.value("nr_free_pages");
	EXPECT_TRUE(shown >= (before < after ? before : after) - 16 && shown <= (before > after ? before : after) + 16);
}

OVTEST(vmstat, page_ins_and_outs_show_in_kib_rounded_down)
{
	const unsigned long saved_in = vm_event_states.event[PGPGIN], saved_out = vm_event_states.event[PGPGOUT];
	vm_event_states.event[PGPGIN] = 7;
	vm_event_states.event[PGPGOUT] = 10;
	seq_text v(&vmstat_op);
	vm_event_states.event[PGPGIN] = saved_in;
	vm_event_states.event[PGPGOUT] = saved_out;
	EXPECT_EQ(v.value("pgpgin"), 3);
	EXPECT_EQ(v.value("pgpgout"), 5);
}

OVTEST(vmstat, zoneinfo_shows_an_empty_high_memory_zone_up_to_its_protection)
{
	mmtest::env();
	ASSERT_EQ(contig_page_data.node_zones[ZONE_HIGHMEM].present_pages, 0ul);
	seq_text v(&zoneinfo_op);
	const char *high = strstr(v.buf, "Node 0, zone  HighMem");
	ASSERT_TRUE(high != nullptr);
	const char *prot = strstr(high, "protection: (");
	ASSERT_TRUE(prot != nullptr);
	const char *end = strchr(prot, '\n');
	// The next zone's block follows the protection line at once.
	EXPECT_TRUE(!strncmp(end, "\nNode 0, zone  Movable", 22));
	EXPECT_TRUE(!strncmp(high, "Node 0, zone  HighMem\n  pages free     0\n", 41));
	// The node's counters come once, with the populated Normal zone.
	const char *normal = strstr(v.buf, "Node 0, zone   Normal\n  per-node stats\n      nr_inactive_anon");
	EXPECT_TRUE(normal == v.buf);
	EXPECT_TRUE(strstr(high, "per-node stats") == nullptr);
	EXPECT_TRUE(strstr(v.buf, "\n  pagesets\n    cpu: 0\n              count: ") != nullptr);
}

namespace {

// A zone of the test's own: only its free-block counts and lists are set.
struct fake_zone {
	struct zone z = {};
	struct list_head entries[MAX_ORDER][MIGRATE_TYPES];
	fake_zone()
	{
		z.name = "Normal";
		for (auto &area : z.free_area)
			for (auto &l : area.free_list)
				INIT_LIST_HEAD(&l);
	}
	// n free blocks of the order; the list of type mtype is made non-empty.
	void blocks(unsigned int order, unsigned long n, int mtype)
	{
		z.free_area[order].nr_free += n;
		if (list_empty(&z.free_area[order].free_list[mtype]))
			list_add(&entries[order][mtype], &z.free_area[order].free_list[mtype]);
	}
	int frag(unsigned int order)
	{
		struct contig_page_info info;
		fill_contig_page_info(&z, order, &info);
		return __fragmentation_index(order, &info);
	}
	int unusable(unsigned int order)
	{
		struct contig_page_info info;
		fill_contig_page_info(&z, order, &info);
		return unusable_free_index(order, &info);
	}
};

} // namespace

OVTEST(vmstat, fragmentation_and_unusable_indices)
{
	{
		// Everything free in the largest blocks: every request succeeds.
		fake_zone f;
		f.blocks(10, 3, MIGRATE_MOVABLE);
		for (unsigned int order = 0; order < MAX_ORDER; order++)
			EXPECT_EQ(f.frag(order), -1000);
		EXPECT_EQ(f.unusable(0), 0);
		EXPECT_EQ(f.unusable(10), 0);
	}
	{
		// F single pages: no order-2 block, so all of them are unusable,
		// and the index is 1000 - (1000 + F * 250) / F.
		const unsigned long F = 37;
		fake_zone f;
		f.blocks(0, F, MIGRATE_UNMOVABLE);
		EXPECT_EQ(f.unusable(2), 1000);
		EXPECT_EQ(f.unusable(0), 0);
		EXPECT_EQ(f.frag(2), int(1000 - (1000 + F * 250) / F));
		EXPECT_EQ(f.frag(0), -1000);
		EXPECT_EQ(extfrag_for_order(&f.z, 2), 100u);
	}
	{
		// Half the free pages in one order-1 block, half in singles.
		fake_zone f;
		f.blocks(0, 2, MIGRATE_UNMOVABLE);
		f.blocks(1, 1, MIGRATE_MOVABLE);
		EXPECT_EQ(f.unusable(1), 500);
		EXPECT_EQ(extfrag_for_order(&f.z, 1), 50u);
		// 1000 - (1000 + 4000 / 4) / 3
		EXPECT_EQ(f.frag(2), 334);
	}
	{
		// Nothing free at all.
		fake_zone f;
		EXPECT_EQ(f.frag(3), 0);
		EXPECT_EQ(f.unusable(3), 1000);
		EXPECT_EQ(extfrag_for_order(&f.z, 3), 0u);
	}
}

OVTEST(show_mem, zone_line_with_the_types_of_each_order)
{
	fake_zone f;
	f.blocks(0, 2, MIGRATE_UNMOVABLE);
	f.blocks(0, 1, MIGRATE_MOVABLE);
	f.blocks(2, 1, MIGRATE_MOVABLE);
	ovtest_capture_start();
	show_zone_free_areas(&f.z);
	ovtest_capture_stop();
	EXPECT_LOGGED("Normal: 3*4kB (UM) 0*8kB 1*16kB (M) 0*32kB 0*64kB 0*128kB 0*256kB 0*512kB 0*1024kB "
		      "0*2048kB 0*4096kB = 28kB\n");

	fake_zone empty;
	ovtest_capture_start();
	show_zone_free_areas(&empty.z);
	ovtest_capture_stop();
	EXPECT_LOGGED("Normal: 0*4kB 0*8kB 0*16kB 0*32kB 0*64kB 0*128kB 0*256kB 0*512kB 0*1024kB 0*2048kB "
		      "0*4096kB = 0kB\n");
}
