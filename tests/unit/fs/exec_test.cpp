// Program execution up to the point of no return: the argument room and
// string limits, the empty argument list, the handler passes of script
// chains, the first line of a script, and programs the ELF loader or the
// opening refuses, each leaving the caller's image as it was.
#include "ovtest.h"
#include "efs.h"
#include "../mm/user_mm.h"
#include "../image/image.h"

#include <asm/uaccess.h>
#include <ovrin/binfmts.h>
#include <ovrin/elf.h>
#include <ovrin/errno.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mm_fault.h>
#include <ovrin/namei.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/cred.h>

namespace {

// A small ELF file: the header, phnum program headers (an interpreter
// header first when interp is given, the rest unused) and the name.
struct elf_file {
	u8 bytes[52 + 130 * 32 + 64];
	size_t size;
};

struct elf_spec {
	u16 type = 2, machine = 40, phentsize = 32, phnum = 1;
	u8 osabi = 0;
	const char *interp = nullptr;
	u32 interp_size = 0; // 0: the name's length with its terminator
	u32 phoff = 52;
};

void make_elf(elf_file *f, const elf_spec &s)
{
	memset(f, 0, sizeof *f);
	auto *h = reinterpret_cast<struct elf32_hdr *>(f->bytes);
	memcpy(h->e_ident, "\177ELF\1\1\1", 7);
	h->e_ident[7] = s.osabi;
	h->e_type = s.type;
	h->e_machine = s.machine;
	h->e_version = 1;
	h->e_entry = 0x40001000;
	h->e_phoff = s.phoff;
	h->e_flags = 0x05000000;
	h->e_ehsize = 52;
	h->e_phentsize = s.phentsize;
	h->e_phnum = s.phnum;
	size_t name_at = 52 + size_t(s.phnum) * 32;
	if (name_at + 64 > sizeof f->bytes)
		name_at = sizeof f->bytes - 64;
	if (s.interp && s.phnum) {
		auto *ph = reinterpret_cast<struct elf32_phdr *>(f->bytes + 52);
		size_t len = strlen(s.interp) + 1;
		ph->p_type = 3;
		ph->p_offset = u32(name_at);
		ph->p_filesz = s.interp_size ? s.interp_size : u32(len);
		memcpy(f->bytes + name_at, s.interp, len);
	}
	f->size = name_at + 64;
}

// Runs kernel_execve of name with argv {name} and no environment.
int exec_name(const char *name)
{
	const char *argv[] = {name, nullptr};
	const char *envp[] = {nullptr};
	return kernel_execve(name, argv, envp);
}

// The caller's image: a space of its own with a page written in it.
struct caller_image {
	mmtest::user_mm um;
	unsigned long addr = 0x10000;
	char comm[16];
	caller_image()
	{
		um.add(addr, addr + PAGE_SIZE, VM_READ | VM_WRITE);
		um.fault(addr, FAULT_WRITE);
		memset(page_address(um.page_at(addr)), 0x5a, 16);
		__get_task_comm(comm, sizeof comm, current);
	}
	// Whether exec left it alone.
	bool intact()
	{
		char now[16];
		__get_task_comm(now, sizeof now, current);
		struct page *p = um.page_at(addr);
		return current->mm == um.mm() && find_vma(um.mm(), addr) && p &&
		       static_cast<u8 *>(page_address(p))[15] == 0x5a && !strcmp(now, comm);
	}
};

// A script file's text.
struct script {
	char text[320];
	size_t size;
};

} // namespace

OVTEST(exec, argument_and_string_limits)
{
	efs::formats_registered();
	constexpr size_t MAX = 131072;
	auto *big = static_cast<char *>(kmalloc(MAX + 1, GFP_KERNEL));
	ASSERT_TRUE(big);
	const efs::file_spec files[] = {{"dir", S_IFDIR | 0755, nullptr, 0}};
	efs::scene s(files);
	struct case_ {
		size_t len; // with the terminator
		int expect;
	} cases[] = {
		{MAX, -ENOENT},
		{MAX + 1, -E2BIG},
	};
	for (const case_ &c : cases) {
		memset(big, 'a', c.len - 1);
		big[c.len - 1] = 0;
		// From user memory, as execve copies it ...
		u32 uargv[] = {u32(reinterpret_cast<unsigned long>(big)), 0};
		u32 uenvp[] = {0};
		EXPECT_EQ(
			sys_execve(ovtest_user("/none"), ovtest_user<const u32>(uargv), ovtest_user<const u32>(uenvp)),
			c.expect);
		// ... and as an environment string, and from the kernel.
		u32 uargv0[] = {u32(reinterpret_cast<unsigned long>("/none")), 0};
		EXPECT_EQ(
			sys_execve(ovtest_user("/none"), ovtest_user<const u32>(uargv0), ovtest_user<const u32>(uargv)),
			c.expect);
		const char *kargv[] = {big, nullptr};
		const char *kenvp[] = {nullptr};
		EXPECT_EQ(kernel_execve("/none", kargv, kenvp), c.expect);
	}
	kfree(big);
}

