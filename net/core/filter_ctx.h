// Shared by the context rewriters: field offsets and widths, the
// load and store instructions they emit, and the access-rule checks.
#pragma once

#include <ovrin/bpf.h>
#include <ovrin/filter.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <uapi/ovrin/bpf_ctx.h>

#define OFF(type, field) int(__builtin_offsetof(type, field))
#define END(type, field) (OFF(type, field) + int(sizeof(static_cast<type *>(nullptr)->field)))
#define SKB(field) short(__builtin_offsetof(struct sk_buff, field))
#define SK(field) short(__builtin_offsetof(struct sock, field))
#define MD(field) OFF(struct __sk_buff, field)
#define FIELD_SIZE(type, field) bpf_ctx::size_code(sizeof(static_cast<type *>(nullptr)->field))

namespace bpf_ctx {

constexpr u8 size_code(unsigned n)
{
	return u8(n == 1 ? BPF_B : n == 2 ? BPF_H : n == 4 ? BPF_W : BPF_DW);
}

// Loads and stores of a width known only at run time of the rewriter.
inline struct bpf_insn mem_insn(u8 cls, int size, u8 dst, u8 src, short off)
{
	struct bpf_insn insn = {};
	insn.code = u8(cls | size | BPF_MEM);
	insn.dst_reg = dst & 0xf;
	insn.src_reg = src & 0xf;
	insn.off = off;
	return insn;
}

inline struct bpf_insn ldx(int size, u8 dst, u8 src, short off)
{
	return mem_insn(BPF_LDX, size, dst, src, off);
}

inline struct bpf_insn stx(int size, u8 dst, u8 src, short off)
{
	return mem_insn(BPF_STX, size, dst, src, off);
}

// Where the BPF area sits in a packet's control block.
constexpr short CB_OFF = SKB(cb);

// A read of size bytes may take part of a field of size_default bytes.
inline bool narrow_access_ok(int size, int size_default)
{
	return size <= size_default && (size & (size - 1)) == 0;
}

inline bool in(int off, int start, int end)
{
	return off >= start && off < end;
}

} // namespace bpf_ctx
