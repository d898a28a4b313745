// The VFP support code's shared definitions: register bits, the unpacked
// numbers of the arithmetic emulation and the entry points between the
// support code, the two precision engines and the register access table.
#pragma once

#include <asm/fpstate.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct pt_regs;
struct thread_info;

// FPEXC.
#define FPEXC_DEX (1u << 29)
#define FPEXC_VV (1u << 27)
#define FPEXC_LENGTH_BIT 8
#define FPEXC_LENGTH_MASK (7u << FPEXC_LENGTH_BIT)
#define FPEXC_IDF (1u << 7)
#define FPEXC_TRAP_MASK (FPEXC_IDF | 0x1fu)

// FPSCR.
#define FPSCR_N (1u << 31)
#define FPSCR_Z (1u << 30)
#define FPSCR_C (1u << 29)
#define FPSCR_V (1u << 28)
#define FPSCR_DEFAULT_NAN (1u << 25)
#define FPSCR_RMODE_BIT 22
#define FPSCR_RMODE_MASK (3u << FPSCR_RMODE_BIT)
#define FPSCR_ROUND_NEAREST (0u << FPSCR_RMODE_BIT)
#define FPSCR_ROUND_PLUSINF (1u << FPSCR_RMODE_BIT)
#define FPSCR_ROUND_MINUSINF (2u << FPSCR_RMODE_BIT)
#define FPSCR_ROUND_TOZERO (3u << FPSCR_RMODE_BIT)
#define FPSCR_STRIDE_BIT 20
#define FPSCR_STRIDE_MASK (3u << FPSCR_STRIDE_BIT)
#define FPSCR_LENGTH_BIT 16
#define FPSCR_LENGTH_MASK (7u << FPSCR_LENGTH_BIT)
#define FPSCR_IXE (1u << 12)
#define FPSCR_UFE (1u << 11)
#define FPSCR_OFE (1u << 10)
#define FPSCR_DZE (1u << 9)
#define FPSCR_IOE (1u << 8)
#define FPSCR_IDC (1u << 7)
#define FPSCR_IXC (1u << 4)
#define FPSCR_UFC (1u << 3)
#define FPSCR_OFC (1u << 2)
#define FPSCR_DZC (1u << 1)
#define FPSCR_IOC (1u << 0)

// FPSID.
#define FPSID_IMPLEMENTER_BIT 24
#define FPSID_NODOUBLE (1u << 20)
#define FPSID_ARCH_BIT 16
#define FPSID_ARCH_MASK (0xfu << FPSID_ARCH_BIT)
#define FPSID_CPUID_ARCH_MASK (0x7fu << FPSID_ARCH_BIT)
#define FPSID_PART_BIT 8
#define FPSID_VARIANT_BIT 4

// A NaN was produced without an invalid operation (internal mark, taken
// off before the flags reach the FPSCR).
#define VFP_NAN_FLAG 0x100u
// What the support code reports as an unhandled bounce.
#define VFP_EXCEPTION_ERROR (~0u & ~VFP_NAN_FLAG)

// Classification bits of an unpacked number.
#define VFP_NUMBER (1 << 0)
#define VFP_ZERO (1 << 1)
#define VFP_DENORMAL (1 << 2)
#define VFP_INFINITY (1 << 3)
#define VFP_NAN (1 << 4)
#define VFP_NAN_SIGNAL (1 << 5)
#define VFP_QNAN (VFP_NAN)
#define VFP_SNAN (VFP_NAN | VFP_NAN_SIGNAL)

struct vfp_single {
	s16 exponent;
	u16 sign;
	u32 significand;
};

struct vfp_double {
	s16 exponent;
	u16 sign;
	u64 significand;
};

// What the two widths' unpacked forms differ in: the exponent of
// infinities and NaNs, and the significand bit that makes a NaN quiet.
template <typename V>
struct vfp_width;
template <>
struct vfp_width<vfp_single> {
	static constexpr s16 MAX_EXPONENT = 255;
	static constexpr u32 SIGNIFICAND_QNAN = 1u << 29;
};
template <>
struct vfp_width<vfp_double> {
	static constexpr s16 MAX_EXPONENT = 2047;
	static constexpr u64 SIGNIFICAND_QNAN = 1ULL << 61;
};

