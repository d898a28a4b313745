// Neighbours: the link-layer addresses of the hosts next to a device,
// kept per protocol in tables of entries that go through the reachability
// states (incomplete while solicited, reachable once confirmed, then
// stale, delay and probe), queue the packets sent before resolution and
// cache the hardware header of connected entries; proxy entries answer
// for other hosts after a random delay.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/netdevice.h>
#include <ovrin/refcount.h>
#include <ovrin/seqlock.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysctl.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>

struct net;
struct seq_file;

// Reachability states (nud_state).
#define NUD_INCOMPLETE 0x01
#define NUD_REACHABLE 0x02
#define NUD_STALE 0x04
#define NUD_DELAY 0x08
#define NUD_PROBE 0x10
#define NUD_FAILED 0x20
#define NUD_NOARP 0x40
#define NUD_PERMANENT 0x80
#define NUD_NONE 0x00
#define NUD_IN_TIMER (NUD_INCOMPLETE | NUD_REACHABLE | NUD_DELAY | NUD_PROBE)
#define NUD_VALID (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY)
#define NUD_CONNECTED (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE)

// neigh_update's flags.
#define NEIGH_UPDATE_F_OVERRIDE 0x00000001
#define NEIGH_UPDATE_F_WEAK_OVERRIDE 0x00000002
#define NEIGH_UPDATE_F_OVERRIDE_ISROUTER 0x00000004
#define NEIGH_UPDATE_F_ISROUTER 0x40000000
#define NEIGH_UPDATE_F_ADMIN 0x80000000

// The parameters of a table and of each device.
enum {
	NEIGH_VAR_MCAST_PROBES,
	NEIGH_VAR_UCAST_PROBES,
	NEIGH_VAR_APP_PROBES,
	NEIGH_VAR_MCAST_REPROBES,
	NEIGH_VAR_RETRANS_TIME,
	NEIGH_VAR_BASE_REACHABLE_TIME,
	NEIGH_VAR_DELAY_PROBE_TIME,
	NEIGH_VAR_GC_STALETIME,
	NEIGH_VAR_QUEUE_LEN_BYTES,
	NEIGH_VAR_PROXY_QLEN,
	NEIGH_VAR_ANYCAST_DELAY,
	NEIGH_VAR_PROXY_DELAY,
	NEIGH_VAR_LOCKTIME,
	NEIGH_VAR_DATA_MAX,
};

struct neighbour;
struct neigh_table;

struct neigh_parms {
	struct net *net;
	struct net_device *dev;
	struct list_head list;
	int (*neigh_setup)(struct neighbour *n);
	struct neigh_table *tbl;
	void *sysctl_table;
	int dead;
	refcount_t refcnt;
	int reachable_time;
	int data[NEIGH_VAR_DATA_MAX];
	// The values set on this set itself (bit per NEIGH_VAR_*): a change
	// of the table's defaults leaves them alone.
	u32 data_state;
};

#define NEIGH_VAR(p, attr) ((p)->data[NEIGH_VAR_##attr])
#define NEIGH_VAR_SET(p, attr, val) ((p)->data[NEIGH_VAR_##attr] = (val))
// How many packets the byte limit of the unresolved queue stands for.
#define NEIGH_UNRES_QLEN_UNIT SKB_TRUESIZE(1514)

// The hardware header of a connected entry, kept right-aligned in
// HH_DATA_MOD-byte units so that it can be copied in front of a packet.
#define HH_DATA_MOD 16
#define HH_DATA_OFF(__len) (HH_DATA_MOD - (((__len)-1) & (HH_DATA_MOD - 1)) - 1)
#define HH_DATA_ALIGN(__len) (((__len) + (HH_DATA_MOD - 1)) & ~(HH_DATA_MOD - 1))
#define LL_MAX_HEADER 32

struct hh_cache {
	unsigned int hh_len;
	seqcount_t hh_seq;
	unsigned long hh_data[HH_DATA_ALIGN(LL_MAX_HEADER) / sizeof(long)];
};

struct neigh_ops {
	int family;
	void (*solicit)(struct neighbour *n, struct sk_buff *skb);
	void (*error_report)(struct neighbour *n, struct sk_buff *skb);
	int (*output)(struct neighbour *n, struct sk_buff *skb);
	int (*connected_output)(struct neighbour *n, struct sk_buff *skb);
};

