/*
 * The boot loader's tagged list (ATAGs): tag layouts, the parser's entry
 * points and the memory-bank registration shared with the device-tree path.
 */
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define ATAG_NONE 0x00000000
#define ATAG_CORE 0x54410001
#define ATAG_MEM 0x54410002
#define ATAG_INITRD 0x54410005
#define ATAG_SERIAL 0x54410006
#define ATAG_REVISION 0x54410007
#define ATAG_CMDLINE 0x54410009
#define ATAG_INITRD2 0x54420005

/* Size of the saved copy of the list exported as /proc/atags. */
#define ATAGS_COPY_SIZE 1536

struct tag_header {
	u32 size; /* in words, header included; 0 ends the list */
	u32 tag;
};

struct tag_core {
	u32 flags; /* bit 0: root read-only */
	u32 pagesize;
	u32 rootdev;
};

struct tag_mem32 {
	u32 size;
	u32 start;
};

struct tag_initrd {
	u32 start;
	u32 size;
};

struct tag_serialnr {
	u32 low;
	u32 high;
};

struct tag_revision {
	u32 rev;
};

struct tag_cmdline {
	char cmdline[1]; /* NUL-terminated, runs on to the end of the tag */
};

struct tag {
	struct tag_header hdr;
	union {
		struct tag_core core;
		struct tag_mem32 mem;
		struct tag_initrd initrd;
		struct tag_serialnr serialnr;
		struct tag_revision revision;
		struct tag_cmdline cmdline;
	} u;
};

#define tag_size(type) ((sizeof(struct tag_header) + sizeof(struct type)) >> 2)

struct tagtable {
	u32 tag;
	int (*parse)(const struct tag *);
};

/*
 * A bounded walk over a list: `limit` is the first byte past the memory the
 * list may occupy.  The walk stops at the end tag, at a size word below the
 * header's two words, and at a tag that would not fit before the limit.
 */
struct tag_walk {
	const u8 *cur;
	const u8 *limit;

	/* The current tag, or NULL when the walk is over. */
	struct tag *get() const
	{
		if (cur + sizeof(tag_header) > limit)
			return nullptr;
		auto *t = reinterpret_cast<struct tag *>(const_cast<u8 *>(cur));
		if (t->hdr.size < 2 || t->hdr.size > u32(limit - cur) / 4)
			return nullptr;
		return t;
	}
	void next() { cur += get()->hdr.size * 4; }
};

#define for_each_tag_bounded(t, base, lim)                                                                  \
	for (struct tag_walk __w = {reinterpret_cast<const u8 *>(base), reinterpret_cast<const u8 *>(lim)}; \
	     ((t) = __w.get()) != nullptr; __w.next())

__BEGIN_DECLS
extern char atags_copy[ATAGS_COPY_SIZE];
extern u32 system_rev, system_serial_low, system_serial_high;
/*
 * First byte past the memory the list being parsed may occupy; the
 * machine's fixup walks the same list and keeps within it too.
 */
extern const void *atags_limit;

int arm_add_memory(u64 start, u64 size);
/* "mem=size[@start]": replaces the banks the boot data reported. */
int early_mem(char *p);
/* For tests: the next "mem" option starts from an empty map again. */
void arm_mem_option_reset(void);
/* Parses every tag of the list at t, which may occupy at most size bytes. */
void parse_tags(const struct tag *t, unsigned long size);
void save_atags(const struct tag *tags, unsigned long size);
void tag_fixup_mem32(struct tag *t, char **from);
/* Bytes of the saved copy up to and including its end tag (0: no core tag). */
unsigned long atags_copy_size(void);
__END_DECLS

__BEGIN_DECLS
extern char cmd_line[];
/* The command line of the boot data, before any option changed it. */
extern char default_command_line[];
void setup_arch(char **cmdline_p);
void cpu_init(void);
int cpu_architecture(void);
void smp_setup_processor_id(void);
int init_atags_procfs(void);
ssize_t atags_read(char *buf, size_t count, size_t pos);
int customize_machine(void);
int init_machine_late(void);
int topology_init(void);
/* The /proc/cpuinfo record into buf; the length written. */
size_t cpuinfo_show(char *buf, size_t size);

/* The processor's identity as start-up found it (see cpuinfo_show). */
extern const char *cpu_name;
extern char elf_platform[8];
extern unsigned int elf_hwcap2;
extern int __cpu_architecture;
extern unsigned int cacheid;
extern const char *system_serial;
/* Architecture names by CPU_ARCH_* number, and the capability bit names. */
extern const char *const proc_arch[17];
extern const char *const hwcap_str[];
extern const char *const hwcap2_str[];
__END_DECLS
