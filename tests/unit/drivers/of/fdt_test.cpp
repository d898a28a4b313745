// The flattened tree: header checks, the "chosen", root and memory scans,
// the machine match, flat address translation, and unflattening of the
// simulator board's blob and of damaged blobs.
#include "ovtest.h"

#include "../../arch/arm/kernel/memblock_fixture.h"
#include "of_test.h"

#include <ovrin/crc32.h>
#include <ovrin/errno.h>
#include <ovrin/memblock.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include <asm/memory.h>

#include <libfdt.h>

using namespace oftest;

namespace {

void reset_boot_state()
{
	boot_command_line[0] = '\0';
	initrd_start = initrd_end = 0;
	initrd_below_start_ok = 0;
	phys_initrd_start = 0;
	phys_initrd_size = 0;
	dt_root_addr_cells = dt_root_size_cells = 1;
	initial_boot_params = nullptr;
}

u32 crc_of(const void *blob)
{
	return crc32_be(0xffffffff, static_cast<const unsigned char *>(blob), fdt_totalsize(blob));
}

// A writable copy of `b` with `room` bytes to grow into.
void *open_copy(blob_ref b, size_t room)
{
	u8 *w = work_copy(b, room);
	if (!w || fdt_open_into(w, w, static_cast<int>(b.size() + room)))
		return nullptr;
	return w;
}

} // namespace

OVTEST(fdt, verify_accepts_only_a_valid_header)
{
	reset_boot_state();
	EXPECT_FALSE(early_init_dt_verify(nullptr));
	EXPECT_EQ(initial_boot_params, nullptr);

	u8 *w = work_copy(edge_dtb());
	w[0] ^= 0xff; // magic
	EXPECT_FALSE(early_init_dt_verify(w));
	EXPECT_EQ(initial_boot_params, nullptr);
	EXPECT_EQ(of_scan_flat_dt(early_init_dt_scan_root, nullptr), 0);

	w = work_copy(edge_dtb());
	ASSERT_TRUE(early_init_dt_verify(w));
	EXPECT_EQ(initial_boot_params, static_cast<void *>(w));
	EXPECT_EQ(of_fdt_crc32, crc_of(w));
	reset_boot_state();
}

namespace {

struct walk_log {
	char names[8][24];
	int depths[8];
	int count;
	int stop_at; // the callback's result becomes non-zero at this call
};

int record_node(unsigned long, const char *uname, int depth, void *data)
{
	auto *log = static_cast<walk_log *>(data);
	if (log->count < 8) {
		strscpy(log->names[log->count], uname, sizeof(log->names[0]));
		log->depths[log->count] = depth;
	}
	return ++log->count == log->stop_at ? 42 : 0;
}

int record_subnode(unsigned long node, const char *uname, void *data)
{
	return record_node(node, uname, 1, data);
}

} // namespace

OVTEST(fdt, flat_walks)
{
	static walk_log log;
	reset_boot_state();
	ASSERT_TRUE(early_init_dt_verify(work_copy(edge_dtb())));

	memset(&log, 0, sizeof(log));
	log.stop_at = 6;
	EXPECT_EQ(of_scan_flat_dt(record_node, &log), 42);
	EXPECT_EQ(log.count, 6);
	static const char *const names[] = {"", "aliases", "chosen@0", "memory@0", "cpus", "cpu@0"};
	static const int depths[] = {0, 1, 1, 1, 1, 2};
	for (int i = 0; i < 6; i++) {
		EXPECT_STREQ(log.names[i], names[i]);
		EXPECT_EQ(log.depths[i], depths[i]);
	}

	memset(&log, 0, sizeof(log));
	const int soc = of_get_flat_dt_subnode_by_name(of_get_flat_dt_root(), "soc");
	ASSERT_TRUE(soc > 0);
	EXPECT_EQ(of_scan_flat_dt_subnodes(static_cast<unsigned long>(soc), record_subnode, &log), 0);
	EXPECT_STREQ(log.names[0], "serial@1000");
	EXPECT_GT(log.count, 10);

	const int both = of_get_flat_dt_subnode_by_name(static_cast<unsigned long>(soc), "both-phandles");
	EXPECT_EQ(of_get_flat_dt_phandle(static_cast<unsigned long>(both)), 5u); // libfdt reads "phandle"
	EXPECT_EQ(of_flat_dt_is_compatible(0, "TEST,EDGE"), 2);
	EXPECT_EQ(of_flat_dt_is_compatible(0, "test,edg"), 0);
	EXPECT_STREQ(of_flat_dt_get_machine_name(), "test,edge-board");
	reset_boot_state();
}

