// The dynamic-disk reader over databases built from the on-disk layouts:
// this disk's partitions in start order and no other disk's, the private
// header's copies, the tables of contents, a database larger than usual,
// records spread over slots and a slot written twice.
#include "parttab_fixture.h"

using namespace parttab;
using namespace parttest;

namespace {

constexpr const char *this_guid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr u8 this_disk[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
			      0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
constexpr u8 other_disk[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
			       0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};

// A disk group, this disk (2) and another (3), and partitions of both, this
// disk's out of start order.  Records are too large for the stack.
const ldm_record *records()
{
	static ldm_record r[6];
	r[0] = ldm_group_record(1, "OvrinDg0");
	r[1] = ldm_disk_record(2, "Disk1", this_disk);
	r[2] = ldm_disk_record(3, "Disk2", other_disk);
	r[3] = ldm_partition_record(10, "Disk1-01", 1000, 500, 50, 2);
	r[4] = ldm_partition_record(11, "Disk2-01", 0, 100, 51, 3);
	r[5] = ldm_partition_record(12, "Disk1-02", 100, 200, 52, 2);
	return r;
}

ldm_layout layout()
{
	ldm_layout l;
	l.guid = this_guid;
	l.records = records();
	l.nr_records = 6;
	return l;
}

constexpr slot two_parts[] = {{1, 163, 200}, {2, 1063, 500}};
constexpr const char *two_log = " sdp: [LDM] sdp1 sdp2\n";

const reader_row rows[] = {
	{"this disk's partitions in start order",
	 ldm_partition,
	 [](const image &img) { ldm_write(img, layout()); },
	 16,
	 1,
	 {two_parts[0], two_parts[1]},
	 2,
	 two_log,
	 false,
	 0,
	 8192},
	{"third private header spoilt",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.bad_privheads = 4;
		 ldm_write(img, l);
	 },
	 16,
	 1,
	 {two_parts[0], two_parts[1]},
	 2,
	 two_log,
	 false,
	 0,
	 8192},
	{"second private header spoilt",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.bad_privheads = 2;
		 ldm_write(img, l);
	 },
	 16,
	 -1,
	 {},
	 0,
	 " sdp:",
	 false,
	 0,
	 8192},
	{"one table of contents left",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.bad_tocblocks = 0xB;
		 ldm_write(img, l);
	 },
	 16,
	 1,
	 {two_parts[0], two_parts[1]},
	 2,
	 two_log,
	 false,
	 0,
	 8192},
	{"no table of contents",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.bad_tocblocks = 0xF;
		 ldm_write(img, l);
	 },
	 16,
	 -1,
	 {},
	 0,
	 " sdp:",
	 false,
	 0,
	 8192},
	{"a database of 4096 sectors",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.config_size = 4096;
		 ldm_write(img, l);
	 },
	 16,
	 1,
	 {two_parts[0], two_parts[1]},
	 2,
	 two_log,
	 false,
	 0,
	 8192},
	{"a record over three slots",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.spread_index = 5;
		 l.spread_slots = 3;
		 ldm_write(img, l);
	 },
	 16,
	 1,
	 {two_parts[0], two_parts[1]},
	 2,
	 two_log,
	 false,
	 0,
	 8192},
	{"the second of three slots twice",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.spread_index = 5;
		 l.spread_slots = 3;
		 l.dup_slot = 1;
		 ldm_write(img, l);
	 },
	 16,
	 -1,
	 {},
	 0,
	 " sdp:",
	 false,
	 0,
	 8192},
	{"this disk not in the database",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.guid = "01234567-89ab-cdef-0123-456789abcdef";
		 ldm_write(img, l);
	 },
	 16,
	 -1,
	 {},
	 0,
	 " sdp:",
	 false,
	 0,
	 8192},
	{"no 0x42 entry",
	 ldm_partition,
	 [](const image &img) {
		 mbr_entry(img, 0, 0, 0x83, 63, 1000);
		 mbr_signature(img, 0);
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:",
	 false,
	 0,
	 8192},
	{"slots smaller than their header",
	 ldm_partition,
	 [](const image &img) {
		 ldm_layout l = layout();
		 l.vblk_size = 8;
		 l.nr_records = 0;
		 ldm_write(img, l);
	 },
	 16,
	 -1,
	 {},
	 0,
	 " sdp:",
	 false,
	 0,
	 8192},
	{"one slot",
	 ldm_partition,
	 [](const image &img) { ldm_write(img, layout()); },
	 2,
	 1,
	 {two_parts[0]},
	 1,
	 " sdp: [LDM] sdp1\n",
	 false,
	 0,
	 8192},
};

} // namespace

OVTEST(ldm_partition, table_rows)
{
	run_rows(t, rows, ARRAY_SIZE(rows));
}
