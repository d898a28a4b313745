// The fragment-queue engine: queue directories per namespace, finding and
// making queues, the run tree of a queue's fragments with overlap
// detection, killing and freeing queues, and turning a complete queue
// into one packet with a fragment list.
#include <ovrin/inet_frag.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/skbuff_queue.h>

extern "C" {
// Indexed by the OR of the classes: not-ECT mixed with ECT or CE is
// refused, CE with ECT makes CE, anything else adds nothing.
constinit const u8 ip_frag_ecn_table[16] = {
	0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 3, 0xFF, 3, 0xFF, 3, 0xFF,
};
}

namespace {

struct sk_buff *rb_to_skb(struct rb_node *n)
{
	return rb_entry(n, struct sk_buff, rbnode);
}

struct sk_buff *skb_rb_first(struct rb_root *root)
{
	struct rb_node *n = rb_first(root);
	return n ? rb_to_skb(n) : nullptr;
}

int frag_offset(const struct sk_buff *skb)
{
	return FRAG_CB(skb)->ip_defrag_offset;
}

void fragcb_clear(struct sk_buff *skb)
{
	RB_CLEAR_NODE(&skb->rbnode);
	FRAG_CB(skb)->next_frag = nullptr;
	FRAG_CB(skb)->frag_run_len = int(skb->len);
}

void fragrun_append_to_last(struct inet_frag_queue *q, struct sk_buff *skb)
{
	fragcb_clear(skb);
	FRAG_CB(q->last_run_head)->frag_run_len += int(skb->len);
	FRAG_CB(q->fragments_tail)->next_frag = skb;
	q->fragments_tail = skb;
}

// The last run is the rightmost node, so its right link is free.
void fragrun_create(struct inet_frag_queue *q, struct sk_buff *skb)
{
	fragcb_clear(skb);
	if (q->last_run_head)
		rb_link_node(&skb->rbnode, &q->last_run_head->rbnode, &q->last_run_head->rbnode.rb_right);
	else
		rb_link_node(&skb->rbnode, nullptr, &q->rb_fragments.rb_node);
	rb_insert_color(&skb->rbnode, &q->rb_fragments);
	q->fragments_tail = skb;
	q->last_run_head = skb;
}

// Whether the packet's memory is charged to a socket's send side, which
// must then follow the data into the whole datagram.
bool is_skb_wmem(const struct sk_buff *skb)
{
	return skb->destructor == sock_wfree || skb->destructor == __sock_wfree;
}

void inet_frag_destroy_rcu(struct rcu_head *head)
{
	struct inet_frag_queue *q = container_of(head, struct inet_frag_queue, rcu);
	struct inet_frags *f = q->fqdir->f;
	if (f->destructor)
		f->destructor(q);
	kmem_cache_free(f->frags_cachep, q);
}

// The teardown's release of a queue still in the table: the timer's
// reference, and the table's (unless a kill already dropped it).
__cold void inet_frags_free_cb(void *ptr, void *arg)
{
	auto *fq = static_cast<struct inet_frag_queue *>(ptr);
	int count = del_timer_sync(&fq->timer) ? 1 : 0;
	{
		ovrin::spin_lock_bh_guard lock(fq->lock);
		if (!(fq->flags & INET_FRAG_COMPLETE)) {
			fq->flags |= INET_FRAG_COMPLETE;
			count++;
		} else if (fq->flags & INET_FRAG_HASH_DEAD) {
			count++;
		}
	}
	if (count && refcount_sub_and_test(count, &fq->refcnt))
		inet_frag_destroy(fq);
}

void fqdir_work_fn(struct work_struct *work)
{
	struct fqdir *fqdir = container_of(work, struct fqdir, destroy_work);
	struct inet_frags *f = fqdir->f;
	rhashtable_free_and_destroy(&fqdir->rhashtable, inet_frags_free_cb, nullptr);
	// The queues' own frees read the directory.
	rcu_barrier();
	if (refcount_dec_and_test(&f->refcnt))
		complete(&f->completion);
	kfree(fqdir);
}

struct inet_frag_queue *inet_frag_alloc(struct fqdir *fqdir, struct inet_frags *f, void *arg)
{
	auto *q = static_cast<struct inet_frag_queue *>(kmem_cache_zalloc(f->frags_cachep, GFP_ATOMIC));
	if (!q)
		return nullptr;
	q->fqdir = fqdir;
	f->constructor(q, arg);
	add_frag_mem_limit(fqdir, long(f->qsize));
	timer_setup(&q->timer, f->frag_expire, 0);
	spin_lock_init(&q->lock);
	// The table's, the timer's and the creator's.
	refcount_set(&q->refcnt, 3);
	return q;
}

// A new queue in the table, or null; *prev is the queue that was there
// first when another finder raced this one (or the table's error).
struct inet_frag_queue *inet_frag_create(struct fqdir *fqdir, void *arg, struct inet_frag_queue **prev)
{
	struct inet_frags *f = fqdir->f;
	struct inet_frag_queue *q = inet_frag_alloc(fqdir, f, arg);
	if (!q) {
		*prev = static_cast<struct inet_frag_queue *>(ERR_PTR(-ENOMEM));
		return nullptr;
	}
	mod_timer(&q->timer, jiffies + unsigned(fqdir->timeout));
	*prev = static_cast<struct inet_frag_queue *>(
		rhashtable_lookup_get_insert_fast(&fqdir->rhashtable, &q->node, f->rhash_params));
	if (*prev) {
		q->flags |= INET_FRAG_COMPLETE;
		inet_frag_kill(q);
		inet_frag_destroy(q);
		return nullptr;
	}
	return q;
}

} // namespace