OVTEST(fdt, chosen_gives_command_line_initrd_and_consumes_the_seed)
{
	reset_boot_state();
	u8 *w = work_copy(edge_dtb());
	ASSERT_TRUE(early_init_dt_verify(w));
	const u32 crc_before = of_fdt_crc32;
	int chosen = fdt_path_offset(w, "/chosen@0");
	ASSERT_TRUE(chosen > 0);
	ASSERT_TRUE(fdt_getprop(w, chosen, "rng-seed", nullptr) != nullptr);

	early_init_dt_scan_nodes();
	EXPECT_STREQ(boot_command_line, "root=/dev/sda1");
	EXPECT_EQ(phys_initrd_start, 0x800000u);
	EXPECT_EQ(phys_initrd_size, 0x100000ul);
	EXPECT_EQ(initrd_end - initrd_start, 0x100000ul);
	EXPECT_EQ(initrd_start, static_cast<unsigned long>(0x800000 - PHYS_OFFSET + PAGE_OFFSET));
	EXPECT_EQ(initrd_below_start_ok, 1);
	// The seed is gone from the blob and the checksum follows the change.
	EXPECT_EQ(fdt_getprop(w, chosen, "rng-seed", nullptr), nullptr);
	EXPECT_NE(of_fdt_crc32, crc_before);
	EXPECT_EQ(of_fdt_crc32, crc_of(w));
	EXPECT_TRUE(guards_intact());
	reset_boot_state();
}

OVTEST(fdt, chosen_only_at_depth_one)
{
	static char buf[COMMAND_LINE_SIZE];
	static const struct {
		const char *name;
		int depth;
		bool with_buffer;
		int result;
	} cases[] = {
		{"chosen", 1, false, 0}, {"chosen@0", 1, true, 1}, {"chosen", 2, true, 0}, {"chosen", 0, true, 0},
		{"chosenx", 1, true, 0}, {"chosen@1", 1, true, 0}, {"chosen", 1, true, 1},
	};
	reset_boot_state();
	ASSERT_TRUE(early_init_dt_verify(work_copy(sim_dtb())));
	const int chosen = fdt_path_offset(initial_boot_params, "/chosen");
	ASSERT_TRUE(chosen > 0);
	for (const auto &c : cases) {
		t->context = c.name;
		buf[0] = '\0';
		EXPECT_EQ(early_init_dt_scan_chosen(static_cast<unsigned long>(chosen), c.name, c.depth,
						    c.with_buffer ? buf : nullptr),
			  c.result);
		EXPECT_EQ(buf[0] != '\0', c.result == 1);
	}
	t->context = nullptr;
	EXPECT_STREQ(buf, "console=ttyS0,115200");
	reset_boot_state();
}

OVTEST(fdt, long_bootargs_are_cut_to_the_buffer)
{
	static char text[2000];
	reset_boot_state();
	void *w = open_copy(edge_dtb(), 4096);
	ASSERT_TRUE(w != nullptr);
	memset(text, 'a', sizeof(text)); // not terminated either
	ASSERT_EQ(fdt_setprop(w, fdt_path_offset(w, "/chosen@0"), "bootargs", text, sizeof(text)), 0);
	ASSERT_TRUE(early_init_dt_verify(w));
	early_init_dt_scan_nodes();
	EXPECT_EQ(strlen(boot_command_line), 1023u);
	EXPECT_TRUE(guards_intact());
	reset_boot_state();
}

