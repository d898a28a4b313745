/* The module loader from user space: the images it refuses (and that a
 * refusal leaves nothing behind), the calls' own errors, a module's views
 * in /proc/modules and /sys/module, modules that use each other (and wait
 * for one still in its init function), unloading with and without force,
 * version checks, and the static keys and trace events modules share with
 * the image.  Modules are loaded by init_module and by finit_module.  The
 * boot runs with "module_blacklist=mt_black,mt_other". */
#include "modlib.h"

static char buf[4096];

static const char *line(const char *name)
{
	if (mods_line(name, buf, sizeof buf))
		return "(not listed)";
	return buf;
}

static const char *sys(const char *name, const char *file)
{
	static char text[256];
	if (mods_sys(name, file, text, sizeof text) < 0)
		return "(none)";
	return text;
}

static int listed(const char *name)
{
	char l[256];
	return mods_line(name, l, sizeof l) == 0;
}

static int in_sysfs(const char *name)
{
	char path[96];
	user_snprintf(path, sizeof path, "/sys/module/%s", name);
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
	if (sys_failed(fd))
		return 0;
	sys_close((int)fd);
	return 1;
}

static unsigned long hex(const char *s)
{
	unsigned long v = 0;
	if (s[0] == '0' && s[1] == 'x')
		s += 2;
	for (; (*s >= '0' && *s <= '9') || (*s >= 'a' && *s <= 'f'); s++)
		v = v * 16 + (unsigned long)(*s <= '9' ? *s - '0' : *s - 'a' + 10);
	return v;
}

/* Makes every once-only warning report again: a walk that writes to the
 * BUG table of every module loaded. */
static long clear_warn_once(void)
{
	static int mounted;
	if (!mounted) {
		long r = sys_mount("debugfs", "/sys/kernel/debug", "debugfs", 0, 0);
		if (r != 0 && r != -EBUSY)
			return r;
		mounted = 1;
	}
	return mods_write("/sys/kernel/debug/clear_warn_once", "1");
}

/* Each malformed image is refused with its error (and its message), the
 * image that breaks nothing loads, and the refusals leave nothing listed,
 * in sysfs or in module memory.  An image that loads may be asked to
 * stand the walk over the BUG tables while it is loaded. */