OVTEST(exec, argument_room_follows_the_stack_limit)
{
	efs::formats_registered();
	constexpr size_t MAX = 131072;
	auto *big = static_cast<char *>(kmalloc(MAX, GFP_KERNEL));
	auto *last = static_cast<char *>(kmalloc(MAX, GFP_KERNEL));
	ASSERT_TRUE(big && last);
	memset(big, 'b', MAX - 1);
	big[MAX - 1] = 0;
	const efs::file_spec files[] = {{"dir", S_IFDIR | 0755, nullptr, 0}};
	efs::scene s(files);
	const unsigned long saved = current->signal->rlim[RLIMIT_STACK].rlim_cur;
	// The room is a quarter of the stack limit, at least 128 KiB and at
	// most 6 MiB, less a pointer per string; "/none" takes 6 bytes of it.
	struct case_ {
		unsigned long limit;
		unsigned long room;
	} cases[] = {
		{256 * 1024, 0x20000},
		{8 * 1024 * 1024, 0x200000},
		{32 * 1024 * 1024, 0x600000},
	};
	const char *argv[50];
	const char *envp[] = {nullptr};
	for (const case_ &c : cases) {
		current->signal->rlim[RLIMIT_STACK].rlim_cur = c.limit;
		// Full strings, then one that fills the room to the byte.
		unsigned n = unsigned(c.room / (MAX + 4)) + 1;
		unsigned long rest = c.room - n * 4 - 6 - (n - 1) * MAX;
		for (unsigned i = 0; i + 1 < n; i++)
			argv[i] = big;
		argv[n - 1] = last;
		argv[n] = nullptr;
		static const unsigned long extras[] = {0, 1};
		for (unsigned long extra : extras) {
			memset(last, 'l', rest + extra - 1);
			last[rest + extra - 1] = 0;
			EXPECT_EQ(kernel_execve("/none", argv, envp), extra ? -E2BIG : -ENOENT);
		}
	}
	current->signal->rlim[RLIMIT_STACK].rlim_cur = saved;
	kfree(last);
	kfree(big);
}

OVTEST(exec, empty_argument_lists)
{
	efs::formats_registered();
	const efs::file_spec files[] = {{"dir", S_IFDIR | 0755, nullptr, 0}};
	efs::scene s(files);
	// execve goes on with an empty argv[0], and says so once.
	ovtest_capture_start();
	EXPECT_EQ(sys_execve(ovtest_user("/none"), user_ptr<const u32>(), user_ptr<const u32>()), -ENOENT);
	ovtest_capture_stop();
	EXPECT_LOGGED("process 'swapper' launched '/none' with NULL argv: empty string added");
	u32 none[] = {0};
	ovtest_capture_start();
	EXPECT_EQ(sys_execve(ovtest_user("/none"), ovtest_user<const u32>(none), ovtest_user<const u32>(none)),
		  -ENOENT);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("NULL argv"));
	// The kernel's own callers must name the program.
	const char *kargv[] = {nullptr};
	EXPECT_EQ(kernel_execve("/none", kargv, kargv), -EINVAL);
	// An array or a string outside user space is -EFAULT.
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	u32 bad[] = {0xc0000000u, 0};
	EXPECT_EQ(sys_execve(ovtest_user("/none"), ovtest_user<const u32>(bad), user_ptr<const u32>()), -EFAULT);
	EXPECT_EQ(sys_execve(ovtest_user("/none"), user_ptr<const u32>(0xc0000000u), user_ptr<const u32>()), -EFAULT);
	EXPECT_EQ(sys_execve(user_ptr<const char>(0xc0000000u), ovtest_user<const u32>(none), user_ptr<const u32>()),
		  -EFAULT);
	set_fs(fs);
}