OVTEST(fdt, missing_chosen_is_reported)
{
	reset_boot_state();
	void *w = open_copy(edge_dtb(), 0);
	ASSERT_TRUE(w != nullptr);
	ASSERT_EQ(fdt_del_node(w, fdt_path_offset(w, "/chosen@0")), 0);
	ASSERT_TRUE(early_init_dt_verify(w));
	ovtest_capture_start();
	early_init_dt_scan_nodes();
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: fdt: No chosen node found, continuing without");
	EXPECT_STREQ(boot_command_line, "");
	reset_boot_state();
}

OVTEST(fdt, root_cells_default_to_one)
{
	reset_boot_state();
	void *w = open_copy(edge_dtb(), 64);
	ASSERT_TRUE(w != nullptr);
	ASSERT_EQ(fdt_setprop_u32(w, 0, "#address-cells", 2), 0);
	ASSERT_EQ(fdt_delprop(w, 0, "#size-cells"), 0);
	ASSERT_TRUE(early_init_dt_verify(w));
	dt_root_size_cells = 7;
	of_scan_flat_dt(early_init_dt_scan_root, nullptr);
	EXPECT_EQ(dt_root_addr_cells, 2);
	EXPECT_EQ(dt_root_size_cells, 1);
	reset_boot_state();
}

OVTEST(fdt, memory_ranges_are_trimmed_to_pages_and_4g)
{
	static const struct {
		const char *name;
		u64 base, size;
		phys_addr_t added;
		phys_addr_t probe; // an address that must be memory afterwards (0: none)
		const char *logged;
	} cases[] = {
		{"below a page", 0x10, 0xfe0, 0, 0, "OF: fdt: Ignoring memory block 0x10 - 0xff0"},
		{"shrinks to nothing", 0x10, 0xff0, 0, 0, nullptr},
		{"rounded in", 0x800, 0x2000, 0x1000, 0x1000, nullptr},
		{"beyond 4G", 0x100000000ULL, 0x1000, 0, 0, "OF: fdt: Ignoring memory block 0x100000000 - 0x100001000"},
		// The boot map's addresses end at 0xffffffff: the last byte is left out.
		{"across 4G", 0xfff00000, 0x200000, 0xfffff, 0xfffff000,
		 "OF: fdt: Ignoring memory range 0x100000000 - 0x100100000"},
		{"unaligned size", 0x7000000, 0x1800, 0x1000, 0x7000000, nullptr},
	};
	// These ranges assume the linear map starts at physical 0.
	ASSERT_EQ(PHYS_OFFSET, 0u);
	// From an empty memory list, which the image gets back afterwards.
	archtest::memory_list_guard banks;
	for (const auto &c : cases) {
		t->context = c.name;
		const phys_addr_t before = memblock_phys_mem_size();
		ovtest_capture_start();
		early_init_dt_add_memory_arch(c.base, c.size);
		ovtest_capture_stop();
		EXPECT_EQ(memblock_phys_mem_size() - before, c.added);
		if (c.probe)
			EXPECT_TRUE(memblock_is_memory(c.probe));
		if (c.logged)
			EXPECT_LOGGED(c.logged);
		else
			EXPECT_STREQ(ovtest_captured(), "");
	}
	t->context = nullptr;
}

OVTEST(fdt, memory_node_prefers_usable_memory)
{
	reset_boot_state();
	void *w = open_copy(edge_dtb(), 64);
	ASSERT_TRUE(w != nullptr);
	const int mem = fdt_path_offset(w, "/memory@0");
	const u32 usable[] = {cpu_to_fdt32(0x30000000), cpu_to_fdt32(0x01000000)};
	const u32 reg[] = {cpu_to_fdt32(0x30000000), cpu_to_fdt32(0x08000000)};
	ASSERT_EQ(fdt_setprop(w, mem, "ovrin,usable-memory", usable, sizeof(usable)), 0);
	ASSERT_EQ(fdt_setprop(w, mem, "reg", reg, sizeof(reg)), 0);
	ASSERT_TRUE(early_init_dt_verify(w));
	of_scan_flat_dt(early_init_dt_scan_root, nullptr);
	of_scan_flat_dt(early_init_dt_scan_memory, nullptr);
	EXPECT_TRUE(memblock_is_memory(0x30fff000));
	EXPECT_FALSE(memblock_is_memory(0x31000000));
	reset_boot_state();
}

