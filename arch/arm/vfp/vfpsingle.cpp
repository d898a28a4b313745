// Single-precision arithmetic for the instructions the VFP unit refuses:
// IEEE 754 results with the FPSCR's rounding mode, exceptions returned as
// the FPSCR's cumulative flags, short vectors iterated.  A finite unpacked
// number is significand x 2^(exponent - 157): the fraction sits at bits
// 29..7 under the hidden bit 30, with 7 guard bits below.
#include "vfp_arith.h"

#include <ovrin/math64.h>
#include <ovrin/printk.h>

u32 vfp_traits<vfp_single>::divide(u32 n, u32 m)
{
	u32 q = u32(div_u64(u64(n) << 32, m));
	if ((q & 0x3f) == 0)
		q |= u64(m) * q != u64(n) << 32;
	return q;
}

namespace {

constexpr int LOW_BITS = 7;
constexpr u32 LOW_BITS_MASK = (1u << LOW_BITS) - 1;

// --- Unary operations -----------------------------------------------------

u32 vfp_single_fabs(int sd, int, s32 m, u32)
{
	vfp_put_float(u32(m) & ~0x80000000u, unsigned(sd));
	return 0;
}

u32 vfp_single_fcpy(int sd, int, s32 m, u32)
{
	vfp_put_float(u32(m), unsigned(sd));
	return 0;
}

u32 vfp_single_fneg(int sd, int, s32 m, u32)
{
	vfp_put_float(u32(m) + 0x80000000u, unsigned(sd));
	return 0;
}

const u16 sqrt_oddadjust[] = {
	0x0004, 0x0022, 0x005d, 0x00b1, 0x011d, 0x019f, 0x0236, 0x02e0,
	0x039c, 0x0468, 0x0545, 0x0631, 0x072b, 0x0832, 0x0946, 0x0a67,
};

const u16 sqrt_evenadjust[] = {
	0x0a2d, 0x08af, 0x075a, 0x0629, 0x051a, 0x0429, 0x0356, 0x029e,
	0x0200, 0x0179, 0x0109, 0x00af, 0x0068, 0x0034, 0x0012, 0x0002,
};

u32 vfp_single_fsqrt(int sd, int, s32 m, u32 fpscr)
{
	struct vfp_single vsm, vsd;
	vfp_single_unpack(&vsm, u32(m));
	u32 ret;
	if (vfp_sqrt_special(sd, &vsm, fpscr, &ret))
		return ret;

	vsd.sign = 0;
	vsd.exponent = s16(((vsm.exponent - 127) >> 1) + 127);
	vsd.significand = vfp_estimate_sqrt_significand(u32(vsm.exponent), vsm.significand) + 2;
	// The estimate may be a little off: correct it with the remainder.
	if ((vsd.significand & LOW_BITS_MASK) <= 5) {
		if (vsd.significand < 2) {
			vsd.significand = 0xffffffff;
		} else {
			vsm.significand <<= !(vsm.exponent & 1);
			u64 term = u64(vsd.significand) * vsd.significand;
			s64 rem = s64((u64(vsm.significand) << 32) - term);
			while (rem < 0) {
				vsd.significand -= 1;
				rem += s64((u64(vsd.significand) << 1) | 1);
			}
			vsd.significand |= rem != 0;
		}
	}
	vsd.significand = vfp_shiftright32jamming(vsd.significand, 1);
	return __vfp_single_normaliseround(sd, &vsd, fpscr, 0);
}

// --- Comparisons ------------------------------------------------------------

u32 vfp_compare(int sd, int signal_on_qnan, s32 m, u32)
{
	return vfp_compare_raw<s32, 23>(s32(vfp_get_float(unsigned(sd))), m, signal_on_qnan);
}

u32 vfp_single_fcmp(int sd, int, s32 m, u32 fpscr)
{
	return vfp_compare(sd, 0, m, fpscr);
}

u32 vfp_single_fcmpe(int sd, int, s32 m, u32 fpscr)
{
	return vfp_compare(sd, 1, m, fpscr);
}

u32 vfp_single_fcmpz(int sd, int, s32, u32 fpscr)
{
	return vfp_compare(sd, 0, 0, fpscr);
}

u32 vfp_single_fcmpez(int sd, int, s32, u32 fpscr)
{
	return vfp_compare(sd, 1, 0, fpscr);
}

// --- Conversions ------------------------------------------------------------

u32 vfp_single_fcvtd(int dd, int, s32 m, u32 fpscr)
{
	struct vfp_single vsm;
	struct vfp_double vdd;
	u32 exceptions = 0;
	vfp_single_unpack(&vsm, u32(m));
	int tm = vfp_type(&vsm);
	if (tm == VFP_SNAN)
		exceptions = FPSCR_IOC;
	if (tm & VFP_DENORMAL)
		vfp_normalise_denormal(&vsm);
	vdd.sign = vsm.sign;
	vdd.significand = u64(vsm.significand) << 32;
	if (tm & (VFP_INFINITY | VFP_NAN)) {
		vdd.exponent = 2047;
		if (tm == VFP_QNAN)
			vdd.significand |= 1ULL << 61;
		vfp_put_double(vfp_double_pack(&vdd), unsigned(dd));
		return exceptions;
	}
	vdd.exponent = (tm & VFP_ZERO) ? 0 : s16(vsm.exponent + (1023 - 127));
	return vfp_double_normaliseround(dd, &vdd, fpscr, exceptions, "fcvtd");
}

u32 vfp_single_fuito(int sd, int, s32 m, u32 fpscr)
{
	struct vfp_single vs = {127 + 31 - 1, 0, u32(m)};
	return __vfp_single_normaliseround(sd, &vs, fpscr, 0);
}

u32 vfp_single_fsito(int sd, int, s32 m, u32 fpscr)
{
	struct vfp_single vs;
	vs.sign = u16((u32(m) & 0x80000000u) >> 16);
	vs.exponent = 127 + 31 - 1;
	vs.significand = vs.sign ? -u32(m) : u32(m);
	return __vfp_single_normaliseround(sd, &vs, fpscr, 0);
}

struct op {
	u32 (*fn)(int dd, int dn, s32 m, u32 fpscr);
	u32 flags;
};

constexpr struct op fops[16] = {
	{vfp_mac_op<vfp_single, 0>, 0},					  // fmac
	{vfp_mac_op<vfp_single, VFP_NEG_SUBTRACT>, 0},			  // fmsc
	{vfp_mul_op<vfp_single, false>, 0},				  // fmul
	{vfp_add_op<vfp_single, false>, 0},				  // fadd
	{vfp_mac_op<vfp_single, VFP_NEG_MULTIPLY>, 0},			  // fnmac
	{vfp_mac_op<vfp_single, VFP_NEG_SUBTRACT | VFP_NEG_MULTIPLY>, 0}, // fnmsc
	{vfp_mul_op<vfp_single, true>, 0},				  // fnmul
	{vfp_add_op<vfp_single, true>, 0},				  // fsub
	{vfp_divide<vfp_single>, 0},					  // fdiv
};

constexpr struct op fops_ext[32] = {
	{vfp_single_fcpy, 0},				      // 0
	{vfp_single_fabs, 0},				      // 1
	{vfp_single_fneg, 0},				      // 2
	{vfp_single_fsqrt, 0},				      // 3
	{nullptr, 0},					      // 4
	{nullptr, 0},					      // 5
	{nullptr, 0},					      // 6
	{nullptr, 0},					      // 7
	{vfp_single_fcmp, OP_SCALAR},			      // 8
	{vfp_single_fcmpe, OP_SCALAR},			      // 9
	{vfp_single_fcmpz, OP_SCALAR},			      // 10
	{vfp_single_fcmpez, OP_SCALAR},			      // 11
	{nullptr, 0},					      // 12
	{nullptr, 0},					      // 13
	{nullptr, 0},					      // 14
	{vfp_single_fcvtd, OP_SCALAR | OP_DD},		      // 15
	{vfp_single_fuito, OP_SCALAR},			      // 16
	{vfp_single_fsito, OP_SCALAR},			      // 17
	{nullptr, 0},					      // 18
	{nullptr, 0},					      // 19
	{nullptr, 0},					      // 20
	{nullptr, 0},					      // 21
	{nullptr, 0},					      // 22
	{nullptr, 0},					      // 23
	{vfp_to_int_op<vfp_single, false, false>, OP_SCALAR}, // 24
	{vfp_to_int_op<vfp_single, false, true>, OP_SCALAR},  // 25
	{vfp_to_int_op<vfp_single, true, false>, OP_SCALAR},  // 26
	{vfp_to_int_op<vfp_single, true, true>, OP_SCALAR},   // 27
	{nullptr, 0},					      // 28
	{nullptr, 0},					      // 29
	{nullptr, 0},					      // 30
	{nullptr, 0},					      // 31
};

inline unsigned int bank(unsigned int r)
{
	return r & 0x18;
}

inline unsigned int next_in_bank(unsigned int r, unsigned int stride)
{
	return bank(r) + ((r + stride) & 7);
}

} // namespace