template <typename V>
inline constexpr V vfp_default_qnan = {vfp_width<V>::MAX_EXPONENT, 0, vfp_width<V>::SIGNIFICAND_QNAN};

// The class of an unpacked value: VFP_NUMBER (with VFP_ZERO or
// VFP_DENORMAL), VFP_INFINITY, VFP_QNAN or VFP_SNAN.
template <typename V>
inline int vfp_type(const V *s)
{
	int type = VFP_NUMBER;
	if (s->exponent == vfp_width<V>::MAX_EXPONENT) {
		if (s->significand == 0)
			type = VFP_INFINITY;
		else if (s->significand & vfp_width<V>::SIGNIFICAND_QNAN)
			type = VFP_QNAN;
		else
			type = VFP_SNAN;
	} else if (s->exponent == 0) {
		type |= s->significand == 0 ? VFP_ZERO : VFP_DENORMAL;
	}
	return type;
}

// The increment that rounds away a fraction left-aligned in 64 bits by
// the mode: ties to even for nearest.
inline u64 vfp_round_increment(u32 rmode, bool negative, bool odd)
{
	if (rmode == FPSCR_ROUND_NEAREST)
		return odd ? 0x8000000000000000ULL : 0x7fffffffffffffffULL;
	if (rmode == FPSCR_ROUND_TOZERO)
		return 0;
	return ((rmode == FPSCR_ROUND_PLUSINF) ^ negative) ? ~0ULL : 0;
}

// The conversion of an unpacked value to a 32-bit integer, unsigned or
// signed (ftoui, ftosi): type its class, exponent unbiased, significand
// with the hidden bit at bit 62 (a single's shifted up by 32).  Rounds by
// rmode.  A NaN, or a result out of range after rounding, is an invalid
// operation (IOC alone, the result saturated; 0 for a NaN to a signed
// integer); otherwise a fraction rounded away is inexact (IXC).  A
// denormal operand adds IDC.
inline u32 vfp_to_int32(int type, u16 sign, int exponent, u64 significand, bool is_signed, u32 rmode, u32 *exceptions)
{
	u32 d = 0, flags = (type & VFP_DENORMAL) ? FPSCR_IDC : 0;
	bool negative = sign != 0;
	if (type & VFP_NAN) {
		*exceptions = flags | FPSCR_IOC;
		return is_signed ? 0 : 0xffffffff;
	}
	// The largest magnitude each kind takes on the sign's side.
	u32 limit = is_signed ? 0x7fffffffu + negative : (negative ? 0 : 0xffffffffu);
	bool invalid = false;
	u64 rem;
	if (exponent >= 32) {
		d = limit;
		invalid = true;
		rem = 0;
	} else if (exponent >= -1) {
		// The integer part, and the fraction below it left-aligned.
		int shift = 63 - exponent;
		d = shift >= 64 ? 0 : u32((significand << 1) >> shift);
		rem = significand << (65 - shift);
		if (rem + vfp_round_increment(rmode, negative, d & 1) < rem) {
			if (d == 0xffffffff)
				invalid = true;
			else
				d += 1;
		}
	} else {
		// Below one half: 0, or 1 away from zero for the directed modes.
		rem = significand;
		if (significand &&
		    ((rmode == FPSCR_ROUND_PLUSINF && !negative) || (rmode == FPSCR_ROUND_MINUSINF && negative)))
			d = 1;
	}
	if (d > limit) {
		d = limit;
		invalid = true;
	}
	if (invalid)
		flags |= FPSCR_IOC;
	else if (rem)
		flags |= FPSCR_IXC;
	*exceptions = flags;
	return negative && is_signed ? -d : d;
}

template <typename T>
struct vfp_same {
	using type = T;
};

// The result NaN of an operation on NaNs (m null for one operand): the
// default NaN, or the first signalling operand, else the first quiet one,
// made quiet.  IOC for a signalling operand, else VFP_NAN_FLAG.
template <typename V>
inline u32 vfp_propagate_nan(V *d, V *n, typename vfp_same<V>::type *m, u32 fpscr)
{
	int tn = vfp_type(n), tm = m ? vfp_type(m) : 0;
	const V *nan;
	if (fpscr & FPSCR_DEFAULT_NAN) {
		nan = &vfp_default_qnan<V>;
	} else {
		V *chosen = (tn == VFP_SNAN || (tm != VFP_SNAN && tn == VFP_QNAN)) ? n : m;
		chosen->significand |= vfp_width<V>::SIGNIFICAND_QNAN;
		nan = chosen;
	}
	*d = *nan;
	return tn == VFP_SNAN || tm == VFP_SNAN ? FPSCR_IOC : VFP_NAN_FLAG;
}

