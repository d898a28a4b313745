// Program checks at exec: which ELF files the processor accepts under
// which hardware capabilities, the personality a new program gets, and
// instruction condition evaluation against every flags value.
#include "ovtest.h"

#include <asm/elf.h>
#include <asm/opcodes.h>
#include <asm/thread_info.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

namespace {
constexpr unsigned FEROCEON = 0x97; // Thumb, no VFP, no 26-bit mode
}

OVTEST(elf, check_arch)
{
	static const struct {
		const char *name;
		u16 machine;
		u32 entry, flags;
		unsigned hwcap;
		int want;
	} rows[] = {
		{"EABI ARM entry", EM_ARM, 0x8000, 0x05000000, FEROCEON, 1},
		{"other machine", 3, 0x8000, 0x05000000, FEROCEON, 0},
		{"Thumb entry with Thumb", EM_ARM, 0x8001, 0x05000000, FEROCEON, 1},
		{"Thumb entry without Thumb", EM_ARM, 0x8001, 0x05000000, FEROCEON & ~HWCAP_THUMB, 0},
		{"ARM entry not word aligned", EM_ARM, 0x8002, 0x05000000, FEROCEON, 0},
		{"EABI ignores old float flags", EM_ARM, 0x8000, 0x05000400, FEROCEON, 1},
		{"old ABI, plain", EM_ARM, 0x8000, 0, FEROCEON, 1},
		{"old ABI, 26-bit", EM_ARM, 0x8000, EF_ARM_APCS_26, FEROCEON, 0},
		{"old ABI, 26-bit on a 26-bit processor", EM_ARM, 0x8000, EF_ARM_APCS_26, FEROCEON | HWCAP_26BIT, 1},
		{"old ABI, VFP float without VFP", EM_ARM, 0x8000, EF_ARM_VFP_FLOAT, FEROCEON, 0},
		{"old ABI, VFP float with VFP", EM_ARM, 0x8000, EF_ARM_VFP_FLOAT, FEROCEON | HWCAP_VFP, 1},
		{"old ABI, soft float", EM_ARM, 0x8000, EF_ARM_SOFT_FLOAT, FEROCEON, 1},
		{"old ABI, both float bits", EM_ARM, 0x8000, EF_ARM_SOFT_FLOAT | EF_ARM_VFP_FLOAT, FEROCEON, 1},
	};
	unsigned saved = elf_hwcap;
	for (const auto &row : rows) {
		t->context = row.name;
		struct elf32_hdr hdr;
		memset(&hdr, 0, sizeof(hdr));
		hdr.e_machine = row.machine;
		hdr.e_entry = row.entry;
		hdr.e_flags = row.flags;
		elf_hwcap = row.hwcap;
		EXPECT_EQ(elf_check_arch(&hdr), row.want);
	}
	elf_hwcap = saved;
}

OVTEST(elf, personality)
{
	static const struct {
		const char *name;
		u32 flags;
		unsigned before, want;
	} rows[] = {
		{"EABI", 0x05000000, 0x0000003, ADDR_LIMIT_32BIT},
		{"old ABI", 0, 0x0400000, READ_IMPLIES_EXEC | ADDR_LIMIT_32BIT},
		{"old ABI, 26-bit", EF_ARM_APCS_26, ADDR_LIMIT_32BIT | 5, 0},
		{"EABI with the 26-bit flag", 0x05000000 | EF_ARM_APCS_26, 0, ADDR_LIMIT_32BIT},
	};
	struct task_struct *task = get_current();
	unsigned saved = task->personality;
	unsigned long saved_flags = current_thread_info()->flags;
	for (const auto &row : rows) {
		t->context = row.name;
		struct elf32_hdr hdr;
		memset(&hdr, 0, sizeof(hdr));
		hdr.e_flags = row.flags;
		task->personality = row.before;
		set_thread_flag(TIF_USING_IWMMXT);
		elf_set_personality(&hdr);
		EXPECT_EQ(task->personality, row.want);
		// No iWMMXt on this processor.
		EXPECT_FALSE(test_thread_flag(TIF_USING_IWMMXT));
	}
	task->personality = saved;
	current_thread_info()->flags = saved_flags;
	static const int stacks[] = {EXSTACK_DEFAULT, EXSTACK_DISABLE_X, EXSTACK_ENABLE_X};
	for (int x : stacks)
		EXPECT_EQ(arm_elf_read_implies_exec(x), 1);
}

OVTEST(opcodes, condition_against_every_flags_value)
{
	// The conditions spelled out on the flags N, Z, C, V.
	auto passes = [](unsigned cc, bool n, bool z, bool c, bool v) {
		switch (cc) {
		case 0x0:
			return z;
		case 0x1:
			return !z;
		case 0x2:
			return c;
		case 0x3:
			return !c;
		case 0x4:
			return n;
		case 0x5:
			return !n;
		case 0x6:
			return v;
		case 0x7:
			return !v;
		case 0x8:
			return c && !z;
		case 0x9:
			return !c || z;
		case 0xa:
			return n == v;
		case 0xb:
			return n != v;
		case 0xc:
			return !z && n == v;
		case 0xd:
			return z || n != v;
		default:
			return true;
		}
	};
	unsigned wrong = 0;
	for (unsigned cc = 0; cc < 16; cc++) {
		for (unsigned f = 0; f < 16; f++) {
			u32 opcode = (cc << 28) | 0x01a00000; // mov<cc> r0, r0
			u32 psr = (f << 28) | 0x10;
			unsigned want = cc == 0xf ? ARM_OPCODE_CONDTEST_UNCOND : passes(cc, f & 8, f & 4, f & 2, f & 1);
			wrong += arm_check_condition(opcode, psr) != want;
		}
	}
	EXPECT_EQ(wrong, 0U);
}
