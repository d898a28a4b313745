// The VFP support code on the unit itself (QEMU's core, or the simulator
// with --vfp; without a unit every case returns at once): the arithmetic
// emulation's results and flags through its dispatchers, short vectors,
// the saved state's exception words, the thread hooks and the signal
// block's copy in and out, and the registers saved for a power-down.
#include "ovtest.h"

#include "../../../../../arch/arm/vfp/vfp.h"
#include "vfp_unit.h"

#include <asm/processor.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <ovrin/cpu_pm.h>
#include <ovrin/notifier.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// The unit on for one scope, its registers and control words put back.
struct unit_on {
	u32 fpexc = read_fpexc();
	u64 saved[16];
	union vfp_state *owner = vfp_current_hw_state[0];
	unit_on()
	{
		write_fpexc(fpexc | FPEXC_EN);
		for (unsigned int i = 0; i < 16; i++)
			saved[i] = vfp_get_double(i);
	}
	~unit_on()
	{
		for (unsigned int i = 0; i < 16; i++)
			vfp_put_double(saved[i], i);
		vfp_current_hw_state[0] = owner;
		write_fpexc(fpexc);
	}
	unit_on(const unit_on &) = delete;
};

// The support code as start-up sets it up, taken down when the scope
// ends: the image starts without it.
struct support_installed {
	support_installed() { vfp_init(); }
	~support_installed() { vfp_exit(); }
	support_installed(const support_installed &) = delete;
};

// An instruction word: the operation's bits with the registers put in
// (an extension operation's n field is its opcode: no register).
u32 single_op(u32 base, unsigned int sd, unsigned int sn, unsigned int sm)
{
	if ((base & FOP_MASK) == FOP_EXT)
		sn = 0;
	return base | (sd >> 1) << 12 | (sd & 1) << 22 | (sn >> 1) << 16 | (sn & 1) << 7 | sm >> 1 | (sm & 1) << 5;
}

u32 double_op(u32 base, unsigned int dd, unsigned int dn, unsigned int dm)
{
	if ((base & FOP_MASK) == FOP_EXT)
		dn = 0;
	return base | 0x100 | (dd & 15) << 12 | (dd >> 4) << 22 | (dn & 15) << 16 | (dn >> 4) << 7 | (dm & 15) |
	       (dm >> 4) << 5;
}

enum : u32 {
	FMAC = 0xee000a00,
	FNMAC = 0xee000a40,
	FMSC = 0xee100a00,
	FNMSC = 0xee100a40,
	FMUL = 0xee200a00,
	FADD = 0xee300a00,
	FSUB = 0xee300a40,
	FDIV = 0xee800a00,
	FSQRT = 0xeeb10ac0,
	FCMP = 0xeeb40a40,
	FCMPE = 0xeeb40ac0,
	FCVTD = 0xeeb70ac0,
	FUITO = 0xeeb80a40,
	FSITO = 0xeeb80ac0,
	FTOUI = 0xeebc0a40,
	FTOSI = 0xeebd0a40,
};

constexpr u32 RN = FPSCR_ROUND_NEAREST, RP = FPSCR_ROUND_PLUSINF, RM = FPSCR_ROUND_MINUSINF, RZ = FPSCR_ROUND_TOZERO;
constexpr u32 ONE = 0x3f800000, TWO = 0x40000000, THREE = 0x40400000, INF = 0x7f800000, QNAN = 0x7fc00000;
constexpr u32 CMP_EQ = FPSCR_Z | FPSCR_C, CMP_UN = FPSCR_C | FPSCR_V;

} // namespace

