// The optional VFPv2 unit (coprocessors 10 and 11, sixteen double registers),
// present only with CpuConfig::vfp.  The unit completes the ordinary cases of
// scalar arithmetic with host IEEE arithmetic and refuses (undefined
// instruction, as the hardware's bounce) everything the kernel's VFP support
// code is built to finish in software:
//   - any instruction while FPEXC.EN is clear or FPEXC.EX is set (lazy
//     switching), except the system-register transfers;
//   - data processing with FPSCR.LEN non-zero (short vectors) or with the
//     inexact trap enabled (synchronous bounce, FPEXC unchanged);
//   - data processing that meets a NaN or denormal operand, would raise an
//     enabled exception, an invalid operation or an underflow: FPEXC.DEX is
//     set and the destination is left alone, so the emulator computes the
//     exact architectural result and flags.
#include "core.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace sim::cpu {

namespace {

constexpr uint32_t FPSID_VALUE = 0x56011000; // implementor 0x56, VFPv2 (arch 1), part 0x10
constexpr uint32_t FPEXC_EX = 1u << 31, FPEXC_EN = 1u << 30, FPEXC_DEX = 1u << 29;
constexpr uint32_t FPSCR_IXE = 1u << 12;
constexpr uint32_t FPSCR_LEN = 7u << 16;
constexpr uint32_t IOC = 1, DZC = 2, OFC = 4, UFC = 8, IXC = 0x10;

float as_float(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
uint32_t float_bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
double as_double(uint64_t v)
{
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
uint64_t double_bits(double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

bool special_single(uint32_t v)
{
    uint32_t e = (v >> 23) & 0xff, f = v & 0x7fffff;
    return (e == 0xff && f) || (e == 0 && f); // NaN or denormal
}
bool special_double(uint64_t v)
{
    uint64_t e = (v >> 52) & 0x7ff, f = v & ((1ull << 52) - 1);
    return (e == 0x7ff && f) || (e == 0 && f);
}

int host_round(uint32_t fpscr)
{
    switch ((fpscr >> 22) & 3) {
    case 0:
        return FE_TONEAREST;
    case 1:
        return FE_UPWARD;
    case 2:
        return FE_DOWNWARD;
    default:
        return FE_TOWARDZERO;
    }
}

uint32_t host_flags()
{
    int f = std::fetestexcept(FE_ALL_EXCEPT);
    return (f & FE_INVALID ? IOC : 0) | (f & FE_DIVBYZERO ? DZC : 0) | (f & FE_OVERFLOW ? OFC : 0) |
           (f & FE_UNDERFLOW ? UFC : 0) | (f & FE_INEXACT ? IXC : 0);
}

// Host arithmetic under the FPSCR rounding mode; flags collected afterwards.
struct HostFp {
    explicit HostFp(uint32_t fpscr)
    {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::fesetround(host_round(fpscr));
    }
    ~HostFp()
    {
        std::fesetround(FE_TONEAREST);
    }
};

} // namespace

uint64_t Core::vfp_d(unsigned n) const
{
    return (uint64_t(vs_[2 * n + 1]) << 32) | vs_[2 * n];
}
void Core::vfp_set_d(unsigned n, uint64_t v)
{
    vs_[2 * n] = uint32_t(v);
    vs_[2 * n + 1] = uint32_t(v >> 32);
}

// Whether the unit takes an instruction at all.
bool Core::vfp_usable() const
{
    return (fpexc_ & FPEXC_EN) && !(fpexc_ & FPEXC_EX);
}

void Core::vfp_reg_transfer(uint32_t insn)
{
    bool dbl = ((insn >> 8) & 15) == 11, load = insn & (1u << 20);
    unsigned opc1 = (insn >> 21) & 7, rd = (insn >> 12) & 15, crn = (insn >> 16) & 15;
    if (!dbl && opc1 == 7) { // FMRX / FMXR: system registers
        bool priv = !uidx_;
        if (crn == 1 && !vfp_usable()) {
            undefined();
            return;
        }
        if (crn != 1 && !(crn == 0 && load) && !priv) {
            undefined();
            return;
        }
        uint32_t *reg = crn == 0    ? nullptr
                        : crn == 1  ? &fpscr_
                        : crn == 8  ? &fpexc_
                        : crn == 9  ? &fpinst_
                        : crn == 10 ? &fpinst2_
                                    : nullptr;
        if (crn != 0 && !reg) {
            undefined();
            return;
        }
        if (load) {
            uint32_t v = crn == 0 ? FPSID_VALUE : *reg;
            if (rd == 15)
                cpsr_ = (cpsr_ & 0x0fffffff) | (v & 0xf0000000);
            else
                r[rd] = v;
        } else if (crn == 1) {
            fpscr_ = r[rd] & 0xf3ff9f9f;
        } else if (crn == 8) {
            fpexc_ = r[rd] & 0xe000079f;
        } else if (reg) {
            *reg = r[rd];
        }
        return;
    }
    if (!vfp_usable() || (opc1 > 1) || (!dbl && opc1 != 0) || (insn & 0x6f)) {
        undefined();
        return;
    }
    if (!dbl) {
        unsigned s = (crn << 1) | ((insn >> 7) & 1);
        if (load) {
            if (rd != 15)
                r[rd] = vs_[s];
        } else
            vs_[s] = r[rd];
    } else {
        unsigned w = 2 * crn + opc1; // FMDLR/FMRDL low word, FMDHR/FMRDH high word
        if (insn & 0x80) {
            undefined();
            return;
        }
        if (load) {
            if (rd != 15)
                r[rd] = vs_[w];
        } else
            vs_[w] = r[rd];
    }
}

// MCRR/MRRC: two ARM registers to or from two singles or one double.
void Core::vfp_two_reg(uint32_t insn)
{
    bool dbl = ((insn >> 8) & 15) == 11, load = insn & (1u << 20);
    unsigned rd = (insn >> 12) & 15, rn = (insn >> 16) & 15;
    if (!vfp_usable() || (insn & 0xd0) != 0x10 || rd == 15 || rn == 15) {
        undefined();
        return;
    }
    unsigned w = dbl ? 2 * (insn & 15) : ((insn & 15) << 1) | ((insn >> 5) & 1);
    if (dbl && (insn & 0x20)) {
        undefined();
        return;
    }
    if (!dbl && w == 31) {
        undefined();
        return;
    }
    if (load) {
        r[rd] = vs_[w];
        r[rn] = vs_[w + 1];
    } else {
        vs_[w] = r[rd];
        vs_[w + 1] = r[rn];
    }
}

// LDC/STC forms: FLDS/FSTS/FLDD/FSTD and the multiple transfers.
void Core::vfp_mem(uint32_t insn)
{
    if (!vfp_usable()) {
        undefined();
        return;
    }
    bool dbl = ((insn >> 8) & 15) == 11, p = insn & (1u << 24), up = insn & (1u << 23), w = insn & (1u << 21),
         load = insn & (1u << 20);
    unsigned rn = (insn >> 16) & 15, vd = (insn >> 12) & 15, dbit = (insn >> 22) & 1;
    uint32_t imm = insn & 0xff;
    unsigned first = dbl ? vd * 2 : (vd << 1) | dbit;
    if (dbl && dbit) {
        undefined();
        return;
    }
    uint32_t base = r[rn];
    if (rn == 15)
        base &= ~3u;
    int u = uidx_;
    if (p && !w) { // single register, offset addressing
        uint32_t addr = up ? base + imm * 4 : base - imm * 4;
        unsigned words = dbl ? 2 : 1;
        uint32_t v[2];
        if (load) {
            for (unsigned i = 0; i < words; i++)
                if (!read_word_aligned(addr + 4 * i, v[i], u))
                    return;
            for (unsigned i = 0; i < words; i++)
                vs_[first + i] = v[i];
        } else {
            for (unsigned i = 0; i < words; i++)
                if (!write_word_aligned(addr + 4 * i, vs_[first + i], u))
                    return;
        }
        return;
    }
    // Multiple: increment-after (P=0,U=1) or decrement-before with write-back.
    if ((p && (up || !w)) || (!p && !up) || imm == 0) {
        undefined();
        return;
    }
    unsigned regs = dbl ? imm / 2 : imm; // FLDMX/FSTMX: odd count, extra word
    if (first + (dbl ? 2 * regs : regs) > 32) {
        undefined();
        return;
    }
    uint32_t start = p ? base - imm * 4 : base;
    uint32_t vals[33];
    unsigned nwords = dbl ? 2 * regs : regs;
    if (load) {
        for (unsigned i = 0; i < nwords; i++)
            if (!read_word_aligned(start + 4 * i, vals[i], u))
                return;
        uint32_t extra;
        if (imm > nwords && !read_word_aligned(start + 4 * nwords, extra, u))
            return;
    } else {
        for (unsigned i = 0; i < nwords; i++)
            if (!write_word_aligned(start + 4 * i, vs_[first + i], u))
                return;
        if (imm > nwords && !write_word_aligned(start + 4 * nwords, 0, u))
            return;
    }
    if (w)
        r[rn] = up ? base + imm * 4 : base - imm * 4;
    if (load)
        for (unsigned i = 0; i < nwords; i++)
            vs_[first + i] = vals[i];
}

// A data-processing instruction the unit will not finish: leave the
// registers alone and let the support code emulate it.
void Core::vfp_refuse(uint32_t insn)
{
    fpexc_ |= FPEXC_DEX;
    fpinst_ = insn;
    undefined();
}

void Core::vfp_data(uint32_t insn)
{
    if (!vfp_usable() || (fpscr_ & (FPSCR_LEN | FPSCR_IXE))) {
        undefined();
        return;
    }
    bool dbl = ((insn >> 8) & 15) == 11;
    bool ext = (insn & 0xb00040) == 0xb00040;
    unsigned op = ext ? (((insn >> 16) & 15) << 1) | ((insn >> 7) & 1)
                      : (((insn >> 23) & 1) << 3) | (((insn >> 6) & 1) << 2) | ((insn >> 20) & 3);
    unsigned sd = (((insn >> 12) & 15) << 1) | ((insn >> 22) & 1);
    unsigned sn = (((insn >> 16) & 15) << 1) | ((insn >> 7) & 1);
    unsigned sm = ((insn & 15) << 1) | ((insn >> 5) & 1);
    unsigned dd = (insn >> 12) & 15, dn = (insn >> 16) & 15, dm = insn & 15;
    if (dbl) {
        // Double registers are d0-d15: their fifth bit must be zero, except
        // where the operand is a single register (conversions).
        bool single_dest = ext && (op == 15 || op >= 24), single_src = ext && (op == 16 || op == 17);
        if (((insn >> 22) & 1 && !single_dest) || ((insn >> 5) & 1 && !single_src) || (!ext && (insn & 0x80))) {
            undefined();
            return;
        }
    }
    if (!ext && op > 8) {
        undefined();
        return;
    }
    if (ext && !(op <= 3 || (op >= 8 && op <= 11) || op == 15 || op == 16 || op == 17 || (op >= 24 && op <= 27))) {
        undefined();
        return;
    }
    uint32_t trap_enables = (fpscr_ >> 8) & 0x1f; // IOE DZE OFE UFE IXE, same order as the flags

    // Bit operations never raise exceptions.
    if (ext && op <= 2) {
        if (dbl) {
            uint64_t v = vfp_d(dm);
            vfp_set_d(dd, op == 0 ? v : op == 1 ? v & ~(1ull << 63) : v ^ (1ull << 63));
        } else {
            uint32_t v = vs_[sm];
            vs_[sd] = op == 0 ? v : op == 1 ? v & ~(1u << 31) : v ^ (1u << 31);
        }
        return;
    }

    // Comparisons.
    if (ext && op >= 8 && op <= 11) {
        bool zero = op >= 10;
        double a, b;
        if (dbl) {
            uint64_t x = vfp_d(dd), y = zero ? 0 : vfp_d(dm);
            if (special_double(x) || special_double(y)) {
                vfp_refuse(insn);
                return;
            }
            a = as_double(x);
            b = as_double(y);
        } else {
            uint32_t x = vs_[sd], y = zero ? 0 : vs_[sm];
            if (special_single(x) || special_single(y)) {
                vfp_refuse(insn);
                return;
            }
            a = as_float(x);
            b = as_float(y);
        }
        uint32_t flags = a == b ? 0x60000000u : a < b ? 0x80000000u : 0x20000000u;
        fpscr_ = (fpscr_ & 0x0fffffff) | flags;
        return;
    }

    uint32_t flags = 0;
    if (dbl) {
        uint64_t out;
        bool single_out = false, int_out = false;
        uint32_t sout = 0;
        if (ext && (op == 16 || op == 17)) { // FUITOD / FSITOD
            uint32_t v = vs_[sm];
            out = double_bits(op == 16 ? double(v) : double(int32_t(v)));
        } else {
            uint64_t m = vfp_d(dm);
            if (special_double(m)) {
                vfp_refuse(insn);
                return;
            }
            double x = as_double(m), res = 0;
            HostFp env(fpscr_);
            volatile double vx = x;
            if (!ext) {
                uint64_t nbits = vfp_d(dn), dbits = vfp_d(dd);
                if (special_double(nbits) || ((op & 2) == 0 && op < 8 && special_double(dbits))) {
                    vfp_refuse(insn);
                    return;
                }
                volatile double n = as_double(nbits), d = as_double(dbits);
                switch (op) {
                case 0:
                    res = d + n * vx;
                    break;
                case 1:
                    res = -d + n * vx;
                    break;
                case 2:
                    res = n * vx;
                    break;
                case 3:
                    res = n + vx;
                    break;
                case 4:
                    res = d - n * vx;
                    break;
                case 5:
                    res = -d - n * vx;
                    break;
                case 6:
                    res = -(n * vx);
                    break;
                case 7:
                    res = n - vx;
                    break;
                default:
                    res = n / vx;
                    break;
                }
                out = double_bits(res);
            } else if (op == 3) {
                res = std::sqrt(vx);
                out = double_bits(res);
            } else if (op == 15) { // FCVTSD: double to single
                volatile float f = float(vx);
                sout = float_bits(f);
                single_out = true;
                out = 0;
            } else { // FTOUID/FTOSID (Z: toward zero)
                if (op & 1)
                    std::fesetround(FE_TOWARDZERO);
                double rv = std::nearbyint(vx);
                bool uns = op < 26;
                if (uns ? !(rv >= 0 && rv <= 4294967295.0) : !(rv >= -2147483648.0 && rv <= 2147483647.0)) {
                    vfp_refuse(insn);
                    return;
                }
                sout = uns ? uint32_t(rv) : uint32_t(int32_t(rv));
                single_out = int_out = true;
                out = 0;
                if (rv != vx)
                    std::feraiseexcept(FE_INEXACT);
            }
            flags = host_flags();
        }
        if ((flags & (IOC | UFC)) || (flags & trap_enables) ||
            (int_out      ? false
             : single_out ? special_single(sout)
                          : special_double(out))) {
            vfp_refuse(insn);
            return;
        }
        fpscr_ |= flags;
        if (single_out)
            vs_[sd] = sout;
        else
            vfp_set_d(dd, out);
        return;
    }

    // Single precision.
    uint32_t out;
    bool double_out = false, int_out = false;
    uint64_t dout = 0;
    if (ext && (op == 16 || op == 17)) { // FUITOS / FSITOS
        HostFp env(fpscr_);
        uint32_t v = vs_[sm];
        volatile float f = op == 16 ? float(v) : float(int32_t(v));
        out = float_bits(f);
        flags = host_flags();
    } else {
        uint32_t m = vs_[sm];
        if (special_single(m)) {
            vfp_refuse(insn);
            return;
        }
        HostFp env(fpscr_);
        volatile float x = as_float(m);
        float res = 0;
        if (!ext) {
            uint32_t nbits = vs_[sn], dbits = vs_[sd];
            if (special_single(nbits) || ((op & 2) == 0 && op < 8 && special_single(dbits))) {
                vfp_refuse(insn);
                return;
            }
            volatile float n = as_float(nbits), d = as_float(dbits);
            switch (op) {
            case 0: {
                volatile float p = n * x;
                res = d + p;
                break;
            }
            case 1: {
                volatile float p = n * x;
                res = -d + p;
                break;
            }
            case 2:
                res = n * x;
                break;
            case 3:
                res = n + x;
                break;
            case 4: {
                volatile float p = n * x;
                res = d - p;
                break;
            }
            case 5: {
                volatile float p = n * x;
                res = -d - p;
                break;
            }
            case 6: {
                volatile float p = n * x;
                res = -p;
                break;
            }
            case 7:
                res = n - x;
                break;
            default:
                res = n / x;
                break;
            }
            out = float_bits(res);
        } else if (op == 3) {
            volatile float s = std::sqrt(float(x));
            out = float_bits(s);
        } else if (op == 15) { // FCVTDS: single to double
            dout = double_bits(double(x));
            double_out = true;
            out = 0;
        } else { // FTOUIS/FTOSIS
            if (op & 1)
                std::fesetround(FE_TOWARDZERO);
            double rv = std::nearbyint(double(x));
            bool uns = op < 26;
            if (uns ? !(rv >= 0 && rv <= 4294967295.0) : !(rv >= -2147483648.0 && rv <= 2147483647.0)) {
                vfp_refuse(insn);
                return;
            }
            out = uns ? uint32_t(rv) : uint32_t(int32_t(rv));
            int_out = true;
            if (rv != double(x))
                std::feraiseexcept(FE_INEXACT);
        }
        flags = host_flags();
    }
    if ((flags & (IOC | UFC)) || (flags & trap_enables) ||
        (int_out      ? false
         : double_out ? special_double(dout)
                      : special_single(out))) {
        vfp_refuse(insn);
        return;
    }
    fpscr_ |= flags;
    if (double_out) {
        if (insn & (1u << 22)) {
            undefined();
            return;
        }
        vfp_set_d((insn >> 12) & 15, dout);
    } else {
        vs_[sd] = out;
    }
}

void Core::vfp_reset()
{
    std::memset(vs_, 0, sizeof vs_);
    fpexc_ = fpscr_ = fpinst_ = fpinst2_ = 0;
}

} // namespace sim::cpu
