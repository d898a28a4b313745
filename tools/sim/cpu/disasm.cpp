// A small disassembler for crash traces: mnemonic and operands for the
// common ARM and Thumb forms, a raw ".word"/".hword" for anything else.
#include "core.h"

#include <cstdarg>
#include <cstdio>

namespace sim::cpu {

namespace {

const char *const cond_names[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                    "hi", "ls", "ge", "lt", "gt", "le", "",   ""};
const char *const reg_names[16] = {"r0", "r1", "r2",  "r3", "r4", "r5", "r6", "r7",
                                   "r8", "r9", "r10", "fp", "ip", "sp", "lr", "pc"};
const char *const dp_names[16] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                  "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};
const char *const shift_names[4] = {"lsl", "lsr", "asr", "ror"};

std::string fmt(const char *f, ...)
{
    char buf[128];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string reglist(uint32_t list)
{
    std::string s = "{";
    for (unsigned i = 0; i < 16; i++) {
        if (!(list & (1u << i)))
            continue;
        if (s.size() > 1)
            s += ", ";
        s += reg_names[i];
    }
    return s + "}";
}

std::string shifter(uint32_t insn)
{
    const char *rm = reg_names[insn & 15];
    unsigned type = (insn >> 5) & 3;
    if (insn & 0x10)
        return fmt("%s, %s %s", rm, shift_names[type], reg_names[(insn >> 8) & 15]);
    unsigned amt = (insn >> 7) & 31;
    if (amt == 0) {
        if (type == 0)
            return rm;
        if (type == 3)
            return fmt("%s, rrx", rm);
        amt = 32;
    }
    return fmt("%s, %s #%u", rm, shift_names[type], amt);
}

} // namespace

std::string disassemble_arm(uint32_t pc, uint32_t insn)
{
    const char *cc = cond_names[insn >> 28];
    unsigned rd = (insn >> 12) & 15, rn = (insn >> 16) & 15;
    if ((insn >> 28) == 15) {
        if ((insn & 0x0e000000) == 0x0a000000) {
            int32_t off = int32_t(insn << 8) >> 6;
            return fmt("blx 0x%08x", pc + 8 + off + ((insn >> 23) & 2));
        }
        if ((insn & 0x0d70f000) == 0x0550f000)
            return fmt("pld [%s]", reg_names[rn]);
        return fmt(".word 0x%08x", insn);
    }
    switch ((insn >> 25) & 7) {
    case 0:
    case 1: {
        bool imm = insn & (1u << 25);
        if (!imm && (insn & 0x0fc000f0) == 0x00000090)
            return (insn & (1u << 21)) ? fmt("mla%s%s %s, %s, %s, %s", cc, insn & (1u << 20) ? "s" : "", reg_names[rn],
                                             reg_names[insn & 15], reg_names[(insn >> 8) & 15], reg_names[rd])
                                       : fmt("mul%s%s %s, %s, %s", cc, insn & (1u << 20) ? "s" : "", reg_names[rn],
                                             reg_names[insn & 15], reg_names[(insn >> 8) & 15]);
        if (!imm && (insn & 0x0f8000f0) == 0x00800090) {
            static const char *n[4] = {"umull", "umlal", "smull", "smlal"};
            return fmt("%s%s%s %s, %s, %s, %s", n[(insn >> 21) & 3], cc, insn & (1u << 20) ? "s" : "", reg_names[rd],
                       reg_names[rn], reg_names[insn & 15], reg_names[(insn >> 8) & 15]);
        }
        if (!imm && (insn & 0x0fb00ff0) == 0x01000090)
            return fmt("swp%s%s %s, %s, [%s]", cc, insn & (1u << 22) ? "b" : "", reg_names[rd], reg_names[insn & 15],
                       reg_names[rn]);
        if (!imm && (insn & 0x90) == 0x90) {
            unsigned sh = (insn >> 5) & 3;
            bool load = insn & (1u << 20);
            const char *m = load ? (sh == 1   ? "ldrh"
                                    : sh == 2 ? "ldrsb"
                                              : "ldrsh")
                                 : (sh == 1   ? "strh"
                                    : sh == 2 ? "ldrd"
                                              : "strd");
            std::string off = (insn & (1u << 22))
                                  ? fmt("#%s%u", insn & (1u << 23) ? "" : "-", ((insn >> 4) & 0xf0) | (insn & 15))
                                  : fmt("%s%s", insn & (1u << 23) ? "" : "-", reg_names[insn & 15]);
            if (insn & (1u << 24))
                return fmt("%s%s %s, [%s, %s]%s", m, cc, reg_names[rd], reg_names[rn], off.c_str(),
                           insn & (1u << 21) ? "!" : "");
            return fmt("%s%s %s, [%s], %s", m, cc, reg_names[rd], reg_names[rn], off.c_str());
        }
        if ((insn & 0x01900000) == 0x01000000) {
            if (!imm && (insn & 0xf0) == 0)
                return (insn & (1u << 21))
                           ? fmt("msr%s %s_%s%s%s%s, %s", cc, insn & (1u << 22) ? "spsr" : "cpsr",
                                 insn & (1u << 19) ? "f" : "", insn & (1u << 18) ? "s" : "",
                                 insn & (1u << 17) ? "x" : "", insn & (1u << 16) ? "c" : "", reg_names[insn & 15])
                           : fmt("mrs%s %s, %s", cc, reg_names[rd], insn & (1u << 22) ? "spsr" : "cpsr");
            if (imm && (insn & (1u << 21)))
                return fmt("msr%s %s_%s%s%s%s, #0x%x", cc, insn & (1u << 22) ? "spsr" : "cpsr",
                           insn & (1u << 19) ? "f" : "", insn & (1u << 18) ? "s" : "", insn & (1u << 17) ? "x" : "",
                           insn & (1u << 16) ? "c" : "", ror32(insn & 0xff, (insn >> 7) & 0x1e));
            if ((insn & 0x0ff000f0) == 0x01200010)
                return fmt("bx%s %s", cc, reg_names[insn & 15]);
            if ((insn & 0x0ff000f0) == 0x01200030)
                return fmt("blx%s %s", cc, reg_names[insn & 15]);
            if ((insn & 0x0ff000f0) == 0x01600010)
                return fmt("clz%s %s, %s", cc, reg_names[rd], reg_names[insn & 15]);
            if ((insn & 0x0ff000f0) == 0x01200070)
                return fmt("bkpt 0x%04x", ((insn >> 4) & 0xfff0) | (insn & 15));
            if ((insn & 0x0f9000f0) == 0x01000050) {
                static const char *n[4] = {"qadd", "qsub", "qdadd", "qdsub"};
                return fmt("%s%s %s, %s, %s", n[(insn >> 21) & 3], cc, reg_names[rd], reg_names[insn & 15],
                           reg_names[rn]);
            }
            if ((insn & 0x0f900090) == 0x01000080) {
                static const char *n[4] = {"smla", "smlaw", "smlal", "smul"};
                unsigned op = (insn >> 21) & 3;
                const char *x = insn & 0x20 ? "t" : "b", *y = insn & 0x40 ? "t" : "b";
                if (op == 1)
                    return fmt("%s%s%s %s, %s, %s", insn & 0x20 ? "smulw" : "smlaw", y, cc, reg_names[rn],
                               reg_names[insn & 15], reg_names[(insn >> 8) & 15]);
                return fmt("%s%s%s%s %s, %s, %s", n[op], x, y, cc, reg_names[rn], reg_names[insn & 15],
                           reg_names[(insn >> 8) & 15]);
            }
            return fmt(".word 0x%08x", insn);
        }
        unsigned op = (insn >> 21) & 15;
        bool s = insn & (1u << 20);
        std::string op2 = imm ? fmt("#0x%x", ror32(insn & 0xff, (insn >> 7) & 0x1e)) : shifter(insn);
        if (op == 13 || op == 15)
            return fmt("%s%s%s %s, %s", dp_names[op], cc, s ? "s" : "", reg_names[rd], op2.c_str());
        if (op >= 8 && op <= 11)
            return fmt("%s%s %s, %s", dp_names[op], cc, reg_names[rn], op2.c_str());
        return fmt("%s%s%s %s, %s, %s", dp_names[op], cc, s ? "s" : "", reg_names[rd], reg_names[rn], op2.c_str());
    }
    case 2:
    case 3: {
        if ((insn & 0x02000010) == 0x02000010)
            return fmt(".word 0x%08x", insn);
        bool p = insn & (1u << 24), w = insn & (1u << 21);
        std::string m =
            fmt("%s%s%s%s", insn & (1u << 20) ? "ldr" : "str", cc, insn & (1u << 22) ? "b" : "", !p && w ? "t" : "");
        std::string off = (insn & (1u << 25)) ? std::string(insn & (1u << 23) ? "" : "-") + shifter(insn & ~0x10u)
                                              : fmt("#%s%u", insn & (1u << 23) ? "" : "-", insn & 0xfff);
        if (p)
            return fmt("%s %s, [%s, %s]%s", m.c_str(), reg_names[rd], reg_names[rn], off.c_str(), w ? "!" : "");
        return fmt("%s %s, [%s], %s", m.c_str(), reg_names[rd], reg_names[rn], off.c_str());
    }
    case 4: {
        static const char *modes[4] = {"da", "ia", "db", "ib"};
        return fmt("%s%s%s %s%s, %s%s", insn & (1u << 20) ? "ldm" : "stm", modes[(insn >> 23) & 3], cc, reg_names[rn],
                   insn & (1u << 21) ? "!" : "", reglist(insn & 0xffff).c_str(), insn & (1u << 22) ? "^" : "");
    }
    case 5: {
        int32_t off = int32_t(insn << 8) >> 6;
        return fmt("b%s%s 0x%08x", insn & (1u << 24) ? "l" : "", cc, pc + 8 + off);
    }
    case 6:
        return fmt(".word 0x%08x", insn);
    default:
        if (insn & (1u << 24))
            return fmt("swi%s 0x%06x", cc, insn & 0xffffff);
        if (insn & 0x10)
            return fmt("%s%s p%u, %u, %s, c%u, c%u, %u", insn & (1u << 20) ? "mrc" : "mcr", cc, (insn >> 8) & 15,
                       (insn >> 21) & 7, reg_names[rd], rn, insn & 15, (insn >> 5) & 7);
        return fmt(".word 0x%08x", insn);
    }
}

std::string disassemble_thumb(uint32_t pc, uint32_t insn)
{
    insn &= 0xffff;
    unsigned d = insn & 7, s = (insn >> 3) & 7, hd = (insn >> 8) & 7;
    switch (insn >> 11) {
    case 0:
    case 1:
    case 2:
        return fmt("%ss %s, %s, #%u", shift_names[insn >> 11], reg_names[d], reg_names[s], (insn >> 6) & 31);
    case 3:
        if (insn & (1u << 10))
            return fmt("%ss %s, %s, #%u", insn & 0x200 ? "sub" : "add", reg_names[d], reg_names[s], (insn >> 6) & 7);
        return fmt("%ss %s, %s, %s", insn & 0x200 ? "sub" : "add", reg_names[d], reg_names[s],
                   reg_names[(insn >> 6) & 7]);
    case 4:
        return fmt("movs %s, #%u", reg_names[hd], insn & 0xff);
    case 5:
        return fmt("cmp %s, #%u", reg_names[hd], insn & 0xff);
    case 6:
        return fmt("adds %s, #%u", reg_names[hd], insn & 0xff);
    case 7:
        return fmt("subs %s, #%u", reg_names[hd], insn & 0xff);
    case 8:
        if (!(insn & 0x400)) {
            static const char *n[16] = {"ands", "eors", "lsls", "lsrs", "asrs", "adcs", "sbcs", "rors",
                                        "tst",  "negs", "cmp",  "cmn",  "orrs", "muls", "bics", "mvns"};
            return fmt("%s %s, %s", n[(insn >> 6) & 15], reg_names[d], reg_names[s]);
        } else {
            unsigned hd2 = d | ((insn >> 4) & 8), m = (insn >> 3) & 15;
            switch ((insn >> 8) & 3) {
            case 0:
                return fmt("add %s, %s", reg_names[hd2], reg_names[m]);
            case 1:
                return fmt("cmp %s, %s", reg_names[hd2], reg_names[m]);
            case 2:
                return fmt("mov %s, %s", reg_names[hd2], reg_names[m]);
            default:
                return fmt("%s %s", insn & 0x80 ? "blx" : "bx", reg_names[m]);
            }
        }
    case 9:
        return fmt("ldr %s, [pc, #%u]", reg_names[hd], (insn & 0xff) * 4);
    case 10:
    case 11: {
        static const char *n[8] = {"str", "strh", "strb", "ldrsb", "ldr", "ldrh", "ldrb", "ldrsh"};
        return fmt("%s %s, [%s, %s]", n[(insn >> 9) & 7], reg_names[d], reg_names[s], reg_names[(insn >> 6) & 7]);
    }
    case 12:
    case 13:
    case 14:
    case 15: {
        bool b = insn & 0x1000;
        return fmt("%s%s %s, [%s, #%u]", insn & 0x800 ? "ldr" : "str", b ? "b" : "", reg_names[d], reg_names[s],
                   ((insn >> 6) & 31) * (b ? 1 : 4));
    }
    case 16:
    case 17:
        return fmt("%s %s, [%s, #%u]", insn & 0x800 ? "ldrh" : "strh", reg_names[d], reg_names[s],
                   ((insn >> 6) & 31) * 2);
    case 18:
    case 19:
        return fmt("%s %s, [sp, #%u]", insn & 0x800 ? "ldr" : "str", reg_names[hd], (insn & 0xff) * 4);
    case 20:
        return fmt("add %s, pc, #%u", reg_names[hd], (insn & 0xff) * 4);
    case 21:
        return fmt("add %s, sp, #%u", reg_names[hd], (insn & 0xff) * 4);
    case 22:
    case 23: {
        unsigned op = (insn >> 8) & 15;
        if (op == 0)
            return fmt("%s sp, #%u", insn & 0x80 ? "sub" : "add", (insn & 0x7f) * 4);
        if (op == 0xe)
            return fmt("bkpt 0x%02x", insn & 0xff);
        if (op == 4 || op == 5)
            return "push " + reglist((insn & 0xff) | (insn & 0x100 ? 0x4000 : 0));
        if (op == 12 || op == 13)
            return "pop " + reglist((insn & 0xff) | (insn & 0x100 ? 0x8000 : 0));
        break;
    }
    case 24:
    case 25:
        return fmt("%s %s!, %s", insn & 0x800 ? "ldmia" : "stmia", reg_names[hd], reglist(insn & 0xff).c_str());
    case 26:
    case 27: {
        unsigned cond = (insn >> 8) & 15;
        if (cond == 15)
            return fmt("swi 0x%02x", insn & 0xff);
        if (cond == 14)
            break;
        return fmt("b%s 0x%08x", cond_names[cond], pc + 4 + (int32_t(insn << 24) >> 23));
    }
    case 28:
        return fmt("b 0x%08x", pc + 4 + (int32_t(insn << 21) >> 20));
    case 29:
        return fmt("blx (suffix) lr + 0x%x", (insn & 0x7ff) << 1);
    case 30:
        return fmt("bl (prefix) 0x%08x", pc + 4 + (int32_t(insn << 21) >> 9));
    default:
        return fmt("bl (suffix) lr + 0x%x", (insn & 0x7ff) << 1);
    }
    return fmt(".hword 0x%04x", insn);
}

} // namespace sim::cpu