OVTEST(exec, programs_refused_before_the_point_of_no_return)
{
	efs::formats_registered();
	static elf_file elf[19];
	make_elf(&elf[0], {.type = 1});
	make_elf(&elf[1], {.machine = 3});
	make_elf(&elf[2], {.osabi = 0x41});
	make_elf(&elf[3], {.phentsize = 31});
	make_elf(&elf[4], {.phnum = 0});
	make_elf(&elf[5], {.phnum = 129, .interp = "/junk"});
	make_elf(&elf[6], {.phnum = 128, .interp = "/junk"});
	make_elf(&elf[7], {.interp = "/junk", .interp_size = 1});
	make_elf(&elf[8], {.interp = "/junkjunk", .interp_size = 5});
	make_elf(&elf[9], {.interp = "/nothing"});
	make_elf(&elf[10], {.interp = "/dir"});
	make_elf(&elf[11], {.phoff = 4000});
	make_elf(&elf[12], {.phentsize = 31});
	make_elf(&elf[13], {.interp = "/badphdr"});
	make_elf(&elf[14], {.interp = "/noexec"});
	make_elf(&elf[15], {.phnum = 2, .interp = "/junk"});
	static const char text[] = "plain text, not a program\n";
	static const u8 junk[64] = {0x00, 0x01, 0x34, 0x12};
	const efs::file_spec files[] = {
		{"type", S_IFREG | 0755, elf[0].bytes, elf[0].size},
		{"machine", S_IFREG | 0755, elf[1].bytes, elf[1].size},
		{"fdpic", S_IFREG | 0755, elf[2].bytes, elf[2].size},
		{"phentsize", S_IFREG | 0755, elf[3].bytes, elf[3].size},
		{"nophdrs", S_IFREG | 0755, elf[4].bytes, elf[4].size},
		{"phdrs129", S_IFREG | 0755, elf[5].bytes, elf[5].size},
		{"phdrs128", S_IFREG | 0755, elf[6].bytes, elf[6].size},
		{"interp1", S_IFREG | 0755, elf[7].bytes, elf[7].size},
		{"unterminated", S_IFREG | 0755, elf[8].bytes, elf[8].size},
		{"interpmissing", S_IFREG | 0755, elf[9].bytes, elf[9].size},
		{"interpdir", S_IFREG | 0755, elf[10].bytes, elf[10].size},
		{"shortphdrs", S_IFREG | 0755, elf[11].bytes, elf[11].size},
		{"badphdr", S_IFREG | 0755, elf[12].bytes, elf[12].size},
		{"interpbadphdr", S_IFREG | 0755, elf[13].bytes, elf[13].size},
		{"interpnoexec", S_IFREG | 0755, elf[14].bytes, elf[14].size},
		{"twointerp", S_IFREG | 0755, elf[15].bytes, elf[15].size},
		{"text", S_IFREG | 0755, text, sizeof text - 1},
		{"junk", S_IFREG | 0755, junk, sizeof junk},
		{"noexec", S_IFREG | 0644, elf[6].bytes, elf[6].size},
		{"dir", S_IFDIR | 0755, nullptr, 0},
		{"empty", S_IFREG | 0755, nullptr, 0},
	};
	efs::scene s(files);
	caller_image caller;
	struct case_ {
		const char *name;
		int expect;
		bool module_request;
	} cases[] = {
		// An ELF header that is not this machine's, or unusable program
		// headers: no handler takes the file, and as its first bytes are
		// not text, a handler module is asked for.
		{"/type", -ENOEXEC, true},
		{"/machine", -ENOEXEC, true},
		{"/fdpic", -ENOEXEC, true},
		{"/phentsize", -ENOEXEC, true},
		{"/nophdrs", -ENOEXEC, true},
		// 4096 bytes of program headers are the most.
		{"/phdrs129", -ENOEXEC, true},
		{"/phdrs128", -ELIBBAD, false},
		{"/interp1", -ENOEXEC, true},
		{"/unterminated", -ENOEXEC, true},
		{"/interpmissing", -ENOENT, false},
		{"/interpdir", -EACCES, false},
		{"/shortphdrs", -ENOEXEC, true},
		{"/interpbadphdr", -ELIBBAD, false},
		{"/interpnoexec", -EACCES, false},
		// Only the first interpreter header counts.
		{"/twointerp", -ELIBBAD, false},
		// Text no handler takes asks for no module.
		{"/text", -ENOEXEC, false},
		{"/junk", -ENOEXEC, true},
		{"/empty", -ENOEXEC, true},
		{"/noexec", -EACCES, false},
		{"/dir", -EACCES, false},
		{"/nothing", -ENOENT, false},
		{"nothing", -ENOENT, false},
	};
	for (const case_ &c : cases) {
		unsigned int requests = unit_module_request_count;
		EXPECT_EQ(exec_name(c.name), c.expect);
		EXPECT_EQ(unit_module_request_count - requests, c.module_request ? 1u : 0u);
		EXPECT_TRUE(caller.intact());
	}
	EXPECT_STREQ(unit_module_requests[(unit_module_request_count - 1) % 8], "binfmt-0000");
	EXPECT_STREQ(unit_module_requests[(unit_module_request_count - 2) % 8], "binfmt-1234");

	// A program open for writing may not run, and a running one is not
	// left denied when exec fails.
	struct path p;
	ASSERT_EQ(kern_path("/phdrs128", WALK_FOLLOW, &p), 0);
	struct inode *inode = d_inode(p.dentry);
	atomic_inc(&inode->i_writecount);
	EXPECT_EQ(exec_name("/phdrs128"), -ETXTBSY);
	atomic_dec(&inode->i_writecount);
	EXPECT_EQ(exec_name("/phdrs128"), -ELIBBAD);
	EXPECT_EQ(atomic_read(&inode->i_writecount), 0);
	path_put(&p);
	EXPECT_TRUE(caller.intact());
}