UTEST(image_checks)
{
	static const struct {
		const char *file;
		long err;
		const char *log;
		int clear_once;
	} rows[] = {
		{"good.ko", 0, 0},
		{"short.ko", -ENOEXEC, 0},
		{"notelf.ko", -ENOEXEC, "module image: not an ELF file"},
		{"exec.ko", -ENOEXEC, "module image: ELF type 2, not relocatable"},
		{"shstrndx.ko", -ENOEXEC, "module image: section name table 255 of"},
		{"section_past_end.ko", -ENOEXEC, "Invalid ELF section in module (section 1 type 1)"},
		{"section_name.ko", -ENOEXEC, "Invalid ELF section name in module"},
		{"section_name_unallocated.ko", -ENOEXEC, "Invalid ELF section name in module"},
		{"symbol_section.ko", -ENOEXEC, "symbol 1 is in section 240"},
		{"symbol_name.ko", -ENOEXEC, "symbol 2 has its name outside the string table"},
		{"record_name.ko", -ENOEXEC, "module name is not terminated"},
		{"modinfo_unterminated.ko", -ENOEXEC, ".modinfo is not terminated"},
		{"rela.ko", -ENOEXEC, "bad: relocations with addends (RELA) are not supported"},
		{"reloc_symbol.ko", -ENOEXEC, "relocation 0 of section"},
		{"reloc_offset.ko", -ENOEXEC, "relocation 0 of section"},
		{"no_plt.ko", -ENOEXEC, "bad: module PLT section(s) missing"},
		{"huge_bss.ko", -ENOMEM, 0},
		{"odd_alignment.ko", -ENOEXEC, 0},
		{"no_symbols.ko", -ENOEXEC, "bad: module has no symbols (stripped?)"},
		{"common.ko", -ENOEXEC, "bad: please compile with -fno-common"},
		{"magic_release.ko", 0, 0},
		{"magic_release_unversioned.ko", -ENOEXEC,
		 "bad: version magic '9.9.9-other mod_unload modversions ARMv5 p2v8 ' should be "
		 "'5.10.0-0.tvn8.35-marvell mod_unload modversions ARMv5 p2v8 '"},
		{"layout_crc.ko", -ENOEXEC, "bad: disagrees about version of symbol module_layout"},
		{"livepatch.ko", -ENOEXEC,
		 "bad: module is marked as livepatch module, but livepatch support is disabled"},
		{"blacklisted.ko", -EPERM, "Module mt_black is blacklisted"},
		/* Null headers are no sections: without its information or
		 * versions a module still loads. */
		{"null_modinfo.ko", 0, 0},
		{"null_versions.ko", 0, 0},
		{"null_record.ko", -ENOEXEC, "bad: No module found in object"},
		{"null_strtab.ko", -ENOEXEC, "bad: symbol string table 9 has no contents"},
		{"symtab_over_headers.ko", -ENOEXEC, "module image: section 8 overlaps the section headers"},
		{"reloc_symtab.ko", -ENOEXEC, "bad: relocation section 8 applies to the symbol table or its strings"},
		{"strtab_record.ko", -ENOEXEC, "bad: symbol table 8 or its string table 3 is a loaded section"},
		{"reloc_name.ko", -ENOEXEC,
		 "bad: relocation 0 of section 8 changes the module record beyond its init and exit functions"},
		{"symbol_reserved.ko", -ENOEXEC, "bad: symbol 1 is in section 65280 of 11"},
		{"reloc_nobits.ko", -ENOEXEC, "bad: relocation section 9 applies to section 8, which has no contents"},
		{"strtab_self.ko", -ENOEXEC, "bad: symbol table 8 takes its names from section 8, of type 2"},
		{"two_symtabs.ko", -ENOEXEC, "bad: a second symbol table, section 9 (the first is section 8)"},
		/* Tables the file does not load are not taken from the image. */
		{"bug_table_unloaded.ko", 0, 0, 1},
		{"pv_table_unloaded.ko", 0, 0},
	};
	mods_setup();
	long vmalloc_before = mods_vmalloc_used();
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char path[96];
		const char *image;
		user_snprintf(path, sizeof path, MOD_DIR "bad/%s", rows[i].file);
		long len = mods_read_image(path, &image);
		UT_ASSERT(len > 0);
		long r = mods_init_module(image, (unsigned long)len, "");
		if (r != rows[i].err)
			utest_fail(__FILE__, __LINE__, rows[i].file, "init_module gave %ld, not %ld", r, rows[i].err);
		if (r == 0) {
			UT_EXPECT(listed("bad"));
			if (rows[i].clear_once)
				UT_EXPECT_EQ(clear_warn_once(), 1);
			UT_EXPECT_EQ(mods_delete_module("bad", 0), 0);
		}
		if (listed("bad") || in_sysfs("bad") || listed("mt_black"))
			utest_fail(__FILE__, __LINE__, rows[i].file, "left behind");
	}
	/* Each refusal said why (a message without a line end is stored
	 * when the next one comes). */
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++)
		if (rows[i].log && mods_log_count(rows[i].log) < 1)
			utest_fail(__FILE__, __LINE__, rows[i].file, "not logged: %s", rows[i].log);
	/* The same through finit_module. */
	long fd = sys_openat(AT_FDCWD, MOD_DIR "bad/short.ko", O_RDONLY, 0);
	UT_EXPECT_EQ(mods_finit_module((int)fd, "", 0), -ENOEXEC);
	sys_close((int)fd);
	UT_EXPECT_EQ(mods_vmalloc_used(), vmalloc_before);
}

/* The first value past each check's edge, patched into one field of an
 * image that loads: each is refused with its reason and the general
 * line that follows every refusal of the image's structure, and the
 * image itself, and the one whose text ends where the section headers
 * begin, load. */
