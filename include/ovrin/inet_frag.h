// The fragment-queue engine: a protocol describes its reassembly queues
// once (inet_frags); each namespace keeps a directory of them (fqdir) with
// its memory limits and timeout, and each queue keeps its fragments in a
// red-black tree of runs (fragments that follow each other without a
// gap), so that in-order arrival only appends.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/ip.h>
#include <ovrin/ktime.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/rhashtable.h>
#include <ovrin/skbuff.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct kmem_cache;
struct net;

// One namespace's queues of one protocol.
struct fqdir {
	// Bytes the queues may hold; 0 while the namespace is dismantled.
	long high_thresh;
	// Only bounds the high_thresh setting.
	long low_thresh;
	// A queue's lifetime from its creation, in jiffies.
	int timeout;
	// The reordering limit (IPv4).
	int max_dist;
	struct inet_frags *f;
	struct net *net;
	// Set before the table is torn down: a killer then leaves the
	// unhashing to the teardown.
	bool dead;
	struct rhashtable rhashtable;
	// qsize per queue plus the true size of every queued fragment.
	atomic_long_t mem;
	struct work_struct destroy_work;
};

// Queue flags.
enum {
	INET_FRAG_FIRST_IN = 1,
	INET_FRAG_LAST_IN = 2,
	INET_FRAG_COMPLETE = 4,
	INET_FRAG_HASH_DEAD = 8,
};

// Keys, compared bytewise.
struct frag_v4_compare_key {
	__be32 saddr;
	__be32 daddr;
	u32 user;
	u32 vif;
	__be16 id;
	u16 protocol;
};

struct frag_v6_compare_key {
	u8 saddr[16];
	u8 daddr[16];
	u32 user;
	__be32 id;
	u32 iif;
};

// The engine's part of a protocol's queue, at its start.  lock guards
// everything from rb_fragments on.
struct inet_frag_queue {
	struct rhash_head node;
	union {
		struct frag_v4_compare_key v4;
		struct frag_v6_compare_key v6;
	} key;
	struct timer_list timer;
	spinlock_t lock;
	// The table's, the timer's and the finder's while each holds it.
	refcount_t refcnt;
	// Runs, by offset.
	struct rb_root rb_fragments;
	// The last fragment of the last run appended in order, and that
	// run's head.
	struct sk_buff *fragments_tail;
	struct sk_buff *last_run_head;
	ktime_t stamp;
	int len;
	int meat;
	u8 flags;
	u16 max_size;
	struct fqdir *fqdir;
	struct rcu_head rcu;
};

// A protocol's description of its queues.
struct inet_frags {
	unsigned int qsize;
	void (*constructor)(struct inet_frag_queue *q, const void *arg);
	void (*destructor)(struct inet_frag_queue *q);
	void (*frag_expire)(struct timer_list *t);
	struct kmem_cache *frags_cachep;
	const char *frags_cache_name;
	struct rhashtable_params rhash_params;
	// The record's own and one per directory.
	refcount_t refcnt;
	struct completion completion;
};

// A queued fragment's state, after the IPv4 control block.
struct ipfrag_skb_cb {
	union {
		struct inet_skb_parm h4;
	};
	// The next fragment of the same run.
	struct sk_buff *next_frag;
	// The run's payload length (in the run's head).
	int frag_run_len;
	// Where this fragment's payload starts in the datagram.
	int ip_defrag_offset;
};
static_assert(sizeof(struct ipfrag_skb_cb) <= sizeof(((struct sk_buff *)nullptr)->cb), "fragment control block");

#define FRAG_CB(skb) (reinterpret_cast<struct ipfrag_skb_cb *>(const_cast<char *>((skb)->cb)))

// Results of inet_frag_queue_insert.
#define FRAG_INSERT_OK 0
#define FRAG_INSERT_DUP 1
#define FRAG_INSERT_OVERLAP 2

// ECN classes of a fragment, ORed over a queue.
#define IPFRAG_ECN_NOT_ECT 0x01
#define IPFRAG_ECN_ECT_1 0x02
#define IPFRAG_ECN_ECT_0 0x04
#define IPFRAG_ECN_CE 0x08

__BEGIN_DECLS
// By the OR of a queue's ECN classes: the bits to add to the whole
// datagram's tos, or 0xFF when the mix is inconsistent.
extern const u8 ip_frag_ecn_table[16];

// 0 or -ENOMEM: the queue cache.
int inet_frags_init(struct inet_frags *f);
// Drops the record's own reference, waits for every directory to go and
// destroys the cache.
void inet_frags_fini(struct inet_frags *f);
// A new directory in *fqdirp: 0, -ENOMEM or the table's error.
int fqdir_init(struct fqdir **fqdirp, struct inet_frags *f, struct net *net);
// Frees the directory and its remaining queues in a work item.
void fqdir_exit(struct fqdir *fqdir);

// The queue for key, referenced, made when absent; null when memory is
// over the limit, the namespace is dismantled or allocation fails.
struct inet_frag_queue *inet_frag_find(struct fqdir *fqdir, void *key);
// Unhashes the queue, stops its timer and marks it complete.
void inet_frag_kill(struct inet_frag_queue *q);
// Frees a complete queue whose last reference went.
void inet_frag_destroy(struct inet_frag_queue *q);
// Frees every fragment of the tree: their total true size.
unsigned int inet_frag_rbtree_purge(struct rb_root *root);
// Places skb at payload bytes offset..end: FRAG_INSERT_*.
int inet_frag_queue_insert(struct inet_frag_queue *q, struct sk_buff *skb, int offset, int end);
// Makes skb (which completed the queue; parent was the tail before it)
// the head of the whole datagram: where the rest is to be linked, or
// null without memory.
void *inet_frag_reasm_prepare(struct inet_frag_queue *q, struct sk_buff *skb, struct sk_buff *parent);
// Links every other fragment to head (merging their data when
// try_coalesce and possible).
void inet_frag_reasm_finish(struct inet_frag_queue *q, struct sk_buff *head, void *reasm_data, bool try_coalesce);
// Takes the first fragment out of the queue, or null.
struct sk_buff *inet_frag_pull_head(struct inet_frag_queue *q);
__END_DECLS

inline void fqdir_pre_exit(struct fqdir *fqdir)
{
	WRITE_ONCE(fqdir->high_thresh, 0);
	WRITE_ONCE(fqdir->dead, true);
}

inline void inet_frag_put(struct inet_frag_queue *q)
{
	if (refcount_dec_and_test(&q->refcnt))
		inet_frag_destroy(q);
}

inline long frag_mem_limit(const struct fqdir *fqdir)
{
	return atomic_long_read(&fqdir->mem);
}

inline void sub_frag_mem_limit(struct fqdir *fqdir, long val)
{
	atomic_long_sub(val, &fqdir->mem);
}

inline void add_frag_mem_limit(struct fqdir *fqdir, long val)
{
	atomic_long_add(val, &fqdir->mem);
}
