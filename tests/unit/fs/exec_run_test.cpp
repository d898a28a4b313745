// Programs run by exec with the MMU on: the exec test program from the
// test file system, started by kernel_execve as start-up starts the first
// program and run in user mode until its exit call, whose status is read
// back; its initial stack compared with the image it must be; and scripts
// in front of it.  They run after the kernel's own mappings changed (the
// ioremap cases unmap sections): the new space's table must not then be
// overwritten with the kernel's at its first switch, which in the test
// image's low vmalloc window would wipe the program's own mappings.
#include "exec_session.h"
#include "../security/hook_fixture.h"

#include <asm/elf.h>
#include <asm/setup.h>
#include <ovrin/elf.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/personality.h>
#include <uapi/ovrin/auxvec.h>

using namespace exec_run;

OVTEST(exec_run, a_program_from_the_file_system_runs_and_exits)
{
	efs::formats_registered();
	static programs p;
	efs::scene s(p.files);
	machine m;
	exec_session session(m);
	struct case_ {
		const char *name;
		const char *argv[4];
		const char *expect; // EXEC_EXPECT_ARGV
		long status;
	} cases[] = {
		{"/exec", {"/exec", "one", "two words", nullptr}, "EXEC_EXPECT_ARGV=/exec|one|two words", 0},
		// The program tells a wrong expectation: the status is its own.
		{"/exec", {"/exec", "one", nullptr}, "EXEC_EXPECT_ARGV=/exec|two", 1},
		// Five scripts in front: each pass puts its interpreter first.
		{"/s5", {"s5", "x", nullptr}, "EXEC_EXPECT_ARGV=/exec|/s1|/s2|/s3|/s4|/s5|x", 0},
		// The rest of the line is one argument, a carriage return and
		// all, the blanks before the newline cut.
		{"/args", {"args", "y", nullptr}, "EXEC_EXPECT_ARGV=/exec|two words \t\r|/args|y", 0},
	};
	for (const case_ &c : cases) {
		const char *envp[] = {c.expect, "EXEC_EXPECT_EXECFN=/exec", nullptr};
		if (c.name[1] != 'e')
			envp[1] = "OTHER=1";
		ASSERT_EQ(session.exec(c.name, c.argv, envp), 0);
		char comm[16];
		__get_task_comm(comm, sizeof comm, exec_session::current_on_thread());
		EXPECT_STREQ(comm, c.name + 1);
		EXPECT_EQ(session.run(), c.status);
	}
}

