// Programs run by exec with the MMU on: the exec test program from the
// test file system, started by kernel_execve as start-up starts the first
// program and run in user mode until its exit call, whose status is read
// back; its initial stack compared with the image it must be; and scripts
// in front of it.
#include "../arch/arm/kernel/entry_harness.h"
#include "efs.h"
#include "exec_programs.h"
#include "../image/image.h"
#include <stubs/ptrace.h>
#include <stubs/signal.h>

#include <asm/elf.h>
#include <asm/proc-fns.h>
#include <ovrin/pgtable.h>
#include <asm/setup.h>
#include <asm/thread_info.h>
#include <ovrin/binfmts.h>
#include <ovrin/cred.h>
#include <ovrin/elf.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/mm_fault.h>
#include <ovrin/personality.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <uapi/ovrin/auxvec.h>
#include <uapi/ovrin/unistd.h>

using namespace entry_harness;

namespace {

// The image's own memory (its code, data and RAM below 512 MiB, the
// devices and the vectors above 3 GiB) in every new process table; the
// programs live between.
constexpr u32 LOW_SECTIONS = 0x200, HIGH_SECTIONS = 0xc00;

void identity_sections(struct mm_struct *mm, u32 *pgd)
{
	// The table the low vectors got gives way to the image's sections.
	if (!pmd_none(pgd)) {
		pte_free(mm, pmd_page(pgd));
		mm_dec_nr_ptes(mm);
	}
	for (u32 i = 0; i < LOW_SECTIONS; i++)
		pgd[i] = i << 20 | 0x412;
	for (u32 i = TASK_SIZE >> 20; i < 0xfff; i++)
		pgd[i] = i >= HIGH_SECTIONS ? (i << 20 | 0x412) : 0;
	pgd[0xfff] = l1[0xfff];
	cpu_feroceon_dcache_clean_area(pgd, 16384);
}

void drop_identity_sections(u32 *pgd)
{
	for (u32 i = 0; i < LOW_SECTIONS; i++)
		pgd[i] = 0;
	for (u32 i = HIGH_SECTIONS; i < 0x1000; i++)
		pgd[i] = 0;
}

void fixed_random(void *buf, int n)
{
	for (int i = 0; i < n; i++)
		static_cast<u8 *>(buf)[i] = u8(0xa0 + i);
}

struct exit_record {
	bool exited;
	unsigned long status;
	int signal;
	unsigned long addr, pc;
};
exit_record exit_seen;

// A signal ends the program as its default action would.
void catch_signal(struct pt_regs *regs)
{
	exit_seen = {false, 0, stub_signal.sig, stub_signal.addr, regs->ARM_pc};
	ovtest_longjmp(&back, 1);
}

void catch_exit(struct pt_regs *regs, int scno)
{
	if (scno != __NR_exit_group && scno != __NR_exit)
		return;
	exit_seen = {true, regs->ARM_r0};
	ovtest_longjmp(&back, 1);
}

// What exec changes in the task that runs it, put back afterwards, and
// the harness's space, which the program's replaces for a while.
class exec_session {
public:
	explicit exec_session(machine &m) : m_(m)
	{
		struct task_struct *me = current_on_thread();
		home_ = me->mm;
		home_active_ = me->active_mm;
		memcpy(comm_, me->comm, sizeof comm_);
		personality_ = me->personality;
		flags_ = me->flags;
		exit_signal_ = me->exit_signal;
		real_cred_ = get_cred(me->real_cred);
		cred_ = get_cred(me->cred);
		sighand_ = me->sighand;
		refcount_inc(&sighand_->count);
		unit_pgd_hook = identity_sections;
	}
	~exec_session()
	{
		end_program();
		struct task_struct *me = current_on_thread();
		unit_pgd_hook = nullptr;
		unit_random_hook = nullptr;
		memcpy(me->comm, comm_, sizeof comm_);
		me->personality = personality_;
		me->flags = flags_;
		me->exit_signal = exit_signal_;
		const struct cred *exec_real = me->real_cred, *exec_cred = me->cred;
		me->real_cred = real_cred_;
		me->cred = cred_;
		put_cred(exec_real);
		put_cred(exec_cred);
		if (me->sighand != sighand_) {
			__cleanup_sighand(me->sighand);
			me->sighand = sighand_;
		} else {
			refcount_dec(&sighand_->count);
		}
	}
	exec_session(const exec_session &) = delete;

	static struct task_struct *current_on_thread() { return reinterpret_cast<struct thread_info *>(thread_stack)->task; }

	// kernel_execve on the thread's stack, as process 1 would call it.
	int exec(const char *name, const char *const *argv, const char *const *envp)
	{
		end_program();
		atomic_inc(&home_->mm_users);
		int ret;
		on_thread_stack([&] { ret = kernel_execve(name, argv, envp); });
		struct task_struct *me = current_on_thread();
		if (me->mm != home_)
			program_ = me->mm;
		else
			mmput(home_);
		return ret;
	}

	// Runs the program until it exits: its status, or 1000 plus the
	// signal that ended it.
	long run()
	{
		exit_seen = {};
		stub_ptrace.on_enter = catch_exit;
		stub_signal.deliver = catch_signal;
		m_.ti()->flags |= _TIF_SYSCALL_TRACE;
		m_.run();
		m_.ti()->flags &= ~_TIF_SYSCALL_TRACE;
		stub_ptrace.on_enter = nullptr;
		stub_signal.deliver = deliver_to_exit;
		if (!exit_seen.exited)
			printk("exec_run: signal %d at %#lx, pc %#lx\n", exit_seen.signal, exit_seen.addr, exit_seen.pc);
		return exit_seen.exited ? long(exit_seen.status) : 1000 + exit_seen.signal;
	}

	struct mm_struct *program() const { return program_; }

private:
	// Puts the harness's space back and drops the program's.
	void end_program()
	{
		if (!program_)
			return;
		struct task_struct *me = current_on_thread();
		{
			ovrin::irq_save_guard irqs;
			me->mm = home_;
			me->active_mm = home_active_;
			sync_aliases();
			set_ttbr(reinterpret_cast<unsigned long>(l1));
			flush_tlb();
		}
		drop_identity_sections(program_->pgd);
		mmput(program_);
		program_ = nullptr;
	}

	machine &m_;
	struct mm_struct *home_, *home_active_;
	struct mm_struct *program_ = nullptr;
	char comm_[16];
	unsigned int personality_, flags_;
	int exit_signal_;
	const struct cred *real_cred_, *cred_;
	struct sighand_struct *sighand_;
};

// The exec test program, and scripts in front of it.
struct programs {
	char s[6][32];
	char args[64];
	efs::file_spec files[7];
	programs()
	{
		size_t size = size_t(exec_program_high_end - exec_program_high_begin);
		files[0] = {"exec", S_IFREG | 0755, exec_program_high_begin, size};
		static const char *const names[] = {"s1", "s2", "s3", "s4", "s5"};
		for (int i = 0; i < 5; i++) {
			int n = i == 0 ? snprintf(s[i], sizeof s[i], "#!/exec\n") : snprintf(s[i], sizeof s[i], "#!/s%d\n", i);
			files[i + 1] = {names[i], S_IFREG | 0755, s[i], size_t(n)};
		}
		int n = snprintf(args, sizeof args, "#! /exec  two words \t\r \t\n");
		files[6] = {"args", S_IFREG | 0755, args, size_t(n)};
	}
};

} // namespace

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
				 sizeof got), 0ul);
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
