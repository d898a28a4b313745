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
#define BPF_RVAL(code) ((code)&0x18)
#define BPF_A 0x10

/* The register transfers. */
#define BPF_MISCOP(code) ((code)&0xf8)
#define BPF_TAX 0x00
#define BPF_TXA 0x80

/* A program's scratch words. */
#define BPF_MEMWORDS 16

/* Absolute loads from SKF_AD_OFF + n read what n names, not the packet;
 * loads below SKF_NET_OFF and SKF_LL_OFF are relative to the network
 * and the link-layer header. */
#define SKF_AD_OFF (-0x1000)
#define SKF_AD_PROTOCOL 0
#define SKF_AD_PKTTYPE 4
#define SKF_AD_IFINDEX 8
#define SKF_AD_NLATTR 12
#define SKF_AD_NLATTR_NEST 16
#define SKF_AD_MARK 20
#define SKF_AD_QUEUE 24
#define SKF_AD_HATYPE 28
#define SKF_AD_RXHASH 32
#define SKF_AD_CPU 36
#define SKF_AD_ALU_XOR_X 40
#define SKF_AD_VLAN_TAG 44
#define SKF_AD_VLAN_TAG_PRESENT 48
#define SKF_AD_PAY_OFFSET 52
#define SKF_AD_RANDOM 56
#define SKF_AD_VLAN_TPID 60
#define SKF_AD_MAX 64
#define SKF_NET_OFF (-0x100000)
#define SKF_LL_OFF (-0x200000)

#define BPF_STMT(code, k)                       \
	{                                       \
		(unsigned short)(code), 0, 0, k \
	}
#define BPF_JUMP(code, k, jt, jf)                 \
	{                                         \
		(unsigned short)(code), jt, jf, k \
	}
