// Register and memory dumps shared by oopses, show_regs and backtraces:
// the register block with its flags line, hexadecimal memory lines that
// survive unreadable words, and the lines of a backtrace.
#include <asm/cp15.h>
#include <asm/domain.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/printk.h>
#include <ovrin/sections.h>
#include <ovrin/sprintf.h>

namespace {

const char *const processor_modes[] = {
	"USER_26", "FIQ_26", "IRQ_26",	"SVC_26",  "UK4_26",  "UK5_26",	 "UK6_26",  "UK7_26",
	"UK8_26",  "UK9_26", "UK10_26", "UK11_26", "UK12_26", "UK13_26", "UK14_26", "UK15_26",
	"USER_32", "FIQ_32", "IRQ_32",	"SVC_32",  "UK4_32",  "UK5_32",	 "MON_32",  "ABT_32",
	"UK8_32",  "UK9_32", "HYP_32",	"UND_32",  "UK12_32", "UK13_32", "UK14_32", "SYS_32",
};

const char *const isa_modes[] = {"ARM", "Thumb", "Jazelle", "ThumbEE"};

// Restores the thread's address limit when a dump is done.
class kernel_ds_scope {
public:
	kernel_ds_scope() : saved_(get_fs()) { set_fs(KERNEL_DS); }
	~kernel_ds_scope() { set_fs(saved_); }
	kernel_ds_scope(const kernel_ds_scope &) = delete;
	kernel_ds_scope &operator=(const kernel_ds_scope &) = delete;

private:
	mm_segment_t saved_;
};

} // namespace

extern "C" void __show_regs(struct pt_regs *regs)
{
	unsigned long domain, addr_limit;
	if (user_mode(regs)) {
		domain = DACR_UACCESS;
		addr_limit = get_fs();
	} else {
		const struct svc_pt_regs *svc = to_svc_pt_regs(regs);
		domain = svc->dacr;
		addr_limit = svc->addr_limit;
	}

	show_regs_print_info(KERN_DEFAULT);
	printk("PC is at %pS\n", reinterpret_cast<void *>(instruction_pointer(regs)));
	printk("LR is at %pS\n", reinterpret_cast<void *>(regs->ARM_lr));
	printk("pc : [<%08lx>]    lr : [<%08lx>]    psr: %08lx\n", regs->ARM_pc, regs->ARM_lr, regs->ARM_cpsr);
	printk("sp : %08lx  ip : %08lx  fp : %08lx\n", regs->ARM_sp, regs->ARM_ip, regs->ARM_fp);
	printk("r10: %08lx  r9 : %08lx  r8 : %08lx\n", regs->ARM_r10, regs->ARM_r9, regs->ARM_r8);
	printk("r7 : %08lx  r6 : %08lx  r5 : %08lx  r4 : %08lx\n", regs->ARM_r7, regs->ARM_r6, regs->ARM_r5,
	       regs->ARM_r4);
	printk("r3 : %08lx  r2 : %08lx  r1 : %08lx  r0 : %08lx\n", regs->ARM_r3, regs->ARM_r2, regs->ARM_r1,
	       regs->ARM_r0);

	unsigned long flags = regs->ARM_cpsr;
	char buf[5];
	buf[0] = flags & PSR_N_BIT ? 'N' : 'n';
	buf[1] = flags & PSR_Z_BIT ? 'Z' : 'z';
	buf[2] = flags & PSR_C_BIT ? 'C' : 'c';
	buf[3] = flags & PSR_V_BIT ? 'V' : 'v';
	buf[4] = '\0';

	const char *segment;
	if ((domain & domain_mask(DOMAIN_USER)) == domain_val(DOMAIN_USER, DOMAIN_NOACCESS))
		segment = "none";
	else if (addr_limit == KERNEL_DS)
		segment = "kernel";
	else
		segment = "user";

	printk("Flags: %s  IRQs o%s  FIQs o%s  Mode %s  ISA %s  Segment %s\n", buf,
	       interrupts_enabled(regs) ? "n" : "ff", fast_interrupts_enabled(regs) ? "n" : "ff",
	       processor_modes[processor_mode(regs)], isa_modes[isa_mode(regs)], segment);
	printk("Control: %08x  Table: %08x  DAC: %08x\n", unsigned(get_cr()), unsigned(get_ttbr()), unsigned(domain));
}

extern "C" void show_regs(struct pt_regs *regs)
{
	__show_regs(regs);
	dump_stack();
}

extern "C" void dump_mem(const char *lvl, const char *str, unsigned long bottom, unsigned long top)
{
	kernel_ds_scope ds;
	printk("%s%s(0x%08lx to 0x%08lx)\n", lvl, str, bottom, top);
	// Counted steps: the last line may end at the top of the address space.
	for (unsigned long first = bottom & ~31UL; first < top; first += 32) {
		char line[sizeof(" 12345678") * 8 + 1];
		char *p = line;
		for (unsigned i = 0; i < 8; i++) {
			const unsigned long addr = first + 4 * i;
			if (addr >= top)
				break;
			if (addr >= bottom) {
				unsigned long val;
				if (get_user(val, user_ptr<const unsigned long>(addr)) == 0)
					p += sprintf(p, " %08lx", val);
				else
					p += sprintf(p, " ????????");
			} else {
				p += sprintf(p, "%9s", " ");
			}
		}
		printk("%s%04lx:%s\n", lvl, first & 0xffff, line);
		if (first + 32 < first)
			break;
	}
}

extern "C" void dump_backtrace_entry(unsigned long where, unsigned long from, unsigned long frame, const char *loglvl)
{
	printk("%s[<%08lx>] (%ps) from [<%08lx>] (%pS)\n", loglvl, where, reinterpret_cast<void *>(where), from,
	       reinterpret_cast<void *>(from));
	const unsigned long entry_start = reinterpret_cast<unsigned long>(__entry_text_start);
	const unsigned long entry_end = reinterpret_cast<unsigned long>(__entry_text_end);
	// An exception frame lies above the entry code's own frame.
	if (from >= entry_start && from < entry_end &&
	    frame + 4 + PT_REGS_SIZE <= ((frame & ~(THREAD_SIZE - 1UL)) + THREAD_SIZE))
		dump_mem(loglvl, "Exception stack", frame + 4, frame + 4 + PT_REGS_SIZE);
}

extern "C" void dump_backtrace_stm(u32 *stack, u32 instruction, const char *loglvl)
{
	char str[80];
	char *p = str;
	int x = 0;
	for (int reg = 10; reg >= 0; reg--) {
		if (!(instruction & (1u << reg)))
			continue;
		p += sprintf(p, " r%d:%08x", reg, *stack--);
		if (++x == 6) {
			x = 0;
			p = str;
			printk("%s%s\n", loglvl, str);
		}
	}
	if (p != str)
		printk("%s%s\n", loglvl, str);
}

extern "C" void show_stack(struct task_struct *tsk, unsigned long *sp, const char *loglvl)
{
	unwind_backtrace(nullptr, tsk, loglvl);
	(void)sp;
}
