/* Classic BPF programs as user space hands them over: eight-byte
 * instructions and the length-and-pointer record of a program, with the
 * opcode fields only classic instructions have. */
#pragma once

#include "bpf_common.h"
#include "types.h"

struct sock_filter {
	__u16 code;
	__u8 jt;
	__u8 jf;
	__u32 k;
};

struct sock_fprog {
	unsigned short len;
	struct sock_filter *filter;
};

__uapi_check(sizeof(struct sock_filter) == 8, "an instruction is eight bytes");

/* Returns: the constant, or A. */
#define BPF_RVAL(code) ((code) & 0x18)
#define BPF_A 0x10

/* The register transfers. */
#define BPF_MISCOP(code) ((code) & 0xf8)
#define BPF_TAX 0x00
#define BPF_TXA 0x80

/* A program's scratch words. */
#define BPF_MEMWORDS 16

#define BPF_STMT(code, k) {(unsigned short)(code), 0, 0, k}
#define BPF_JUMP(code, k, jt, jf) {(unsigned short)(code), jt, jf, k}
