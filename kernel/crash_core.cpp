// What a crash kernel needs to read this one's memory: the "crashkernel="
// syntax the start-up reserves the crash region with, the CPUs' crash
// notes, and VMCOREINFO, the text telling a dump tool how this kernel's
// structures are laid out.
#include <asm/pgtable.h>
#include <ovrin/cmdline.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/kexec.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/page-flags.h>
#include <ovrin/printk.h>
#include <ovrin/printk_ringbuffer.h>
#include <ovrin/sections.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/utsname.h>
#include <ovrin/vmalloc.h>

#include "printk/internal.h"

extern "C" {
constinit struct resource crashk_res = {};
constinit struct resource crashk_low_res = {};
constinit unsigned char *vmcoreinfo_data = nullptr;
constinit size_t vmcoreinfo_size = 0;
constinit u32 *vmcoreinfo_note = nullptr;
}

BSS_INIT_FIELD(crashk_res_name, crashk_res.name, "Crash kernel");
BSS_INIT_FIELD(crashk_res_flags, crashk_res.flags, IORES_SYSTEM_RAM_BUSY);
BSS_INIT_FIELD(crashk_res_desc, crashk_res.desc, IORES_DESC_CRASH_KERNEL);
BSS_INIT_FIELD(crashk_low_res_name, crashk_low_res.name, "Crash kernel");
BSS_INIT_FIELD(crashk_low_res_flags, crashk_low_res.flags, IORES_SYSTEM_RAM_BUSY);
BSS_INIT_FIELD(crashk_low_res_desc, crashk_low_res.desc, IORES_DESC_CRASH_KERNEL);