OVTEST(fdt, reservations)
{
	reset_boot_state();
	u8 *w = work_copy(edge_dtb());
	ASSERT_TRUE(early_init_dt_verify(w));
	EXPECT_FALSE(memblock_is_reserved(0x01008000));
	early_init_fdt_scan_reserved_mem(); // the header's /memreserve/ entry
	EXPECT_TRUE(memblock_is_reserved(0x01000000));
	EXPECT_TRUE(memblock_is_reserved(0x0100ffff));
	EXPECT_FALSE(memblock_is_reserved(0x01010000));

	// No-map refuses a range someone reserved already.
	EXPECT_EQ(early_init_dt_reserve_memory_arch(0x0100f000, 0x2000, true), -EBUSY);
	EXPECT_EQ(early_init_dt_reserve_memory_arch(0x02000000, 0x1000, false), 0);
	EXPECT_TRUE(memblock_is_reserved(0x02000fff));
	reset_boot_state();
	early_init_fdt_scan_reserved_mem(); // no blob: nothing
}

OVTEST(fdt, limit_memory_cuts_reg)
{
	reset_boot_state();
	void *w = open_copy(edge_dtb(), 64);
	ASSERT_TRUE(w != nullptr);
	const int mem = fdt_path_offset(w, "/memory@0");
	int len = 0;
	ASSERT_TRUE(fdt_getprop(w, mem, "reg", &len) != nullptr);
	ASSERT_EQ(len, 16); // two entries of one address and one size cell
	ASSERT_TRUE(early_init_dt_verify(w));
	of_fdt_limit_memory(2);
	fdt_getprop(w, fdt_path_offset(w, "/memory@0"), "reg", &len);
	EXPECT_EQ(len, 16);
	of_fdt_limit_memory(1);
	const u32 *reg = static_cast<const u32 *>(fdt_getprop(w, fdt_path_offset(w, "/memory@0"), "reg", &len));
	EXPECT_EQ(len, 8);
	EXPECT_EQ(fdt32_to_cpu(reg[1]), 0x08000000u);
	EXPECT_TRUE(guards_intact());
	reset_boot_state();
}

