// Packet scheduling, as the network core reaches it: the kind of queueing
// discipline new transmit queues get, and the scheduler's record at the
// start of a queued packet's control block.  The qdiscs themselves are
// in <ovrin/sch_generic.h>.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>

struct qdisc_skb_cb {
	// What the packet counts for in byte accounting.
	unsigned int pkt_len;
	u16 slave_dev_queue_mapping;
	u16 tc_classid;
	// Scratch room of the queueing kinds and of classifier programs.
	unsigned char data[20];
	u16 mru;
};

static_assert(sizeof(struct qdisc_skb_cb) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));

static inline struct qdisc_skb_cb *qdisc_skb_cb(const struct sk_buff *skb)
{
	return reinterpret_cast<struct qdisc_skb_cb *>(const_cast<char *>(skb->cb));
}

__BEGIN_DECLS
// The default kind's name into buf (at most len bytes with the NUL).
void qdisc_get_default(char *buf, size_t len);
// Makes the kind of that name the default: 0, -EPERM without
// CAP_NET_ADMIN, -ENOENT when no such kind exists.
int qdisc_set_default(const char *name);
__END_DECLS
