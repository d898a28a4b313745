// The alignment fix-up's decoder on frames of a user thread (the image's
// memory stands for user memory): each row traps on a misaligned access,
// is fixed up under the fix-up policy, and leaves the registers, the
// memory, the resume address and the counters as the instruction would
// have; the forms the decoder refuses are reported and change nothing.
#include "ovtest.h"

#include "../../../../../arch/arm/mm/alignment.h"

#include <asm/psr.h>
#include <asm/ptrace.h>
#include <ovrin/string.h>

namespace {

// A misaligned buffer of known bytes: mem[i] = 0x10 + i.
u8 mem[64] __aligned(8);
u32 code[1] __aligned(4);
u16 tcode[1] __aligned(4);

struct counters {
	unsigned long user, skipped, half, word, dword, multi;
	static counters now() { return {ai_user, ai_skipped, ai_half, ai_word, ai_dword, ai_multi}; }
};

struct policy {
	int saved = ai_usermode;
	explicit policy(int p) { ai_usermode = p; }
	~policy() { ai_usermode = saved; }
};

u32 le32(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

unsigned long at(unsigned int off)
{
	return reinterpret_cast<unsigned long>(mem) + off;
}

} // namespace

OVTEST(alignment, arm_forms_fixed_up_for_a_user_thread)
{
	policy p(UM_FIXUP);
	const struct {
		const char *row;
		u32 instr;
		unsigned int r0_off; // r0 = mem + r0_off
		u32 r1, r2, r3;
		unsigned int fault_off; // the trapped address, mem + fault_off
		// Expected afterwards: r0 (as an offset of mem), r1..r3, the
		// bytes at mem + 32.. (stores go there), counters.
		unsigned int r0_after;
		u32 r1_after, r2_after, r3_after;
		u32 stored_word; // le32(mem + 33) after the row, 0 when not checked
		unsigned int half, word, dword, multi;
	} rows[] = {
		{"ldr r1, [r0]", 0xe5901000, 1, 0, 0, 0, 1, 1, 0x14131211, 0, 0, 0, 0, 1, 0, 0},
		{"ldr r1, [r0, #4] keeps the base", 0xe5901004, 1, 0, 0, 0, 5, 1, 0x18171615, 0, 0, 0, 0, 1, 0, 0},
		{"ldr r1, [r0, #4]! writes it back", 0xe5b01004, 1, 0, 0, 0, 5, 5, 0x18171615, 0, 0, 0, 0, 1, 0, 0},
		{"ldr r1, [r0, #-4]! goes down", 0xe5301004, 9, 0, 0, 0, 5, 5, 0x18171615, 0, 0, 0, 0, 1, 0, 0},
		{"str r1, [r0], #4 post-indexed", 0xe4801004, 33, 0xcafef00d, 0, 0, 33, 37, 0xcafef00d, 0, 0,
		 0xcafef00d, 0, 1, 0, 0},
		{"ldr r1, [r0, r2, lsl #2]", 0xe7901102, 1, 0, 1, 0, 5, 1, 0x18171615, 1, 0, 0, 0, 1, 0, 0},
		{"ldr r1, [r0, r2, lsr #1]!", 0xe7b010a2, 1, 0, 8, 0, 5, 5, 0x18171615, 8, 0, 0, 0, 1, 0, 0},
		{"ldr r1, [r0, r2, rrx] with carry clear", 0xe7901062, 1, 0, 8, 0, 5, 1, 0x18171615, 8, 0, 0, 0, 1, 0,
		 0},
		{"ldrh r1, [r0, #2]", 0xe1d010b2, 1, 0, 0, 0, 3, 1, 0x1413, 0, 0, 0, 1, 0, 0, 0},
		{"ldrsh r1, [r0] of a negative half", 0xe1d010f0, 47, 0, 0, 0, 47, 47, 0xffff8000, 0, 0, 0, 1, 0, 0, 0},
		{"strh r1, [r0], r2 post-indexed by register", 0xe08010b2, 33, 0xbeefaa55, 6, 0, 33, 39, 0xbeefaa55, 6,
		 0, 0x3433aa55, 1, 0, 0, 0},
		{"ldrd r2, [r0]", 0xe1c020d0, 1, 0, 0, 0, 1, 1, 0, 0x14131211, 0x18171615, 0, 0, 0, 1, 0},
		{"strd r2, [r0, #-8]!", 0xe16020f8, 41, 0, 0x01020304, 0x05060708, 33, 33, 0, 0x01020304, 0x05060708,
		 0x01020304, 0, 0, 1, 0},
		{"ldmia r0, {r1, r2}", 0xe8900006, 1, 0, 0, 0, 1, 1, 0x14131211, 0x18171615, 0, 0, 0, 0, 0, 1},
		{"ldmib r0!, {r1-r3}", 0xe9b0000e, 1, 0, 0, 0, 5, 13, 0x18171615, 0x1c1b1a19, 0x201f1e1d, 0, 0, 0, 0,
		 1},
		{"stmdb r0!, {r1, r2}", 0xe9200006, 41, 0x11223344, 0x55667788, 0, 33, 33, 0x11223344, 0x55667788, 0,
		 0x11223344, 0, 0, 0, 1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		for (unsigned int i = 0; i < sizeof mem; i++)
			mem[i] = u8(0x10 + i);
		mem[47] = 0x00;
		mem[48] = 0x80; // the half at 47 is 0x8000
		code[0] = r.instr;
		struct pt_regs regs = {};
		regs.ARM_cpsr = USR_MODE;
		regs.ARM_pc = reinterpret_cast<unsigned long>(code);
		regs.uregs[0] = at(r.r0_off);
		regs.uregs[1] = r.r1;
		regs.uregs[2] = r.r2;
		regs.uregs[3] = r.r3;
		counters before = counters::now();
		EXPECT_EQ(do_alignment(at(r.fault_off), 1, &regs), 0);
		counters after = counters::now();
		EXPECT_EQ(regs.ARM_pc, reinterpret_cast<unsigned long>(code) + 4);
		EXPECT_EQ(regs.uregs[0], at(r.r0_after));
		EXPECT_EQ(regs.uregs[1], r.r1_after);
		EXPECT_EQ(regs.uregs[2], r.r2_after);
		EXPECT_EQ(regs.uregs[3], r.r3_after);
		if (r.stored_word)
			EXPECT_EQ(le32(mem + 33), r.stored_word);
		EXPECT_EQ(after.user - before.user, 1ul);
		EXPECT_EQ(after.half - before.half, r.half);
		EXPECT_EQ(after.word - before.word, r.word);
		EXPECT_EQ(after.dword - before.dword, r.dword);
		EXPECT_EQ(after.multi - before.multi, r.multi);
		EXPECT_EQ(after.skipped, before.skipped);
	}
}

OVTEST(alignment, thumb_forms_convert_and_advance_by_two)
{
	policy p(UM_FIXUP);
	const struct {
		const char *row;
		u16 tinstr;
		u32 arm; // the conversion
		unsigned int fault_off, r0_after_off, sp_after_off;
		u32 r1_after;
	} rows[] = {
		{"ldr r1, [r0, #4]", 0x6841, 0xe5901004, 5, 1, 41, 0x18171615},
		{"ldrh r1, [r0, #2]", 0x8841, 0xe1d010b2, 3, 1, 41, 0x1413},
		{"push {r1, r2}", 0xb406, 0xe92d0006, 33, 1, 33, 0x11223344},
		{"ldmia r0!, {r1, r2}", 0xc806, 0xe8b00006, 1, 9, 41, 0x14131211},
		{"ldmia r0, {r0, r1} keeps the loaded base", 0xc803, 0xe8900003, 1, 0, 41, 0x18171615},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(thumb2arm(r.tinstr), r.arm);
		for (unsigned int i = 0; i < sizeof mem; i++)
			mem[i] = u8(0x10 + i);
		tcode[0] = r.tinstr;
		struct pt_regs regs = {};
		regs.ARM_cpsr = USR_MODE | PSR_T_BIT;
		regs.ARM_pc = reinterpret_cast<unsigned long>(tcode);
		regs.uregs[0] = at(1);
		regs.uregs[1] = 0x11223344;
		regs.uregs[2] = 0x55667788;
		regs.ARM_sp = at(41);
		EXPECT_EQ(do_alignment(at(r.fault_off), 1, &regs), 0);
		EXPECT_EQ(regs.ARM_pc, reinterpret_cast<unsigned long>(tcode) + 2);
		if (r.r0_after_off)
			EXPECT_EQ(regs.uregs[0], at(r.r0_after_off));
		else
			EXPECT_EQ(regs.uregs[0], 0x14131211u);
		EXPECT_EQ(regs.ARM_sp, at(r.sp_after_off));
		EXPECT_EQ(regs.uregs[1], r.r1_after);
	}
	// Forms with no ARM equivalent here: adds, branches, pop of sp-only lists.
	EXPECT_EQ(thumb2arm(0x1840), u32(BAD_INSTR));
	EXPECT_EQ(thumb2arm(0xb080), u32(BAD_INSTR));
}

OVTEST(alignment, refused_forms_change_nothing)
{
	policy p(UM_FIXUP);
	const struct {
		const char *row;
		u32 instr;
		const char *log;
	} rows[] = {
		{"ldrd into an odd register", 0xe1c010d0, "Alignment trap: not handling instruction e1c010d0 at [<"},
		{"ldrd into r14", 0xe1c0e0d0, "Alignment trap: not handling instruction e1c0e0d0 at [<"},
		{"ldm with the s-bit", 0xe8d00006, "Alignment trap: not handling ldm with s-bit set"},
		{"swp", 0xe1001092, "Alignment trap: not handling swp instruction"},
		{"unconditional space", 0xf5901000, "Alignment trap: not handling instruction f5901000 at [<"},
		{"a coprocessor load", 0xed901a00, "Alignment trap: not handling instruction ed901a00 at [<"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		code[0] = r.instr;
		struct pt_regs regs = {};
		regs.ARM_cpsr = USR_MODE;
		regs.ARM_pc = reinterpret_cast<unsigned long>(code);
		regs.uregs[0] = at(1);
		regs.uregs[1] = 0x5a5a5a5a;
		struct pt_regs before = regs;
		unsigned long skipped = ai_skipped, multi = ai_multi, dword = ai_dword;
		ovtest_capture_start();
		EXPECT_EQ(do_alignment(at(1), 1, &regs), 1);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.log);
		EXPECT_EQ(ai_skipped, skipped + 1);
		EXPECT_EQ(ai_multi, multi);
		EXPECT_EQ(ai_dword, dword);
		EXPECT_EQ(memcmp(&regs, &before, sizeof regs), 0);
	}
}
