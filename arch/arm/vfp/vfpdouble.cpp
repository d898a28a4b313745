// Double-precision arithmetic for the instructions the VFP unit refuses:
// the single-precision algorithms on 64-bit significands.  A finite
// unpacked number is significand x 2^(exponent - 1085): the fraction sits
// at bits 61..10 under the hidden bit 62, with 10 guard bits below.
#include "vfp_arith.h"

#include <ovrin/math64.h>
#include <ovrin/printk.h>

namespace {

constexpr int LOW_BITS = 10;
constexpr u64 LOW_BITS_MASK = (1ULL << LOW_BITS) - 1;
// The register that reads as +0: the compare-with-zero operand.
constexpr int VFP_REG_ZERO = 16;

// 128-bit helpers: (h, l) pairs.
void add128(u64 *resh, u64 *resl, u64 nh, u64 nl, u64 mh, u64 ml)
{
	u64 l = nl + ml;
	*resh = nh + mh + (l < nl);
	*resl = l;
}

void sub128(u64 *resh, u64 *resl, u64 nh, u64 nl, u64 mh, u64 ml)
{
	*resh = nh - mh - (nl < ml);
	*resl = nl - ml;
}

void mul64to128(u64 *resh, u64 *resl, u64 n, u64 m)
{
	u64 nh = n >> 32, nl = u32(n), mh = m >> 32, ml = u32(m);
	u64 ll = nl * ml, lh = nl * mh, hl = nh * ml, hh = nh * mh;
	u64 mid = (ll >> 32) + u32(lh) + u32(hl);
	*resl = (mid << 32) | u32(ll);
	*resh = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

void shift64left(u64 *resh, u64 *resl, u64 n)
{
	*resh = n >> 63;
	*resl = n << 1;
}

// An estimate of (nh:nl) / m by two 32-bit digits, corrected; all ones
// when the quotient does not fit.
u64 vfp_estimate_div128to64(u64 nh, u64 nl, u64 m)
{
	if (nh >= m)
		return ~0ULL;
	u64 mh = m >> 32, z;
	if (mh << 32 <= nh)
		z = 0xffffffff00000000ULL;
	else
		z = div_u64(nh, u32(mh)) << 32;
	u64 termh, terml, remh, reml;
	mul64to128(&termh, &terml, m, z);
	sub128(&remh, &reml, nh, nl, termh, terml);
	u64 ml = m << 32;
	while (s64(remh) < 0) {
		z -= 0x100000000ULL;
		add128(&remh, &reml, remh, reml, mh, ml);
	}
	remh = (remh << 32) | (reml >> 32);
	if (mh << 32 <= remh)
		z |= 0xffffffff;
	else
		z |= div_u64(remh, u32(mh));
	return z;
}

} // namespace

u64 vfp_traits<vfp_double>::hi_multiply(u64 n, u64 m)
{
	u64 rh, rl;
	mul64to128(&rh, &rl, n, m);
	return rh | (rl != 0);
}

u64 vfp_traits<vfp_double>::divide(u64 n, u64 m)
{
	u64 q = vfp_estimate_div128to64(n, 0, m);
	if ((q & 0x1ff) <= 2) {
		u64 termh, terml, remh, reml;
		mul64to128(&termh, &terml, m, q);
		sub128(&remh, &reml, n, 0, termh, terml);
		while (s64(remh) < 0) {
			q -= 1;
			add128(&remh, &reml, remh, reml, 0, m);
		}
		q |= reml != 0;
	}
	return q;
}

namespace {

// --- Unary operations -------------------------------------------------------

u32 vfp_double_fabs(int dd, int, int dm, u32)
{
	vfp_put_double(vfp_get_double(unsigned(dm)) & ~(1ULL << 63), unsigned(dd));
	return 0;
}

u32 vfp_double_fcpy(int dd, int, int dm, u32)
{
	vfp_put_double(vfp_get_double(unsigned(dm)), unsigned(dd));
	return 0;
}

u32 vfp_double_fneg(int dd, int, int dm, u32)
{
	vfp_put_double(vfp_get_double(unsigned(dm)) + (1ULL << 63), unsigned(dd));
	return 0;
}

u32 vfp_double_fsqrt(int dd, int, int dm, u32 fpscr)
{
	struct vfp_double vdm, vdd;
	vfp_double_unpack(&vdm, vfp_get_double(unsigned(dm)));
	u32 ret;
	if (vfp_sqrt_special(dd, &vdm, fpscr, &ret))
		return ret;

	vdd.sign = 0;
	vdd.exponent = s16(((vdm.exponent - 1023) >> 1) + 1023);
	vdd.significand = u64(vfp_estimate_sqrt_significand(u32(vdm.exponent), u32(vdm.significand >> 32))) << 31;
	vdm.significand >>= 1 + (vdm.exponent & 1);
	vdd.significand += 2 + vfp_estimate_div128to64(vdm.significand, 0, vdd.significand);
	if ((vdd.significand & LOW_BITS_MASK) <= 5) {
		if (vdd.significand < 2) {
			vdd.significand = ~0ULL;
		} else {
			u64 termh, terml, remh, reml;
			vdm.significand <<= 2;
			mul64to128(&termh, &terml, vdd.significand, vdd.significand);
			sub128(&remh, &reml, vdm.significand, 0, termh, terml);
			while (s64(remh) < 0) {
				vdd.significand -= 1;
				shift64left(&termh, &terml, vdd.significand);
				terml |= 1;
				add128(&remh, &reml, remh, reml, termh, terml);
			}
			vdd.significand |= (remh | reml) != 0;
		}
	}
	vdd.significand = vfp_shiftright64jamming(vdd.significand, 1);
	return vfp_double_normaliseround(dd, &vdd, fpscr, 0, "fsqrt");
}

// --- Comparisons ------------------------------------------------------------

u32 vfp_compare(int dd, int signal_on_qnan, int dm, u32)
{
	return vfp_compare_raw<s64, 52>(s64(vfp_get_double(unsigned(dd))), s64(vfp_get_double(unsigned(dm))),
					signal_on_qnan);
}

u32 vfp_double_fcmp(int dd, int, int dm, u32 fpscr)
{
	return vfp_compare(dd, 0, dm, fpscr);
}

u32 vfp_double_fcmpe(int dd, int, int dm, u32 fpscr)
{
	return vfp_compare(dd, 1, dm, fpscr);
}

u32 vfp_double_fcmpz(int dd, int, int, u32 fpscr)
{
	return vfp_compare(dd, 0, VFP_REG_ZERO, fpscr);
}

u32 vfp_double_fcmpez(int dd, int, int, u32 fpscr)
{
	return vfp_compare(dd, 1, VFP_REG_ZERO, fpscr);
}

// --- Conversions ------------------------------------------------------------

u32 vfp_double_fcvts(int sd, int, int dm, u32 fpscr)
{
	struct vfp_double vdm;
	struct vfp_single vsd;
	u32 exceptions = 0;
	vfp_double_unpack(&vdm, vfp_get_double(unsigned(dm)));
	int tm = vfp_type(&vdm);
	if (tm == VFP_SNAN)
		exceptions = FPSCR_IOC;
	if (tm & VFP_DENORMAL)
		vfp_normalise_denormal(&vdm);
	vsd.sign = vdm.sign;
	vsd.significand = vfp_hi64to32jamming(vdm.significand);
	if (tm & (VFP_INFINITY | VFP_NAN)) {
		vsd.exponent = 255;
		if (tm == VFP_QNAN)
			vsd.significand |= 1u << 29;
		vfp_put_float(vfp_single_pack(&vsd), unsigned(sd));
		return exceptions;
	}
	vsd.exponent = (tm & VFP_ZERO) ? 0 : s16(vdm.exponent - (1023 - 127));
	return __vfp_single_normaliseround(sd, &vsd, fpscr, exceptions);
}

u32 vfp_double_fuito(int dd, int, int dm, u32 fpscr)
{
	struct vfp_double vdm = {1023 + 63 - 1, 0, vfp_get_float(unsigned(dm))};
	return vfp_double_normaliseround(dd, &vdm, fpscr, 0, "fuito");
}

u32 vfp_double_fsito(int dd, int, int dm, u32 fpscr)
{
	u32 m = vfp_get_float(unsigned(dm));
	struct vfp_double vdm;
	vdm.sign = u16((m & 0x80000000u) >> 16);
	vdm.exponent = 1023 + 63 - 1;
	vdm.significand = vdm.sign ? u64(-m) : m;
	return vfp_double_normaliseround(dd, &vdm, fpscr, 0, "fsito");
}

struct op {
	u32 (*fn)(int dd, int dn, int dm, u32 fpscr);
	u32 flags;
};

constexpr struct op fops[16] = {
	{vfp_mac_op<vfp_double, 0>, 0},					  // fmac
	{vfp_mac_op<vfp_double, VFP_NEG_SUBTRACT>, 0},			  // fmsc
	{vfp_mul_op<vfp_double, false>, 0},				  // fmul
	{vfp_add_op<vfp_double, false>, 0},				  // fadd
	{vfp_mac_op<vfp_double, VFP_NEG_MULTIPLY>, 0},			  // fnmac
	{vfp_mac_op<vfp_double, VFP_NEG_SUBTRACT | VFP_NEG_MULTIPLY>, 0}, // fnmsc
	{vfp_mul_op<vfp_double, true>, 0},				  // fnmul
	{vfp_add_op<vfp_double, true>, 0},				  // fsub
	{vfp_divide<vfp_double>, 0},					  // fdiv
};

constexpr struct op fops_ext[32] = {
	{vfp_double_fcpy, 0},					      // 0
	{vfp_double_fabs, 0},					      // 1
	{vfp_double_fneg, 0},					      // 2
	{vfp_double_fsqrt, 0},					      // 3
	{nullptr, 0},						      // 4
	{nullptr, 0},						      // 5
	{nullptr, 0},						      // 6
	{nullptr, 0},						      // 7
	{vfp_double_fcmp, OP_SCALAR},				      // 8
	{vfp_double_fcmpe, OP_SCALAR},				      // 9
	{vfp_double_fcmpz, OP_SCALAR},				      // 10
	{vfp_double_fcmpez, OP_SCALAR},				      // 11
	{nullptr, 0},						      // 12
	{nullptr, 0},						      // 13
	{nullptr, 0},						      // 14
	{vfp_double_fcvts, OP_SCALAR | OP_SD},			      // 15
	{vfp_double_fuito, OP_SCALAR | OP_SM},			      // 16
	{vfp_double_fsito, OP_SCALAR | OP_SM},			      // 17
	{nullptr, 0},						      // 18
	{nullptr, 0},						      // 19
	{nullptr, 0},						      // 20
	{nullptr, 0},						      // 21
	{nullptr, 0},						      // 22
	{nullptr, 0},						      // 23
	{vfp_to_int_op<vfp_double, false, false>, OP_SCALAR | OP_SD}, // 24
	{vfp_to_int_op<vfp_double, false, true>, OP_SCALAR | OP_SD},  // 25
	{vfp_to_int_op<vfp_double, true, false>, OP_SCALAR | OP_SD},  // 26
	{vfp_to_int_op<vfp_double, true, true>, OP_SCALAR | OP_SD},   // 27
	{nullptr, 0},						      // 28
	{nullptr, 0},						      // 29
	{nullptr, 0},						      // 30
	{nullptr, 0},						      // 31
};

inline unsigned int bank(unsigned int r)
{
	return r & 0x0c;
}

inline unsigned int next_in_bank(unsigned int r, unsigned int stride)
{
	return bank(r) + ((r + stride) & 3);
}

} // namespace

extern "C" {

u32 vfp_double_normaliseround(int dd, struct vfp_double *vd, u32 fpscr, u32 exceptions, const char *)
{
	return vfp_normaliseround(dd, vd, fpscr, exceptions);
}

u32 vfp_double_cpdo(u32 inst, u32 fpscr)
{
	u32 op = inst & FOP_MASK;
	const struct op *fop = op == FOP_EXT ? &fops_ext[vfp_fext_index(inst)] : &fops[vfp_fop_index(inst)];
	unsigned int stride = 1 + ((fpscr & FPSCR_STRIDE_MASK) == FPSCR_STRIDE_MASK);
	unsigned int dest = (fop->flags & OP_SD) ? vfp_get_sd(inst) : vfp_get_dd(inst);
	unsigned int dn = vfp_get_dn(inst);
	unsigned int dm = (fop->flags & OP_SM) ? vfp_get_sm(inst) : vfp_get_dm(inst);
	u32 veclen = ((fop->flags & OP_SCALAR) || bank(dest) == 0) ? 0 : fpscr & FPSCR_LENGTH_MASK;
	if (!fop->fn)
		return ~0u;
	u32 exceptions = 0;
	for (u32 vecitr = 0; vecitr <= veclen; vecitr += 1u << FPSCR_LENGTH_BIT) {
		exceptions |= fop->fn(int(dest), int(dn), int(dm), fpscr);
		dest = next_in_bank(dest, stride);
		dn = next_in_bank(dn, stride);
		if (bank(dm))
			dm = next_in_bank(dm, stride);
	}
	return exceptions;
}

} // extern "C"