UTEST(image_check_edges)
{
	static const struct {
		const char *file;
		const char *log; /* 0: the image loads */
	} rows[] = {
		{"edge_good.ko", 0},
		{"edge_text_at_headers.ko", 0},
		{"edge_reloc_end_1.ko", "bad: relocation 0 of section 8 lies outside its sections"},
		{"edge_reloc_end_2.ko", "bad: relocation 0 of section 8 lies outside its sections"},
		{"edge_reloc_end_3.ko", "bad: relocation 0 of section 8 lies outside its sections"},
		{"edge_symbol_name.ko", "bad: symbol 1 has its name outside the string table"},
		{"edge_section_name.ko", "Invalid ELF section name in module (section 9 type 1)"},
		{"edge_shstrndx.ko", "module image: section name table 13 of 13 sections"},
		{"edge_reloc_strtab.ko", "bad: relocation section 8 applies to the symbol table or its strings"},
		{"edge_end_in_headers.ko", "module image: section 1 overlaps the section headers"},
		{"edge_start_in_headers.ko", "module image: section 9 overlaps the section headers"},
	};
	mods_setup();
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char path[96], mark[96];
		const char *image;
		user_snprintf(path, sizeof path, MOD_DIR "bad/%s", rows[i].file);
		user_snprintf(mark, sizeof mark, "modules: loading %s\n", rows[i].file);
		long len = mods_read_image(path, &image);
		UT_ASSERT(len > 0);
		UT_ASSERT(mods_log_mark(mark) == 0);
		long r = mods_init_module(image, (unsigned long)len, "");
		if (r != (rows[i].log ? -ENOEXEC : 0))
			utest_fail(__FILE__, __LINE__, rows[i].file, "init_module gave %ld", r);
		if (r == 0)
			UT_EXPECT_EQ(mods_delete_module("bad", 0), 0);
		if (!rows[i].log)
			continue;
		if (mods_log_count_after(mark, rows[i].log) != 1)
			utest_fail(__FILE__, __LINE__, rows[i].file, "not logged: %s", rows[i].log);
		if (mods_log_count_after(mark, "Module has invalid ELF structures") != 1)
			utest_fail(__FILE__, __LINE__, rows[i].file, "its refusal's general line is not logged once");
		if (listed("bad") || in_sysfs("bad"))
			utest_fail(__FILE__, __LINE__, rows[i].file, "left behind");
	}
}

static int load_without_capability(void)
{
	const char *image;
	long len = mods_read_image(MOD_DIR "bad/good.ko", &image);
	if (mods_init_module(image, (unsigned long)len, "") != -EPERM)
		return 1;
	if (mods_fload("mt_plain", "", 0) != -EPERM)
		return 2;
	if (mods_delete_module("mt_plain", 0) != -EPERM)
		return 3;
	return 0;
}

static void load_unprivileged(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(load_without_capability(), 0);
}

/* The calls' own errors: length, faulting pointers, flags, descriptors,
 * names, and the capability (which root of another user namespace does
 * not have over the system's modules). */
UTEST(call_errors)
{
	mods_setup();
	/* Too short for a header: refused before the pointer is touched. */
	UT_EXPECT_EQ(mods_init_module((const void *)16, 51, ""), -ENOEXEC);
	UT_EXPECT_EQ(mods_init_module((const void *)16, 4096, ""), -EFAULT);
	const char *image;
	long len = mods_read_image(MOD_DIR "bad/good.ko", &image);
	UT_EXPECT_EQ(mods_init_module(image, (unsigned long)len, (const char *)16), -EFAULT);
	UT_EXPECT(!listed("bad"));

	long fd = sys_openat(AT_FDCWD, MOD_DIR "mt_plain.ko", O_RDONLY, 0);
	UT_EXPECT_EQ(mods_finit_module((int)fd, "", 4), -EINVAL);
	UT_EXPECT_EQ(mods_finit_module((int)fd, "", 8), -EINVAL);
	sys_close((int)fd);
	UT_EXPECT_EQ(mods_finit_module(-1, "", 0), -EBADF);

	UT_EXPECT_EQ(mods_delete_module((const char *)16, 0), -EFAULT);
	UT_EXPECT_EQ(mods_delete_module("no_such_module", 0), -ENOENT);

	UT_EXPECT_EQ(mods_in_child(load_without_capability, 0), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, load_unprivileged, 0);
	UT_EXPECT(!listed("mt_plain"));
}

/* Without the capability to see addresses (root still owns the files). */
static int hidden_addresses(void)
{
	char l[256], text[32];
	if (mods_line("mt_basic", l, sizeof l) || mods_address("mt_basic") != 0)
		return 1;
	if (mods_sys("mt_basic", "sections/.text", text, sizeof text) < 0 || strcmp(text, "0x00000000\n"))
		return 2;
	return 0;
}