OVTEST(fdt, memory_scan_refuses_zero_cell_counts)
{
	reset_boot_state();
	void *w = open_copy(edge_dtb(), 64);
	ASSERT_TRUE(w != nullptr);
	ASSERT_EQ(fdt_setprop_u32(w, 0, "#address-cells", 0), 0);
	ASSERT_EQ(fdt_setprop_u32(w, 0, "#size-cells", 0), 0);
	ASSERT_TRUE(early_init_dt_verify(w));
	of_scan_flat_dt(early_init_dt_scan_root, nullptr);
	ovtest_capture_start();
	// Would never advance through "reg" with steps of no cells.
	of_scan_flat_dt(early_init_dt_scan_memory, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: fdt: Bad cell count for memory@0");
	reset_boot_state();
}

namespace {

struct machine {
	const char *name;
	const char *const *compat;
};

const char *const other_compat[] = {"test,other", nullptr};
const char *const family_compat[] = {"test,edge", nullptr};
const char *const board_compat[] = {"test,unknown", "TEST,EDGE-BOARD", nullptr};
const char *const board2_compat[] = {"test,edge-board", nullptr};
const machine machines[] = {
	{"other", other_compat}, {"family", family_compat}, {"board", board_compat}, {"board2", board2_compat}};
const machine default_machine = {"default", nullptr};
size_t machines_seen, machines_count;

const void *next_machine(const char *const **compat)
{
	if (machines_seen == machines_count)
		return nullptr;
	*compat = machines[machines_seen].compat;
	return &machines[machines_seen++];
}

const machine *match(size_t count, const machine *dflt)
{
	machines_seen = 0;
	machines_count = count;
	return static_cast<const machine *>(of_flat_dt_match_machine(dflt, next_machine));
}

} // namespace

OVTEST(fdt, machine_match_takes_the_earliest_compatible)
{
	reset_boot_state();
	ASSERT_TRUE(early_init_dt_verify(work_copy(edge_dtb())));
	ovtest_capture_start();
	const machine *m = match(4, &default_machine);
	ovtest_capture_stop();
	// "board" matches the first root entry, as does "board2", which comes later.
	ASSERT_TRUE(m != nullptr);
	EXPECT_STREQ(m->name, "board");
	EXPECT_LOGGED("OF: fdt: Machine model: test,edge-board");

	m = match(2, &default_machine);
	ASSERT_TRUE(m != nullptr);
	EXPECT_STREQ(m->name, "family");

	m = match(1, &default_machine);
	ASSERT_TRUE(m != nullptr);
	EXPECT_STREQ(m->name, "default");

	ovtest_capture_start();
	m = match(1, nullptr);
	ovtest_capture_stop();
	EXPECT_EQ(m, nullptr);
	EXPECT_LOGGED("unrecognized device tree list:");
	EXPECT_LOGGED("'test,edge-board' ");
	EXPECT_LOGGED("'test,edge' ");
	reset_boot_state();
}

OVTEST(fdt, flat_translation_through_ranges)
{
	static const struct {
		const char *path;
		u64 address;
	} cases[] = {
		{"/mbus@f1000000/ocp@f001000000000000/serial@12000", 0xf1012000},
		{"/mbus@f1000000/ocp@f001000000000000/interrupt-controller@20200", 0xf1020200},
		{"/memory@0", 0},
		{"/cpus/cpu@0", OF_BAD_ADDR},	 // "#size-cells" 0 on its bus
		{"/mbus@f1000000", OF_BAD_ADDR}, // no "reg"
	};
	reset_boot_state();
	ASSERT_TRUE(early_init_dt_verify(work_copy(sim_dtb())));
	of_scan_flat_dt(early_init_dt_scan_root, nullptr);
	for (const auto &c : cases) {
		t->context = c.path;
		int node = fdt_path_offset(initial_boot_params, c.path);
		ASSERT_TRUE(node >= 0);
		ovtest_capture_start();
		EXPECT_EQ(of_flat_dt_translate_address(static_cast<unsigned long>(node)), c.address);
		ovtest_capture_stop();
	}
	t->context = nullptr;
	EXPECT_LOGGED("OF: fdt: warning: device tree node 'mbus@f1000000' has no address.");

	// Empty "ranges" translate one to one.
	ASSERT_TRUE(early_init_dt_verify(work_copy(edge_dtb())));
	int node = fdt_path_offset(initial_boot_params, "/soc/serial@4000");
	EXPECT_EQ(of_flat_dt_translate_address(static_cast<unsigned long>(node)), 0x4000u);

	// A bus with more address cells than a translation can hold.
	void *w = open_copy(edge_dtb(), 64);
	ASSERT_TRUE(w != nullptr);
	ASSERT_EQ(fdt_setprop_u32(w, fdt_path_offset(w, "/soc"), "#address-cells", 5), 0);
	ASSERT_TRUE(early_init_dt_verify(w));
	node = fdt_path_offset(w, "/soc/serial@4000");
	ovtest_capture_start();
	EXPECT_EQ(of_flat_dt_translate_address(static_cast<unsigned long>(node)), OF_BAD_ADDR);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: fdt: Bad cell count for serial@4000");
	reset_boot_state();
}

OVTEST(fdt, stdout_path_for_the_early_console)
{
	reset_boot_state();
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -ENOENT); // no blob

	void *w = open_copy(edge_dtb(), 256);
	ASSERT_TRUE(w != nullptr);
	const int chosen = fdt_path_offset(w, "/chosen@0");
	ASSERT_TRUE(early_init_dt_verify(w));
	// "serial0" names a node no early console in the table drives.
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -ENODEV);

	ASSERT_EQ(fdt_setprop_string(w, chosen, "stdout-path", "/soc/nope:9600"), 0);
	ovtest_capture_start();
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: fdt: earlycon: stdout-path /soc/nope not found");

	ASSERT_EQ(fdt_setprop(w, chosen, "stdout-path", "", 0), 0);
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -ENOENT);
	ASSERT_EQ(fdt_delprop(w, chosen, "stdout-path"), 0);
	ASSERT_EQ(fdt_delprop(w, fdt_path_offset(w, "/chosen@0"), "ovrin,stdout-path"), 0);
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -ENOENT);
	reset_boot_state();
}

