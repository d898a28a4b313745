// The entry tests' machine: the real vectors page at 0xffff0000 (high
// vectors), the MMU on with an identity map of everything for the kernel
// but a 2 MiB user window at 0x08000000, a thread stack with its
// thread_info at the base, and the exception modes' save areas.
//
// The window belongs to a real address space (mmtest::user_mm) whose page
// tables the fault core fills: the code, stack and data pages (one
// anonymous area, faulted in writable), the read-only data page (a
// file-like area, its page faulted in by a read: a write to it takes the
// copy-on-write path), a gap where the demand page's address would be
// (nothing maps it: user_word(PG_DEMAND) is the scripted areas' page), and
// from the hole on to the window's end a scripted area whose faults answer
// what mmtest::script says.
//
// run() enters user mode at a program copied to the window's code page and
// comes back when the program executes the exit instruction (an undefined
// instruction a user-mode hook catches), with the user registers of that
// moment in the frame at the top of the thread stack.  A signal raised on
// the way ends the program as well: every catchable signal has a handler
// (with information) at an exit instruction, so delivery builds its real
// frame and the exit records the signal and its information.
#pragma once

#include "ovtest.h"
#include "trap_fixture.h"
#include "../../../mm/user_mm.h"

#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/domain.h>
#include <asm/head.h>
#include <asm/memory.h>
#include <asm/sigframe.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <ovrin/irqflags.h>
#include <ovrin/start_kernel.h>

// entry_user.S: the way into user mode, a call on another stack, and the
// user programs the tests copy into the window (each between its two labels).
extern "C" {
void harness_enter_user(struct pt_regs *frame);
void harness_call_on_stack(void (*fn)(void *), void *arg, void *stack_top);
extern const char prog_svc[], prog_svc_end[], prog_tls[], prog_tls_end[];
extern const char prog_kuser[], prog_kuser_end[], prog_kuser64[], prog_kuser64_end[];
extern const char prog_load_store[], prog_load_store_end[];
extern const char prog_coproc[], prog_coproc_end[], prog_thumb[], prog_thumb_end[];
extern const char prog_map_touch[], prog_map_touch_end[];
}