/* Any user reads /proc/modules; the sections are root's alone. */
static int another_user(void)
{
	char l[256], text[32];
	if (mods_line("mt_basic", l, sizeof l) || mods_address("mt_basic") != 0)
		return 1;
	if (mods_sys("mt_basic", "sections/.text", text, sizeof text) != -EACCES)
		return 2;
	return 0;
}

/* A module's line, its files and sections: the init code in an area of
 * its own, gone once init is over; section files read whole from the
 * start; addresses hidden from a reader without the right. */
UTEST(views)
{
	mods_setup();
	UT_ASSERT(mods_fload("mt_basic", "", 0) == 0);
	long core = 0;
	const char *s = sys("mt_basic", "coresize");
	while (*s >= '0' && *s <= '9')
		core = core * 10 + (*s++ - '0');
	char want[128];
	user_snprintf(want, sizeof want, "mt_basic %ld 0 - Live ADDR (O)", core);
	UT_EXPECT_STREQ(line("mt_basic"), want);
	UT_EXPECT_STREQ(sys("mt_basic", "initsize"), "0\n");
	UT_EXPECT_STREQ(sys("mt_basic", "initstate"), "live\n");
	UT_EXPECT_STREQ(sys("mt_basic", "refcnt"), "0\n");
	UT_EXPECT_STREQ(sys("mt_basic", "taint"), "O\n");
	UT_EXPECT_STREQ(sys("mt_basic", "version"), "1.2\n");
	UT_EXPECT_STREQ(sys("mt_basic", "srcversion"), "(none)");
	UT_EXPECT_STREQ(sys("mt_basic", "parameters/value"), "7\n");
	UT_EXPECT_STREQ(sys("mt_basic", "parameters/init_owner"), "none\n");
	UT_EXPECT_STREQ(sys("mt_basic", "parameters/ftrace_sites"), "all nop\n");

	unsigned long base = mods_address("mt_basic");
	unsigned long text = hex(sys("mt_basic", "sections/.text"));
	unsigned long init_text = hex(sys("mt_basic", "sections/.init.text"));
	UT_EXPECT(base != 0);
	UT_EXPECT(text >= base && text < base + (unsigned long)core);
	UT_EXPECT(init_text != 0 && (init_text < base || init_text >= base + (unsigned long)core));

	long fd = sys_openat(AT_FDCWD, "/sys/module/mt_basic/sections/.text", O_RDONLY, 0);
	char part[16];
	UT_EXPECT_EQ(sys_pread64((int)fd, part, sizeof part, 5), -EINVAL);
	UT_EXPECT_EQ(sys_pread64((int)fd, part, sizeof part, 11), 0);
	UT_EXPECT_EQ(sys_pread64((int)fd, part, 4, 0), 4);
	sys_close((int)fd);
	UT_EXPECT_EQ(mods_in_child(hidden_addresses, 0), 0);
	UT_EXPECT_EQ(mods_in_child(another_user, 1), 0);

	/* Its own static key. */
	UT_EXPECT_STREQ(sys("mt_basic", "parameters/key"), "0\n");
	UT_EXPECT_EQ(mods_write("/sys/module/mt_basic/parameters/key", "1"), 1);
	UT_EXPECT_STREQ(sys("mt_basic", "parameters/key"), "1\n");
	UT_EXPECT_EQ(mods_write("/sys/module/mt_basic/parameters/key", "0"), 1);
	UT_EXPECT_STREQ(sys("mt_basic", "parameters/key"), "0\n");

	/* The name is taken. */
	UT_EXPECT_EQ(mods_load("mt_basic", ""), -EEXIST);

	/* Built-in code's version beside the modules'. */
	UT_EXPECT_STREQ(sys("xz_dec", "version"), "1.0\n");
}

/* Modules that use mt_basic: bound to its export, listed as its users
 * newest first, each holding a reference; it cannot go before they do. */
