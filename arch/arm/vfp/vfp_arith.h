// The arithmetic that is one algorithm on a 32-bit and on a 64-bit
// significand: normalising a denormal, rounding into a register, adding,
// multiplying, dividing, the special cases of the square root, and the
// conversions to integers.  Each width's file names its differences in
// vfp_traits (its register access, its packed form and the few steps that
// need wider arithmetic) and instantiates these for itself alone, so the
// templates sit in an unnamed namespace: each file gets its own copy, as
// when each wrote its own.
#pragma once

#include "vfp.h"

#include <ovrin/printk.h>

template <typename V>
struct vfp_traits;

template <>
struct vfp_traits<vfp_single> {
	using U = u32;
	using S = s32;
	static constexpr int BITS = 32;
	static constexpr int BIAS = 127;
	// The guard bits below the fraction.
	static constexpr int LOW_BITS = 7;
	// Who reports operands that were never unpacked.
	static constexpr const char *add_name = "vfp_single_add";
	static int fls(U x) { return x ? 32 - __builtin_clz(x) : 0; }
	static U get(unsigned int reg) { return vfp_get_float(reg); }
	// The operations' third operand: the value of m itself.
	using M = s32;
	static U operand(M m) { return u32(m); }
	static void put(unsigned int reg, U val) { vfp_put_float(val, reg); }
	static void unpack(vfp_single *v, U val) { vfp_single_unpack(v, val); }
	static U pack(const vfp_single *v) { return vfp_single_pack(v); }
	static U shift_jamming(U val, unsigned int shift) { return vfp_shiftright32jamming(val, int(shift)); }
	static U hi_multiply(U n, U m) { return vfp_hi64to32jamming(u64(n) * m); }
	static u32 normaliseround(int reg, vfp_single *v, u32 fpscr, u32 exceptions)
	{
		return __vfp_single_normaliseround(reg, v, fpscr, exceptions);
	}
	// The significand of n / m, its lowest bit set when inexact (m
	// already aligned above n); defined in vfpsingle.cpp.
	static U divide(U n, U m);
};

template <>
struct vfp_traits<vfp_double> {
	using U = u64;
	using S = s64;
	static constexpr int BITS = 64;
	static constexpr int BIAS = 1023;
	static constexpr int LOW_BITS = 10;
	static constexpr const char *add_name = "vfp_double_add";
	static int fls(U x) { return x ? 64 - __builtin_clzll(x) : 0; }
	static U get(unsigned int reg) { return vfp_get_double(reg); }
	// The operations' third operand: the register of m.
	using M = int;
	static U operand(M m) { return vfp_get_double(unsigned(m)); }
	static void put(unsigned int reg, U val) { vfp_put_double(val, reg); }
	static void unpack(vfp_double *v, U val) { vfp_double_unpack(v, val); }
	static U pack(const vfp_double *v) { return vfp_double_pack(v); }
	static U shift_jamming(U val, unsigned int shift) { return vfp_shiftright64jamming(val, shift); }
	// Defined in vfpdouble.cpp, with the 128-bit helpers.
	static U hi_multiply(U n, U m);
	static u32 normaliseround(int reg, vfp_double *v, u32 fpscr, u32 exceptions)
	{
		return vfp_double_normaliseround(reg, v, fpscr, exceptions, nullptr);
	}
	static U divide(U n, U m);
};