OVTEST(exec, scripts)
{
	efs::formats_registered();
	static elf_file bad;
	make_elf(&bad, {.interp = "/junk"});
	// s1 names the program, s2 names s1, ... s6 names s5.
	static script chain[6];
	for (int i = 0; i < 6; i++) {
		if (i == 0)
			chain[i].size = size_t(snprintf(chain[i].text, sizeof chain[i].text, "#!/elibbad\n"));
		else
			chain[i].size = size_t(snprintf(chain[i].text, sizeof chain[i].text, "#!/s%d x\n", i));
	}
	// First lines: blanks only; an unknown interpreter; a line without a
	// newline whose name ends within the buffer, and one whose name does not.
	static script lines[5];
	lines[0].size = size_t(snprintf(lines[0].text, sizeof lines[0].text, "#!  \t \n"));
	lines[1].size = size_t(snprintf(lines[1].text, sizeof lines[1].text, "#!/nothing arg\n"));
	lines[2].size = sizeof lines[2].text;
	memset(lines[2].text, 'y', sizeof lines[2].text);
	memcpy(lines[2].text, "#!  /elibbad  ", 14);
	lines[3].size = sizeof lines[3].text;
	memset(lines[3].text, 'z', sizeof lines[3].text);
	memcpy(lines[3].text, "#!/", 3);
	lines[4].size = size_t(snprintf(lines[4].text, sizeof lines[4].text, "#!/elibbad \t \n"));
	static const u8 junk[64] = {1};
	const efs::file_spec files[] = {
		{"elibbad", S_IFREG | 0755, bad.bytes, bad.size},
		{"junk", S_IFREG | 0755, junk, sizeof junk},
		{"s1", S_IFREG | 0755, chain[0].text, chain[0].size},
		{"s2", S_IFREG | 0755, chain[1].text, chain[1].size},
		{"s3", S_IFREG | 0755, chain[2].text, chain[2].size},
		{"s4", S_IFREG | 0755, chain[3].text, chain[3].size},
		{"s5", S_IFREG | 0755, chain[4].text, chain[4].size},
		{"s6", S_IFREG | 0755, chain[5].text, chain[5].size},
		{"blank", S_IFREG | 0755, lines[0].text, lines[0].size},
		{"unknown", S_IFREG | 0755, lines[1].text, lines[1].size},
		{"long", S_IFREG | 0755, lines[2].text, lines[2].size},
		{"toolong", S_IFREG | 0755, lines[3].text, lines[3].size},
		{"trailing", S_IFREG | 0755, lines[4].text, lines[4].size},
	};
	efs::scene s(files);
	caller_image caller;
	struct case_ {
		const char *name;
		int expect;
	} cases[] = {
		// The program behind five scripts is still reached (its own
		// error comes back); behind six the passes run out.
		{"/s5", -ELIBBAD},   {"/s6", -ELOOP},	     {"/blank", -ENOEXEC},    {"/unknown", -ENOENT},
		{"/long", -ELIBBAD}, {"/toolong", -ENOEXEC}, {"/trailing", -ELIBBAD},
	};
	for (const case_ &c : cases) {
		EXPECT_EQ(exec_name(c.name), c.expect);
		EXPECT_TRUE(caller.intact());
	}
}