UTEST(users)
{
	mods_setup();
	UT_ASSERT(listed("mt_basic"));
	UT_EXPECT_EQ(mods_load("mt_user", ""), 0);
	/* Two symbols of one module: one use, one reference. */
	UT_EXPECT(mods_contains(line("mt_basic"), " 1 mt_user, Live ADDR (O)"));
	UT_EXPECT_EQ(mods_fload("mt_user2", "", 0), 0);
	UT_EXPECT_STREQ(sys("mt_user", "parameters/sum"), "12\n");
	UT_EXPECT_STREQ(sys("mt_user", "parameters/value"), "7\n");
	/* No version tag, no version file. */
	UT_EXPECT_STREQ(sys("mt_user", "version"), "(none)");
	UT_EXPECT(mods_contains(line("mt_basic"), " 2 mt_user2,mt_user, Live ADDR (O)"));
	UT_EXPECT_STREQ(sys("mt_basic", "refcnt"), "2\n");
	long fd = sys_openat(AT_FDCWD, "/sys/module/mt_basic/holders/mt_user", O_RDONLY | O_DIRECTORY, 0);
	UT_EXPECT(!sys_failed(fd));
	sys_close((int)fd);

	UT_EXPECT_EQ(mods_delete_module("mt_basic", RMMOD_FLAGS), -EWOULDBLOCK);
	/* Force does not take a module away from its users either. */
	UT_EXPECT_EQ(mods_delete_module("mt_basic", RMMOD_FLAGS | DELETE_FORCE), -EWOULDBLOCK);
	UT_EXPECT_EQ(mods_delete_module("mt_basic", DELETE_FORCE), -EWOULDBLOCK);
	UT_EXPECT(mods_contains(line("mt_basic"), " 2 mt_user2,mt_user, Live ADDR (O)"));
	UT_EXPECT_EQ(mods_delete_module("mt_user2", RMMOD_FLAGS), 0);
	UT_EXPECT_EQ(mods_delete_module("mt_user", RMMOD_FLAGS), 0);
	UT_EXPECT_STREQ(sys("mt_basic", "refcnt"), "0\n");
	int exits = mods_log_count("mt_basic: exit");
	UT_EXPECT_EQ(mods_delete_module("mt_basic", RMMOD_FLAGS), 0);
	UT_EXPECT_EQ(mods_log_count("mt_basic: exit"), exits + 1);
	UT_EXPECT(!listed("mt_basic") && !in_sysfs("mt_basic"));
}

/* What the init function returns, and the arguments. */
UTEST(init_results_and_arguments)
{
	mods_setup();
	UT_EXPECT_EQ(mods_load("mt_basic", "init_ret=1"), 0);
	UT_EXPECT_EQ(mods_log_count("do_init_module: 'mt_basic'->init suspiciously returned 1, it should follow 0/-E "
				    "convention"),
		     1);
	UT_EXPECT_EQ(mods_log_count("do_init_module: loading module anyway..."), 1);
	UT_EXPECT_STREQ(sys("mt_basic", "initstate"), "live\n");
	UT_EXPECT_EQ(mods_delete_module("mt_basic", 0), 0);

	/* The init sections of the load above are freed by a work item after
	 * a grace period: let it run before counting. */
	struct __kernel_timespec settle = {0, 100 * 1000 * 1000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &settle, 0);
	long vmalloc_before = mods_vmalloc_used();
	UT_EXPECT_EQ(mods_load("mt_basic", "init_ret=-5"), -5);
	UT_EXPECT(!listed("mt_basic") && !in_sysfs("mt_basic"));
	UT_EXPECT_EQ(mods_load("mt_basic", "value=x"), -EINVAL);
	UT_EXPECT_EQ(mods_vmalloc_used(), vmalloc_before);

	UT_EXPECT_EQ(mods_fload("mt_basic", "value=9 bogus=1 -- after", 0), 0);
	UT_EXPECT_STREQ(sys("mt_basic", "parameters/value"), "9\n");
	UT_EXPECT_EQ(mods_log_count("mt_basic: unknown parameter 'bogus' ignored"), 1);
	UT_EXPECT_EQ(mods_log_count("mt_basic: parameters 'after' after `--' ignored"), 1);
	UT_EXPECT_EQ(mods_delete_module("mt_basic", 0), 0);
	UT_EXPECT(!listed("mt_basic"));
}

