// The boot loader's tagged list: the built-in default list, the machine
// choice by machine number, and the parsing of every tag into the boot
// state (memory banks, root device, serial number, revision, command line,
// initrd).  Every walk is bounded by the memory the list may occupy: a
// corrupt size word or a missing end tag stops the walk instead of running
// through whatever memory follows.
#include <asm/head.h>
#include <asm/mach.h>
#include <asm/memory.h>
#include <asm/setup.h>
#include <ovrin/init.h>
#include <ovrin/memblock.h>
#include <ovrin/of_fdt.h>
#include <ovrin/printk.h>
#include <ovrin/root_dev.h>
#include <ovrin/string.h>

extern "C" {
u32 system_rev, system_serial_low, system_serial_high;
char atags_copy[ATAGS_COPY_SIZE];
const void *atags_limit;
char default_command_line[COMMAND_LINE_SIZE];
}

namespace {

// core, 16 MiB of memory at the RAM start (set at use), end.
struct default_list {
	struct tag_header hdr1;
	struct tag_core core;
	struct tag_header hdr2;
	struct tag_mem32 mem;
	struct tag_header hdr3;
};

constinit default_list default_tags = {
	{tag_size(tag_core), ATAG_CORE},
	{1, PAGE_SIZE, 0xff},
	{tag_size(tag_mem32), ATAG_MEM},
	{16 << 20, 0},
	{0, ATAG_NONE},
};

int parse_tag_core(const struct tag *tag)
{
	if (tag->hdr.size > 2) {
		if ((tag->u.core.flags & 1) == 0)
			root_mountflags &= ~MS_RDONLY;
		ROOT_DEV = MKDEV((tag->u.core.rootdev >> 8) & 0xff, tag->u.core.rootdev & 0xff);
	}
	return 0;
}

int parse_tag_mem32(const struct tag *tag)
{
	return arm_add_memory(tag->u.mem.start, tag->u.mem.size);
}

int parse_tag_serialnr(const struct tag *tag)
{
	system_serial_low = tag->u.serialnr.low;
	system_serial_high = tag->u.serialnr.high;
	return 0;
}

int parse_tag_revision(const struct tag *tag)
{
	system_rev = tag->u.revision.rev;
	return 0;
}

int parse_tag_cmdline(const struct tag *tag)
{
	// The text runs to the end of the tag at most, even without its NUL.
	size_t room = tag->hdr.size * 4 - sizeof(tag_header);
	size_t n = strnlen(tag->u.cmdline.cmdline, room);
	if (n > COMMAND_LINE_SIZE - 1)
		n = COMMAND_LINE_SIZE - 1;
	memcpy(default_command_line, tag->u.cmdline.cmdline, n);
	default_command_line[n] = '\0';
	return 0;
}

int parse_tag_initrd(const struct tag *tag)
{
	pr_warn("ATAG_INITRD is deprecated; please update your bootloader.\n");
	phys_initrd_start = __virt_to_phys(tag->u.initrd.start);
	phys_initrd_size = tag->u.initrd.size;
	return 0;
}

int parse_tag_initrd2(const struct tag *tag)
{
	phys_initrd_start = tag->u.initrd.start;
	phys_initrd_size = tag->u.initrd.size;
	return 0;
}

constexpr struct tagtable tagtable[] = {
	{ATAG_CORE, parse_tag_core},	     {ATAG_MEM, parse_tag_mem32},	{ATAG_SERIAL, parse_tag_serialnr},
	{ATAG_REVISION, parse_tag_revision}, {ATAG_CMDLINE, parse_tag_cmdline}, {ATAG_INITRD, parse_tag_initrd},
	{ATAG_INITRD2, parse_tag_initrd2},
};

// Words a tag needs, header included, before its parser may read it.  The
// core tag may stop after its header and the command line is as long as
// its tag, so both read only what their size word covers.
constexpr u32 tag_min_size(u32 tag)
{
	switch (tag) {
	case ATAG_MEM:
		return tag_size(tag_mem32);
	case ATAG_SERIAL:
		return tag_size(tag_serialnr);
	case ATAG_REVISION:
		return tag_size(tag_revision);
	case ATAG_INITRD:
	case ATAG_INITRD2:
		return tag_size(tag_initrd);
	default:
		return 2;
	}
}

bool parse_tag(const struct tag *tag)
{
	for (const auto &t : tagtable)
		if (t.tag == tag->hdr.tag) {
			// A truncated tag would be read past its end, into the
			// next tag or beyond the list's memory.
			if (tag->hdr.size < tag_min_size(tag->hdr.tag))
				pr_warn("Ignoring truncated tag 0x%08x\n", tag->hdr.tag);
			else
				t.parse(tag);
			return true;
		}
	return false;
}

// The machine whose number the boot loader passed, or NULL.
const struct machine_desc *lookup_machine_type(unsigned int nr)
{
	for (const struct machine_desc *p = __arch_info_begin; p < __arch_info_end; p++)
		if (p->nr == nr)
			return p;
	return nullptr;
}

} // namespace

