// The system files of the /proc root: their layouts, read through a
// proc mount as a program would.
#include "proc_fixture.h"

#include "../../../../fs/proc/internal.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqdesc.h>
#include <ovrin/loadavg.h>
#include <ovrin/mm.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/utsname.h>

using proctest::mount;

namespace {
constinit char text[8192];

// The test image runs no initcalls: the files are made on first use.
void ensure_files()
{
	static constexpr struct {
		const char *name;
		int (*init)(void);
	} files[] = {
		{"cmdline", proc_cmdline_init}, {"consoles", proc_consoles_init},
		{"cpuinfo", proc_cpuinfo_init}, {"interrupts", proc_interrupts_init},
		{"loadavg", proc_loadavg_init}, {"meminfo", proc_meminfo_init},
		{"stat", proc_stat_init},	{"uptime", proc_uptime_init},
		{"version", proc_version_init}, {"softirqs", proc_softirqs_init},
	};
	for (const auto &f : files)
		if (!pde_subdir_find(&proc_root, f.name, unsigned(strlen(f.name))))
			f.init();
}

// The line of text starting with label, or NULL.
const char *line(const char *label)
{
	size_t n = strlen(label);
	for (const char *p = text; p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : nullptr)
		if (!strncmp(p, label, n))
			return p;
	return nullptr;
}

unsigned long kb(const char *label)
{
	const char *p = line(label);
	return p ? simple_strtoul(skip_spaces(p + 16), nullptr, 10) : ~0UL;
}
} // namespace

OVTEST(proc_sys, loadavg_at_zero)
{
	ensure_files();
	mount m;
	unsigned long saved[3];
	memcpy(saved, avenrun, sizeof(saved));
	memset(avenrun, 0, sizeof(saved));
	ASSERT_TRUE(m.read("loadavg", text, sizeof(text)) > 0);
	memcpy(avenrun, saved, sizeof(saved));
	char expected[64];
	snprintf(expected, sizeof(expected), "0.00 0.00 0.00 %u/%d %d\n", nr_running(), nr_threads,
		 int(idr_get_cursor(&init_pid_ns.idr)) - 1);
	EXPECT_STREQ(text, expected);
}

OVTEST(proc_sys, meminfo_lines_in_order_without_high_memory)
{
	static const char *const labels[] = {
		"MemTotal:",	 "MemFree:",	    "MemAvailable:", "Buffers:",      "Cached:",
		"SwapCached:",	 "Active:",	    "Inactive:",     "Active(anon):", "Inactive(anon):",
		"Active(file):", "Inactive(file):", "Unevictable:",  "Mlocked:",      "HighTotal:",
		"HighFree:",	 "LowTotal:",	    "LowFree:",	     "SwapTotal:",    "SwapFree:",
		"Dirty:",	 "Writeback:",	    "AnonPages:",    "Mapped:",	      "Shmem:",
		"KReclaimable:", "Slab:",	    "SReclaimable:", "SUnreclaim:",   "KernelStack:",
		"PageTables:",	 "NFS_Unstable:",   "Bounce:",	     "WritebackTmp:", "CommitLimit:",
		"Committed_AS:", "VmallocTotal:",   "VmallocUsed:",  "VmallocChunk:", "Percpu:",
	};
	ensure_files();
	mount m;
	ASSERT_TRUE(m.read("meminfo", text, sizeof(text)) > 0);
	// Every line: the label padded to 16, the value in 8, " kB".
	const char *p = text;
	for (const char *label : labels) {
		char expected[17];
		snprintf(expected, sizeof(expected), "%-16s", label);
		EXPECT_EQ(strncmp(p, expected, 16), 0);
		EXPECT_EQ(strncmp(p + 24, " kB\n", 4), 0);
		EXPECT_TRUE(p[23] >= '0' && p[23] <= '9');
		p += 28;
	}
	EXPECT_EQ(*p, '\0');
	EXPECT_EQ(kb("MemTotal:"), totalram_pages() * 4);
	EXPECT_EQ(kb("HighTotal:"), 0UL);
	EXPECT_EQ(kb("HighFree:"), 0UL);
	EXPECT_EQ(kb("LowTotal:"), kb("MemTotal:"));
	EXPECT_EQ(kb("LowFree:"), kb("MemFree:"));
	EXPECT_EQ(kb("NFS_Unstable:"), 0UL);
}

OVTEST(proc_sys, stat_counts_every_interrupt_number)
{
	ensure_files();
	mount m;
	ASSERT_TRUE(m.read("stat", text, sizeof(text)) > 0);
	EXPECT_EQ(strncmp(text, "cpu  ", 5), 0);
	EXPECT_TRUE(line("cpu0 ") != nullptr);
	const char *intr = line("intr ");
	ASSERT_TRUE(intr);
	int numbers = 0;
	for (const char *p = intr + 4; *p != '\n'; p++)
		if (*p == ' ')
			numbers++;
	// The total, then one count per interrupt number.
	EXPECT_EQ(numbers, nr_irqs + 1);
	EXPECT_TRUE(line("ctxt ") && line("btime ") && line("processes ") && line("procs_running ") &&
		    line("procs_blocked "));
	const char *softirq = line("softirq ");
	ASSERT_TRUE(softirq);
	numbers = 0;
	for (const char *p = softirq + 7; *p != '\n'; p++)
		if (*p == ' ')
			numbers++;
	EXPECT_EQ(numbers, 11);
}

OVTEST(proc_sys, small_files)
{
	ensure_files();
	mount m;
	// The banner is filled from the reader's namespace, as uname shows
	// it: the namespace's own strings, then a namespace changed under it.
	{
		struct new_utsname *u = utsname();
		struct new_utsname saved = *u;
		for (int changed = 0; changed < 2; changed++) {
			if (changed) {
				strscpy(u->sysname, "Sys", sizeof(u->sysname));
				strscpy(u->release, "9.9-test", sizeof(u->release));
				strscpy(u->version, "#7 then", sizeof(u->version));
			}
			char head[128], tail[80];
			snprintf(head, sizeof(head), "%s version %s (", u->sysname, u->release);
			snprintf(tail, sizeof(tail), ") %s\n", u->version);
			long r = m.read("version", text, sizeof(text));
			*u = saved;
			ASSERT_TRUE(r > 0);
			EXPECT_EQ(strncmp(text, head, strlen(head)), 0);
			size_t len = strlen(text), tail_len = strlen(tail);
			EXPECT_TRUE(len > tail_len && !strcmp(text + len - tail_len, tail));
		}
	}
	ASSERT_TRUE(m.read("cmdline", text, sizeof(text)) > 0);
	char expected[256];
	snprintf(expected, sizeof(expected), "%s\n", saved_command_line ? saved_command_line : "");
	EXPECT_STREQ(text, expected);
	ASSERT_TRUE(m.read("uptime", text, sizeof(text)) > 0);
	EXPECT_TRUE(strchr(text, '.') && strchr(text, ' ') && text[strlen(text) - 1] == '\n');
	ASSERT_TRUE(m.read("softirqs", text, sizeof(text)) > 0);
	EXPECT_EQ(strncmp(text, "                    CPU0       \n", 32), 0);
	EXPECT_TRUE(line("          HI:") && line("         RCU:"));
	ASSERT_TRUE(m.read("interrupts", text, sizeof(text)) > 0);
	EXPECT_TRUE(line("Err: ") != nullptr);
}