// ---------------------------------------------------------------------------
// Unflattening.

OVTEST(unflatten, simulator_board_tree)
{
	u8 *w = work_copy(sim_dtb());
	ovtest_capture_start();
	struct device_node *root = live_tree(w);
	ovtest_capture_stop();
	ASSERT_TRUE(root != nullptr);
	EXPECT_STREQ(ovtest_captured(), ""); // no warning, end marker intact
	EXPECT_TRUE(tree_within_bounds(root));
	EXPECT_TRUE(guards_intact());
	EXPECT_EQ(root->parent, nullptr);
	EXPECT_STREQ(root->full_name, "");

	// Children appear in blob order.
	static const char *const top[] = {"aliases", "gpio-poweroff", "chosen", "memory@0", "cpus", "mbus@f1000000"};
	struct device_node *np = root->child;
	for (const char *name : top) {
		t->context = name;
		ASSERT_TRUE(np != nullptr);
		EXPECT_STREQ(np->full_name, name);
		EXPECT_EQ(np->parent, root);
		np = np->sibling;
	}
	t->context = nullptr;
	EXPECT_EQ(np, nullptr);

	struct device_node *uart = of_find_node_by_path("/mbus@f1000000/ocp@f001000000000000/serial@12000");
	ASSERT_TRUE(uart != nullptr);
	EXPECT_STREQ(uart->full_name, "serial@12000");
	EXPECT_STREQ(uart->name, "serial");
	EXPECT_EQ(uart->phandle, 0u); // named by path only
	EXPECT_EQ(uart->fwnode.ops, &of_fwnode_ops);
	struct device_node *gpio1 = of_find_node_by_path("/mbus@f1000000/ocp@f001000000000000/gpio@10140");
	ASSERT_TRUE(gpio1 != nullptr);
	EXPECT_NE(gpio1->phandle, 0u);
	EXPECT_EQ(of_find_node_by_phandle(gpio1->phandle), gpio1);
	char path[96];
	snprintf(path, sizeof(path), "%pOF", uart);
	EXPECT_STREQ(path, "/mbus@f1000000/ocp@f001000000000000/serial@12000");
}

OVTEST(unflatten, synthesised_names)
{
	static const struct {
		const char *path;
		const char *name;
		int length;
	} cases[] = {
		{"/", "", 1},
		{"/soc/serial@1000", "serial", 7},
		{"/soc/serial", "serial", 7},
		{"/cpus", "cpus", 5},
	};
	ASSERT_TRUE(live_tree(work_copy(edge_dtb())) != nullptr);
	for (const auto &c : cases) {
		t->context = c.path;
		struct device_node *np = of_find_node_by_path(c.path);
		ASSERT_TRUE(np != nullptr);
		int len = -1;
		const char *name = static_cast<const char *>(of_get_property(np, "name", &len));
		ASSERT_TRUE(name != nullptr);
		EXPECT_STREQ(name, c.name);
		EXPECT_EQ(len, c.length);
		EXPECT_EQ(np->name, name);
		// The synthesised property comes last.
		struct property *pp = np->properties;
		while (pp->next)
			pp = pp->next;
		EXPECT_STREQ(pp->name, "name");
	}
	t->context = nullptr;
}

