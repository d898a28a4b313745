// The ATAG parser over crafted lists: what each tag sets, and that every
// walk (the parser, the Orion5x memory-tag repair, the saved copy's length)
// stays inside the memory the list may occupy, whatever its size words say.
#include "ovtest.h"
#include "memblock_fixture.h"

#include <asm/setup.h>
#include <ovrin/errno.h>
#include <ovrin/of_fdt.h>
#include <ovrin/root_dev.h>
#include <ovrin/string.h>

namespace {

constexpr u32 CORE = ATAG_CORE, MEM = ATAG_MEM, REV = ATAG_REVISION, SERIAL = ATAG_SERIAL, CMDLINE = ATAG_CMDLINE,
	      INITRD2 = ATAG_INITRD2;

// Boot state the parser writes, put back after each test.
struct boot_state_guard {
	u32 rev = system_rev, lo = system_serial_low, hi = system_serial_high, root = ROOT_DEV;
	unsigned long flags = root_mountflags;
	phys_addr_t irs = phys_initrd_start;
	unsigned long irsz = phys_initrd_size;
	const void *limit = atags_limit;
	~boot_state_guard()
	{
		system_rev = rev;
		system_serial_low = lo;
		system_serial_high = hi;
		ROOT_DEV = root;
		root_mountflags = flags;
		phys_initrd_start = irs;
		phys_initrd_size = irsz;
		atags_limit = limit;
		default_command_line[0] = '\0';
	}
};

const tag *as_tags(const u32 *w)
{
	return reinterpret_cast<const tag *>(w);
}

} // namespace

OVTEST(atags, every_known_tag_sets_its_boot_state)
{
	boot_state_guard keep;
	archtest::memory_list_guard banks;
	static const u32 list[] = {
		5,	    CORE,    0,		 4096,	     0x0801, // root read-write on 8:1
		4,	    MEM,     0x01000000, 0x02000000,	     // 16 MiB at 32 MiB
		3,	    REV,     0x1234,	 4,	     SERIAL,	 0xaaaa5555,
		0x0000beef, 5,	     CMDLINE,	 0x736f6863, 0x6f6f2074, 0x00000074, // "chost oot", padded
		4,	    INITRD2, 0x00800000, 0x00123456, 0,		 0,
	};
	parse_tags(as_tags(list), sizeof(list));
	EXPECT_EQ(system_rev, 0x1234u);
	EXPECT_EQ(system_serial_low, 0xaaaa5555u);
	EXPECT_EQ(system_serial_high, 0xbeefu);
	EXPECT_EQ(ROOT_DEV, MKDEV(8, 1));
	EXPECT_EQ(root_mountflags & MS_RDONLY, 0u);
	EXPECT_STREQ(default_command_line, "chost oot");
	EXPECT_EQ(phys_initrd_start, 0x00800000u);
	EXPECT_EQ(phys_initrd_size, 0x00123456u);
	phys_addr_t base, size;
	ASSERT_TRUE(archtest::memory_list_guard::bank(0, &base, &size));
	EXPECT_EQ(base, 0x02000000u);
	EXPECT_EQ(size, 0x01000000u);
}

OVTEST(atags, core_without_data_and_read_only_root_keep_defaults)
{
	boot_state_guard keep;
	static const u32 list[] = {2, CORE, 5, CORE, 1, 4096, 0x0302, 0, 0};
	root_mountflags = MS_RDONLY;
	ROOT_DEV = 0;
	parse_tags(as_tags(list), 2 * 4);
	EXPECT_EQ(ROOT_DEV, 0u);
	parse_tags(as_tags(list + 2), sizeof(list) - 8);
	EXPECT_EQ(ROOT_DEV, MKDEV(3, 2));
	EXPECT_EQ(root_mountflags & MS_RDONLY, u32(MS_RDONLY));
}

OVTEST(atags, unknown_tags_are_reported_and_skipped)
{
	boot_state_guard keep;
	static const u32 list[] = {2, CORE, 4, 0x12345678, 1, 2, 3, REV, 7, 0, 0};
	ovtest_capture_start();
	parse_tags(as_tags(list), sizeof(list));
	ovtest_capture_stop();
	EXPECT_LOGGED("Ignoring unrecognised tag 0x12345678\n");
	EXPECT_EQ(system_rev, 7u);
}

