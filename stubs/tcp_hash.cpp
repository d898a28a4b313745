// Stand-ins for the TIME-WAIT sockets of TCP, as the connection tables
// reach them (weak, so the real ones replace these without an edit).
// Nothing makes a TIME-WAIT socket yet; these only let a record a caller
// put in the tables leave them again: unhooked from its bind bucket,
// cancelled (its links and their references dropped) and freed with its
// last reference.
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/slab.h>

extern "C" {

__weak void inet_twsk_bind_unhash(struct inet_timewait_sock *tw, struct inet_hashinfo *hashinfo)
{
	struct inet_bind_bucket *tb = tw->tw_tb;
	if (!tb)
		return;
	__hlist_del(&tw->tw_bind_node);
	tw->tw_bind_node.pprev = nullptr;
	tw->tw_tb = nullptr;
	inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
	refcount_dec(&tw->tw_refcnt);
}

__weak void inet_twsk_free(struct inet_timewait_sock *tw)
{
	const struct timewait_sock_ops *ops = tw->tw_prot ? tw->tw_prot->twsk_prot : nullptr;
	if (ops && ops->twsk_destructor)
		ops->twsk_destructor(reinterpret_cast<struct sock *>(tw));
	if (ops && ops->twsk_slab)
		kmem_cache_free(ops->twsk_slab, tw);
	else
		kfree(tw);
}

__weak void inet_twsk_put(struct inet_timewait_sock *tw)
{
	if (refcount_dec_and_test(&tw->tw_refcnt))
		inet_twsk_free(tw);
}

__weak void inet_twsk_deschedule_put(struct inet_timewait_sock *tw)
{
	if (del_timer_sync(&tw->tw_timer)) {
		// The timer's reference, and the established chain's when it is
		// still linked.
		if (!hlist_nulls_unhashed(&tw->tw_node)) {
			hlist_nulls_del_init_rcu(&tw->tw_node);
			refcount_dec(&tw->tw_refcnt);
		}
		if (tw->tw_tb && tw->tw_prot)
			inet_twsk_bind_unhash(tw, tw->tw_prot->hashinfo);
		refcount_dec(&tw->tw_refcnt);
	}
	inet_twsk_put(tw);
}

} // extern "C"