/* A module without exit function is permanent: only force removes it,
 * which taints the kernel "R"; the oops and warning list names what is
 * loaded and the last module removed. */
UTEST(permanent_and_forced)
{
	mods_setup();
	UT_EXPECT_EQ(mods_load("mt_perm", ""), 0);
	UT_EXPECT(mods_contains(line("mt_perm"), " 0 [permanent], Live ADDR (O)"));
	UT_EXPECT_EQ(mods_delete_module("mt_perm", RMMOD_FLAGS), -EBUSY);
	UT_EXPECT_EQ(mods_delete_module("mt_perm", DELETE_FORCE), 0);
	UT_EXPECT(!listed("mt_perm"));

	UT_EXPECT_EQ(mods_load("mt_basic", ""), 0);
	UT_EXPECT_EQ(mods_write("/sys/module/mt_basic/parameters/warn", "1"), 1);
	UT_EXPECT_EQ(mods_log_count("Modules linked in: mt_basic(O) [last unloaded: mt_perm]"), 1);
	UT_EXPECT_EQ(mods_last_taint()[2], 'R');
	/* The backtrace names the module's function through its symbols. */
	UT_EXPECT(mods_log_count("set_warnEPKcPK12kernel_param+0x") >= 1);
	UT_EXPECT(mods_log_count("kernel_param [mt_basic])") >= 1);
	UT_EXPECT_EQ(mods_delete_module("mt_basic", 0), 0);
}

static int child_load(const char *name, const char *args)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group((int)-mods_load(name, args));
	return (int)pid;
}

static int child_status(int pid)
{
	int status = -1;
	sys_wait4(pid, &status, 0, 0);
	return (status >> 8) & 0xff;
}

static int still_running(int pid)
{
	int status;
	return sys_wait4(pid, &status, WNOHANG, 0) == 0;
}