// Each list ends with a revision tag of 2 that a sound walk never reaches;
// a revision tag of 1 before the fault is parsed.
OVTEST(atags, corrupt_or_unterminated_lists_stop_the_walk)
{
	static const struct {
		const char *row;
		u32 words[12];
		unsigned limit_words;
		u32 rev;
	} cases[] = {
		{"size 1", {2, CORE, 3, REV, 1, 1, REV, 3, REV, 2, 0, 0}, 12, 1},
		{"size 0 ends", {2, CORE, 3, REV, 1, 0, REV, 3, REV, 2, 0, 0}, 12, 1},
		{"size beyond the limit", {2, CORE, 3, REV, 1, 0x40000000, REV, 3, REV, 2, 0, 0}, 12, 1},
		{"tag straddles the limit", {2, CORE, 3, REV, 1, 3, REV, 2, 0, 0, 0, 0}, 7, 1},
		{"header straddles the limit", {2, CORE, 3, REV, 1, 3, REV, 2, 0, 0, 0, 0}, 6, 1},
		{"no end tag before the limit", {2, CORE, 3, REV, 1, 3, REV, 2, 0, 0, 0, 0}, 5, 1},
		{"sound list", {2, CORE, 3, REV, 1, 3, REV, 2, 0, 0, 0, 0}, 12, 2},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		boot_state_guard keep;
		system_rev = 0;
		parse_tags(as_tags(c.words), c.limit_words * 4);
		EXPECT_EQ(system_rev, c.rev);
	}
}

// A tag shorter than its payload sits at the end of the list's memory;
// the words after the limit hold values a parser reading past the tag
// would take.
OVTEST(atags, truncated_tags_are_skipped_not_read_past_their_end)
{
	static const struct {
		const char *row;
		u32 words[6];
	} cases[] = {
		{"mem", {2, CORE, 3, MEM, 0x01000000, 0x02000000}},
		{"revision", {2, CORE, 2, REV, 0x5a5a, 0}},
		{"serial", {2, CORE, 3, SERIAL, 0x5a5a, 0x5a5a}},
		{"initrd2", {2, CORE, 3, INITRD2, 0x00800000, 0x1000}},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		boot_state_guard keep;
		archtest::memory_list_guard banks;
		system_rev = system_serial_low = system_serial_high = 0;
		phys_initrd_start = phys_initrd_size = 0;
		ovtest_capture_start();
		parse_tags(as_tags(c.words), 2 * 4 + c.words[2] * 4);
		ovtest_capture_stop();
		EXPECT_LOGGED("Ignoring truncated tag");
		phys_addr_t base, size;
		EXPECT_FALSE(archtest::memory_list_guard::bank(0, &base, &size));
		EXPECT_EQ(system_rev, 0u);
		EXPECT_EQ(system_serial_low | system_serial_high, 0u);
		EXPECT_EQ(phys_initrd_start | phys_initrd_size, 0u);
	}
}

OVTEST(atags, command_line_stops_at_its_tag_end)
{
	boot_state_guard keep;
	// No NUL inside the tag: "abcdefgh" is followed by a tag header.
	static const u32 list[] = {4, CMDLINE, 0x64636261, 0x68676665, 3, REV, 9, 0, 0};
	parse_tags(as_tags(list), sizeof(list));
	EXPECT_STREQ(default_command_line, "abcdefgh");
	EXPECT_EQ(system_rev, 9u);
}

OVTEST(atags, memory_tag_repair_clears_bad_banks_within_the_list)
{
	boot_state_guard keep;
	static u32 list[] = {
		2, CORE, 4,	     MEM,	 0, 0x00100000, // size 0
		4, MEM,	 0x00100800, 0x08000000,		// size off a page
		4, MEM,	 0x01000000, 0x08000001,		// start off a page
		4, MEM,	 0x01000000, 0x09000000,		// sound
		4, MEM,	 0,	     0x0a000000,		// past the limit: untouched
		0, 0,
	};
	atags_limit = &list[18];
	ovtest_capture_start();
	tag_fixup_mem32(reinterpret_cast<tag *>(list), nullptr);
	ovtest_capture_stop();
	EXPECT_EQ(list[3], 0u);
	EXPECT_EQ(list[7], 0u);
	EXPECT_EQ(list[11], 0u);
	EXPECT_EQ(list[15], MEM);
	EXPECT_EQ(list[19], MEM);
	EXPECT_LOGGED("Clearing invalid memory bank 0KB@0x00100000\n");
	EXPECT_LOGGED("Clearing invalid memory bank 1026KB@0x08000000\n");
	EXPECT_LOGGED("Clearing invalid memory bank 16384KB@0x08000001\n");
}