namespace {

// CPU 0's notes, aligned so that they never cross a page.
alignas(256) constinit note_buf_t cpu0_notes;

// The copy in a crash image's control page, where the crash time goes.
constinit unsigned char *vmcoreinfo_data_safecopy;

// The process status record of a core note: what a dump tool reads of
// the CPU that stopped.
struct crash_prstatus {
	s32 si_signo, si_code, si_errno;
	s16 cursig;
	u16 pad;
	u32 sigpend, sighold;
	s32 pid, ppid, pgrp, sid;
	s32 times[8];
	unsigned long reg[18];
	s32 fpvalid;
};
static_assert(sizeof(crash_prstatus) == 148 && offsetof(crash_prstatus, pid) == 24 &&
		      offsetof(crash_prstatus, reg) == 72,
	      "the 148-byte process status");
constexpr unsigned int NT_PRSTATUS = 1;
constexpr unsigned int NT_GNU_BUILD_ID = 3;
constexpr unsigned int BUILD_ID_MAX = 20;

// "crashkernel=" forms with a suffix, which the plain form skips.
constexpr const char *suffix_tbl[] = {",high", ",low"};

char *get_last_crashkernel(char *cmdline, const char *name, const char *suffix)
{
	char *ck_cmdline = nullptr;
	for (char *p = strstr(cmdline, name); p; p = strstr(p + 1, name)) {
		char *end_p = strchrnul(p, ' ');
		if (!suffix) {
			bool skip = false;
			for (const char *s : suffix_tbl) {
				size_t len = strlen(s);
				if (size_t(end_p - p) >= len && !strncmp(end_p - len, s, len))
					skip = true;
			}
			if (!skip)
				ck_cmdline = p;
		} else {
			size_t len = strlen(suffix);
			if (size_t(end_p - p) >= len && !strncmp(end_p - len, suffix, len))
				ck_cmdline = p;
		}
	}
	return ck_cmdline;
}

// "start-[end]:size[,...][@base]": the first range holding the RAM size.
int parse_crashkernel_mem(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
			  unsigned long long *crash_base)
{
	char *cur = cmdline, *tmp;
	do {
		unsigned long long start = memparse(cur, &tmp), end = ~0ULL;
		if (cur == tmp) {
			pr_warn("crashkernel: Memory value expected\n");
			return -EINVAL;
		}
		cur = tmp;
		if (*cur != '-') {
			pr_warn("crashkernel: '-' expected\n");
			return -EINVAL;
		}
		cur++;
		if (*cur != ':') {
			end = memparse(cur, &tmp);
			if (cur == tmp) {
				pr_warn("crashkernel: Memory value expected\n");
				return -EINVAL;
			}
			cur = tmp;
			if (end <= start) {
				pr_warn("crashkernel: end <= start\n");
				return -EINVAL;
			}
		}
		if (*cur != ':') {
			pr_warn("crashkernel: ':' expected\n");
			return -EINVAL;
		}
		cur++;
		unsigned long long size = memparse(cur, &tmp);
		if (cur == tmp) {
			pr_warn("Memory value expected\n");
			return -EINVAL;
		}
		cur = tmp;
		if (size >= system_ram) {
			pr_warn("crashkernel: invalid size\n");
			return -EINVAL;
		}
		if (system_ram >= start && system_ram < end) {
			*crash_size = size;
			break;
		}
	} while (*cur++ == ',');

	if (!*crash_size) {
		pr_info("crashkernel size resulted in zero bytes\n");
		return 0;
	}
	while (*cur && *cur != ' ' && *cur != '@')
		cur++;
	if (*cur == '@') {
		cur++;
		*crash_base = memparse(cur, &tmp);
		if (cur == tmp) {
			pr_warn("Memory value expected after '@'\n");
			return -EINVAL;
		}
	}
	return 0;
}

// "size[@base]".
int parse_crashkernel_simple(char *cmdline, unsigned long long *crash_size, unsigned long long *crash_base)
{
	char *cur = cmdline;
	*crash_size = memparse(cmdline, &cur);
	if (cmdline == cur) {
		pr_warn("crashkernel: memory value expected\n");
		return -EINVAL;
	}
	if (*cur == '@')
		*crash_base = memparse(cur + 1, &cur);
	else if (*cur != ' ' && *cur != '\0') {
		pr_warn("crashkernel: unrecognized char: %c\n", *cur);
		return -EINVAL;
	}
	return 0;
}

// "size,high" or "size,low".
int parse_crashkernel_suffix(char *cmdline, unsigned long long *crash_size, const char *suffix)
{
	char *cur = cmdline;
	*crash_size = memparse(cmdline, &cur);
	if (cmdline == cur) {
		pr_warn("crashkernel: memory value expected\n");
		return -EINVAL;
	}
	size_t len = strlen(suffix);
	if (strncmp(cur, suffix, len)) {
		pr_warn("crashkernel: unrecognized char: %c\n", *cur);
		return -EINVAL;
	}
	cur += len;
	if (*cur != ' ' && *cur != '\0') {
		pr_warn("crashkernel: unrecognized char: %c\n", *cur);
		return -EINVAL;
	}
	return 0;
}

int __parse_crashkernel(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
			unsigned long long *crash_base, const char *suffix)
{
	static constexpr char name[] = "crashkernel=";
	*crash_size = 0;
	*crash_base = 0;
	char *ck_cmdline = get_last_crashkernel(cmdline, name, suffix);
	if (!ck_cmdline)
		return -EINVAL;
	ck_cmdline += sizeof name - 1;
	if (suffix)
		return parse_crashkernel_suffix(ck_cmdline, crash_size, suffix);
	char *first_colon = strchr(ck_cmdline, ':');
	char *first_space = strchr(ck_cmdline, ' ');
	if (first_colon && (!first_space || first_colon < first_space))
		return parse_crashkernel_mem(ck_cmdline, system_ram, crash_size, crash_base);
	return parse_crashkernel_simple(ck_cmdline, crash_size, crash_base);
}

// The image's GNU build-id note, if there is one.
const u32 *find_build_id(unsigned int *len)
{
	const u8 *p = __start_notes;
	while (p + 12 <= __stop_notes) {
		const u32 *n = reinterpret_cast<const u32 *>(p);
		size_t name = round_up(n[0], 4), desc = round_up(n[1], 4);
		if (n[2] == NT_GNU_BUILD_ID && n[0] == 4 && !memcmp(n + 3, "GNU", 4)) {
			*len = n[1];
			return n + 3 + name / 4;
		}
		p += 12 + name + desc;
	}
	return nullptr;
}

void append_build_id()
{
	unsigned int len;
	const u32 *id = find_build_id(&len);
	if (!id)
		return;
	if (len > BUILD_ID_MAX) {
		pr_warn("Build ID is too large to include in vmcoreinfo: %u > %u\n", len, BUILD_ID_MAX);
		return;
	}
	char hex[2 * BUILD_ID_MAX + 1];
	const u8 *b = reinterpret_cast<const u8 *>(id);
	for (unsigned int i = 0; i < len; i++) {
		hex[2 * i] = "0123456789abcdef"[b[i] >> 4];
		hex[2 * i + 1] = "0123456789abcdef"[b[i] & 15];
	}
	hex[2 * len] = '\0';
	vmcoreinfo_append_str("BUILD-ID=%s\n", hex);
}

#define VMCOREINFO_SYMBOL(name) vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", #name, (unsigned long)&name)
#define VMCOREINFO_SYMBOL_ARRAY(name) vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", #name, (unsigned long)name)
#define VMCOREINFO_SIZE(name) vmcoreinfo_append_str("SIZE(%s)=%lu\n", #name, (unsigned long)sizeof(name))
#define VMCOREINFO_STRUCT_SIZE(name) vmcoreinfo_append_str("SIZE(%s)=%lu\n", #name, (unsigned long)sizeof(struct name))
#define VMCOREINFO_OFFSET(name, field) \
	vmcoreinfo_append_str("OFFSET(%s.%s)=%lu\n", #name, #field, (unsigned long)offsetof(struct name, field))
#define VMCOREINFO_TYPE_OFFSET(name, field) \
	vmcoreinfo_append_str("OFFSET(%s.%s)=%lu\n", #name, #field, (unsigned long)offsetof(name, field))
#define VMCOREINFO_LENGTH(name, value) vmcoreinfo_append_str("LENGTH(%s)=%lu\n", #name, (unsigned long)(value))
#define VMCOREINFO_NUMBER(name) vmcoreinfo_append_str("NUMBER(%s)=%ld\n", #name, (long)(name))

// The log ring's description, for a dump tool to read the log.
void log_buf_vmcoreinfo_setup()
{
	VMCOREINFO_SYMBOL(prb);
	VMCOREINFO_SYMBOL(printk_rb_static);
	VMCOREINFO_SYMBOL(clear_seq);
	VMCOREINFO_STRUCT_SIZE(printk_ringbuffer);
	VMCOREINFO_OFFSET(printk_ringbuffer, desc_ring);
	VMCOREINFO_OFFSET(printk_ringbuffer, text_data_ring);
	VMCOREINFO_OFFSET(printk_ringbuffer, fail);
	VMCOREINFO_STRUCT_SIZE(prb_desc_ring);
	VMCOREINFO_OFFSET(prb_desc_ring, count_bits);
	VMCOREINFO_OFFSET(prb_desc_ring, descs);
	VMCOREINFO_OFFSET(prb_desc_ring, infos);
	VMCOREINFO_OFFSET(prb_desc_ring, head_id);
	VMCOREINFO_OFFSET(prb_desc_ring, tail_id);
	VMCOREINFO_STRUCT_SIZE(prb_desc);
	VMCOREINFO_OFFSET(prb_desc, state_var);
	VMCOREINFO_OFFSET(prb_desc, text_blk_lpos);
	VMCOREINFO_STRUCT_SIZE(prb_data_blk_lpos);
	VMCOREINFO_OFFSET(prb_data_blk_lpos, begin);
	VMCOREINFO_OFFSET(prb_data_blk_lpos, next);
	VMCOREINFO_STRUCT_SIZE(printk_info);
	VMCOREINFO_OFFSET(printk_info, seq);
	VMCOREINFO_OFFSET(printk_info, ts_nsec);
	VMCOREINFO_OFFSET(printk_info, text_len);
	VMCOREINFO_OFFSET(printk_info, caller_id);
	VMCOREINFO_OFFSET(printk_info, dev_info);
	VMCOREINFO_STRUCT_SIZE(dev_printk_info);
	VMCOREINFO_OFFSET(dev_printk_info, subsystem);
	VMCOREINFO_LENGTH(printk_info_subsystem, sizeof(((struct dev_printk_info *)nullptr)->subsystem));
	VMCOREINFO_OFFSET(dev_printk_info, device);
	VMCOREINFO_LENGTH(printk_info_device, sizeof(((struct dev_printk_info *)nullptr)->device));
	VMCOREINFO_STRUCT_SIZE(prb_data_ring);
	VMCOREINFO_OFFSET(prb_data_ring, size_bits);
	VMCOREINFO_OFFSET(prb_data_ring, data);
	VMCOREINFO_OFFSET(prb_data_ring, head_lpos);
	VMCOREINFO_OFFSET(prb_data_ring, tail_lpos);
	VMCOREINFO_SIZE(atomic_long_t);
	VMCOREINFO_TYPE_OFFSET(atomic_long_t, counter);
}

} // namespace

extern "C" {

constinit note_buf_t *crash_notes = &cpu0_notes;

int parse_crashkernel(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
		      unsigned long long *crash_base)
{
	return __parse_crashkernel(cmdline, system_ram, crash_size, crash_base, nullptr);
}

int parse_crashkernel_high(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
			   unsigned long long *crash_base)
{
	return __parse_crashkernel(cmdline, system_ram, crash_size, crash_base, suffix_tbl[0]);
}

int parse_crashkernel_low(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
			  unsigned long long *crash_base)
{
	return __parse_crashkernel(cmdline, system_ram, crash_size, crash_base, suffix_tbl[1]);
}

u32 *append_elf_note(u32 *buf, const char *name, unsigned int type, const void *data, size_t data_len)
{
	size_t namesz = strlen(name) + 1;
	buf[0] = u32(namesz);
	buf[1] = u32(data_len);
	buf[2] = type;
	auto *p = reinterpret_cast<u8 *>(buf + 3);
	memcpy(p, name, namesz);
	memset(p + namesz, 0, round_up(namesz, 4) - namesz);
	p += round_up(namesz, 4);
	memcpy(p, data, data_len);
	memset(p + data_len, 0, round_up(data_len, 4) - data_len);
	p += round_up(data_len, 4);
	return reinterpret_cast<u32 *>(p);
}

void final_note(u32 *buf)
{
	memset(buf, 0, 12);
}

void crash_save_cpu(struct pt_regs *regs, int cpu)
{
	if (cpu != 0 || !crash_notes)
		return;
	u32 *buf = crash_notes[cpu];
	struct crash_prstatus prstatus = {};
	prstatus.pid = current->pid;
	memcpy(prstatus.reg, regs->uregs, sizeof prstatus.reg);
	buf = append_elf_note(buf, "CORE", NT_PRSTATUS, &prstatus, sizeof prstatus);
	final_note(buf);
}

int crash_notes_memory_init(void)
{
	// One CPU: its buffer is static, so there is nothing that can fail.
	return crash_notes ? 0 : -ENOMEM;
}
subsys_initcall(crash_notes_memory_init);

void vmcoreinfo_append_str(const char *fmt, ...)
{
	char buf[80];
	va_list args;
	va_start(args, fmt);
	size_t r = vscnprintf(buf, sizeof buf, fmt, args);
	va_end(args);
	if (!vmcoreinfo_data)
		return;
	r = ovrin::min(r, size_t(VMCOREINFO_BYTES) - vmcoreinfo_size);
	memcpy(&vmcoreinfo_data[vmcoreinfo_size], buf, r);
	vmcoreinfo_size += r;
}

void update_vmcoreinfo_note(void)
{
	if (!vmcoreinfo_size || !vmcoreinfo_note)
		return;
	u32 *buf = append_elf_note(vmcoreinfo_note, VMCOREINFO_NOTE_NAME, 0, vmcoreinfo_data, vmcoreinfo_size);
	final_note(buf);
}

void crash_update_vmcoreinfo_safecopy(void *ptr)
{
	if (ptr && vmcoreinfo_data)
		memcpy(ptr, vmcoreinfo_data, vmcoreinfo_size);
	vmcoreinfo_data_safecopy = static_cast<unsigned char *>(ptr);
}

void crash_save_vmcoreinfo(void)
{
	if (!vmcoreinfo_note)
		return;
	// The crash time goes into the copy the crash kernel's region keeps.
	if (vmcoreinfo_data_safecopy)
		vmcoreinfo_data = vmcoreinfo_data_safecopy;
	vmcoreinfo_append_str("CRASHTIME=%lld\n", (long long)ktime_get_real_seconds());
	update_vmcoreinfo_note();
}

phys_addr_t paddr_vmcoreinfo_note(void)
{
	return virt_to_phys(vmcoreinfo_note);
}

int crash_save_vmcoreinfo_init(void)
{
	vmcoreinfo_data = reinterpret_cast<unsigned char *>(get_zeroed_page(GFP_KERNEL));
	if (!vmcoreinfo_data) {
		pr_warn("Memory allocation for vmcoreinfo_data failed\n");
		return -ENOMEM;
	}
	vmcoreinfo_note = static_cast<u32 *>(alloc_pages_exact(VMCOREINFO_NOTE_SIZE, GFP_KERNEL | __GFP_ZERO));
	if (!vmcoreinfo_note) {
		free_page(reinterpret_cast<unsigned long>(vmcoreinfo_data));
		vmcoreinfo_data = nullptr;
		pr_warn("Memory allocation for vmcoreinfo_note failed\n");
		return -ENOMEM;
	}

	vmcoreinfo_append_str("OSRELEASE=%s\n", init_uts_ns.name.release);
	append_build_id();
	vmcoreinfo_append_str("PAGESIZE=%ld\n", (long)PAGE_SIZE);
	VMCOREINFO_SYMBOL(init_uts_ns);
	VMCOREINFO_SYMBOL_ARRAY(swapper_pg_dir);
	VMCOREINFO_SYMBOL_ARRAY(_stext);
	VMCOREINFO_SYMBOL(vmap_area_list);
	VMCOREINFO_SYMBOL(mem_map);
	VMCOREINFO_SYMBOL(contig_page_data);
	VMCOREINFO_STRUCT_SIZE(page);
	VMCOREINFO_STRUCT_SIZE(pglist_data);
	VMCOREINFO_STRUCT_SIZE(zone);
	VMCOREINFO_STRUCT_SIZE(free_area);
	VMCOREINFO_STRUCT_SIZE(list_head);
	VMCOREINFO_SIZE(nodemask_t);
	VMCOREINFO_OFFSET(page, flags);
	VMCOREINFO_OFFSET(page, _refcount);
	VMCOREINFO_OFFSET(page, mapping);
	VMCOREINFO_OFFSET(page, lru);
	VMCOREINFO_OFFSET(page, _mapcount);
	vmcoreinfo_append_str("OFFSET(%s.%s)=%lu\n", "page", "private", (unsigned long)offsetof(struct page, private_));
	VMCOREINFO_OFFSET(page, compound_dtor);
	VMCOREINFO_OFFSET(page, compound_order);
	VMCOREINFO_OFFSET(page, compound_head);
	VMCOREINFO_OFFSET(pglist_data, node_zones);
	VMCOREINFO_OFFSET(pglist_data, nr_zones);
	VMCOREINFO_OFFSET(pglist_data, node_mem_map);
	VMCOREINFO_OFFSET(pglist_data, node_start_pfn);
	VMCOREINFO_OFFSET(pglist_data, node_spanned_pages);
	VMCOREINFO_OFFSET(pglist_data, node_id);
	VMCOREINFO_OFFSET(zone, free_area);
	VMCOREINFO_OFFSET(zone, vm_stat);
	VMCOREINFO_OFFSET(zone, spanned_pages);
	VMCOREINFO_OFFSET(free_area, free_list);
	VMCOREINFO_OFFSET(list_head, next);
	VMCOREINFO_OFFSET(list_head, prev);
	VMCOREINFO_OFFSET(vmap_area, va_start);
	VMCOREINFO_OFFSET(vmap_area, list);
	VMCOREINFO_LENGTH(zone.free_area, MAX_ORDER);
	log_buf_vmcoreinfo_setup();
	VMCOREINFO_LENGTH(free_area.free_list, MIGRATE_TYPES);
	VMCOREINFO_NUMBER(NR_FREE_PAGES);
	VMCOREINFO_NUMBER(PG_lru);
	VMCOREINFO_NUMBER(PG_private);
	VMCOREINFO_NUMBER(PG_swapcache);
	VMCOREINFO_NUMBER(PG_swapbacked);
	VMCOREINFO_NUMBER(PG_slab);
	vmcoreinfo_append_str("NUMBER(%s)=%ld\n", "PG_head_mask", (long)(1L << PG_head));
	vmcoreinfo_append_str("NUMBER(%s)=%ld\n", "PAGE_BUDDY_MAPCOUNT_VALUE", (long)~PG_buddy);
	arch_crash_save_vmcoreinfo();
	update_vmcoreinfo_note();
	return 0;
}
subsys_initcall(crash_save_vmcoreinfo_init);

} // extern "C"