extern "C" int inet_frags_init(struct inet_frags *f)
{
	f->frags_cachep = kmem_cache_create(f->frags_cache_name, f->qsize, 0, 0, nullptr);
	if (!f->frags_cachep)
		return -ENOMEM;
	refcount_set(&f->refcnt, 1);
	init_completion(&f->completion);
	return 0;
}

extern "C" void inet_frags_fini(struct inet_frags *f)
{
	if (refcount_dec_and_test(&f->refcnt))
		complete(&f->completion);
	wait_for_completion(&f->completion);
	kmem_cache_destroy(f->frags_cachep);
	f->frags_cachep = nullptr;
}

extern "C" int fqdir_init(struct fqdir **fqdirp, struct inet_frags *f, struct net *net)
{
	auto *fqdir = static_cast<struct fqdir *>(kzalloc(sizeof(struct fqdir), GFP_KERNEL));
	if (!fqdir)
		return -ENOMEM;
	fqdir->f = f;
	fqdir->net = net;
	int res = rhashtable_init(&fqdir->rhashtable, &f->rhash_params);
	if (res < 0) {
		kfree(fqdir);
		return res;
	}
	refcount_inc(&f->refcnt);
	*fqdirp = fqdir;
	return 0;
}

extern "C" void fqdir_exit(struct fqdir *fqdir)
{
	INIT_WORK(&fqdir->destroy_work, fqdir_work_fn);
	queue_work(system_wq, &fqdir->destroy_work);
}

extern "C" void inet_frag_kill(struct inet_frag_queue *q)
{
	if (del_timer(&q->timer))
		refcount_dec(&q->refcnt);
	if (q->flags & INET_FRAG_COMPLETE)
		return;
	struct fqdir *fqdir = q->fqdir;
	q->flags |= INET_FRAG_COMPLETE;
	rcu_read_lock();
	// A dead directory's teardown walks the table and drops the
	// table's reference itself.
	if (!READ_ONCE(fqdir->dead)) {
		rhashtable_remove_fast(&fqdir->rhashtable, &q->node, fqdir->f->rhash_params);
		refcount_dec(&q->refcnt);
	} else {
		q->flags |= INET_FRAG_HASH_DEAD;
	}
	rcu_read_unlock();
}

extern "C" void inet_frag_destroy(struct inet_frag_queue *q)
{
	WARN_ON(!(q->flags & INET_FRAG_COMPLETE));
	WARN_ON(del_timer(&q->timer) != 0);
	struct fqdir *fqdir = q->fqdir;
	struct inet_frags *f = fqdir->f;
	unsigned int sum = inet_frag_rbtree_purge(&q->rb_fragments) + f->qsize;
	call_rcu(&q->rcu, inet_frag_destroy_rcu);
	sub_frag_mem_limit(fqdir, long(sum));
}

extern "C" unsigned int inet_frag_rbtree_purge(struct rb_root *root)
{
	struct rb_node *p = rb_first(root);
	unsigned int sum = 0;
	while (p) {
		struct sk_buff *skb = rb_to_skb(p);
		p = rb_next(p);
		rb_erase(&skb->rbnode, root);
		while (skb) {
			struct sk_buff *next = FRAG_CB(skb)->next_frag;
			sum += skb->truesize;
			kfree_skb(skb);
			skb = next;
		}
	}
	return sum;
}