OVTEST(unflatten, phandle_precedence)
{
	ASSERT_TRUE(live_tree(work_copy(edge_dtb())) != nullptr);
	struct device_node *both = of_find_node_by_path("/soc/both-phandles");
	struct device_node *vendor = of_find_node_by_path("/soc/vendor-first");
	ASSERT_TRUE(both != nullptr && vendor != nullptr);
	EXPECT_EQ(both->phandle, 77u);	// "ibm,phandle" always wins
	EXPECT_EQ(vendor->phandle, 9u); // the first of the other two stays
}

OVTEST(unflatten, below_a_parent_and_detached)
{
	ASSERT_TRUE(live_tree(work_copy(sim_dtb())) != nullptr);
	struct device_node *dad = of_find_node_by_path("/cpus");
	ASSERT_TRUE(dad != nullptr);
	struct device_node *first = nullptr;
	void *mem = __unflatten_device_tree(edge_dtb().begin, dad, &first, area_alloc, true);
	ASSERT_TRUE(mem != nullptr);
	ASSERT_TRUE(first != nullptr);
	EXPECT_TRUE(of_node_check_flag(first, OF_DETACHED));
	// The old child first, then the blob's top-level node (the root, "").
	struct device_node *cpu = dad->child;
	ASSERT_TRUE(cpu != nullptr);
	EXPECT_STREQ(cpu->full_name, "cpu@0");
	EXPECT_EQ(cpu->sibling, first);
	EXPECT_EQ(first->parent, dad);
	EXPECT_TRUE(of_get_child_by_name(first, "soc") != nullptr);
	EXPECT_FALSE(of_node_check_flag(cpu, OF_DETACHED));
}

OVTEST(unflatten, the_kernel_heap_variant)
{
	struct device_node *first = nullptr;
	void *mem = of_fdt_unflatten_tree(reinterpret_cast<const unsigned long *>(edge_dtb().begin), nullptr, &first);
	ASSERT_TRUE(mem != nullptr);
	ASSERT_TRUE(first != nullptr);
	EXPECT_TRUE(of_node_check_flag(first, OF_DETACHED));
	EXPECT_EQ(count_nodes(first), 29);
}

namespace {

enum class damage {
	magic,
	huge_size,
	struct_past_end,
	struct_size_past_end,
	name_offset,
	strings_unterminated,
	struct_cut
};

// Damages the work copy of the edge blob; returns what the unflattening
// is expected to log.
const char *apply(damage d, u8 *w)
{
	auto *hdr = reinterpret_cast<struct fdt_header *>(w);
	const u32 total = fdt_totalsize(w);
	switch (d) {
	case damage::magic:
		hdr->magic = cpu_to_fdt32(0xd00dfeee);
		return "OF: fdt: Invalid device tree blob header";
	case damage::huge_size:
		hdr->totalsize = cpu_to_fdt32(0xfffffff0);
		return "OF: fdt: Invalid device tree blob header";
	case damage::struct_past_end:
		hdr->off_dt_struct = cpu_to_fdt32(total + 0x100);
		return "OF: fdt: Invalid device tree blob header";
	case damage::struct_size_past_end:
		hdr->size_dt_struct = cpu_to_fdt32(total);
		return "OF: fdt: Invalid device tree blob header";
	case damage::name_offset: {
		// The root's first property names a string past the strings block.
		int prop = fdt_first_property_offset(w, 0);
		auto *p = static_cast<struct fdt_property *>(fdt_offset_ptr_w(w, prop, sizeof(struct fdt_property)));
		p->nameoff = cpu_to_fdt32(fdt_size_dt_strings(w) + 16);
		return "OF: fdt: Cannot locate property at 0x";
	}
	case damage::strings_unterminated:
		// The last name loses its terminator: it would run on into the
		// rest of the blob.
		w[fdt_off_dt_strings(w) + fdt_size_dt_strings(w) - 1] = 'x';
		return "OF: fdt: Cannot locate property at 0x";
	case damage::struct_cut:
		// The structure block ends inside a node, without its end tags.
		hdr->size_dt_struct = cpu_to_fdt32(fdt_size_dt_struct(w) / 2);
		return "processing FDT";
	}
	return "";
}

} // namespace