extern "C" {

u32 __vfp_single_normaliseround(int sd, struct vfp_single *vs, u32 fpscr, u32 exceptions)
{
	return vfp_normaliseround(sd, vs, fpscr, exceptions);
}

u32 vfp_estimate_sqrt_significand(u32 exponent, u32 significand)
{
	if ((significand & 0xc0000000) != 0x40000000)
		pr_warn("VFP: estimate_sqrt: invalid significand\n");
	u32 a = significand << 1;
	unsigned int index = (a >> 27) & 15;
	u32 z;
	if (exponent & 1) {
		z = 0x4000 + (a >> 17) - sqrt_oddadjust[index];
		z = ((a / z) << 14) + (z << 15);
		a >>= 1;
	} else {
		z = 0x8000 + (a >> 17) - sqrt_evenadjust[index];
		z = a / z + z;
		z = (z >= 0x20000) ? 0xffff8000 : (z << 15);
		if (z <= a)
			return u32(s32(a) >> 1);
	}
	return u32(div_u64(u64(a) << 31, z)) + (z >> 1);
}

u32 vfp_single_cpdo(u32 inst, u32 fpscr)
{
	u32 op = inst & FOP_MASK;
	const struct op *fop = op == FOP_EXT ? &fops_ext[vfp_fext_index(inst)] : &fops[vfp_fop_index(inst)];
	unsigned int sn = vfp_get_sn(inst), sm = vfp_get_sm(inst);
	unsigned int stride = 1 + ((fpscr & FPSCR_STRIDE_MASK) == FPSCR_STRIDE_MASK);
	unsigned int dest = (fop->flags & OP_DD) ? vfp_get_dd(inst) : vfp_get_sd(inst);
	// A scalar-only operation, or a destination in bank 0, runs once.
	u32 veclen = ((fop->flags & OP_SCALAR) || bank(dest) == 0) ? 0 : fpscr & FPSCR_LENGTH_MASK;
	if (!fop->fn)
		return ~0u;
	u32 exceptions = 0;
	for (u32 vecitr = 0; vecitr <= veclen; vecitr += 1u << FPSCR_LENGTH_BIT) {
		s32 m = s32(vfp_get_float(sm));
		exceptions |= fop->fn(int(dest), int(sn), m, fpscr);
		// On after an exception too.
		dest = next_in_bank(dest, stride);
		sn = next_in_bank(sn, stride);
		if (bank(sm))
			sm = next_in_bank(sm, stride);
	}
	return exceptions;
}

} // extern "C"