static void nap(void)
{
	struct __kernel_timespec t = {0, 50 * 1000 * 1000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

static void wait_for_coming(const char *name)
{
	for (int i = 0; i < 100 && strcmp(sys(name, "initstate"), "coming\n"); i++)
		nap();
}

/* B (mt_waiter) uses A (mt_slow) while A is in its init function: B's
 * load waits, then binds once A is live; a second load of A waits and
 * finds the name taken.  When A's init fails instead, B reports the
 * symbol unknown and the second A finds the name busy. */
UTEST(waiting_for_an_initialising_module)
{
	mods_setup();
	int a = child_load("mt_slow", "");
	wait_for_coming("mt_slow");
	UT_EXPECT(mods_contains(line("mt_slow"), " Loading ADDR (O+)"));
	UT_EXPECT_EQ(mods_delete_module("mt_slow", 0), -EBUSY);
	int b = child_load("mt_waiter", "");
	int again = child_load("mt_slow", "");
	nap();
	UT_EXPECT(still_running(b) && still_running(again));
	UT_EXPECT_EQ(mods_write("/sys/module/mt_slow/parameters/release", "1"), 1);
	UT_EXPECT_EQ(child_status(a), 0);
	UT_EXPECT_EQ(child_status(b), 0);
	UT_EXPECT_EQ(child_status(again), EEXIST);
	UT_EXPECT_STREQ(sys("mt_waiter", "parameters/got"), "42\n");
	UT_EXPECT(mods_contains(line("mt_slow"), " 1 mt_waiter, Live"));
	UT_EXPECT_EQ(mods_delete_module("mt_waiter", 0), 0);
	UT_EXPECT_EQ(mods_delete_module("mt_slow", 0), 0);

	a = child_load("mt_slow", "");
	wait_for_coming("mt_slow");
	b = child_load("mt_waiter", "");
	again = child_load("mt_slow", "");
	nap();
	UT_EXPECT_EQ(mods_write("/sys/module/mt_slow/parameters/release", "-19"), 3);
	UT_EXPECT_EQ(child_status(a), ENODEV);
	UT_EXPECT_EQ(child_status(b), ENOENT);
	UT_EXPECT_EQ(child_status(again), EBUSY);
	UT_EXPECT(mods_log_count("mt_waiter: Unknown symbol mt_slow_value (err -2)") >= 1);
	UT_EXPECT(!listed("mt_slow") && !listed("mt_waiter"));
}

/* Version checks: a module built against another CRC of one symbol, or of
 * the module record's layout; an export the image has; the staging and
 * in-tree tags. */
UTEST(versions_and_tags)
{
	mods_setup();
	long vmalloc_before = mods_vmalloc_used();
	UT_EXPECT_EQ(mods_load("mt_crc", ""), -EINVAL);
	UT_EXPECT_EQ(mods_log_count("mt_crc: disagrees about version of symbol printk"), 1);
	UT_EXPECT_EQ(mods_log_count("mt_crc: Unknown symbol printk (err -22)"), 1);
	UT_EXPECT_EQ(mods_fload("mt_layout", "", 0), -ENOEXEC);
	UT_EXPECT_EQ(mods_log_count("mt_layout: disagrees about version of symbol module_layout"), 1);
	UT_EXPECT_EQ(mods_load("mt_dup", ""), -ENOEXEC);
	UT_EXPECT_EQ(mods_log_count("mt_dup: exports duplicate symbol module_refcount (owned by kernel)"), 1);
	UT_EXPECT(!listed("mt_crc") && !listed("mt_layout") && !listed("mt_dup"));
	UT_EXPECT_EQ(mods_vmalloc_used(), vmalloc_before);

	UT_EXPECT_EQ(mods_load("mt_staging", ""), 0);
	UT_EXPECT(mods_contains(line("mt_staging"), " Live ADDR (CO)"));
	UT_EXPECT_EQ(mods_log_count("mt_staging: module is from the staging directory"), 1);
	UT_EXPECT_EQ(mods_load("mt_intree", ""), 0);
	UT_EXPECT(mods_contains(line("mt_intree"), " Live ADDR"));
	UT_EXPECT(!mods_contains(line("mt_intree"), "("));
	UT_EXPECT_STREQ(sys("mt_intree", "taint"), "\n");
	UT_EXPECT_EQ(mods_delete_module("mt_staging", 0), 0);
	UT_EXPECT_EQ(mods_delete_module("mt_intree", 0), 0);
}

static int probe_count(const char *file)
{
	const char *s = sys("mt_probe", file);
	int v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	return v;
}

/* A probe module attached to the image's module events turns their keys
 * on: mt_keys' sites of those keys, in its init code and its core code,
 * are patched when it comes, follow the key while it stays, and are
 * forgotten when it goes. */
UTEST(keys_and_events_shared_with_the_image)
{
	mods_setup();
	UT_ASSERT(mods_load("mt_probe", "") == 0);
	int loads = probe_count("parameters/loads");
	UT_EXPECT_EQ(mods_fload("mt_keys", "", 0), 0);
	UT_EXPECT_EQ(probe_count("parameters/loads"), loads + 1);
	UT_EXPECT_STREQ(sys("mt_probe", "parameters/last"), "mt_keys\n");
	/* Its init code's site ran as a branch. */
	UT_EXPECT_EQ(probe_count("parameters/magic_gets"), 1);
	UT_EXPECT_EQ(mods_write("/sys/module/mt_keys/parameters/fire", "1"), 1);
	UT_EXPECT_EQ(probe_count("parameters/magic_gets"), 2);

	/* The key off and on again: the core site follows. */
	UT_EXPECT_EQ(mods_delete_module("mt_probe", 0), 0);
	UT_EXPECT_EQ(mods_write("/sys/module/mt_keys/parameters/fire", "1"), 1);
	UT_EXPECT_EQ(mods_load("mt_probe", ""), 0);
	UT_EXPECT_EQ(probe_count("parameters/magic_gets"), 0);
	UT_EXPECT_EQ(mods_write("/sys/module/mt_keys/parameters/fire", "1"), 1);
	UT_EXPECT_EQ(probe_count("parameters/magic_gets"), 1);

	/* mt_keys gone, the key changes again: only the image's sites. */
	UT_EXPECT_EQ(mods_delete_module("mt_keys", 0), 0);
	UT_EXPECT_EQ(mods_delete_module("mt_probe", 0), 0);
	UT_EXPECT_EQ(mods_load("mt_probe", ""), 0);
	UT_EXPECT_EQ(mods_delete_module("mt_probe", 0), 0);
	UT_EXPECT_EQ(mods_log_count("can't patch jump_label"), 0);
}