OVTEST(unflatten, damaged_blobs_are_refused_within_bounds)
{
	static const struct {
		const char *name;
		damage d;
		bool tree;
		bool header_ok;
	} cases[] = {
		{"bad magic", damage::magic, false, false},
		{"size field past any buffer", damage::huge_size, false, false},
		{"structure offset past the end", damage::struct_past_end, false, false},
		{"structure size past the end", damage::struct_size_past_end, false, false},
		{"property name offset past the strings", damage::name_offset, true, true},
		{"unterminated property name", damage::strings_unterminated, true, true},
		{"structure block cut short", damage::struct_cut, false, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		u8 *w = work_copy(edge_dtb());
		const char *expect = apply(c.d, w);
		area_reset();
		struct device_node *first = nullptr;
		ovtest_capture_start();
		void *mem = __unflatten_device_tree(w, nullptr, &first, area_alloc, false);
		ovtest_capture_stop();
		EXPECT_LOGGED(expect);
		EXPECT_EQ(mem != nullptr, c.tree);
		if (c.tree) {
			ASSERT_TRUE(first != nullptr);
			EXPECT_TRUE(tree_within_bounds(first));
			EXPECT_EQ(count_nodes(first), 29);
		} else {
			EXPECT_EQ(first, nullptr);
		}
		EXPECT_TRUE(guards_intact());
		EXPECT_EQ(early_init_dt_verify(w), c.header_ok);
	}
	t->context = nullptr;
	reset_boot_state();
}

OVTEST(unflatten, short_phandle_values_are_ignored)
{
	void *w = open_copy(edge_dtb(), 64);
	ASSERT_TRUE(w != nullptr);
	const int node = fdt_path_offset(w, "/soc/plain@8000");
	const u8 two[] = {0x12, 0x34};
	// A two-byte phandle at the very end of the copy must not be read as four.
	ASSERT_EQ(fdt_setprop(w, node, "phandle", two, sizeof(two)), 0);
	struct device_node *first = nullptr;
	area_reset();
	ASSERT_TRUE(__unflatten_device_tree(w, nullptr, &first, area_alloc, false) != nullptr);
	of_root = first;
	struct device_node *plain = of_find_node_by_path("/soc/plain@8000");
	ASSERT_TRUE(plain != nullptr);
	EXPECT_EQ(plain->phandle, 0u);
	of_root = nullptr;
}

OVTEST(unflatten, nodes_too_deep_are_skipped)
{
	void *w = open_copy(edge_dtb(), 4096);
	ASSERT_TRUE(w != nullptr);
	int parent = fdt_path_offset(w, "/soc");
	// /soc is at depth 1: nodes d0 .. d69 reach depth 71.
	for (int i = 0; i < 70; i++) {
		char name[8];
		snprintf(name, sizeof(name), "d%d", i);
		parent = fdt_add_subnode(w, parent, name);
		ASSERT_TRUE(parent >= 0);
	}
	struct device_node *first = nullptr;
	area_reset();
	ovtest_capture_start();
	void *mem = __unflatten_device_tree(w, nullptr, &first, area_alloc, false);
	ovtest_capture_stop();
	ASSERT_TRUE(mem != nullptr);
	EXPECT_LOGGED("WARNING: CPU: 0 PID: 0 at ");
	// Depths 2 .. 62 are kept: d0 .. d60.
	EXPECT_EQ(count_nodes(first), 29 + 61);
	EXPECT_TRUE(tree_within_bounds(first));
}