extern "C" struct inet_frag_queue *inet_frag_find(struct fqdir *fqdir, void *key)
{
	long high_thresh = READ_ONCE(fqdir->high_thresh);
	// At exactly the limit fragments are still taken.
	if (!high_thresh || frag_mem_limit(fqdir) > high_thresh)
		return nullptr;
	rcu_read_lock();
	auto *fq = static_cast<struct inet_frag_queue *>(
		rhashtable_lookup(&fqdir->rhashtable, key, fqdir->f->rhash_params));
	if (!fq) {
		struct inet_frag_queue *prev = nullptr;
		// A new queue comes with the creator's reference.
		fq = inet_frag_create(fqdir, key, &prev);
		if (!IS_ERR_OR_NULL(prev)) {
			fq = prev;
			if (!refcount_inc_not_zero(&fq->refcnt))
				fq = nullptr;
		}
		rcu_read_unlock();
		return fq;
	}
	if (!refcount_inc_not_zero(&fq->refcnt))
		fq = nullptr;
	rcu_read_unlock();
	return fq;
}

extern "C" int inet_frag_queue_insert(struct inet_frag_queue *q, struct sk_buff *skb, int offset, int end)
{
	struct sk_buff *last = q->fragments_tail;
	if (!last) {
		fragrun_create(q, skb);
	} else if (frag_offset(last) + int(last->len) < end) {
		// Past the tail: appended in order, a new run after a gap, or
		// an overlap with the tail.
		int tail_end = frag_offset(last) + int(last->len);
		if (offset < tail_end)
			return FRAG_INSERT_OVERLAP;
		if (offset == tail_end)
			fragrun_append_to_last(q, skb);
		else
			fragrun_create(q, skb);
	} else {
		struct rb_node **rbn = &q->rb_fragments.rb_node;
		struct rb_node *parent;
		do {
			parent = *rbn;
			struct sk_buff *curr = rb_to_skb(parent);
			int curr_start = frag_offset(curr);
			int curr_end = curr_start + FRAG_CB(curr)->frag_run_len;
			if (end <= curr_start)
				rbn = &parent->rb_left;
			else if (offset >= curr_end)
				rbn = &parent->rb_right;
			else if (offset >= curr_start && end <= curr_end)
				return FRAG_INSERT_DUP;
			else
				return FRAG_INSERT_OVERLAP;
		} while (*rbn);
		fragcb_clear(skb);
		rb_link_node(&skb->rbnode, parent, rbn);
		rb_insert_color(&skb->rbnode, &q->rb_fragments);
	}
	FRAG_CB(skb)->ip_defrag_offset = offset;
	return FRAG_INSERT_OK;
}

extern "C" void *inet_frag_reasm_prepare(struct inet_frag_queue *q, struct sk_buff *skb, struct sk_buff *parent)
{
	struct sk_buff *head = skb_rb_first(&q->rb_fragments);
	void (*destructor)(struct sk_buff *) = skb->destructor;
	struct sock *sk = skb->sk;
	unsigned int orig_truesize = 0;
	struct sk_buff **nextp = nullptr;

	if (sk && is_skb_wmem(skb)) {
		// The socket moves to the whole datagram at the end; the
		// morph below must not release it.
		skb->sk = nullptr;
		skb->destructor = nullptr;
		orig_truesize = skb->truesize;
	}

	if (head != skb) {
		// The caller's packet becomes the head: a clone of it takes
		// its place, and it takes on the first fragment.
		struct sk_buff *fp = skb_clone(skb, GFP_ATOMIC);
		if (!fp) {
			head = skb;
			goto out_restore_sk;
		}
		FRAG_CB(fp)->next_frag = FRAG_CB(skb)->next_frag;
		if (RB_EMPTY_NODE(&skb->rbnode))
			FRAG_CB(parent)->next_frag = fp;
		else
			rb_replace_node(&skb->rbnode, &fp->rbnode, &q->rb_fragments);
		if (q->fragments_tail == skb)
			q->fragments_tail = fp;
		if (q->last_run_head == skb)
			q->last_run_head = fp;
		skb_morph(skb, head);
		FRAG_CB(skb)->next_frag = FRAG_CB(head)->next_frag;
		rb_replace_node(&head->rbnode, &skb->rbnode, &q->rb_fragments);
		if (q->fragments_tail == head)
			q->fragments_tail = skb;
		if (q->last_run_head == head)
			q->last_run_head = skb;
		consume_skb(head);
		head = skb;
	}
	WARN_ON(frag_offset(head) != 0);

	{
		int delta = -int(head->truesize);
		if (skb_unclone(head, GFP_ATOMIC))
			goto out_restore_sk;
		delta += int(head->truesize);
		if (delta)
			add_frag_mem_limit(q->fqdir, delta);
	}

	if (skb_has_frag_list(head)) {
		// The head's own list moves to an empty packet that opens the
		// list the fragments are appended to.
		struct sk_buff *clone = alloc_skb(0, GFP_ATOMIC);
		if (!clone)
			goto out_restore_sk;
		skb_shinfo(clone)->frag_list = skb_shinfo(head)->frag_list;
		skb_shinfo(head)->frag_list = nullptr;
		unsigned int plen = 0;
		for (int i = 0; i < skb_shinfo(head)->nr_frags; i++)
			plen += skb_frag_size(&skb_shinfo(head)->frags[i]);
		clone->data_len = head->data_len - plen;
		clone->len = clone->data_len;
		head->truesize += clone->truesize;
		clone->csum = 0;
		clone->ip_summed = head->ip_summed;
		add_frag_mem_limit(q->fqdir, long(clone->truesize));
		skb_shinfo(head)->frag_list = clone;
		nextp = &clone->next;
	} else {
		nextp = &skb_shinfo(head)->frag_list;
	}

out_restore_sk:
	if (orig_truesize) {
		int ts_delta = int(head->truesize) - int(orig_truesize);
		head->sk = sk;
		head->destructor = destructor;
		if (ts_delta)
			refcount_add(ts_delta, &sk->sk_wmem_alloc);
	}
	return nextp;
}

