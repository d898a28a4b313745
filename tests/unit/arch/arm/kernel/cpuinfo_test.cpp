// The /proc/cpuinfo record: the exact text for the Feroceon, the other
// main-ID layouts, and a buffer too small for it.
#include "ovtest.h"

#include <asm/delay.h>
#include <asm/elf.h>
#include <asm/head.h>
#include <asm/mach.h>
#include <asm/setup.h>
#include <ovrin/string.h>

namespace {

struct identity_guard {
	unsigned int id = processor_id;
	const char *cpu = cpu_name, *mach = machine_name, *serial = system_serial;
	unsigned int hwcap = elf_hwcap, hwcap2 = elf_hwcap2;
	int arch = __cpu_architecture;
	u32 rev = system_rev;
	unsigned long lpj = loops_per_jiffy;
	char platform[8];
	identity_guard() { memcpy(platform, elf_platform, sizeof(platform)); }
	~identity_guard()
	{
		processor_id = id;
		cpu_name = cpu;
		machine_name = mach;
		system_serial = serial;
		elf_hwcap = hwcap;
		elf_hwcap2 = hwcap2;
		__cpu_architecture = arch;
		system_rev = rev;
		loops_per_jiffy = lpj;
		memcpy(elf_platform, platform, sizeof(platform));
	}
};

void feroceon_identity()
{
	processor_id = 0x56251311;
	cpu_name = "Feroceon 88FR131";
	strscpy(elf_platform, "v5l", sizeof(elf_platform));
	elf_hwcap = 0x97;
	elf_hwcap2 = 0;
	__cpu_architecture = 6;
	machine_name = "Marvell Kirkwood (Flattened Device Tree)";
	system_rev = 0x12;
	system_serial = "00000000000000ab";
	loops_per_jiffy = 599040;
}

} // namespace

OVTEST(cpuinfo, feroceon_record)
{
	identity_guard keep;
	feroceon_identity();
	static char buf[1024];
	size_t n = cpuinfo_show(buf, sizeof(buf));
	EXPECT_STREQ(buf, "processor\t: 0\n"
			  "model name\t: Feroceon 88FR131 rev 1 (v5l)\n"
			  "BogoMIPS\t: 299.52\n"
			  "Features\t: swp half thumb fastmult edsp \n"
			  "CPU implementer\t: 0x56\n"
			  "CPU architecture: 5TE\n"
			  "CPU variant\t: 0x2\n"
			  "CPU part\t: 0x131\n"
			  "CPU revision\t: 1\n"
			  "\n"
			  "Hardware\t: Marvell Kirkwood (Flattened Device Tree)\n"
			  "Revision\t: 0012\n"
			  "Serial\t\t: 00000000000000ab\n");
	EXPECT_EQ(n, strlen(buf));
}

OVTEST(cpuinfo, id_layouts_and_later_capabilities)
{
	static const struct {
		const char *row;
		unsigned int id;
		unsigned hwcap, hwcap2;
		const char *expect;
	} cases[] = {
		{"pre-ARM7 id: part only", 0x41560300, 0, 0,
		 "CPU architecture: 5TE\nCPU part\t: 4156030\nCPU revision\t: 0\n"},
		{"ARM7 id: 7-bit variant", 0x41827103, 0, 0,
		 "CPU variant\t: 0x02\nCPU part\t: 0x710\nCPU revision\t: 3\n"},
		{"VFP and aes added", 0x56251311, 0x97 | 0x40, 1,
		 "Features\t: swp half thumb fastmult vfp edsp aes \n"},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		identity_guard keep;
		feroceon_identity();
		processor_id = c.id;
		elf_hwcap = c.hwcap;
		elf_hwcap2 = c.hwcap2;
		static char buf[1024];
		cpuinfo_show(buf, sizeof(buf));
		EXPECT_TRUE(strstr(buf, c.expect) != nullptr);
	}
}

OVTEST(cpuinfo, small_buffer_is_cut)
{
	identity_guard keep;
	feroceon_identity();
	char buf[20];
	memset(buf, 'x', sizeof(buf));
	size_t n = cpuinfo_show(buf, sizeof(buf));
	EXPECT_EQ(n, sizeof(buf) - 1);
	EXPECT_STREQ(buf, "processor\t: 0\nmodel");
}
