/* Tunnel metadata and IPsec states as networking programs read and set
 * them, and the answers of programs on routes (lightweight tunnels) with
 * the headers their push helpers add. */
#pragma once

#include "types.h"

/* The outer header of a collect-metadata tunnel packet (28 bytes; older
 * programs pass the first 8, 22 or 24). */
struct bpf_tunnel_key {
	__u32 tunnel_id;
	union {
		__u32 remote_ipv4;    /* host order */
		__u32 remote_ipv6[4]; /* network order */
	};
	__u8 tunnel_tos;
	__u8 tunnel_ttl;
	__u16 tunnel_ext; /* 0 */
	__u32 tunnel_label;
};

/* One IPsec state a received packet went through (28 bytes). */
struct bpf_xfrm_state {
	__u32 reqid;
	__u32 spi; /* network order */
	__u16 family;
	__u16 ext; /* 0 */
	union {
		__u32 remote_ipv4; /* network order */
		__u32 remote_ipv6[4];
	};
};

/* Flags of the tunnel-key helpers. */
#define BPF_F_TUNINFO_IPV6 (1U << 0)
#define BPF_F_ZERO_CSUM_TX (1U << 1)
#define BPF_F_DONT_FRAGMENT (1U << 2)
#define BPF_F_SEQ_NUMBER (1U << 3)

/* What a program on a route answers. */
enum bpf_ret_code {
	BPF_OK = 0,
	BPF_DROP = 2,
	BPF_REDIRECT = 7,
	BPF_LWT_REROUTE = 128,
};

/* The kinds of header the push helpers add (only IP is built). */
enum bpf_lwt_encap_mode {
	BPF_LWT_ENCAP_SEG6,
	BPF_LWT_ENCAP_SEG6_INLINE,
	BPF_LWT_ENCAP_IP,
};