extern "C" void parse_tags(const struct tag *t, unsigned long size)
{
	struct tag *tag;
	for_each_tag_bounded(tag, t, reinterpret_cast<const u8 *>(t) + size)
		if (!parse_tag(tag))
			pr_warn("Ignoring unrecognised tag 0x%08x\n", tag->hdr.tag);
}

extern "C" void save_atags(const struct tag *tags, unsigned long size)
{
	if (size > ATAGS_COPY_SIZE)
		size = ATAGS_COPY_SIZE;
	memset(atags_copy, 0, sizeof(atags_copy));
	memcpy(atags_copy, tags, size);
}

extern "C" __init const struct machine_desc *setup_machine_tags(void *atags_vaddr, unsigned int machine_nr)
{
	struct tag *tags = reinterpret_cast<struct tag *>(&default_tags);
	const void *limit = &default_tags + 1;
	char *from = default_command_line;

	default_tags.mem.start = PHYS_OFFSET;

	const struct machine_desc *mdesc = lookup_machine_type(machine_nr);
	if (!mdesc)
		return nullptr;
	pr_info("Machine: %s\n", mdesc->name);

	if (atags_vaddr) {
		// The boot data is readable through its two fixed sections only.
		tags = static_cast<struct tag *>(atags_vaddr);
		limit = reinterpret_cast<const void *>(BOOT_DATA_VIRT + 0x200000);
	} else if (mdesc->atag_offset) {
		// Below the kernel's first-level table, which the boot code
		// cleared: anything beyond that was never a list.
		tags = reinterpret_cast<struct tag *>(PAGE_OFFSET + mdesc->atag_offset);
		limit = reinterpret_cast<const void *>(PAGE_OFFSET + TEXT_OFFSET - PG_DIR_SIZE);
	}

	if (tags->hdr.tag != ATAG_CORE) {
		early_print("Warning: Neither atags nor dtb found\n");
		tags = reinterpret_cast<struct tag *>(&default_tags);
		limit = &default_tags + 1;
	}
	atags_limit = limit;
	unsigned long size = static_cast<const u8 *>(limit) - reinterpret_cast<const u8 *>(tags);

	if (mdesc->fixup)
		mdesc->fixup(tags, &from);

	if (tags->hdr.tag == ATAG_CORE) {
		// Banks the fixup registered win over the list's own.
		if (memblock_phys_mem_size()) {
			struct tag *t;
			for_each_tag_bounded(t, tags, limit)
				if (t->hdr.tag == ATAG_MEM)
					t->hdr.tag = ATAG_NONE;
		}
		save_atags(tags, size);
		parse_tags(tags, size);
	}

	strscpy(boot_command_line, from, COMMAND_LINE_SIZE);
	return mdesc;
}