OVTEST(vfp_emulation, single_precision_operations)
{
	if (!vfp_present())
		return;
	unit_on on;
	const struct {
		const char *row;
		u32 op, fpscr;
		u32 d, n, m; // the destination's old value, the operands
		u32 want, flags;
	} rows[] = {
		{"1 + -1 to nearest", FADD, RN, 0, ONE, 0xbf800000, 0x00000000, 0},
		{"1 + -1 towards +inf", FADD, RP, 0, ONE, 0xbf800000, 0x00000000, 0},
		{"1 + -1 towards zero", FADD, RZ, 0, ONE, 0xbf800000, 0x00000000, 0},
		{"1 + -1 towards -inf is -0", FADD, RM, 0, ONE, 0xbf800000, 0x80000000, 0},
		{"overflow towards zero: the largest", FMUL, RZ, 0, 0x7f7fffff, TWO, 0x7f7fffff, FPSCR_OFC | FPSCR_IXC},
		{"overflow to nearest: infinity", FMUL, RN, 0, 0x7f7fffff, TWO, INF, FPSCR_OFC | FPSCR_IXC},
		{"inf - inf", FSUB, RN, 0, INF, INF, QNAN, FPSCR_IOC},
		{"0 x inf", FMUL, RN, 0, 0, INF, QNAN, FPSCR_IOC},
		{"0 / 0", FDIV, RN, 0, 0, 0, QNAN, FPSCR_IOC},
		{"inf / inf", FDIV, RN, 0, INF, INF, QNAN, FPSCR_IOC},
		{"-1 / 0", FDIV, RN, 0, 0xbf800000, 0, 0xff800000, FPSCR_DZC},
		{"1 / 3 rounds", FDIV, RN, 0, ONE, THREE, 0x3eaaaaab, FPSCR_IXC},
		{"a quiet NaN with default NaNs", FADD, FPSCR_DEFAULT_NAN, 0, 0x7fc12345, ONE, QNAN, 0},
		{"a signalling NaN with default NaNs", FADD, FPSCR_DEFAULT_NAN, 0, 0x7f812345, ONE, QNAN, FPSCR_IOC},
		{"a signalling NaN quieted", FADD, RN, 0, ONE, 0xff812345, 0xffc12345, FPSCR_IOC},
		{"d + n x m", FMAC, RN, ONE, TWO, THREE, 0x40e00000, 0},
		{"sqrt 4", FSQRT, RN, 0, 0, 0x40800000, TWO, 0},
		{"sqrt 2 rounds", FSQRT, RN, 0, 0, TWO, 0x3fb504f3, FPSCR_IXC},
		{"sqrt -0 is -0", FSQRT, RN, 0, 0, 0x80000000, 0x80000000, 0},
		{"sqrt -1", FSQRT, RN, 0, 0, 0xbf800000, QNAN, FPSCR_IOC},
		{"a denormal times 2, exactly", FMUL, RN, 0, 0x000116c2, TWO, 0x00022d84, 0},
		{"ftoui of a NaN", FTOUI, RN, 0, 0, QNAN, 0xffffffff, FPSCR_IOC},
		{"ftosi of a NaN", FTOSI, RN, 0, 0, QNAN, 0, FPSCR_IOC},
		{"ftoui of -1", FTOUI, RN, 0, 0, 0xbf800000, 0, FPSCR_IOC},
		{"ftoui of -0.3 to nearest", FTOUI, RN, 0, 0, 0xbe99999a, 0, FPSCR_IXC},
		{"ftosi of -2.5 to nearest: even", FTOSI, RN, 0, 0, 0xc0200000, 0xfffffffe, FPSCR_IXC},
		{"ftosi of 2^31 clamps", FTOSI, RN, 0, 0, 0x4f000000, 0x7fffffff, FPSCR_IOC},
		{"ftoui of 1e-10 towards +inf is 1", FTOUI, RP, 0, 0, 0x2edbe6ff, 1, FPSCR_IXC},
		{"ftosi of -1e-10 towards -inf is -1", FTOSI, RM, 0, 0, 0xaedbe6ff, 0xffffffff, FPSCR_IXC},
		// Out of range after rounding: invalid, and nothing else.
		{"ftoui of -1e-10 towards -inf", FTOUI, RM, 0, 0, 0xaedbe6ff, 0, FPSCR_IOC},
		{"fsito of -5", FSITO, RN, 0, 0, 0xfffffffb, 0xc0a00000, 0},
		{"fuito of 2^32 - 1 rounds", FUITO, RN, 0, 0, 0xffffffff, 0x4f800000, FPSCR_IXC},
		{"fcmp +0 and -0", FCMP, RN, 0, 0, 0x80000000, CMP_EQ, 0},
		{"fcmp with a quiet NaN", FCMP, RN, ONE, 0, QNAN, CMP_UN, 0},
		{"fcmp of a signalling NaN", FCMP, RN, 0x7f812345, 0, ONE, CMP_UN | FPSCR_IOC, 0},
		{"fcmp with a signalling NaN", FCMP, RN, ONE, 0, 0xff812345, CMP_UN | FPSCR_IOC, 0},
		{"fcmpe with a quiet NaN", FCMPE, RN, ONE, 0, QNAN, CMP_UN | FPSCR_IOC, 0},
		{"fcmp 1 < 2", FCMP, RN, ONE, 0, TWO, FPSCR_N, 0},
		{"fcmp -1 < -2 is greater", FCMP, RN, 0xbf800000, 0, 0xc0000000, FPSCR_C, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		// d in s4, n in s6, m in s8: bank 0, scalar.
		vfp_put_float(r.d, 4);
		vfp_put_float(r.n, 6);
		vfp_put_float(r.m, 8);
		u32 ret = vfp_single_cpdo(single_op(r.op, 4, 6, 8), r.fpscr) & ~VFP_NAN_FLAG;
		bool compare = r.op == FCMP || r.op == FCMPE;
		if (compare) {
			EXPECT_EQ(ret, r.want);
			EXPECT_EQ(vfp_get_float(4), r.d);
		} else {
			EXPECT_EQ(vfp_get_float(4), r.want);
			EXPECT_EQ(ret, r.flags);
		}
	}
}

OVTEST(vfp_emulation, double_precision_operations)
{
	if (!vfp_present())
		return;
	unit_on on;
	constexpr u64 D_ONE = 0x3ff0000000000000ULL, D_TWO = 0x4000000000000000ULL, D_THREE = 0x4008000000000000ULL,
		      D_INF = 0x7ff0000000000000ULL;
	const struct {
		const char *row;
		u32 op, fpscr;
		u64 n, m, want;
		u32 flags;
	} rows[] = {
		{"1 / 3", FDIV, RN, D_ONE, D_THREE, 0x3fd5555555555555ULL, FPSCR_IXC},
		{"sqrt 2", FSQRT, RN, 0, D_TWO, 0x3ff6a09e667f3bcdULL, FPSCR_IXC},
		{"overflow towards zero", FMUL, RZ, 0x7fefffffffffffffULL, D_TWO, 0x7fefffffffffffffULL,
		 FPSCR_OFC | FPSCR_IXC},
		{"0 x inf", FMUL, RN, 0, D_INF, 0x7ff8000000000000ULL, FPSCR_IOC},
		{"1 + -1 towards -inf", FADD, RM, D_ONE, 0xbff0000000000000ULL, 0x8000000000000000ULL, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		vfp_put_double(r.n, 5);
		vfp_put_double(r.m, 6);
		u32 ret = vfp_double_cpdo(double_op(r.op, 4, 5, 6), r.fpscr) & ~VFP_NAN_FLAG;
		EXPECT_EQ(vfp_get_double(4), r.want);
		EXPECT_EQ(ret, r.flags);
	}
	// The accumulating forms read d, n and m from their registers and
	// negate the product, the accumulator or both: 3 and 2 x 3.
	const struct {
		const char *row;
		u32 op;
		u64 want;
	} accumulate[] = {
		{"fmac: d + n x m", FMAC, 0x4022000000000000ULL},
		{"fnmac: d - n x m", FNMAC, 0xc008000000000000ULL},
		{"fmsc: -d + n x m", FMSC, D_THREE},
		{"fnmsc: -d - n x m", FNMSC, 0xc022000000000000ULL},
	};
	for (const auto &r : accumulate) {
		t->context = r.row;
		vfp_put_double(D_THREE, 4);
		vfp_put_double(D_TWO, 5);
		vfp_put_double(D_THREE, 6);
		EXPECT_EQ(vfp_double_cpdo(double_op(r.op, 4, 5, 6), RN) & ~VFP_NAN_FLAG, 0u);
		EXPECT_EQ(vfp_get_double(4), r.want);
	}
	// Comparisons set the flags the single-precision ones do.
	constexpr u64 D_QNAN = 0x7ff8000000000000ULL, D_SNAN = 0x7ff0000000012345ULL;
	const struct {
		const char *row;
		u32 op;
		u64 d, m;
		u32 want;
	} compares[] = {
		{"fcmp +0 and -0", FCMP, 0, 0x8000000000000000ULL, CMP_EQ},
		{"fcmp with a quiet NaN", FCMP, D_ONE, D_QNAN, CMP_UN},
		{"fcmpe with a quiet NaN", FCMPE, D_QNAN, D_ONE, CMP_UN | FPSCR_IOC},
		{"fcmp of a signalling NaN", FCMP, D_SNAN, D_ONE, CMP_UN | FPSCR_IOC},
		{"fcmp with a signalling NaN", FCMP, D_ONE, D_SNAN | (1ULL << 63), CMP_UN | FPSCR_IOC},
		{"fcmp 1 < 2", FCMP, D_ONE, D_TWO, FPSCR_N},
		{"fcmp -1 < -2 is greater", FCMP, 0xbff0000000000000ULL, 0xc000000000000000ULL, FPSCR_C},
	};
	for (const auto &c : compares) {
		t->context = c.row;
		vfp_put_double(c.d, 4);
		vfp_put_double(c.m, 6);
		EXPECT_EQ(vfp_double_cpdo(double_op(c.op, 4, 0, 6), RN) & ~VFP_NAN_FLAG, c.want);
		EXPECT_EQ(vfp_get_double(4), c.d);
	}
	t->context = nullptr;

	// Conversions to integers (into s8): rounding, saturation and the
	// invalid cases, as the single-precision ones.
	const struct {
		const char *row;
		u32 op, fpscr;
		u64 m;
		u32 want, flags;
	} to_integer[] = {
		{"ftoui of a NaN", FTOUI, RN, D_QNAN, 0xffffffff, FPSCR_IOC},
		{"ftosi of a NaN", FTOSI, RN, D_QNAN, 0, FPSCR_IOC},
		{"ftoui of -1", FTOUI, RN, 0xbff0000000000000ULL, 0, FPSCR_IOC},
		{"ftoui of -0.3 to nearest", FTOUI, RN, 0xbfd3333333333333ULL, 0, FPSCR_IXC},
		{"ftosi of -2.5 to nearest: even", FTOSI, RN, 0xc004000000000000ULL, 0xfffffffe, FPSCR_IXC},
		{"ftosi of 2^31 clamps", FTOSI, RN, 0x41e0000000000000ULL, 0x7fffffff, FPSCR_IOC},
		{"ftosi of -2^31 exactly", FTOSI, RN, 0xc1e0000000000000ULL, 0x80000000, 0},
		{"ftoui of 2^32 - 1 exactly", FTOUI, RN, 0x41efffffffe00000ULL, 0xffffffff, 0},
		{"ftoui of 2^32 - 0.5 to nearest overflows", FTOUI, RN, 0x41efffffffF00000ULL, 0xffffffff, FPSCR_IOC},
		{"ftoui of 0.75 towards zero", FTOUI, RZ, 0x3fe8000000000000ULL, 0, FPSCR_IXC},
		{"ftoui of 0.75 towards +inf", FTOUI, RP, 0x3fe8000000000000ULL, 1, FPSCR_IXC},
		{"ftoui of 1e-10 towards +inf is 1", FTOUI, RP, 0x3ddb7cdfd9d7bdbbULL, 1, FPSCR_IXC},
		{"ftosi of -1e-10 towards -inf is -1", FTOSI, RM, 0xbddb7cdfd9d7bdbbULL, 0xffffffff, FPSCR_IXC},
		{"ftoui of -1e-10 towards -inf", FTOUI, RM, 0xbddb7cdfd9d7bdbbULL, 0, FPSCR_IOC},
	};
	for (const auto &c : to_integer) {
		t->context = c.row;
		vfp_put_float(0x12345678, 8);
		vfp_put_double(c.m, 6);
		u32 inst = (double_op(c.op, 0, 0, 6) & ~0x0040f000u) | (8 >> 1) << 12 | (8 & 1) << 22;
		EXPECT_EQ(vfp_double_cpdo(inst, c.fpscr) & ~VFP_NAN_FLAG, c.flags);
		EXPECT_EQ(vfp_get_float(8), c.want);
	}
	t->context = nullptr;

	// Conversions between the precisions: a signalling NaN keeps its
	// fraction and raises invalid; double to single rounds.
	vfp_put_float(0x7f812345, 8);
	EXPECT_EQ(vfp_single_cpdo(single_op(FCVTD, 2 * 4, 0, 8), RN), FPSCR_IOC);
	EXPECT_EQ(vfp_get_double(4), 0x7ff02468a0000000ULL);
	vfp_put_double(0x3fd5555555555555ULL, 6);
	EXPECT_EQ(vfp_double_cpdo(double_op(0xeeb70ac0, 0, 0, 6) & ~0xf000u, RN) & ~VFP_NAN_FLAG, FPSCR_IXC);
	EXPECT_EQ(vfp_get_float(0), 0x3eaaaaabu);
}

OVTEST(vfp_emulation, a_short_vector_reuses_a_bank_zero_operand)
{
	if (!vfp_present())
		return;
	unit_on on;
	// LEN 3, stride 1: s8..s11 = s16..s19 + s0.
	for (unsigned int i = 0; i < 4; i++) {
		vfp_put_float(0x3f800000 + (i << 23), 16 + i); // 1, 2, 4, 8
		vfp_put_float(0, 8 + i);
	}
	vfp_put_float(0x41200000, 0); // 10
	vfp_put_float(0xdeadbeef, 12);
	EXPECT_EQ(vfp_single_cpdo(single_op(FADD, 8, 16, 0), 3u << FPSCR_LENGTH_BIT), 0u);
	EXPECT_EQ(vfp_get_float(8), 0x41300000u);  // 11
	EXPECT_EQ(vfp_get_float(9), 0x41400000u);  // 12
	EXPECT_EQ(vfp_get_float(10), 0x41600000u); // 14
	EXPECT_EQ(vfp_get_float(11), 0x41900000u); // 18
	EXPECT_EQ(vfp_get_float(12), 0xdeadbeefu); // not a fifth
	// A destination in bank 0 is always scalar; an empty slot is invalid.
	vfp_put_float(0xdeadbeef, 3);
	EXPECT_EQ(vfp_single_cpdo(single_op(FADD, 2, 16, 0), 3u << FPSCR_LENGTH_BIT), 0u);
	EXPECT_EQ(vfp_get_float(3), 0xdeadbeefu);
	EXPECT_EQ(vfp_single_cpdo(0xeeb24a40, 0), ~0u);
}

namespace {

// vfp_save_state with every register it may leave alone made dirty
// first, as a caller's would be.
void save_with_dirty_registers(void *location, u32 fpexc)
{
	register void *r0 __asm__("r0") = location;
	register u32 r1 __asm__("r1") = fpexc;
	__asm__ volatile("mov	r2, #0x5a\n"
			 "	mvn	r3, #0x21\n"
			 "	mvn	ip, #0x42\n"
			 "	bl	vfp_save_state\n"
			 : "+r"(r0), "+r"(r1)
			 :
			 : "r2", "r3", "ip", "lr", "cc", "memory");
}

} // namespace

OVTEST(vfp_state, exception_words_are_zero_without_a_pending_exception)
{
	if (!vfp_present())
		return;
	unit_on on;
	union vfp_state state;
	memset(&state, 0xa5, sizeof state);
	vfp_put_double(0x0123456789abcdefULL, 3);
	save_with_dirty_registers(&state, FPEXC_EN);
	EXPECT_EQ(state.hard.fpregs[3], 0x0123456789abcdefULL);
	EXPECT_EQ(state.hard.fpexc, FPEXC_EN);
	EXPECT_EQ(state.hard.fpinst, 0u);
	EXPECT_EQ(state.hard.fpinst2, 0u);
}

OVTEST(vfp_state, thread_hooks_and_the_signal_block)
{
	if (!vfp_present())
		return;
	// The support code set up as start-up does (its thread hooks, the
	// vector that takes coprocessor 10 and 11 instructions), and taken
	// down again after the case: the image starts without it.
	ovtest_capture_start();
	support_installed installed;
	ovtest_capture_stop();
	EXPECT_LOGGED("VFP support v0.3: implementor ");
	unit_on on;
	struct thread_info *ti = current_thread_info();
	union vfp_state saved = ti->vfpstate;

	// The thread owns the unit: a sync copies the registers out and
	// keeps the ownership; the signal block gets them, the handler's
	// state loses its vector length and stride, and the unit is freed.
	vfp_current_hw_state[0] = &ti->vfpstate;
	vfp_put_double(0x4000000000000001ULL, 7);
	ti->vfpstate.hard.fpscr = 0x00370000 | FPSCR_ROUND_TOZERO;
	ti->vfpstate.hard.fpinst = 0x5a5a5a5a;
	__asm__ volatile("mcr p10, 7, %0, cr1, cr0, 0" : : "r"(ti->vfpstate.hard.fpscr));
	struct user_vfp ufp;
	struct user_vfp_exc ufp_exc;
	memset(&ufp, 0xa5, sizeof ufp);
	EXPECT_EQ(vfp_preserve_user_clear_hwstate(&ufp, &ufp_exc), 0);
	EXPECT_EQ(ufp.fpregs[7], 0x4000000000000001ULL);
	EXPECT_EQ(ufp.fpscr, 0x00370000u | FPSCR_ROUND_TOZERO);
	EXPECT_EQ(ufp_exc.fpinst, 0u);
	EXPECT_TRUE(vfp_current_hw_state[0] == nullptr);
	EXPECT_EQ(read_fpexc() & FPEXC_EN, 0u);
	EXPECT_EQ(ti->vfpstate.hard.fpscr, FPSCR_ROUND_TOZERO);
	write_fpexc(read_fpexc() | FPEXC_EN);

	// Back from the block: a pending exception is never installed.
	ufp_exc.fpexc = FPEXC_EX | FPEXC_FP2V | FPEXC_DEX;
	ufp.fpregs[2] = 0x1234;
	EXPECT_EQ(vfp_restore_user_hwstate(&ufp, &ufp_exc), 0);
	EXPECT_EQ(ti->vfpstate.hard.fpexc, FPEXC_EN | FPEXC_DEX);
	EXPECT_EQ(ti->vfpstate.hard.fpregs[2], 0x1234ULL);
	EXPECT_EQ(ti->vfpstate.hard.fpscr, 0x00370000u | FPSCR_ROUND_TOZERO);

	// exec: the state is emptied and the unit given up.
	vfp_current_hw_state[0] = &ti->vfpstate;
	atomic_notifier_call_chain(&thread_notify_head, THREAD_NOTIFY_FLUSH, ti);
	EXPECT_TRUE(vfp_current_hw_state[0] == nullptr);
	EXPECT_EQ(ti->vfpstate.hard.fpexc, FPEXC_EN);
	EXPECT_EQ(ti->vfpstate.hard.fpscr, 0u);
	EXPECT_EQ(ti->vfpstate.hard.fpregs[2], 0ULL);

	// A switch disables the unit but keeps the owner's registers there.
	write_fpexc(read_fpexc() | FPEXC_EN);
	vfp_current_hw_state[0] = &ti->vfpstate;
	atomic_notifier_call_chain(&thread_notify_head, THREAD_NOTIFY_SWITCH, ti);
	EXPECT_EQ(read_fpexc() & FPEXC_EN, 0u);
	EXPECT_TRUE(vfp_current_hw_state[0] == &ti->vfpstate);
	write_fpexc(read_fpexc() | FPEXC_EN);
	ti->vfpstate = saved;
}

// Powering the CPU down saves the unit's registers where they belong: the
// running thread's when the unit is on, else the owner's that a switch
// left there; nobody owns the unit after, and coming back leaves it off.
OVTEST(vfp_state, cpu_power_down_saves_the_registers)
{
	if (!vfp_present())
		return;
	ovtest_capture_start();
	support_installed installed;
	ovtest_capture_stop();
	unit_on on;
	struct thread_info *ti = current_thread_info();
	union vfp_state saved = ti->vfpstate;
	static union vfp_state other;

	// On, and owned by whoever: the running thread gets them.
	vfp_current_hw_state[0] = &other;
	vfp_put_double(0x4000000000000003ULL, 5);
	ti->vfpstate.hard.fpregs[5] = 0;
	other.hard.fpregs[5] = 0;
	EXPECT_EQ(cpu_pm_enter(), 0);
	EXPECT_EQ(ti->vfpstate.hard.fpregs[5], 0x4000000000000003ULL);
	EXPECT_EQ(other.hard.fpregs[5], 0ULL);
	EXPECT_EQ(read_fpexc() & FPEXC_EN, 0u);
	EXPECT_TRUE(vfp_current_hw_state[0] == nullptr);
	EXPECT_EQ(cpu_pm_exit(), 0);
	EXPECT_EQ(read_fpexc() & FPEXC_EN, 0u);

	// Off after a switch away from the owner: the owner gets them, and the
	// unit stays off.
	write_fpexc(read_fpexc() | FPEXC_EN);
	vfp_put_double(0x4000000000000007ULL, 5);
	write_fpexc(read_fpexc() & ~FPEXC_EN);
	vfp_current_hw_state[0] = &other;
	ti->vfpstate.hard.fpregs[5] = 0;
	EXPECT_EQ(cpu_pm_enter(), 0);
	EXPECT_EQ(other.hard.fpregs[5], 0x4000000000000007ULL);
	EXPECT_EQ(ti->vfpstate.hard.fpregs[5], 0ULL);
	EXPECT_EQ(read_fpexc() & FPEXC_EN, 0u);
	EXPECT_TRUE(vfp_current_hw_state[0] == nullptr);
	EXPECT_EQ(cpu_pm_exit(), 0);

	// Nothing in the unit: nothing to save.
	ti->vfpstate.hard.fpregs[5] = 0;
	EXPECT_EQ(cpu_pm_enter(), 0);
	EXPECT_EQ(ti->vfpstate.hard.fpregs[5], 0ULL);
	EXPECT_EQ(cpu_pm_exit(), 0);
	write_fpexc(read_fpexc() | FPEXC_EN);
	ti->vfpstate = saved;
}