// An addition with an infinity or a NaN among its operands: opposite
// infinities are invalid, an infinity wins over a number, NaNs propagate.
template <typename V>
inline u32 vfp_fadd_nonnumber(V *d, V *n, V *m, u32 fpscr)
{
	int tn = vfp_type(n), tm = vfp_type(m);
	const V *p;
	u32 exceptions = 0;
	if (tn & tm & VFP_INFINITY) {
		if (n->sign ^ m->sign) {
			exceptions = FPSCR_IOC;
			p = &vfp_default_qnan<V>;
		} else {
			p = n;
		}
	} else if ((tn & VFP_INFINITY) && (tm & VFP_NUMBER)) {
		p = n;
	} else {
		return vfp_propagate_nan(d, n, m, fpscr);
	}
	*d = *p;
	return exceptions;
}

// An operation's table entry: bit 0 scalar only, bit 1 the destination
// is of the other precision, bit 2 (double table) a single source.
#define OP_SCALAR (1 << 0)
#define OP_DD (1 << 1)
#define OP_SD (1 << 1)
#define OP_SM (1 << 2)

__BEGIN_DECLS
// The hardware registers by number (vfphw.S); double register 16 reads 0.
u32 vfp_get_float(unsigned int reg);
void vfp_put_float(u32 val, unsigned int reg);
u64 vfp_get_double(unsigned int reg);
void vfp_put_double(u64 val, unsigned int reg);
void vfp_save_state(void *location, u32 fpexc);
void vfp_load_state(const void *location);
void vfp_null_entry(void);
void vfp_support_entry(void);

// The engines: the exception word of every iteration, all ones for an
// empty table slot.
u32 vfp_single_cpdo(u32 inst, u32 fpscr);
u32 vfp_double_cpdo(u32 inst, u32 fpscr);
u32 __vfp_single_normaliseround(int sd, struct vfp_single *vs, u32 fpscr, u32 exceptions);
u32 vfp_double_normaliseround(int dd, struct vfp_double *vd, u32 fpscr, u32 exceptions, const char *func);
u32 vfp_estimate_sqrt_significand(u32 exponent, u32 significand);

// The support code.
extern union vfp_state *vfp_current_hw_state[1];
extern unsigned int VFP_arch;
extern void (*vfp_vector)(void);
void VFP_bounce(u32 trigger, u32 fpexc, struct pt_regs *regs);
void vfp_raise_exceptions(u32 exceptions, u32 inst, u32 fpscr, struct pt_regs *regs);
int vfp_init(void);
// Undoes vfp_init: the thread hooks and the vector removed, the unit
// unused again.
void vfp_exit(void);
void vfp_disable(void);
__END_DECLS

inline void vfp_single_unpack(struct vfp_single *s, u32 val)
{
	s->sign = u16((val >> 16) & 0x8000);
	s->exponent = s16((val >> 23) & 0xff);
	u32 significand = (val << 9) >> 2;
	if (s->exponent && s->exponent != 255)
		significand |= 0x40000000;
	s->significand = significand;
}

inline u32 vfp_single_pack(const struct vfp_single *s)
{
	return (u32(s->exponent) << 23) + (u32(s->sign) << 16) + (s->significand >> 7);
}

inline void vfp_double_unpack(struct vfp_double *s, u64 val)
{
	s->sign = u16((val >> 48) & 0x8000);
	s->exponent = s16((val >> 52) & 0x7ff);
	u64 significand = (val << 12) >> 2;
	if (s->exponent && s->exponent != 2047)
		significand |= 1ULL << 62;
	s->significand = significand;
}

inline u64 vfp_double_pack(const struct vfp_double *s)
{
	return (u64(s->sign) << 48) + (u64(u16(s->exponent)) << 52) + (s->significand >> 10);
}

inline u32 vfp_shiftright32jamming(u32 val, int shift)
{
	if (shift) {
		if (shift < 32)
			val = val >> shift | ((val << (32 - shift)) != 0);
		else
			val = val != 0;
	}
	return val;
}