namespace {

constexpr u32 VFP_NEG_MULTIPLY = 1 << 0;
constexpr u32 VFP_NEG_SUBTRACT = 1 << 1;

template <typename V>
void vfp_normalise_denormal(V *v)
{
	using T = vfp_traits<V>;
	int bits = T::BITS - 1 - T::fls(v->significand);
	if (bits) {
		v->exponent = s16(v->exponent - (bits - 1));
		v->significand <<= bits;
	}
}

template <typename V>
void vfp_unpack_normalised(V *v, typename vfp_traits<V>::U val)
{
	vfp_traits<V>::unpack(v, val);
	if (v->exponent == 0 && v->significand)
		vfp_normalise_denormal(v);
}

// Rounds an unpacked result by the FPSCR's mode into register reg and
// returns the exceptions with the rounding's own added.  Inlined into each
// width's one entry point.
template <typename V>
__always_inline u32 vfp_normaliseround(int reg, V *v, u32 fpscr, u32 exceptions)
{
	using T = vfp_traits<V>;
	using U = typename T::U;
	constexpr int MAX_EXPONENT = vfp_width<V>::MAX_EXPONENT;
	constexpr U GUARD_MASK = (U(1) << (T::LOW_BITS + 1)) - 1;
	// Infinities, and NaNs (which always come with a flag), unchanged.
	if (v->exponent == MAX_EXPONENT && (v->significand == 0 || exceptions))
		goto pack;
	if (v->significand == 0) {
		v->exponent = 0;
		goto pack;
	}
	{
		int exponent = v->exponent;
		U significand = v->significand;
		int shift = T::BITS - T::fls(significand);
		if (shift < T::BITS && shift) {
			exponent -= shift;
			significand <<= shift;
		}
		v->exponent = s16(exponent);
		v->significand = significand;

		// Tiny: denormalised, and an underflow if bits are lost.
		bool underflow = exponent < 0;
		if (underflow) {
			significand = T::shift_jamming(significand, unsigned(-exponent));
			exponent = 0;
			v->exponent = 0;
			v->significand = significand;
			if (!(significand & GUARD_MASK))
				underflow = false;
		}

		U incr = 0;
		u32 rmode = fpscr & FPSCR_RMODE_MASK;
		if (rmode == FPSCR_ROUND_NEAREST) {
			incr = U(1) << T::LOW_BITS;
			if ((significand & (U(1) << (T::LOW_BITS + 1))) == 0)
				incr -= 1;
		} else if (rmode == FPSCR_ROUND_TOZERO) {
			incr = 0;
		} else if ((rmode == FPSCR_ROUND_PLUSINF) ^ (v->sign != 0)) {
			incr = GUARD_MASK;
		}

		if (U(significand + incr) < significand) {
			exponent += 1;
			significand = (significand >> 1) | (significand & 1);
			incr >>= 1;
		}
		if (significand & GUARD_MASK)
			exceptions |= FPSCR_IXC;

		if (exponent >= MAX_EXPONENT - 1) {
			exceptions |= FPSCR_OFC | FPSCR_IXC;
			if (incr == 0) {
				// Rounding towards zero: the largest finite number.
				v->exponent = s16(MAX_EXPONENT - 2);
				v->significand = U(~U(0)) >> 1;
			} else {
				v->exponent = s16(MAX_EXPONENT);
				v->significand = 0;
			}
		} else {
			significand += incr;
			if (significand >> (T::LOW_BITS + 1) == 0)
				exponent = 0;
			if (exponent || significand > U(1) << (T::BITS - 1))
				underflow = false;
			if (underflow)
				exceptions |= FPSCR_UFC;
			v->exponent = s16(exponent);
			v->significand = significand >> 1;
		}
	}
pack:
	T::put(unsigned(reg), T::pack(v));
	return exceptions;
}

template <typename V>
u32 vfp_add(V *vd, V *vn, V *vm, u32 fpscr)
{
	using T = vfp_traits<V>;
	using U = typename T::U;
	using S = typename T::S;
	if ((vn->significand >> (T::BITS - 1)) || (vm->significand >> (T::BITS - 1)))
		pr_info("VFP: bad FP values in %s\n", T::add_name);
	// n the larger magnitude; equal exponents are not swapped, so that
	// NaN propagation takes n first.
	if (vn->exponent < vm->exponent) {
		V *t = vn;
		vn = vm;
		vm = t;
	}
	if (vn->exponent == vfp_width<V>::MAX_EXPONENT)
		return vfp_fadd_nonnumber(vd, vn, vm, fpscr);

	*vd = *vn;
	U m_sig = T::shift_jamming(vm->significand, unsigned(vn->exponent - vm->exponent));
	if (vn->sign ^ vm->sign) {
		m_sig = vn->significand - m_sig;
		if (S(m_sig) < 0) {
			vd->sign = vfp_sign_negate(vd->sign);
			m_sig = -m_sig;
		} else if (m_sig == 0) {
			vd->sign = (fpscr & FPSCR_RMODE_MASK) == FPSCR_ROUND_MINUSINF ? 0x8000 : 0;
		}
	} else {
		m_sig = vn->significand + m_sig;
	}
	vd->significand = m_sig;
	return 0;
}

template <typename V>
u32 vfp_multiply(V *vd, V *vn, V *vm, u32 fpscr)
{
	using T = vfp_traits<V>;
	constexpr int MAX_EXPONENT = vfp_width<V>::MAX_EXPONENT;
	if (vn->exponent < vm->exponent) {
		V *t = vn;
		vn = vm;
		vm = t;
	}
	vd->sign = vn->sign ^ vm->sign;
	if (vn->exponent == MAX_EXPONENT) {
		if (vn->significand || (vm->exponent == MAX_EXPONENT && vm->significand))
			return vfp_propagate_nan(vd, vn, vm, fpscr);
		if ((vm->exponent | vm->significand) == 0) {
			*vd = vfp_default_qnan<V>;
			return FPSCR_IOC;
		}
		vd->exponent = vn->exponent;
		vd->significand = 0;
		return 0;
	}
	if ((vm->exponent | vm->significand) == 0) {
		vd->exponent = 0;
		vd->significand = 0;
		return 0;
	}
	vd->exponent = s16(vn->exponent + vm->exponent - T::BIAS + 2);
	vd->significand = T::hi_multiply(vn->significand, vm->significand);
	return 0;
}

// d = (d negated or not) + (n x m negated or not), rounded once.
template <typename V>
noinline u32 vfp_multiply_accumulate(int dd, int dn, typename vfp_traits<V>::M m, u32 fpscr, u32 negate)
{
	using T = vfp_traits<V>;
	V vd, vp, vn, vm;
	vfp_unpack_normalised(&vn, T::get(unsigned(dn)));
	vfp_unpack_normalised(&vm, T::operand(m));
	u32 exceptions = vfp_multiply(&vp, &vn, &vm, fpscr);
	if (negate & VFP_NEG_MULTIPLY)
		vp.sign = vfp_sign_negate(vp.sign);
	vfp_unpack_normalised(&vn, T::get(unsigned(dd)));
	if (negate & VFP_NEG_SUBTRACT)
		vn.sign = vfp_sign_negate(vn.sign);
	exceptions |= vfp_add(&vd, &vn, &vp, fpscr);
	return T::normaliseround(dd, &vd, fpscr, exceptions);
}

// n x m, negated or not.
template <typename V>
noinline u32 vfp_mul_values(int dd, int dn, typename vfp_traits<V>::M m, u32 fpscr, bool negate)
{
	using T = vfp_traits<V>;
	V vd, vn, vm;
	vfp_unpack_normalised(&vn, T::get(unsigned(dn)));
	vfp_unpack_normalised(&vm, T::operand(m));
	u32 exceptions = vfp_multiply(&vd, &vn, &vm, fpscr);
	if (negate)
		vd.sign = vfp_sign_negate(vd.sign);
	return T::normaliseround(dd, &vd, fpscr, exceptions);
}

// n + m of two values (a subtraction gives m with its sign flipped).
template <typename V>
noinline u32 vfp_add_values(int dd, typename vfp_traits<V>::U n, typename vfp_traits<V>::U m, u32 fpscr)
{
	V vd, vn, vm;
	vfp_unpack_normalised(&vn, n);
	vfp_unpack_normalised(&vm, m);
	u32 exceptions = vfp_add(&vd, &vn, &vm, fpscr);
	return vfp_traits<V>::normaliseround(dd, &vd, fpscr, exceptions);
}

// The entries of each width's table: their arguments are the table's
// (the destination, the first operand's register, the third operand as
// the width takes it, the FPSCR), each a call of the one body above with
// its own constants.

// fmac, fnmac (the product negated), fmsc (d negated) and fnmsc (both).
template <typename V, u32 negate>
u32 vfp_mac_op(int dd, int dn, typename vfp_traits<V>::M m, u32 fpscr)
{
	return vfp_multiply_accumulate<V>(dd, dn, m, fpscr, negate);
}

// fmul and fnmul.
template <typename V, bool negate>
u32 vfp_mul_op(int dd, int dn, typename vfp_traits<V>::M m, u32 fpscr)
{
	return vfp_mul_values<V>(dd, dn, m, fpscr, negate);
}

// fadd and fsub: a subtraction adds m with its sign bit flipped, a NaN's
// too, so that a NaN it propagates is m's so flipped.
template <typename V, bool subtract>
u32 vfp_add_op(int dd, int dn, typename vfp_traits<V>::M m, u32 fpscr)
{
	using T = vfp_traits<V>;
	using U = typename T::U;
	return vfp_add_values<V>(dd, T::get(unsigned(dn)), T::operand(m) ^ (subtract ? U(1) << (T::BITS - 1) : U(0)),
				 fpscr);
}

// The operation itself, in each width's table.
template <typename V>
u32 vfp_divide(int reg, int dn, typename vfp_traits<V>::M m, u32 fpscr)
{
	using T = vfp_traits<V>;
	constexpr int MAX_EXPONENT = vfp_width<V>::MAX_EXPONENT;
	V vd, vn, vm;
	u32 exceptions = 0;
	T::unpack(&vn, T::get(unsigned(dn)));
	T::unpack(&vm, T::operand(m));
	vd.sign = vn.sign ^ vm.sign;
	int tn = vfp_type(&vn), tm = vfp_type(&vm);

	if (tn & VFP_NAN) {
		exceptions = vfp_propagate_nan(&vd, &vn, &vm, fpscr);
	} else if (tm & VFP_NAN) {
		exceptions = vfp_propagate_nan(&vd, &vm, &vn, fpscr);
	} else if (tm & tn & (VFP_INFINITY | VFP_ZERO)) {
		T::put(unsigned(reg), T::pack(&vfp_default_qnan<V>));
		return FPSCR_IOC;
	} else if (tn & VFP_INFINITY) {
		vd.exponent = MAX_EXPONENT;
		vd.significand = 0;
	} else if (tm & VFP_ZERO) {
		exceptions = FPSCR_DZC;
		vd.exponent = MAX_EXPONENT;
		vd.significand = 0;
	} else if ((tm & VFP_INFINITY) || (tn & VFP_ZERO)) {
		vd.exponent = 0;
		vd.significand = 0;
	} else {
		if (tn & VFP_DENORMAL)
			vfp_normalise_denormal(&vn);
		if (tm & VFP_DENORMAL)
			vfp_normalise_denormal(&vm);
		vd.exponent = s16(vn.exponent - vm.exponent + T::BIAS - 1);
		vm.significand <<= 1;
		if (vm.significand <= 2 * vn.significand) {
			vn.significand >>= 1;
			vd.exponent++;
		}
		vd.significand = T::divide(vn.significand, vm.significand);
		return T::normaliseround(reg, &vd, fpscr, 0);
	}
	T::put(unsigned(reg), T::pack(&vd));
	return exceptions;
}

// The square roots that are no calculation: of a NaN, an infinity, a zero
// or a negative number, written to register reg with their exceptions in
// *ret (true); otherwise the operand is left normalised (false).
template <typename V>
__always_inline bool vfp_sqrt_special(int reg, V *vm, u32 fpscr, u32 *ret)
{
	using T = vfp_traits<V>;
	int tm = vfp_type(vm);
	*ret = 0;
	if (tm & (VFP_NAN | VFP_INFINITY)) {
		V vd;
		const V *result;
		if (tm & VFP_NAN) {
			*ret = vfp_propagate_nan(&vd, vm, nullptr, fpscr);
			result = &vd;
		} else if (vm->sign == 0) {
			result = vm;
		} else {
			result = &vfp_default_qnan<V>;
			*ret = FPSCR_IOC;
		}
		T::put(unsigned(reg), T::pack(result));
		return true;
	}
	// The square root of a zero is the zero, sign and all.
	if (tm & VFP_ZERO) {
		T::put(unsigned(reg), T::pack(vm));
		return true;
	}
	if (tm & VFP_DENORMAL)
		vfp_normalise_denormal(vm);
	if (vm->sign) {
		T::put(unsigned(reg), T::pack(&vfp_default_qnan<V>));
		*ret = FPSCR_IOC;
		return true;
	}
	return false;
}

// m converted to a 32-bit integer, its significand moved up to a 64-bit
// place; a NaN converts as a positive one.
template <typename V>
noinline u32 vfp_to_int(typename vfp_traits<V>::M m, bool is_signed, u32 fpscr, u32 *exceptions)
{
	using T = vfp_traits<V>;
	V vm;
	T::unpack(&vm, T::operand(m));
	int tm = vfp_type(&vm);
	if (tm & VFP_NAN)
		vm.sign = 0;
	return vfp_to_int32(tm, vm.sign, vm.exponent - T::BIAS, u64(vm.significand) << (64 - T::BITS), is_signed,
			    fpscr & FPSCR_RMODE_MASK, exceptions);
}

// The table's ftoui, ftouiz, ftosi and ftosiz: the integer to the
// single-precision register sd, rounded by the FPSCR's mode or towards
// zero.
template <typename V, bool is_signed, bool toward_zero>
u32 vfp_to_int_op(int sd, int n, typename vfp_traits<V>::M m, u32 fpscr)
{
	if (toward_zero)
		return vfp_to_int_op<V, is_signed, false>(sd, n, m, (fpscr & ~FPSCR_RMODE_MASK) | FPSCR_ROUND_TOZERO);
	u32 exceptions;
	vfp_put_float(vfp_to_int<V>(m, is_signed, fpscr, &exceptions), unsigned(sd));
	return exceptions;
}

} // namespace
