// Extended matches: small match kinds, registered by number (from
// modules), combined by a classifier into a tree with AND, OR,
// inversion and nesting through container entries.  The tree is built
// and checked whole from netlink attributes at configuration, and is
// read-only on the packet path.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>
#include <uapi/ovrin/pkt_cls.h>

struct module;
struct net;
struct nlattr;
struct sk_buff;
struct tcf_proto;

// Positions of containers evaluation can be inside at once.
#define NET_EMATCH_STACK 32

// Passed through evaluation to the kinds.
struct tcf_pkt_info {
	unsigned char *ptr;
	int nexthdr;
};

struct tcf_ematch_ops;

// One entry of a tree.  data: for a container the position its
// sub-sequence starts at; for a simple entry the u32 value; else a copy
// of the configuration (datalen bytes) or what the kind's change put.
struct tcf_ematch {
	const struct tcf_ematch_ops *ops;
	unsigned long data;
	unsigned int datalen;
	u16 matchid;
	u16 flags;
	struct net *net;
};

// A match kind.  kind 0 stands for containers; datalen is the least
// configuration it takes (0: any).  match answers non-zero on a match.
struct tcf_ematch_ops {
	int kind;
	int datalen;
	int (*change)(struct net *net, void *data, int len, struct tcf_ematch *m);
	int (*match)(struct sk_buff *skb, struct tcf_ematch *m, struct tcf_pkt_info *info);
	void (*destroy)(struct tcf_ematch *m);
	int (*dump)(struct sk_buff *skb, struct tcf_ematch *m);
	struct module *owner;
	struct list_head link;
};

struct tcf_ematch_tree {
	struct tcf_ematch_tree_hdr hdr;
	struct tcf_ematch *matches;
};

inline bool tcf_em_is_container(const struct tcf_ematch *em)
{
	return !em->ops;
}

inline bool tcf_em_is_simple(const struct tcf_ematch *em)
{
	return em->flags & TCF_EM_SIMPLE;
}

inline bool tcf_em_is_inverted(const struct tcf_ematch *em)
{
	return em->flags & TCF_EM_INVERT;
}

// Whether the sequence ends at em with that result: at its end, at an
// AND that failed or at an OR that matched.
inline bool tcf_em_early_end(const struct tcf_ematch *em, int result)
{
	switch (em->flags & TCF_EM_REL_MASK) {
	case TCF_EM_REL_AND:
		return !result;
	case TCF_EM_REL_OR:
		return result;
	default:
		return true;
	}
}

__BEGIN_DECLS

// The registry: 0, -EINVAL for a kind without match, -EEXIST for a
// number in use.
int tcf_em_register(struct tcf_ematch_ops *ops);
void tcf_em_unregister(struct tcf_ematch_ops *ops);

// Builds tree from the attribute (null: an empty tree) for the filter
// object tp, under the routing-netlink lock, which a module load lets go
// (-EAGAIN: a kind was loaded, ask again).  On any error the tree is
// empty again.
int tcf_em_tree_validate(struct tcf_proto *tp, struct nlattr *nla, struct tcf_ematch_tree *tree);
void tcf_em_tree_destroy(struct tcf_ematch_tree *tree);
// Writes tree as attribute tlv: 0, or -1 with the buffer left for the
// caller to trim.
int tcf_em_tree_dump(struct sk_buff *skb, struct tcf_ematch_tree *tree, int tlv);
// The tree's result on skb (0 for an empty tree), -1 when containers
// nest deeper than NET_EMATCH_STACK.
int __tcf_em_tree_match(struct sk_buff *skb, struct tcf_ematch_tree *tree, struct tcf_pkt_info *info);

__END_DECLS

// What a classifier asks: a tree without matches lets everything pass.
inline int tcf_em_tree_match(struct sk_buff *skb, struct tcf_ematch_tree *tree, struct tcf_pkt_info *info)
{
	return tree->hdr.nmatches ? __tcf_em_tree_match(skb, tree, info) : 1;
}
