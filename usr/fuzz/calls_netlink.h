/* What the netlink builders of calls_netlink.c offer the other netlink
 * families' builders (calls_sockdiag.c): the message being written, its
 * headers and attributes (now and then with a length gone wrong), the
 * socket it goes through and its sending. */
#pragma once

#include "fuzz.h"

/* The builder: a message being written, with its open nests. */
struct nl {
	struct fz_buf b;
	__u32 msg;
	__u32 nest[8];
	unsigned int depth;
};

void nl_fix16(struct nl *n, __u32 at, __u32 v);
void nl_fix32(struct nl *n, __u32 at, __u32 v);
/* An attribute's header; the payload follows, then nl_attr_end. */
__u32 nl_attr_begin(struct nl *n, __u32 type);
void nl_attr_end(struct fz_gen *g, struct nl *n, __u32 at);
void nl_u32(struct fz_gen *g, struct nl *n, __u32 type, __u32 v);
/* A message's header (create: with the creation flags, else now and
 * then a dump); its length is set, or mangled, by nl_msg_end. */
__u32 nl_msg_begin(struct fz_gen *g, struct nl *n, __u16 type, int create);
void nl_msg_end(struct fz_gen *g, struct nl *n, __u32 at);
/* A netlink socket of the protocol for the message: a slot that holds
 * one, or a new one made by c (then the message goes in the next record). */
struct fz_call *nl_socket(struct fz_gen *g, struct fz_call *c, __u32 proto, int *slot);
/* The message into the record as a blob, sent by sendto to the kernel. */
void nl_send(struct fz_gen *g, struct fz_call *m, int slot, struct nl *n);

/* Socket diagnostics' requests (calls_sockdiag.c). */
void fz_b_sockdiag(struct fz_gen *g, struct fz_call *c);