OVTEST(atags, memory_tag_repair_reads_no_bank_past_a_truncated_tag)
{
	boot_state_guard keep;
	// The start word, off a page, lies past both the tag and the limit.
	static u32 list[] = {2, CORE, 3, MEM, 0x01000000, 0x00000800};
	atags_limit = &list[5];
	ovtest_capture_start();
	tag_fixup_mem32(reinterpret_cast<tag *>(list), nullptr);
	ovtest_capture_stop();
	EXPECT_EQ(list[3], MEM);
	EXPECT_FALSE(ovtest_captured_contains("Clearing invalid memory bank"));
}

OVTEST(atags, saved_copy_length_stays_inside_the_copy)
{
	static const struct {
		const char *row;
		u32 words[6];
		unsigned long size; // 0: no core tag
		bool warns;
	} cases[] = {
		{"terminated", {2, CORE, 3, REV, 1, 0}, 28, false},
		{"no core tag", {3, REV, 1, 0, 0, 0}, 0, false},
		{"size 1 ends it", {2, CORE, 1, REV, 0, 0}, 16, true},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		memset(atags_copy, 0, sizeof(atags_copy));
		memcpy(atags_copy, c.words, sizeof(c.words));
		ovtest_capture_start();
		EXPECT_EQ(atags_copy_size(), c.size);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("WARNING"), c.warns);
	}

	// Tags all the way, no room for an end tag: the copy's size, no more.
	u32 *w = reinterpret_cast<u32 *>(atags_copy);
	w[0] = 2;
	w[1] = CORE;
	for (unsigned i = 2; i < ATAGS_COPY_SIZE / 4; i += 2) {
		w[i] = 2;
		w[i + 1] = REV;
	}
	t->context = "full";
	EXPECT_EQ(atags_copy_size(), (unsigned long)ATAGS_COPY_SIZE);
	memset(atags_copy, 0, sizeof(atags_copy));
}

OVTEST(atags, saved_copy_is_cut_to_its_room)
{
	static u32 big[ATAGS_COPY_SIZE / 4 + 8];
	for (unsigned i = 0; i < ARRAY_SIZE(big); i++)
		big[i] = i;
	memset(atags_copy, 0xff, sizeof(atags_copy));
	save_atags(as_tags(big), 16);
	EXPECT_EQ(reinterpret_cast<u32 *>(atags_copy)[3], 3u);
	EXPECT_EQ(reinterpret_cast<u32 *>(atags_copy)[4], 0u); // the rest cleared
	save_atags(as_tags(big), sizeof(big));
	EXPECT_EQ(reinterpret_cast<u32 *>(atags_copy)[ATAGS_COPY_SIZE / 4 - 1], ATAGS_COPY_SIZE / 4 - 1u);
	memset(atags_copy, 0, sizeof(atags_copy));
}

OVTEST(atags, exported_copy_reads_from_the_position)
{
	memset(atags_copy, 0, sizeof(atags_copy));
	ovtest_capture_start();
	EXPECT_EQ(init_atags_procfs(), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("No ATAGs?\n");

	static const u32 list[] = {2, CORE, 3, REV, 0x11223344, 0, 0};
	memcpy(atags_copy, list, sizeof(list));
	ASSERT_EQ(init_atags_procfs(), 0);
	u8 buf[64];
	EXPECT_EQ(atags_read(reinterpret_cast<char *>(buf), sizeof(buf), 0), 28);
	EXPECT_EQ(memcmp(buf, list, 28), 0);
	EXPECT_EQ(atags_read(reinterpret_cast<char *>(buf), 4, 16), 4);
	EXPECT_EQ(buf[0], 0x44);
	EXPECT_EQ(atags_read(reinterpret_cast<char *>(buf), sizeof(buf), 26), 2);
	EXPECT_EQ(atags_read(reinterpret_cast<char *>(buf), sizeof(buf), 28), 0);
	memset(atags_copy, 0, sizeof(atags_copy));
}