OVTEST(exec, a_process_over_its_users_limit)
{
	efs::formats_registered();
	const efs::file_spec files[] = {{"dir", S_IFDIR | 0755, nullptr, 0}};
	efs::scene s(files);
	const unsigned long saved = current->signal->rlim[RLIMIT_NPROC].rlim_cur;
	const unsigned int flags = current->flags;
	const unsigned long processes = unsigned(atomic_read(&current_cred()->user->processes));
	// Marked by fork: refused while the user is over the limit, the
	// mark kept; let through once under it, the mark gone.
	current->flags |= PF_NPROC_EXCEEDED;
	current->signal->rlim[RLIMIT_NPROC].rlim_cur = processes - 1;
	EXPECT_EQ(exec_name("/none"), -EAGAIN);
	EXPECT_TRUE(current->flags & PF_NPROC_EXCEEDED);
	current->signal->rlim[RLIMIT_NPROC].rlim_cur = processes;
	EXPECT_EQ(exec_name("/none"), -ENOENT);
	EXPECT_FALSE(current->flags & PF_NPROC_EXCEEDED);
	// Unmarked, the limit is not looked at.
	current->signal->rlim[RLIMIT_NPROC].rlim_cur = 0;
	EXPECT_EQ(exec_name("/none"), -ENOENT);
	current->signal->rlim[RLIMIT_NPROC].rlim_cur = saved;
	current->flags = flags;
}

namespace {

struct record_probe {
	int in_exec;
	unsigned int unsafe;
	int calls;
	bool in_execve;
	bool guarded;
};
record_probe probe_seen;

// Sees the exec in progress, takes nothing.
int probe_load(struct ovrin_binprm *bprm)
{
	struct fs_struct *fs = current->fs;
	spin_lock(&fs->lock);
	probe_seen = {fs->in_exec, unsigned(bprm->unsafe), probe_seen.calls + 1, current->in_execve != 0,
		      mutex_is_locked(&current->signal->cred_guard_mutex)};
	spin_unlock(&fs->lock);
	return -ENOEXEC;
}

struct ovrin_binfmt probe_format = {.load_binary = probe_load};

} // namespace

// While an exec runs, the file-system record only its own process uses
// is marked (so that no new sharer appears, see fork's CLONE_FS refusal);
// a record another process shares is not marked, and the exec is told it
// is shared.  Either way the mark is gone afterwards, and so are the
// task's in-execve bit and its hold on the credential guard.
OVTEST(exec, the_file_system_record_is_marked_while_the_exec_runs)
{
	efs::formats_registered();
	static const char text[] = "plain text\n";
	const efs::file_spec files[] = {{"text", S_IFREG | 0755, text, sizeof text - 1}};
	efs::scene s(files);
	// The boot task shares its record with the kernel threads: run on a
	// record of its own.
	struct fs_struct *shared = current->fs;
	struct fs_struct *fs = copy_fs_struct(shared);
	ASSERT_TRUE(fs);
	current->fs = fs;
	__register_binfmt(&probe_format, 1);
	probe_seen = {};
	EXPECT_EQ(exec_name("/text"), -ENOEXEC);
	EXPECT_EQ(probe_seen.calls, 1);
	EXPECT_EQ(probe_seen.in_exec, 1);
	EXPECT_EQ(probe_seen.unsafe & LSM_UNSAFE_SHARE, 0u);
	EXPECT_TRUE(probe_seen.in_execve);
	EXPECT_TRUE(probe_seen.guarded);
	EXPECT_EQ(fs->in_exec, 0);
	EXPECT_EQ(current->in_execve, 0u);
	EXPECT_FALSE(mutex_is_locked(&current->signal->cred_guard_mutex));

	fs->users++; // as if another process shared it
	probe_seen = {};
	EXPECT_EQ(exec_name("/text"), -ENOEXEC);
	fs->users--;
	EXPECT_EQ(probe_seen.calls, 1);
	EXPECT_EQ(probe_seen.in_exec, 0);
	EXPECT_EQ(probe_seen.unsafe & LSM_UNSAFE_SHARE, unsigned(LSM_UNSAFE_SHARE));
	EXPECT_EQ(fs->in_exec, 0);

	// A refusal before any handler runs leaves no mark either.
	EXPECT_EQ(exec_name("/missing"), -ENOENT);
	EXPECT_EQ(fs->in_exec, 0);
	unregister_binfmt(&probe_format);
	current->fs = shared;
	free_fs_struct(fs);
}