namespace entry_harness {

constexpr unsigned long PAGE = 4096;
constexpr unsigned long USER_BASE = 0x08000000;
constexpr u32 EXIT_ARM = 0xe7fbbbfb;
constexpr u32 EXIT_THUMB = 0xdefe;

// User window pages.
enum { PG_CODE, PG_STACK, PG_DATA, PG_RODATA, PG_DEMAND, PG_HOLE };

constexpr unsigned long user_addr(unsigned page, unsigned long off = 0)
{
	return USER_BASE + page * PAGE + off;
}

// Where a delivered signal sends the program: the last word of the code page.
constexpr unsigned long SIGNAL_EXIT = user_addr(PG_CODE, PAGE - 4);

struct saved_modes {
	unsigned long irq, abt, und, fiq;
};

inline u32 *l1;
// The space's first-level entries as pgd_alloc left them, while the
// harness's sections stand in their place.
inline u32 space_l1[4096];
inline u32 l2_vectors[256] __aligned(1024);
inline u8 vectors[2][PAGE] __aligned(PAGE);
inline u8 thread_stack[THREAD_SIZE] __aligned(THREAD_SIZE);
inline unsigned long save_area[4][3];
inline struct ovtest_jmp_buf back;
inline unsigned signals_delivered;
// The signal the handler got (r0) and its information (through r1), the
// count being the number of deliveries.
inline queued_record delivered;

// Sets the stack pointer of another mode and returns its old value.  Only
// r0-r3 are used: r8-r14 are banked in FIQ mode.
inline unsigned long sp_of_mode(unsigned mode, unsigned long new_sp)
{
	register unsigned long r0 __asm__("r0") = mode | PSR_I_BIT | PSR_F_BIT;
	register unsigned long r1 __asm__("r1") = new_sp;
	register unsigned long r2 __asm__("r2");
	register unsigned long r3 __asm__("r3");
	__asm__ __volatile__("mrs %2, cpsr\n\t"
			     "msr cpsr_c, %0\n\t"
			     "mov %3, sp\n\t"
			     "mov sp, %1\n\t"
			     "msr cpsr_c, %2"
			     : "+r"(r0), "+r"(r1), "=&r"(r2), "=&r"(r3)
			     :
			     : "memory");
	return r3;
}

inline void write_control(u32 v)
{
	__asm__ __volatile__("mcr p15, 0, %0, c1, c0, 0\n\tnop\n\tnop" : : "r"(v) : "memory");
}

inline void flush_tlb()
{
	dsb_wb();
	local_flush_tlb_all();
}

inline u32 small_page(const void *pa, u32 ap)
{
	return reinterpret_cast<u32>(pa) | ap | 0x2;
}

// Kernel writes through the identity alias, user code through the window:
// the virtually indexed cache must not hold either copy stale.
inline void sync_aliases()
{
	cpu_cache.flush_kern_all();
}

constexpr u32 AP_USER_RW = 0xff0, AP_USER_RO = 0xaa0, AP_KERNEL = 0x550;

// A handler entered by delivery has its information at the base of its
// frame (r1 == sp, the context in r2 just above); a program a test merely
// sent to the exit word has neither, and its r1 may name anything, even
// an address whose fault a test has hooked.
inline bool entered_by_delivery(const struct pt_regs *regs)
{
	return regs->ARM_r1 == regs->ARM_sp &&
	       regs->ARM_r2 == regs->ARM_sp + __builtin_offsetof(struct rt_sigframe, sig.uc);
}

inline int exit_hook_fn(struct pt_regs *regs, unsigned int)
{
	if (regs->ARM_pc == SIGNAL_EXIT && entered_by_delivery(regs)) {
		signals_delivered++;
		kernel_siginfo_t info;
		if (!copy_from_user(&info, user_ptr<const kernel_siginfo_t>(regs->ARM_r1), sizeof info)) {
			delivered.sig = int(regs->ARM_r0);
			delivered.code = info.si_code;
			delivered.addr = info.si_addr.addr();
		}
		delivered.count = signals_delivered;
	}
	ovtest_longjmp(&back, 1);
}

// Every catchable signal runs a handler at the exit instruction.
inline void install_exit_handlers()
{
	struct k_sigaction *action = get_current()->sighand->action;
	for (int sig = 1; sig <= _NSIG; sig++) {
		if (sig == SIGKILL || sig == SIGSTOP)
			continue;
		action[sig - 1] = {};
		action[sig - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(SIGNAL_EXIT);
		action[sig - 1].sa.sa_flags = SA_SIGINFO | SA_NODEFER;
	}
}

// The unit image runs with the MMU off and the domain register clear, and
// every thread it made saved that value: one switched to while a machine
// stands (a worker woken by a release deferred past a grace period, say)
// would install it, and its next instruction fetch, and then the abort
// vector's, would fault for ever.  Such threads get the kernel's domains
// while the machine stands and their own back when it goes.
class lent_domains {
public:
	void lend()
	{
		nr_ = 0;
		struct task_struct *p, *t;
		for_each_process(p) {
			for_each_thread(p, t) {
				struct thread_info *ti = task_thread_info(t);
				if (ti->cpu_domain & domain_mask(DOMAIN_KERNEL))
					continue;
				BUG_ON(nr_ == MAX);
				lent_[nr_++] = {t, ti->cpu_domain};
				ti->cpu_domain = DACR_KERNEL;
			}
		}
	}
	// Only threads still on the lists: an exited one's stack is gone.
	void take_back()
	{
		struct task_struct *p, *t;
		for_each_process(p) {
			for_each_thread(p, t) {
				for (unsigned i = 0; i < nr_; i++)
					if (lent_[i].task == t)
						task_thread_info(t)->cpu_domain = lent_[i].domain;
			}
		}
		nr_ = 0;
	}

private:
	static constexpr unsigned MAX = 128;
	struct {
		struct task_struct *task;
		u32 domain;
	} lent_[MAX];
	unsigned nr_ = 0;
};

class machine {
public:
	machine()
	{
		irq_flags_ = arch_local_irq_save();
		saved_control_ = get_cr();
		saved_ttb_ = get_ttbr();
		saved_dacr_ = get_domain();
		saved_fs_ = get_fs();
		saved_alignment_ = cr_alignment;
		saved_vectors_page_ = vectors_page;
		saved_pv_ = __pv_offset;
		// Virtual equals physical here: the translation sites say so.
		__pv_offset = 0;
		fixup_pv_table(__pv_table_begin, (unsigned long)__pv_table_end - (unsigned long)__pv_table_begin);

		l1 = um_.mm()->pgd;
		memcpy(space_l1, l1, sizeof space_l1);
		for (u32 i = 0; i < 4096; i++)
			l1[i] = i << 20 | 0x412; // section, kernel read-write, domain 0
		l1[USER_BASE >> 20] = l1[(USER_BASE >> 20) + 1] = 0;
		for (u32 &e : l2_vectors)
			e = 0;
		l2_vectors[0xf0] = small_page(vectors[0], AP_USER_RO);
		l2_vectors[0xf1] = small_page(vectors[1], AP_KERNEL);
		l1[0xfff] = reinterpret_cast<u32>(l2_vectors) | 0x11;
		early_trap_init(vectors);

		// The window's areas; the pages that exist from the start are
		// faulted in as a program's would be.
		um_.add(user_addr(PG_CODE), user_addr(PG_RODATA), VM_READ | VM_WRITE | VM_EXEC);
		rodata_ =
			um_.add(user_addr(PG_RODATA), user_addr(PG_DEMAND), VM_READ | VM_WRITE, &mmtest::scripted_ops);
		um_.add(user_addr(PG_HOLE), USER_BASE + 0x100000, VM_READ | VM_WRITE, &mmtest::scripted_ops);
		for (unsigned pg = PG_CODE; pg <= PG_DATA; pg++)
			um_.fault(user_addr(pg), FAULT_WRITE);
		rodata_page_ = alloc_page(GFP_KERNEL | __GFP_ZERO);
		mmtest::script.page = rodata_page_;
		um_.fault(user_addr(PG_RODATA), 0);
		mmtest::script = {};
		memset(page_address(um_.file_page()), 0, PAGE);
		*user_word(PG_CODE, PAGE - 4) = EXIT_ARM;

		modes_.irq = sp_of_mode(IRQ_MODE, reinterpret_cast<unsigned long>(save_area[0]));
		modes_.abt = sp_of_mode(ABT_MODE, reinterpret_cast<unsigned long>(save_area[1]));
		modes_.und = sp_of_mode(UND_MODE, reinterpret_cast<unsigned long>(save_area[2]));
		modes_.fiq = sp_of_mode(FIQ_MODE, reinterpret_cast<unsigned long>(save_area[3]));

		ti_ = reinterpret_cast<struct thread_info *>(thread_stack);
		memset(ti_, 0, sizeof *ti_);
		ti_->addr_limit = USER_DS;
		// The boot task runs the program: its stack is this one while
		// the machine stands, so that a reschedule on the way out finds
		// the thread it runs on.
		ti_->task = &init_task;
		saved_stack_ = init_task.stack;
		init_task.stack = thread_stack;
		set_task_stack_end_magic(&init_task);

		exit_arm_ = {};
		exit_arm_.instr_mask = 0xffffffff;
		exit_arm_.instr_val = EXIT_ARM;
		exit_arm_.cpsr_mask = MODE_MASK | PSR_T_BIT;
		exit_arm_.cpsr_val = USR_MODE;
		exit_arm_.fn = exit_hook_fn;
		exit_thumb_ = exit_arm_;
		exit_thumb_.instr_val = EXIT_THUMB;
		exit_thumb_.cpsr_val = USR_MODE | PSR_T_BIT;
		register_undef_hook(&exit_arm_);
		register_undef_hook(&exit_thumb_);

		memcpy(saved_actions_, init_task.sighand->action, sizeof saved_actions_);
		saved_blocked_ = init_task.blocked;
		saved_task_flags_ = init_task.flags;
		// The program runs as a user task: its signals carry information.
		init_task.flags &= ~PF_KTHREAD;
		install_exit_handlers();
		signals_delivered = 0;
		delivered = {};

		// The boot task is not on the process list: its domain is the
		// register's, set here.
		others_.lend();
		set_domain(DACR_KERNEL);
		set_fs(USER_DS);
		const u32 control = saved_control_ | CR_M | CR_V;
		cr_alignment = control;
		sync_aliases();
		set_ttbr(reinterpret_cast<unsigned long>(l1));
		flush_tlb();
		write_control(control);
	}

	~machine()
	{
		sync_aliases();
		write_control(saved_control_);
		init_task.stack = saved_stack_;
		set_ttbr(saved_ttb_);
		flush_tlb();
		others_.take_back();
		unregister_undef_hook(&exit_thumb_);
		unregister_undef_hook(&exit_arm_);
		sp_of_mode(IRQ_MODE, modes_.irq);
		sp_of_mode(ABT_MODE, modes_.abt);
		sp_of_mode(UND_MODE, modes_.und);
		sp_of_mode(FIQ_MODE, modes_.fiq);
		set_fs(saved_fs_);
		set_domain(saved_dacr_);
		cr_alignment = saved_alignment_;
		vectors_page = saved_vectors_page_;
		__pv_offset = saved_pv_;
		flush_signals(&init_task);
		memcpy(init_task.sighand->action, saved_actions_, sizeof saved_actions_);
		init_task.blocked = saved_blocked_;
		init_task.flags = saved_task_flags_;
		arch_local_irq_restore(irq_flags_);
		// The identity sections are the harness's, not the space's: the
		// space gets its own entries back, among them the low vectors'
		// table a space born with the vectors low owns, which only its
		// release frees (and uncounts).
		for (u32 i = 0; i < 4096; i++)
			if ((i >> 1) != (USER_BASE >> 21))
				l1[i] = space_l1[i];
		um_.exit();
		rodata_page_->flags &= ~PAGE_FLAGS_MASK;
		page_mapcount_reset(rodata_page_);
		__free_page(rodata_page_);
	}

	machine(const machine &) = delete;
	machine &operator=(const machine &) = delete;

	// Copies a program to the start of the code page.
	void load(const void *begin, const void *end)
	{
		const size_t n = static_cast<const u8 *>(end) - static_cast<const u8 *>(begin);
		memcpy(user_word(PG_CODE, 0), begin, n);
		sync_aliases();
	}

	struct pt_regs *frame() const { return reinterpret_cast<struct pt_regs *>(thread_stack + THREAD_START_SP) - 1; }

	// A frame for the program at offset pc in the code page.
	struct pt_regs &prepare(unsigned long pc_offset = 0, bool thumb = false)
	{
		struct pt_regs *f = frame();
		memset(f, 0, sizeof *f);
		f->ARM_pc = user_addr(PG_CODE, pc_offset);
		f->ARM_cpsr = USR_MODE | (thumb ? PSR_T_BIT : 0);
		f->ARM_sp = user_addr(PG_STACK, PAGE);
		f->ARM_ORIG_r0 = ~0ul;
		// Each program starts with the handlers and the mask of the first.
		install_exit_handlers();
		init_task.blocked = saved_blocked_;
		return *f;
	}

	// Runs the prepared frame in user mode until the program exits.
	struct pt_regs &run()
	{
		sync_aliases();
		if (ovtest_setjmp(&back) == 0)
			harness_enter_user(frame());
		// Back on the test's stack, in SVC mode, from the exit hook.
		arch_local_irq_disable();
		set_domain(DACR_KERNEL | (get_domain() & domain_mask(DOMAIN_KERNEL)));
		sync_aliases();
		return *frame();
	}

	struct thread_info *ti() const { return ti_; }
	mmtest::user_mm &space() { return um_; }
	struct vm_area_struct *rodata_area() const { return rodata_; }
	// The kernel's view of a word of a user page: the page mapped there
	// (the demand page is the scripted areas' page); null when none is.
	u32 *user_word(unsigned page, unsigned long off)
	{
		struct page *p = page == PG_DEMAND ? um_.file_page() : um_.page_at(user_addr(page));
		return p ? reinterpret_cast<u32 *>(static_cast<u8 *>(page_address(p)) + off) : nullptr;
	}
	// Unmaps a page of the window as munmap's teardown would, keeping the
	// area.
	void zap(unsigned page)
	{
		struct vm_area_struct *vma = find_vma(um_.mm(), user_addr(page));
		zap_page_range_single(vma, user_addr(page), PAGE, nullptr);
	}

private:
	mmtest::user_mm um_;
	lent_domains others_;
	struct vm_area_struct *rodata_ = nullptr;
	struct page *rodata_page_ = nullptr;
	unsigned long irq_flags_;
	u32 saved_control_, saved_dacr_;
	unsigned long saved_ttb_;
	mm_segment_t saved_fs_;
	struct thread_info *ti_ = nullptr;
	void *saved_stack_;
	struct k_sigaction saved_actions_[_NSIG];
	sigset_t saved_blocked_;
	unsigned int saved_task_flags_;
	unsigned long saved_alignment_;
	void *saved_vectors_page_;
	unsigned long long saved_pv_;
	saved_modes modes_;
	struct undef_hook exit_arm_, exit_thumb_;
};

// Kernel-mode traps find their thread_info from sp: run on the thread stack.
template <class F>
void on_thread_stack(F &&f)
{
	harness_call_on_stack([](void *p) { (*static_cast<F *>(p))(); }, &f,
			      thread_stack + THREAD_START_SP - PT_REGS_SIZE - 64);
}

} // namespace entry_harness
