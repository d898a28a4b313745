/* What the netlink builders of calls_netlink.c offer the other netlink
 * families' builders (calls_genl.c, calls_nlaudit.c, calls_sockdiag.c):
 * the message being written, its headers and attributes (now and then
 * with a length gone wrong), the socket it goes through and its sending;
 * and the builders the netlink calls' table names from those files. */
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
/* A string attribute, now and then without its NUL. */
void nl_str(struct fz_gen *g, struct nl *n, __u32 type, const char *s);
/* Attributes of a type nobody says: random ones, nested (depth: the
 * nesting the caller is already in). */
void nl_random_nest(struct fz_gen *g, struct nl *n, unsigned int depth);
/* A device name: the loopback's, the fuzzer's own, ones no device has. */
const char *nl_ifname(struct fz_gen *g);
/* A message's header (create: with the creation flags, else now and
 * then a dump); its length is set, or mangled, by nl_msg_end. */
__u32 nl_msg_begin(struct fz_gen *g, struct nl *n, __u16 type, int create);
void nl_msg_end(struct fz_gen *g, struct nl *n, __u32 at);
/* A netlink socket of the protocol for the message: a slot that holds
 * one, or a new one made by c (then the message goes in the next record). */
struct fz_call *nl_socket(struct fz_gen *g, struct fz_call *c, __u32 proto, int *slot);
/* The message into the record as a blob, sent by sendto to the kernel. */
void nl_send(struct fz_gen *g, struct fz_call *m, int slot, struct nl *n);

/* Generic netlink: the family's id by name, and the families' requests
 * (calls_genl.c). */
void fz_b_genl_family(struct fz_gen *g, struct fz_call *c);
void fz_b_genl(struct fz_gen *g, struct fz_call *c);
/* Audit's requests (calls_nlaudit.c). */
void fz_b_audit(struct fz_gen *g, struct fz_call *c);
/* Socket diagnostics' requests (calls_sockdiag.c). */
void fz_b_sockdiag(struct fz_gen *g, struct fz_call *c);