OVTEST(exec_run, the_initial_stack_image)
{
	efs::formats_registered();
	static programs p;
	efs::scene s(p.files);
	machine m;
	exec_session session(m);
	unit_random_hook = fixed_random;
	// Without randomisation the stack ends at the top of user space.
	exec_session::current_on_thread()->personality |= ADDR_NO_RANDOMIZE;
	const char *argv[] = {"/exec", "-v", nullptr};
	const char *envp[] = {"HOME=/", nullptr};
	ASSERT_EQ(session.exec("/exec", argv, envp), 0);

	const auto *eh = reinterpret_cast<const struct elf32_hdr *>(exec_program_high_begin);
	const auto *ph = reinterpret_cast<const struct elf32_phdr *>(exec_program_high_begin + eh->e_phoff);
	// A loaded segment may hold the program headers; then the vector
	// points at them, else it holds the load bias (0).
	u32 phdr_at = 0;
	for (unsigned i = 0; i < eh->e_phnum; i++)
		if (ph[i].p_type == 1 && ph[i].p_offset <= eh->e_phoff && eh->e_phoff < ph[i].p_offset + ph[i].p_filesz)
			phdr_at = eh->e_phoff - ph[i].p_offset + ph[i].p_vaddr;

	// The image, built from the top down: the zero word, the strings
	// ("/exec", "-v", "HOME=/", then the file name "/exec"), the platform
	// string, 16 random bytes, and 16-byte aligned below them argc, the
	// pointers and the vector.
	constexpr unsigned long TOP = 0xbf000000;
	static u8 want[512];
	memset(want, 0, sizeof want);
	auto at = [&](unsigned long addr) { return want + (addr - (TOP - sizeof want)); };
	const unsigned long execfn = TOP - 4 - 6, env0 = execfn - 7, arg1 = env0 - 3, arg0 = arg1 - 6;
	memcpy(at(arg0), "/exec\0-v\0HOME=/\0/exec", 22);
	const size_t plen = strlen(elf_platform) + 1;
	const unsigned long platform = arg0 - plen, random = platform - 16;
	memcpy(at(platform), elf_platform, plen);
	fixed_random(at(random), 16);
	const u32 aux[][2] = {
		{AT_HWCAP, elf_hwcap},
		{AT_PAGESZ, 4096},
		{AT_CLKTCK, 100},
		{AT_PHDR, phdr_at},
		{AT_PHENT, 32},
		{AT_PHNUM, eh->e_phnum},
		{AT_BASE, 0},
		{AT_FLAGS, 0},
		{AT_ENTRY, eh->e_entry},
		{AT_UID, 0},
		{AT_EUID, 0},
		{AT_GID, 0},
		{AT_EGID, 0},
		{AT_SECURE, 0},
		{AT_RANDOM, u32(random)},
		{AT_HWCAP2, elf_hwcap2},
		{AT_EXECFN, u32(execfn)},
		{AT_PLATFORM, u32(platform)},
		{AT_NULL, 0},
	};
	const unsigned long sp = (random - sizeof aux - 4 * (2 + 1 + 1 + 1 + 1)) & ~15UL;
	const u32 words[] = {2, u32(arg0), u32(arg1), 0, u32(env0), 0};
	memcpy(at(sp), words, sizeof words);
	memcpy(at(sp + sizeof words), aux, sizeof aux);

	struct pt_regs *regs = m.frame();
	EXPECT_EQ(regs->ARM_sp, sp);
	EXPECT_EQ(regs->ARM_pc, eh->e_entry);
	EXPECT_EQ(regs->ARM_cpsr, u32(USR_MODE));
	static u8 got[512];
	ASSERT_EQ(copy_from_user(got, ovtest_user<const void>(reinterpret_cast<const void *>(TOP - sizeof got)),
				 sizeof got),
		  0ul);
	const size_t from = sp - (TOP - sizeof want);
	for (size_t i = from; i < sizeof want; i++)
		if (got[i] != want[i]) {
			EXPECT_EQ(TOP - sizeof want + i, 0ul); // the first address that differs
			break;
		}
	// The space's saved copy of the vector, zero after the terminator.
	struct mm_struct *mm = session.program();
	EXPECT_EQ(memcmp(mm->saved_auxv, aux, sizeof aux), 0);
	for (size_t i = sizeof aux / 4; i < AT_VECTOR_SIZE; i++)
		EXPECT_EQ(mm->saved_auxv[i], 0ul);
	EXPECT_EQ(mm->arg_start, arg0);
	EXPECT_EQ(mm->arg_end, env0);
	EXPECT_EQ(mm->env_end, execfn);
	EXPECT_EQ(mm->start_stack, sp);
	// And the program agrees.
	EXPECT_EQ(session.run(), 0);
}

namespace {

// What the security modules see around the commit of the new credentials.
struct commit_record {
	int committing, committed;
	bool old_creds_at_committing; // the task still ran on its old ones
	bool new_creds_at_committed;  // and then on the ones exec prepared
	bool locked_at_committing;    // with the exec-update lock and guard held
};
commit_record commit_seen;
const struct cred *prepared;

void committing(struct ovrin_binprm *bprm)
{
	struct task_struct *me = get_current();
	commit_seen.committing++;
	prepared = bprm->cred;
	commit_seen.old_creds_at_committing = me->cred != bprm->cred;
	commit_seen.locked_at_committing =
		rwsem_is_locked(&me->signal->exec_update_lock) && mutex_is_locked(&me->signal->cred_guard_mutex);
}

void committed(struct ovrin_binprm *bprm)
{
	commit_seen.committed++;
	commit_seen.new_creds_at_committed = !bprm->cred && get_current()->cred == prepared;
}

} // namespace

// The modules hear of the commit before and after it, under the exec's
// locks, which are free again once the program runs.
OVTEST(exec_run, credential_commit_hooks_and_the_exec_locks)
{
	efs::formats_registered();
	static programs p;
	efs::scene s(p.files);
	machine m;
	exec_session session(m);
	qfxtest::hook before(QFX_HOOK_INIT(bprm_committing_creds, committing));
	qfxtest::hook after(QFX_HOOK_INIT(bprm_committed_creds, committed));
	commit_seen = {};
	const char *argv[] = {"/exec", nullptr};
	const char *envp[] = {"EXEC_EXPECT_ARGV=/exec", nullptr};
	ASSERT_EQ(session.exec("/exec", argv, envp), 0);
	EXPECT_EQ(commit_seen.committing, 1);
	EXPECT_EQ(commit_seen.committed, 1);
	EXPECT_TRUE(commit_seen.old_creds_at_committing);
	EXPECT_TRUE(commit_seen.new_creds_at_committed);
	EXPECT_TRUE(commit_seen.locked_at_committing);
	struct task_struct *me = exec_session::current_on_thread();
	EXPECT_FALSE(rwsem_is_locked(&me->signal->exec_update_lock));
	EXPECT_FALSE(mutex_is_locked(&me->signal->cred_guard_mutex));
	EXPECT_EQ(me->in_execve, 0u);
	EXPECT_EQ(session.run(), 0);
}