inline u64 vfp_shiftright64jamming(u64 val, unsigned int shift)
{
	if (shift) {
		if (shift < 64)
			val = val >> shift | ((val << (64 - shift)) != 0);
		else
			val = val != 0;
	}
	return val;
}

inline u32 vfp_hi64to32jamming(u64 val)
{
	return u32(val >> 32) | (u32(val) != 0);
}

inline u16 vfp_sign_negate(u16 sign)
{
	return sign ^ 0x8000;
}

// The flags a comparison of two raw values of one width sets (S is s32 or
// s64, FRACTION its count of fraction bits): unordered (C and V) when
// either is a NaN, with IOC for a signalling NaN or, when signal_on_qnan,
// any NaN; else equal (Z and C, the two zeros too), less (N) or greater
// (C).  Compared as sign and magnitude.
template <typename S, int FRACTION>
inline u32 vfp_compare_raw(S d, S m, int signal_on_qnan)
{
	constexpr int BITS = int(sizeof(S) * 8);
	auto raw = [](S v) { return u64(v) & (BITS == 64 ? ~0ULL : 0xffffffffULL); };
	constexpr u64 SIGN = 1ULL << (BITS - 1);
	constexpr u64 FRACTION_MASK = (1ULL << FRACTION) - 1;
	constexpr u64 EXPONENT_MASK = (SIGN - 1) & ~FRACTION_MASK;
	auto is_nan = [&](S v) { return (raw(v) & EXPONENT_MASK) == EXPONENT_MASK && (raw(v) & FRACTION_MASK); };
	auto is_quiet = [&](S v) { return raw(v) & (1ULL << (FRACTION - 1)); };
	u32 ret = 0;
	if (is_nan(m)) {
		ret |= FPSCR_C | FPSCR_V;
		if (signal_on_qnan || !is_quiet(m))
			ret |= FPSCR_IOC;
	}
	if (is_nan(d)) {
		ret |= FPSCR_C | FPSCR_V;
		if (signal_on_qnan || !is_quiet(d))
			ret |= FPSCR_IOC;
	}
	if (ret == 0) {
		bool d_neg = raw(d) & SIGN;
		if (d == m || ((raw(d) | raw(m)) & ~SIGN) == 0) {
			ret |= FPSCR_Z | FPSCR_C;
		} else if ((raw(d) ^ raw(m)) & SIGN) {
			ret |= d_neg ? FPSCR_N : FPSCR_C;
		} else if (d_neg ^ (d < m)) {
			ret |= FPSCR_N;
		} else if (d_neg ^ (d > m)) {
			ret |= FPSCR_C;
		}
	}
	return ret;
}

// Register numbers from an instruction.
inline unsigned int vfp_get_sd(u32 inst)
{
	return ((inst & 0x0000f000) >> 11) | ((inst & (1u << 22)) >> 22);
}

inline unsigned int vfp_get_sm(u32 inst)
{
	return ((inst & 0xf) << 1) | ((inst & (1u << 5)) >> 5);
}

inline unsigned int vfp_get_sn(u32 inst)
{
	return ((inst & 0xf0000) >> 15) | ((inst & (1u << 7)) >> 7);
}

inline unsigned int vfp_get_dd(u32 inst)
{
	return ((inst & 0xf000) >> 12) | ((inst & (1u << 22)) >> 18);
}

inline unsigned int vfp_get_dm(u32 inst)
{
	return (inst & 0xf) | ((inst & (1u << 5)) >> 1);
}

inline unsigned int vfp_get_dn(u32 inst)
{
	return ((inst & 0xf0000) >> 16) | ((inst & (1u << 7)) >> 3);
}

// The operation of a data-processing instruction: the extension group,
// indexed by bits 19-16 and 7, or the arithmetic, by bits 23, 6, 21-20.
#define FOP_MASK 0x00b00040u
#define FOP_EXT 0x00b00040u

inline unsigned int vfp_fop_index(u32 inst)
{
	return ((inst >> 23) & 1) << 3 | ((inst >> 6) & 1) << 2 | ((inst >> 20) & 3);
}

inline unsigned int vfp_fext_index(u32 inst)
{
	return ((inst >> 16) & 15) << 1 | ((inst >> 7) & 1);
}