struct neighbour {
	struct neighbour *next;
	struct neigh_table *tbl;
	struct neigh_parms *parms;
	unsigned long confirmed;
	unsigned long updated;
	// State, address and queue: under lock.
	spinlock_t lock;
	refcount_t refcnt;
	unsigned int arp_queue_len_bytes;
	struct sk_buff_head arp_queue;
	struct timer_list timer;
	unsigned long used;
	atomic_t probes;
	u8 flags;
	u8 nud_state;
	u8 type;
	u8 dead;
	u8 protocol;
	seqcount_t ha_seq;
	unsigned char ha[MAX_ADDR_LEN];
	struct hh_cache hh;
	int (*output)(struct neighbour *n, struct sk_buff *skb);
	const struct neigh_ops *ops;
	struct net_device *dev;
	u8 primary_key[] __aligned(4);
};

struct pneigh_entry {
	struct pneigh_entry *next;
	struct net *net;
	struct net_device *dev;
	u8 flags;
	u8 protocol;
	u8 key[] __aligned(4);
};

#define NEIGH_HASH_BUCKETS 64
#define PNEIGH_HASHMASK 0xF

struct neigh_table {
	int family;
	unsigned int entry_size;
	unsigned int key_len;
	__be16 protocol;
	u32 (*hash)(const void *pkey, const struct net_device *dev, u32 *hash_rnd);
	bool (*key_eq)(const struct neighbour *n, const void *pkey);
	int (*constructor)(struct neighbour *n);
	int (*pconstructor)(struct pneigh_entry *n);
	void (*pdestructor)(struct pneigh_entry *n);
	void (*proxy_redo)(struct sk_buff *skb);
	const char *id;
	struct neigh_parms parms;
	struct list_head parms_list;
	// Garbage collection: every gc_interval, entries unused for
	// gc_stale_time (or failed) go while there are gc_thresh1 or more;
	// a new entry past gc_thresh2 (5 s after the last) or at gc_thresh3
	// forces unused entries out, and fails when none can go.
	int gc_interval;
	int gc_thresh1;
	int gc_thresh2;
	int gc_thresh3;
	unsigned long last_flush;
	unsigned long last_rand;
	struct timer_list gc_timer;
	struct timer_list proxy_timer;
	struct sk_buff_head proxy_queue;
	atomic_t entries;
	// The entries and proxy entries: under lock.
	spinlock_t lock;
	u32 hash_rnd;
	struct neighbour *buckets[NEIGH_HASH_BUCKETS];
	struct pneigh_entry *phash_buckets[PNEIGH_HASHMASK + 1];
};

// What a packet waiting in the proxy queue carries in its control block.
struct neighbour_cb {
	unsigned long sched_next;
	unsigned int flags;
};
#define LOCALLY_ENQUEUED 0x1
#define NEIGH_CB(skb) (reinterpret_cast<struct neighbour_cb *>((skb)->cb))

// The seq iterator's state (flags: 0x4 leaves out entries without
// resolution; the iterator marks proxy entries with 0x2).
#define NEIGH_SEQ_NEIGH_ONLY 0x00000001
#define NEIGH_SEQ_IS_PNEIGH 0x00000002
#define NEIGH_SEQ_SKIP_NOARP 0x00000004
struct neigh_seq_state {
	struct net *net;
	struct neigh_table *tbl;
	unsigned int bucket;
	unsigned int flags;
};

__BEGIN_DECLS
// Sets a table up (its default parameters, named "default" for settings).
void neigh_table_init(int index, struct neigh_table *tbl);
int neigh_table_clear(int index, struct neigh_table *tbl);
struct neigh_parms *neigh_parms_alloc(struct net_device *dev, struct neigh_table *tbl);
void neigh_parms_release(struct neigh_table *tbl, struct neigh_parms *parms);
// The settings directory of a parameter set, /proc/sys/net/<family>/neigh/
// <device> ("default" without one, with the table's collection
// settings); handler, when given, reads and writes the retransmit and
// reachable times in place of the plain ones.  0 or a negative errno.
int neigh_sysctl_register(struct net_device *dev, struct neigh_parms *p, proc_handler_fn *handler);
void neigh_sysctl_unregister(struct neigh_parms *p);
// The neighbour messages of routing netlink (start-up; again: nothing).
int neigh_netlink_init(void);

