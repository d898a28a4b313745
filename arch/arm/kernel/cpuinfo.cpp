// The processor's and the board's identity as user space sees it: the
// names and capability words start-up fills in, and the /proc/cpuinfo
// record built from them.
#include <asm/delay.h>
#include <asm/elf.h>
#include <asm/head.h>
#include <asm/mach.h>
#include <asm/setup.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {
const char *cpu_name;
char elf_platform[8];
unsigned int elf_hwcap, elf_hwcap2;
int __cpu_architecture;
unsigned int cacheid;
const char *machine_name;
const char *system_serial;

const char *const proc_arch[17] = {
	"undefined/unknown",
	"3",
	"4",
	"4T",
	"5",
	"5T",
	"5TE",
	"5TEJ",
	"6TEJ",
	"7",
	"7M",
	"?(12)",
	"?(13)",
	"?(14)",
	"?(15)",
	"?(16)",
	"?(17)",
};

const char *const hwcap_str[] = {
	"swp",	 "half",   "thumb",  "26bit",	"fastmult", "fpa",     "vfp",	   "edsp",
	"java",	 "iwmmxt", "crunch", "thumbee", "neon",	    "vfpv3",   "vfpv3d16", "tls",
	"vfpv4", "idiva",  "idivt",  "vfpd32",	"lpae",	    "evtstrm", nullptr,
};

const char *const hwcap2_str[] = {"aes", "pmull", "sha1", "sha2", "crc32", nullptr};
}

namespace {

struct out {
	char *buf;
	size_t size;
	size_t len = 0;

	__printf(2, 3) void print(const char *fmt, ...)
	{
		va_list ap;
		va_start(ap, fmt);
		len += vscnprintf(buf + len, size - len, fmt, ap);
		va_end(ap);
	}
};

const char *arch_name(int arch)
{
	return arch >= 0 && arch < int(ARRAY_SIZE(proc_arch)) ? proc_arch[arch] : proc_arch[0];
}

} // namespace

// The /proc/cpuinfo record (the only one: one processor) into buf; returns
// the length written, cut at size - 1.
extern "C" size_t cpuinfo_show(char *buf, size_t size)
{
	if (!size)
		return 0;
	buf[0] = '\0';
	out m{buf, size};
	const u32 id = processor_id;

	m.print("processor\t: %d\n", 0);
	m.print("model name\t: %s rev %d (%s)\n", cpu_name ? cpu_name : "", id & 15, elf_platform);
	m.print("BogoMIPS\t: %lu.%02lu\n", loops_per_jiffy / 2000, (loops_per_jiffy / 20) % 100);
	m.print("Features\t: ");
	for (int j = 0; hwcap_str[j]; j++)
		if (elf_hwcap & (1u << j))
			m.print("%s ", hwcap_str[j]);
	for (int j = 0; hwcap2_str[j]; j++)
		if (elf_hwcap2 & (1u << j))
			m.print("%s ", hwcap2_str[j]);
	m.print("\nCPU implementer\t: 0x%02x\n", id >> 24);
	m.print("CPU architecture: %s\n", arch_name(__cpu_architecture));
	if ((id & 0x0008f000) == 0) {
		m.print("CPU part\t: %07x\n", id >> 4);
	} else {
		if ((id & 0x0000f000) == 0x00007000)
			m.print("CPU variant\t: 0x%02x\n", (id >> 16) & 127);
		else
			m.print("CPU variant\t: 0x%x\n", (id >> 20) & 15);
		m.print("CPU part\t: 0x%03x\n", (id >> 4) & 0xfff);
	}
	m.print("CPU revision\t: %d\n\n", id & 15);
	m.print("Hardware\t: %s\n", machine_name ? machine_name : "");
	m.print("Revision\t: %04x\n", system_rev);
	m.print("Serial\t\t: %s\n", system_serial ? system_serial : "");
	return m.len;
}
