// The abort models: whether a data abort was a write is decoded from the
// faulting instruction (the status register does not say), and a prefetch
// abort is always a translation fault at the instruction's address.  The
// models are entered as the exception entry enters them; a recorder in
// the fault-status table stands in for the handler they end in.
#include "ovtest.h"

#include <asm/fault.h>
#include <asm/ptrace.h>

namespace {

// Enters an abort model as the exception entry does: r4 the faulting
// instruction's address, r5 its status register, r2 the register frame.
__attribute__((naked)) void abort_model_call(void (*)(void), unsigned long, unsigned long, struct pt_regs *)
{
	__asm__("push	{r4, r5, r6, lr}\n"
		"mov	r6, r0\n"
		"mov	r4, r1\n"
		"mov	r5, r2\n"
		"mov	r2, r3\n"
		"blx	r6\n"
		"pop	{r4, r5, r6, pc}\n");
}

// The status every case raises: external abort on a line fetch (4), which
// no other test needs while this one holds its table entry.
constexpr unsigned STATUS = 4;

struct seen_abort {
	unsigned long addr;
	unsigned int fsr;
	struct pt_regs *regs;
	unsigned calls;
} seen;

int record(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	seen = {addr, fsr, regs, seen.calls + 1};
	return 0;
}

// Puts the recorder in both tables' entries for one scope, with the fault
// registers and the domain register as found afterwards.
class recorder {
public:
	recorder() : data_(fsr_info[STATUS]), prefetch_(ifsr_info[5])
	{
		fsr_info[STATUS].fn = record;
		ifsr_info[5].fn = record;
		__asm__ __volatile__("mrc p15, 0, %0, c3, c0, 0" : "=r"(dacr_));
		seen = {};
	}
	~recorder()
	{
		fsr_info[STATUS] = data_;
		ifsr_info[5] = prefetch_;
		__asm__ __volatile__("mcr p15, 0, %0, c3, c0, 0" : : "r"(dacr_) : "memory");
	}
	static void fault_registers(unsigned int fsr, unsigned long far)
	{
		__asm__ __volatile__("mcr p15, 0, %0, c5, c0, 0\n\tmcr p15, 0, %1, c6, c0, 0"
				     :
				     : "r"(fsr), "r"(far)
				     : "memory");
	}

private:
	struct fsr_info data_, prefetch_;
	u32 dacr_;
};

constexpr unsigned long THUMB = 0x20;

} // namespace

OVTEST(abort_model, write_decoded_from_the_instruction)
{
	static const struct {
		const char *row;
		u32 insn;
		unsigned long spsr;
		bool write;
	} cases[] = {
		{"ARM LDR", 0xe5901000, 0, false},  // ldr r1, [r0]
		{"ARM STR", 0xe5801000, 0, true},   // str r1, [r0]
		{"ARM STRB", 0xe5c01000, 0, true},  // strb r1, [r0]
		{"ARM LDRH", 0xe1d010b0, 0, false}, // ldrh r1, [r0]
		{"ARM STRH", 0xe1c010b0, 0, true},  // strh r1, [r0]
		// LDRD is encoded with L clear but reads.
		{"ARM LDRD", 0xe1c020d0, 0, false},  // ldrd r2, r3, [r0]
		{"ARM STRD", 0xe1c020f0, 0, true},   // strd r2, r3, [r0]
		{"ARM STM", 0xe8800006, 0, true},    // stm r0, {r1, r2}
		{"ARM LDM", 0xe8900006, 0, false},   // ldm r0, {r1, r2}
		{"ARM SWP", 0xe1001091, 0, true},    // swp r1, r1, [r0]: L clear
		{"Thumb LDR", 0x6801, THUMB, false}, // ldr r1, [r0]
		{"Thumb STR", 0x6001, THUMB, true},  // str r1, [r0]
		// LDRSB has bit 11 clear but loads.
		{"Thumb LDRSB", 0x5601, THUMB, false},	      // ldrsb r1, [r0, r0]
		{"Thumb STRB register", 0x5401, THUMB, true}, // strb r1, [r0, r0]
		{"Thumb PUSH", 0xb401, THUMB, true},	      // push {r0}
		{"Thumb POP", 0xbc01, THUMB, false},	      // pop {r0}
	};
	alignas(4) static u32 text[1];
	struct pt_regs regs = {};
	for (const auto &c : cases) {
		t->context = c.row;
		recorder r;
		text[0] = c.insn;
		// The ARM form clears a stale write bit (where the register
		// keeps one).
		recorder::fault_registers(c.spsr & THUMB ? STATUS : STATUS | FSR_WRITE, 0x1234);
		abort_model_call(v5t_early_abort, reinterpret_cast<unsigned long>(text), c.spsr, &regs);
		EXPECT_EQ(seen.calls, 1u);
		EXPECT_EQ(seen.addr, 0x1234ul);
		EXPECT_EQ((seen.fsr & FSR_WRITE) != 0, c.write);
		EXPECT_EQ(seen.fsr & 0xf, STATUS);
		EXPECT_TRUE(seen.regs == &regs);
	}
}

OVTEST(abort_model, prefetch_abort_is_a_translation_fault_at_the_instruction)
{
	recorder r;
	struct pt_regs regs = {};
	abort_model_call(legacy_pabort, 0x00402000, 0, &regs);
	EXPECT_EQ(seen.calls, 1u);
	EXPECT_EQ(seen.addr, 0x00402000ul);
	EXPECT_EQ(seen.fsr, 5u | FSR_LNX_PF);
}
