// Metadata routes: destination entries that carry per-packet information
// (tunnel keys, a hardware port) instead of a routing decision.  They are
// never counted in a family's entries and discard what they are asked to
// send.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/dst.h>
#include <ovrin/dst_cache.h>
#include <ovrin/types.h>

enum metadata_type {
	METADATA_IP_TUNNEL,
	METADATA_HW_PORT_MUX,
};

// The outer header a tunnel sends with or received with.
struct ip_tunnel_key {
	__be64 tun_id;
	union {
		struct {
			__be32 src;
			__be32 dst;
		} ipv4;
		struct {
			__be32 src[4];
			__be32 dst[4];
		} ipv6;
	} u;
	__be16 tun_flags;
	u8 tos;
	u8 ttl;
	__be32 label;
	__be16 tp_src;
	__be16 tp_dst;
};

struct ip_tunnel_info {
	struct ip_tunnel_key key;
	struct dst_cache dst_cache;
	u8 options_len;
	u8 mode;
};

struct hw_port_info {
	struct net_device *lower_dev;
	u32 port_id;
};

struct metadata_dst {
	struct dst_entry dst;
	enum metadata_type type;
	union {
		struct ip_tunnel_info tun_info;
		struct hw_port_info port_info;
	} u;
	// optslen bytes of tunnel options follow.
};

__BEGIN_DECLS
// A metadata route of that type with room for optslen bytes of options,
// one reference, zeroed; null when memory is short.
struct metadata_dst *metadata_dst_alloc(u8 optslen, enum metadata_type type, gfp_t flags);
// Frees one whose last reference went.
void metadata_dst_free(struct metadata_dst *md_dst);
__END_DECLS