// Look-ups: referenced, or without a reference (the caller holds the
// table's read side); null when there is none.
struct neighbour *neigh_lookup(struct neigh_table *tbl, const void *pkey, struct net_device *dev);
struct neighbour *___neigh_lookup_noref(struct neigh_table *tbl, const void *pkey, struct net_device *dev);
// A new or existing entry (referenced when want_ref), or an error pointer.
struct neighbour *__neigh_create(struct neigh_table *tbl, const void *pkey, struct net_device *dev, bool want_ref);
void neigh_destroy(struct neighbour *n);
// The table of a family, or null.
struct neigh_table *neigh_find_table(int family);
// The entry for the IPv6 next hop addr (16 bytes) on dev in the IPv6
// neighbour table, made when missing (no reference taken for a found
// one), or an error pointer: -EAFNOSUPPORT while no such table exists.
struct neighbour *ip_neigh_gw6(struct net_device *dev, const void *addr);
// Starts resolution of an entry not yet connected, queueing skb: 0 when
// the caller may send now, 1 when skb was queued (or dropped).
int __neigh_event_send(struct neighbour *n, struct sk_buff *skb);
// Changes address and state: 0 or -EINVAL (no address to keep), -EPERM
// (an administrative entry changed by others).
int neigh_update(struct neighbour *n, const u8 *lladdr, u8 new_state, u32 flags, u32 nlmsg_pid);
struct neighbour *neigh_event_ns(struct neigh_table *tbl, u8 *lladdr, void *saddr, struct net_device *dev);
bool neigh_remove_one(struct neighbour *n, struct neigh_table *tbl);
void neigh_app_ns(struct neighbour *n);

// The output operations: resolve first; a connected entry's address;
// no link-layer address at all.
int neigh_resolve_output(struct neighbour *n, struct sk_buff *skb);
int neigh_connected_output(struct neighbour *n, struct sk_buff *skb);
int neigh_direct_output(struct neighbour *n, struct sk_buff *skb);

// Flushes of a device's entries: all and its proxy entries; all but the
// permanent ones after carrier loss; all after an address change.
int neigh_ifdown(struct neigh_table *tbl, struct net_device *dev);
int neigh_carrier_down(struct neigh_table *tbl, struct net_device *dev);
void neigh_changeaddr(struct neigh_table *tbl, struct net_device *dev);

// Proxy entries and the proxy queue.
struct pneigh_entry *pneigh_lookup(struct neigh_table *tbl, struct net *net, const void *key, struct net_device *dev,
				   int creat);
int pneigh_delete(struct neigh_table *tbl, struct net *net, const void *key, struct net_device *dev);
void pneigh_enqueue(struct neigh_table *tbl, struct neigh_parms *p, struct sk_buff *skb);

// The seq iterator over entries then proxy entries.
void *neigh_seq_start(struct seq_file *seq, long long *pos, struct neigh_table *tbl, unsigned int neigh_seq_flags);
void *neigh_seq_next(struct seq_file *seq, void *v, long long *pos);
void neigh_seq_stop(struct seq_file *seq, void *v);

// Confirms the route's neighbour when the packet's socket asked for it.
void sock_confirm_neigh(struct sk_buff *skb, struct neighbour *n);
__END_DECLS

inline void neigh_release(struct neighbour *n)
{
	if (refcount_dec_and_test(&n->refcnt))
		neigh_destroy(n);
}

inline struct neighbour *neigh_clone(struct neighbour *n)
{
	if (n)
		refcount_inc(&n->refcnt);
	return n;
}

inline int neigh_event_send(struct neighbour *n, struct sk_buff *skb)
{
	n->used = jiffies;
	if (!(n->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE)))
		return __neigh_event_send(n, skb);
	return 0;
}

// Copies the cached header in front of the packet and sends it: no room
// frees the packet with a one-time warning (1).
static inline int neigh_hh_output(const struct hh_cache *hh, struct sk_buff *skb)
{
	unsigned int hh_alen = 0;
	unsigned int seq;
	unsigned int hh_len;
	do {
		seq = read_seqcount_begin(&hh->hh_seq);
		hh_len = READ_ONCE(hh->hh_len);
		if (likely(hh_len <= HH_DATA_MOD)) {
			hh_alen = HH_DATA_MOD;
			if (likely(skb_headroom(skb) >= HH_DATA_MOD))
				__builtin_memcpy(skb->data - HH_DATA_MOD, hh->hh_data, HH_DATA_MOD);
		} else {
			hh_alen = HH_DATA_ALIGN(hh_len);
			if (likely(skb_headroom(skb) >= hh_alen))
				__builtin_memcpy(skb->data - hh_alen, hh->hh_data, hh_alen);
		}
	} while (read_seqcount_retry(&hh->hh_seq, seq));
	if (WARN_ON_ONCE(skb_headroom(skb) < hh_alen)) {
		kfree_skb(skb);
		return NET_XMIT_DROP;
	}
	__skb_push(skb, hh_len);
	return dev_queue_xmit(skb);
}

inline int neigh_output(struct neighbour *n, struct sk_buff *skb, bool skip_cache)
{
	const struct hh_cache *hh = &n->hh;
	if ((READ_ONCE(n->nud_state) & NUD_CONNECTED) && READ_ONCE(hh->hh_len) && !skip_cache)
		return neigh_hh_output(hh, skb);
	return n->output(n, skb);
}