extern "C" void inet_frag_reasm_finish(struct inet_frag_queue *q, struct sk_buff *head, void *reasm_data,
				       bool try_coalesce)
{
	auto **nextp = static_cast<struct sk_buff **>(reasm_data);
	unsigned int head_truesize = head->truesize;
	struct sock *sk = is_skb_wmem(head) ? head->sk : nullptr;

	skb_push(head, unsigned(head->data - skb_network_header(head)));

	struct sk_buff *fp = FRAG_CB(head)->next_frag;
	struct rb_node *rbn = rb_next(&head->rbnode);
	rb_erase(&head->rbnode, &q->rb_fragments);

	unsigned int sum_truesize = head->truesize;
	while (rbn || fp) {
		// fp walks the current run, rbn the runs after it.
		while (fp) {
			struct sk_buff *next_frag = FRAG_CB(fp)->next_frag;
			bool stolen;
			int delta;
			sum_truesize += fp->truesize;
			if (head->ip_summed != fp->ip_summed)
				head->ip_summed = CHECKSUM_NONE;
			else if (head->ip_summed == CHECKSUM_COMPLETE)
				head->csum = csum_add(head->csum, fp->csum);
			if (try_coalesce && skb_try_coalesce(head, fp, &stolen, &delta)) {
				kfree_skb_partial(fp, stolen);
			} else {
				fp->prev = nullptr;
				memset(&fp->rbnode, 0, sizeof fp->rbnode);
				fp->sk = nullptr;
				head->data_len += fp->len;
				head->len += fp->len;
				head->truesize += fp->truesize;
				*nextp = fp;
				nextp = &fp->next;
			}
			fp = next_frag;
		}
		if (rbn) {
			struct rb_node *rbnext = rb_next(rbn);
			fp = rb_to_skb(rbn);
			rb_erase(rbn, &q->rb_fragments);
			rbn = rbnext;
		}
	}
	sub_frag_mem_limit(q->fqdir, long(sum_truesize));

	*nextp = nullptr;
	head->next = nullptr;
	head->prev = nullptr;
	head->tstamp = q->stamp;
	if (sk)
		refcount_add(int(head->truesize) - int(head_truesize), &sk->sk_wmem_alloc);
}

extern "C" struct sk_buff *inet_frag_pull_head(struct inet_frag_queue *q)
{
	struct sk_buff *head = skb_rb_first(&q->rb_fragments);
	if (!head)
		return nullptr;
	struct sk_buff *skb = FRAG_CB(head)->next_frag;
	if (skb) {
		rb_replace_node(&head->rbnode, &skb->rbnode, &q->rb_fragments);
		FRAG_CB(skb)->frag_run_len = FRAG_CB(head)->frag_run_len - int(head->len);
	} else {
		rb_erase(&head->rbnode, &q->rb_fragments);
	}
	memset(&head->rbnode, 0, sizeof head->rbnode);
	if (head == q->fragments_tail)
		q->fragments_tail = nullptr;
	if (head == q->last_run_head)
		q->last_run_head = skb;
	sub_frag_mem_limit(q->fqdir, long(head->truesize));
	return head;
}
