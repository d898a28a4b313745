// The transport socket's life: protocols and their caches, allocation,
// the defaults a socket starts with, clones of listeners, the last
// reference, and grafting onto a socket file; process ownership with the
// backlog of packets that came meanwhile; the default callbacks; timers
// and the cached route; /proc/net/protocols.
#include <ovrin/bpf_sk_storage.h>
#include <ovrin/cgroup.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fcntl.h>
#include <ovrin/filter.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/mutex.h>
#include <ovrin/init.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/proc_net.h>
#include <ovrin/request_sock.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_diag.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/poll.h>

static_assert(PROTO_INUSE_NR == sizeof(((struct netns_core *)nullptr)->prot_inuse) / sizeof(atomic_t),
	      "one in-use count per protocol slot");

namespace {

constinit DEFINE_MUTEX(proto_list_mutex);
constinit LIST_HEAD(proto_list);
// In-use slots of the registered protocols; the last one is never given.
constinit unsigned long proto_inuse_idx[PROTO_INUSE_NR / (8 * sizeof(long))];

bool assign_proto_idx(struct proto *prot)
{
	for (unsigned int i = 0; i < PROTO_INUSE_NR - 1; i++) {
		unsigned long bit = 1UL << (i % (8 * sizeof(long)));
		unsigned long &word = proto_inuse_idx[i / (8 * sizeof(long))];
		if (!(word & bit)) {
			word |= bit;
			prot->inuse_idx = i;
			return true;
		}
	}
	pr_err("PROTO_INUSE_NR exhausted\n");
	return false;
}

void release_proto_idx(struct proto *prot)
{
	if (prot->inuse_idx != PROTO_INUSE_NR - 1)
		proto_inuse_idx[prot->inuse_idx / (8 * sizeof(long))] &=
			~(1UL << (prot->inuse_idx % (8 * sizeof(long))));
}

struct sock *sk_prot_alloc(struct proto *prot, gfp_t priority, int family)
{
	struct kmem_cache *slab = prot->slab;
	void *mem = slab ? kmem_cache_alloc(slab, priority | __GFP_ZERO) : kzalloc(prot->obj_size, priority);
	if (!mem)
		return nullptr;
	auto *sk = static_cast<struct sock *>(mem);
	if (security_sk_alloc(sk, family, priority)) {
		if (slab)
			kmem_cache_free(slab, sk);
		else
			kfree(sk);
		return nullptr;
	}
	return sk;
}

void sk_prot_free(struct proto *prot, struct sock *sk)
{
	cgroup_sk_free(&sk->sk_cgrp_data);
	security_sk_free(sk);
	if (prot->slab)
		kmem_cache_free(prot->slab, sk);
	else
		kfree(sk);
}

void sock_lock_init(struct sock *sk)
{
	spin_lock_init(&sk->sk_lock.slock);
	sk->sk_lock.owned = 0;
	init_waitqueue_head(&sk->sk_lock.wq);
}

void sk_init_common(struct sock *sk)
{
	skb_queue_head_init(&sk->sk_receive_queue);
	skb_queue_head_init(&sk->sk_write_queue);
	skb_queue_head_init(&sk->sk_error_queue);
	spin_lock_init(&sk->sk_callback_lock);
}

// Copies a listener into a fresh object, keeping the new one's security
// blob: everything the clone does not set again comes from the parent.
void sock_copy(struct sock *nsk, const struct sock *osk)
{
	void *sptr = nsk->sk_security;
	memcpy(static_cast<void *>(nsk), osk, osk->sk_prot->obj_size);
	nsk->sk_security = sptr;
	security_sk_clone(osk, nsk);
}

void sock_inuse_add(struct net *net, int val)
{
	atomic_add(val, &net->core.sock_inuse);
}

// Waits, the spin lock held on entry and exit, until no process owns
// the socket.
void __lock_sock(struct sock *sk)
{
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait_exclusive(&sk->sk_lock.wq, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock_bh(&sk->sk_lock.slock);
		schedule();
		spin_lock_bh(&sk->sk_lock.slock);
		if (!sock_owned_by_user(sk))
			break;
	}
	finish_wait(&sk->sk_lock.wq, &wait);
}

void wake_poll(struct socket_wq *wq, __poll_t events, bool sync)
{
	if (!skwq_has_sleeper(wq))
		return;
	if (sync)
		__wake_up_sync_key(&wq->wait, TASK_INTERRUPTIBLE, reinterpret_cast<void *>(uintptr_t(events)));
	else
		__wake_up(&wq->wait, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t(events)));
}

// The cache of a protocol's request sockets, named "request_sock_" and
// the protocol's name.
bool req_prot_init(const struct proto *prot)
{
	struct request_sock_ops *rsk_prot = prot->rsk_prot;
	if (!rsk_prot || rsk_prot->slab)
		return true;
	rsk_prot->slab_name = kasprintf(GFP_KERNEL, "request_sock_%s", prot->name);
	if (!rsk_prot->slab_name)
		return false;
	rsk_prot->slab = kmem_cache_create(rsk_prot->slab_name, rsk_prot->obj_size, 0, prot->slab_flags, nullptr);
	if (!rsk_prot->slab) {
		pr_crit("%s: Can't create request sock SLAB cache!\n", prot->name);
		kfree(rsk_prot->slab_name);
		rsk_prot->slab_name = nullptr;
		return false;
	}
	return true;
}

void req_prot_cleanup(const struct proto *prot)
{
	struct request_sock_ops *rsk_prot = prot->rsk_prot;
	if (!rsk_prot || !rsk_prot->slab)
		return;
	kmem_cache_destroy(rsk_prot->slab);
	rsk_prot->slab = nullptr;
	kfree(rsk_prot->slab_name);
	rsk_prot->slab_name = nullptr;
}

// The cache of a protocol's TIME-WAIT sockets, named "tw_sock_" and the
// protocol's name; as type-safe as the protocol's own sockets, since
// look-ups find both under RCU.
bool twsk_prot_init(const struct proto *prot)
{
	struct timewait_sock_ops *twsk_prot = prot->twsk_prot;
	if (!twsk_prot || twsk_prot->twsk_slab)
		return true;
	twsk_prot->twsk_slab_name = kasprintf(GFP_KERNEL, "tw_sock_%s", prot->name);
	if (!twsk_prot->twsk_slab_name)
		return false;
	twsk_prot->twsk_slab =
		kmem_cache_create(twsk_prot->twsk_slab_name, twsk_prot->twsk_obj_size, 0, prot->slab_flags, nullptr);
	if (!twsk_prot->twsk_slab) {
		pr_crit("%s: Can't create timewait sock SLAB cache!\n", prot->name);
		return false;
	}
	return true;
}

} // namespace

extern "C" {

int proto_register(struct proto *prot, int alloc_slab)
{
	if (alloc_slab) {
		prot->slab =
			kmem_cache_create_usercopy(prot->name, prot->obj_size, 0, SLAB_HWCACHE_ALIGN | prot->slab_flags,
						   prot->useroffset, prot->usersize, nullptr);
		if (!prot->slab) {
			pr_crit("%s: Can't create sock SLAB cache!\n", prot->name);
			return -ENOBUFS;
		}
		if (!req_prot_init(prot) || !twsk_prot_init(prot)) {
			req_prot_cleanup(prot);
			kmem_cache_destroy(prot->slab);
			prot->slab = nullptr;
			return -ENOBUFS;
		}
	}
	ovrin::mutex_guard lock(proto_list_mutex);
	if (!assign_proto_idx(prot)) {
		req_prot_cleanup(prot);
		if (prot->slab) {
			kmem_cache_destroy(prot->slab);
			prot->slab = nullptr;
		}
		return -ENOBUFS;
	}
	list_add(&prot->node, &proto_list);
	return 0;
}
EXPORT_SYMBOL_GPL(proto_register);

void proto_unregister(struct proto *prot)
{
	{
		ovrin::mutex_guard lock(proto_list_mutex);
		release_proto_idx(prot);
		list_del(&prot->node);
	}
	if (prot->slab) {
		kmem_cache_destroy(prot->slab);
		prot->slab = nullptr;
	}
	req_prot_cleanup(prot);
}
EXPORT_SYMBOL_GPL(proto_unregister);

struct sock *sk_alloc(struct net *net, int family, gfp_t priority, struct proto *prot, int kern)
{
	struct sock *sk = sk_prot_alloc(prot, priority | __GFP_ZERO, family);
	if (!sk)
		return nullptr;
	sk->sk_family = u16(family);
	sk->sk_prot = sk->sk_prot_creator = prot;
	sk->sk_kern_sock = kern ? 1 : 0;
	sock_lock_init(sk);
	// A kernel socket holds no reference on its namespace: the namespace
	// owns it and would never go otherwise.
	sk->sk_net_refcnt = kern ? 0 : 1;
	if (sk->sk_net_refcnt) {
		get_net(net);
		sock_inuse_add(net, 1);
	}
	sock_net_set(sk, net);
	refcount_set(&sk->sk_wmem_alloc, 1);
	cgroup_sk_alloc(&sk->sk_cgrp_data);
	sock_update_classid(&sk->sk_cgrp_data);
	sock_update_netprioidx(&sk->sk_cgrp_data);
	sk_tx_queue_clear(sk);
	return sk;
}
EXPORT_SYMBOL_GPL(sk_alloc);

void __sk_destruct(struct rcu_head *head)
{
	struct sock *sk = container_of(head, struct sock, sk_rcu);
	if (sk->sk_destruct)
		sk->sk_destruct(sk);
	bpf_sk_storage_free(sk);
	struct sk_filter *filter = sk->sk_filter;
	if (filter) {
		sk_filter_uncharge(sk, filter);
		sk->sk_filter = nullptr;
	}
	xfrm_sk_free_policy(sk);
	if (atomic_read(&sk->sk_omem_alloc))
		pr_debug("%s: optmem leakage (%d bytes) detected\n", __func__, atomic_read(&sk->sk_omem_alloc));
	if (sk->sk_frag.page) {
		put_page(sk->sk_frag.page);
		sk->sk_frag.page = nullptr;
	}
	if (sk->sk_peer_cred)
		put_cred(sk->sk_peer_cred);
	put_pid(sk->sk_peer_pid);
	if (sk->sk_net_refcnt)
		put_net(sock_net(sk));
	sk_prot_free(sk->sk_prot_creator, sk);
}

void sk_destruct(struct sock *sk)
{
	if (sock_flag(sk, SOCK_RCU_FREE))
		call_rcu(&sk->sk_rcu, __sk_destruct);
	else
		__sk_destruct(&sk->sk_rcu);
}

void __sk_free(struct sock *sk)
{
	if (sk->sk_net_refcnt)
		sock_inuse_add(sock_net(sk), -1);
	// A listener of the destroy groups hears of the socket first.
	if (unlikely(READ_ONCE(sock_diag_destroy_listened)) && sk->sk_net_refcnt && sock_diag_has_destroy_listeners(sk))
		sock_diag_broadcast_destroy(sk);
	else
		sk_destruct(sk);
}

void sk_free(struct sock *sk)
{
	// Packets still in flight hold write references: the last of them
	// frees the socket (sock_wfree).
	if (refcount_dec_and_test(&sk->sk_wmem_alloc))
		__sk_free(sk);
}
EXPORT_SYMBOL(sk_free);

void sock_init_data(struct socket *sock, struct sock *sk)
{
	sk_init_common(sk);
	sk->sk_send_head = nullptr;
	timer_setup(&sk->sk_timer, nullptr, 0);
	sk->sk_allocation = GFP_KERNEL;
	sk->sk_rcvbuf = READ_ONCE(sysctl_rmem_default);
	sk->sk_sndbuf = READ_ONCE(sysctl_wmem_default);
	sk->sk_state = TCP_CLOSE;
	sk_set_socket(sk, sock);
	sock_set_flag(sk, SOCK_ZAPPED);
	if (sock) {
		sk->sk_type = u16(sock->type);
		sk->sk_wq = &sock->wq;
		sock->sk = sk;
		sk->sk_uid = SOCK_INODE(sock)->i_uid;
	} else {
		sk->sk_wq = nullptr;
		sk->sk_uid = make_kuid(sock_net(sk)->user_ns, 0);
	}
	sk->sk_state_change = sock_def_wakeup;
	sk->sk_data_ready = sock_def_readable;
	sk->sk_write_space = sock_def_write_space;
	sk->sk_error_report = sock_def_error_report;
	sk->sk_destruct = sock_def_destruct;
	sk->sk_backlog_rcv = sk->sk_prot->backlog_rcv;
	sk->sk_frag.page = nullptr;
	sk->sk_frag.offset = 0;
	sk->sk_peek_off = -1;
	sk->sk_peer_pid = nullptr;
	sk->sk_peer_cred = nullptr;
	sk->sk_write_pending = 0;
	sk->sk_rcvlowat = 1;
	sk->sk_rcvtimeo = MAX_SCHEDULE_TIMEOUT;
	sk->sk_sndtimeo = MAX_SCHEDULE_TIMEOUT;
	sk->sk_stamp = SK_DEFAULT_STAMP;
	atomic_set(&sk->sk_zckey, 0);
	sk->sk_napi_id = 0;
	sk->sk_max_pacing_rate = ~0UL;
	sk->sk_pacing_rate = ~0UL;
	sk->sk_pacing_shift = 10;
	sk->sk_incoming_cpu = -1;
	sk->sk_rx_queue_mapping = 0xffff;
	refcount_set(&sk->sk_refcnt, 1);
	atomic_set(&sk->sk_drops, 0);
}
EXPORT_SYMBOL_GPL(sock_init_data);

struct sock *sk_clone_lock(const struct sock *sk, gfp_t priority)
{
	struct proto *prot = sk->sk_prot;
	struct sock *newsk = sk_prot_alloc(prot, priority, sk->sk_family);
	if (!newsk)
		return nullptr;
	sock_copy(newsk, sk);
	newsk->sk_prot_creator = prot;
	// The parent's values are copied below, if at all.
	newsk->sk_bpf_storage = nullptr;
	// Counted from here on: every way out below frees it through
	// __sk_free, which uncounts it.
	if (newsk->sk_net_refcnt) {
		get_net(sock_net(newsk));
		sock_inuse_add(sock_net(newsk), 1);
	}
	sk_node_init(&newsk->sk_node);
	sock_lock_init(newsk);
	bh_lock_sock(newsk);
	newsk->sk_backlog.head = newsk->sk_backlog.tail = nullptr;
	newsk->sk_backlog.len = 0;
	atomic_set(&newsk->sk_rmem_alloc, 0);
	refcount_set(&newsk->sk_wmem_alloc, 1);
	atomic_set(&newsk->sk_omem_alloc, 0);
	sk_init_common(newsk);
	newsk->sk_dst_cache = nullptr;
	newsk->sk_dst_pending_confirm = 0;
	newsk->sk_wmem_queued = 0;
	newsk->sk_forward_alloc = 0;
	atomic_set(&newsk->sk_drops, 0);
	newsk->sk_send_head = nullptr;
	newsk->sk_userlocks = sk->sk_userlocks & ~SOCK_BINDPORT_LOCK;
	atomic_set(&newsk->sk_zckey, 0);
	newsk->sk_frag.page = nullptr;
	newsk->sk_peer_pid = nullptr;
	newsk->sk_peer_cred = nullptr;
	newsk->sk_accept_queue = nullptr;
	newsk->sk_fastopen_rsk = nullptr;
	sock_reset_flag(newsk, SOCK_DONE);
	cgroup_sk_clone(&newsk->sk_cgrp_data);

	// The filter is shared, charged to the child as well.
	struct sk_filter *filter = READ_ONCE(sk->sk_filter);
	bool charged = true;
	if (filter)
		charged = sk_filter_charge(newsk, filter);
	newsk->sk_filter = charged ? filter : nullptr;
	if (unlikely(!charged)) {
		// Still a raw copy of the parent: no destructor of its may run.
		newsk->sk_destruct = nullptr;
		bh_unlock_sock(newsk);
		sk_free(newsk);
		return nullptr;
	}
	if (unlikely(bpf_sk_storage_clone(sk, newsk) || xfrm_sk_clone_policy(newsk, sk))) {
		// What it copied so far goes as it is freed.
		newsk->sk_destruct = nullptr;
		bh_unlock_sock(newsk);
		sk_free(newsk);
		return nullptr;
	}
	newsk->sk_reuseport_cb = nullptr;
	newsk->sk_err = 0;
	newsk->sk_err_soft = 0;
	newsk->sk_priority = 0;
	newsk->sk_incoming_cpu = 0;
	// One for the caller, one for the hash tables it goes into.
	refcount_set(&newsk->sk_refcnt, 2);
	sk_set_socket(newsk, nullptr);
	sk_tx_queue_clear(newsk);
	newsk->sk_wq = nullptr;
	if (newsk->sk_prot->sockets_allocated)
		atomic_inc(newsk->sk_prot->sockets_allocated);
	return newsk;
}

void sk_free_unlock_clone(struct sock *sk)
{
	// The clone's destructor must not run on what it copied.
	sk->sk_destruct = nullptr;
	bh_unlock_sock(sk);
	sk_free(sk);
}

void sk_common_release(struct sock *sk)
{
	if (sk->sk_prot->destroy)
		sk->sk_prot->destroy(sk);
	// No new packets once unhashed; the queued ones go with the socket.
	if (sk->sk_prot->unhash)
		sk->sk_prot->unhash(sk);
	sock_orphan(sk);
	sock_put(sk);
}

void sock_graft(struct sock *sk, struct socket *parent)
{
	spin_lock_bh(&sk->sk_callback_lock);
	sk->sk_wq = &parent->wq;
	parent->sk = sk;
	sk_set_socket(sk, parent);
	sk->sk_uid = SOCK_INODE(parent)->i_uid;
	security_sock_graft(sk, parent);
	spin_unlock_bh(&sk->sk_callback_lock);
}

void lock_sock_nested(struct sock *sk, int)
{
	spin_lock_bh(&sk->sk_lock.slock);
	if (sk->sk_lock.owned)
		__lock_sock(sk);
	sk->sk_lock.owned = 1;
	spin_unlock_bh(&sk->sk_lock.slock);
}

void __release_sock(struct sock *sk)
{
	struct sk_buff *skb;
	while ((skb = sk->sk_backlog.head) != nullptr) {
		sk->sk_backlog.head = sk->sk_backlog.tail = nullptr;
		spin_unlock_bh(&sk->sk_lock.slock);
		do {
			struct sk_buff *next = skb->next;
			skb->next = nullptr;
			sk_backlog_rcv(sk, skb);
			cond_resched();
			skb = next;
		} while (skb);
		spin_lock_bh(&sk->sk_lock.slock);
	}
	// What the backlog held is no longer counted against new packets
	// only once it is empty: so a flood cannot keep the owner in here.
	sk->sk_backlog.len = 0;
}

void __sk_flush_backlog(struct sock *sk)
{
	spin_lock_bh(&sk->sk_lock.slock);
	__release_sock(sk);
	spin_unlock_bh(&sk->sk_lock.slock);
}

void release_sock(struct sock *sk)
{
	// Nothing came meanwhile, nothing to call back, nobody waiting: the
	// owner just lets go (interrupts off: no softirq can queue a packet
	// in between).
	unsigned long flags = arch_local_irq_save();
	if (likely(!sk->sk_backlog.tail && !sk->sk_prot->release_cb && !spin_is_locked(&sk->sk_lock.slock) &&
		   !waitqueue_active(&sk->sk_lock.wq))) {
		sk->sk_lock.owned = 0;
		arch_local_irq_restore(flags);
		return;
	}
	arch_local_irq_restore(flags);
	spin_lock_bh(&sk->sk_lock.slock);
	if (sk->sk_backlog.tail)
		__release_sock(sk);
	if (sk->sk_prot->release_cb)
		sk->sk_prot->release_cb(sk);
	sk->sk_lock.owned = 0;
	if (waitqueue_active(&sk->sk_lock.wq))
		wake_up(&sk->sk_lock.wq);
	spin_unlock_bh(&sk->sk_lock.slock);
}

bool lock_sock_fast(struct sock *sk)
{
	spin_lock_bh(&sk->sk_lock.slock);
	if (!sk->sk_lock.owned)
		return false;
	__lock_sock(sk);
	sk->sk_lock.owned = 1;
	spin_unlock_bh(&sk->sk_lock.slock);
	return true;
}

int sk_backlog_rcv_slow(struct sock *sk, struct sk_buff *skb)
{
	return sk->sk_backlog_rcv(sk, skb);
}

int __sk_receive_skb(struct sock *sk, struct sk_buff *skb, const int, unsigned int trim_cap, bool refcounted)
{
	int rc = 0;
	if (sk_filter_trim_cap(sk, skb, trim_cap))
		goto discard;
	skb->dev = nullptr;
	if (sk_rcvqueues_full(sk, unsigned(READ_ONCE(sk->sk_rcvbuf)))) {
		atomic_inc(&sk->sk_drops);
		goto discard;
	}
	bh_lock_sock(sk);
	if (!sock_owned_by_user(sk)) {
		rc = sk_backlog_rcv(sk, skb);
	} else if (sk_add_backlog(sk, skb, unsigned(READ_ONCE(sk->sk_rcvbuf)))) {
		bh_unlock_sock(sk);
		atomic_inc(&sk->sk_drops);
		goto discard;
	}
	bh_unlock_sock(sk);
out:
	if (refcounted)
		sock_put(sk);
	return rc;
discard:
	kfree_skb(skb);
	goto out;
}

void sock_def_wakeup(struct sock *sk)
{
	struct socket_wq *wq = sk->sk_wq;
	if (skwq_has_sleeper(wq))
		wake_up_interruptible_all(&wq->wait);
}

void sock_def_error_report(struct sock *sk)
{
	wake_poll(sk->sk_wq, POLLMASK_ERR, false);
	sk_wake_async(sk, SOCK_WAKE_IO, POLL_ERR);
}

void sock_def_readable(struct sock *sk)
{
	wake_poll(sk->sk_wq, POLLMASK_IN | POLLMASK_PRI | POLLMASK_RDNORM | POLLMASK_RDBAND, true);
	sk_wake_async(sk, SOCK_WAKE_WAITD, POLL_IN);
}

void sock_def_write_space(struct sock *sk)
{
	// Writers are woken once half the send buffer is free again, not at
	// every packet that leaves.
	if (int(refcount_read(&sk->sk_wmem_alloc)) * 2 <= READ_ONCE(sk->sk_sndbuf)) {
		wake_poll(sk->sk_wq, POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND, true);
		if (sock_writeable(sk))
			sk_wake_async(sk, SOCK_WAKE_SPACE, POLL_OUT);
	}
}

void sock_def_destruct(struct sock *)
{
}

void sk_reset_timer(struct sock *sk, struct timer_list *timer, unsigned long expires)
{
	if (!mod_timer(timer, expires))
		sock_hold(sk);
}

void sk_stop_timer(struct sock *sk, struct timer_list *timer)
{
	if (del_timer(timer))
		__sock_put(sk);
}

void sk_stop_timer_sync(struct sock *sk, struct timer_list *timer)
{
	if (del_timer_sync(timer))
		__sock_put(sk);
}

void sk_setup_caps(struct sock *sk, struct dst_entry *dst)
{
	u32 max_segs = 1;
	sk_dst_set(sk, dst);
	sk->sk_route_caps = dst->dev->features | sk->sk_route_forced_caps;
	if (sk->sk_route_caps & NETIF_F_GSO)
		sk->sk_route_caps |= NETIF_F_GSO_SOFTWARE;
	sk->sk_route_caps &= ~sk->sk_route_nocaps;
	if (sk_can_gso(sk)) {
		if (dst->header_len) {
			// Extra headers the route adds: the stack cannot segment
			// ahead of them.
			sk->sk_route_caps &= ~NETIF_F_GSO_MASK;
		} else {
			sk->sk_route_caps |= NETIF_F_SG | NETIF_F_HW_CSUM;
			sk->sk_gso_max_size = dst->dev->gso_max_size;
			max_segs = dst->dev->gso_max_segs > 1 ? dst->dev->gso_max_segs : 1;
		}
	}
	sk->sk_gso_max_segs = u16(max_segs);
}

struct dst_entry *__sk_dst_check(struct sock *sk, u32 cookie)
{
	struct dst_entry *dst = __sk_dst_get(sk);
	if (dst && dst->obsolete && !dst->ops->check(dst, cookie)) {
		sk_tx_queue_clear(sk);
		sk->sk_dst_pending_confirm = 0;
		WRITE_ONCE(sk->sk_dst_cache, nullptr);
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

struct dst_entry *sk_dst_check(struct sock *sk, u32 cookie)
{
	struct dst_entry *dst = sk_dst_get(sk);
	if (dst && dst->obsolete && !dst->ops->check(dst, cookie)) {
		sk_dst_reset(sk);
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

void sk_set_memalloc(struct sock *sk)
{
	sock_set_flag(sk, SOCK_MEMALLOC);
	sk->sk_allocation |= __GFP_MEMALLOC;
}

void sk_clear_memalloc(struct sock *sk)
{
	sock_reset_flag(sk, SOCK_MEMALLOC);
	sk->sk_allocation &= ~__GFP_MEMALLOC;
}

} // extern "C"

namespace {

// /proc/net/protocols: each registered protocol, its sockets in the
// reader's namespace, its memory and which operations it has.
char proto_method_implemented(const void *method)
{
	return method ? 'y' : 'n';
}

int proto_seq_show(struct seq_file *seq, void *)
{
	struct net *net = seq_file_single_net(seq);
	seq_printf(seq, "%-9s %-4s %-8s %-6s %-5s %-7s %-4s %-10s %s", "protocol", "size", "sockets", "memory", "press",
		   "maxhdr", "slab", "module", "cl co di ac io in de sh ss gs se re sp bi br ha uh gp em\n");
	ovrin::mutex_guard lock(proto_list_mutex);
	struct proto *p;
	list_for_each_entry(p, &proto_list, node) {
		const char *press = !p->memory_pressure ? "NI" : *p->memory_pressure ? "yes" : "no";
		seq_printf(seq, "%-9s %4u %6d  %6ld   %-3s %6u   %-3s  %-10s ", p->name, p->obj_size,
			   sock_prot_inuse_get(net, p),
			   p->memory_allocated ? atomic_long_read(p->memory_allocated) : -1L, press,
			   unsigned(p->max_header), p->slab ? "yes" : "no", "kernel");
		const void *const methods[] = {
			reinterpret_cast<const void *>(p->close),
			reinterpret_cast<const void *>(p->connect),
			reinterpret_cast<const void *>(p->disconnect),
			reinterpret_cast<const void *>(p->accept),
			reinterpret_cast<const void *>(p->ioctl),
			reinterpret_cast<const void *>(p->init),
			reinterpret_cast<const void *>(p->destroy),
			reinterpret_cast<const void *>(p->shutdown),
			reinterpret_cast<const void *>(p->setsockopt),
			reinterpret_cast<const void *>(p->getsockopt),
			reinterpret_cast<const void *>(p->sendmsg),
			reinterpret_cast<const void *>(p->recvmsg),
			reinterpret_cast<const void *>(p->sendpage),
			reinterpret_cast<const void *>(p->bind),
			reinterpret_cast<const void *>(p->backlog_rcv),
			reinterpret_cast<const void *>(p->hash),
			reinterpret_cast<const void *>(p->unhash),
			reinterpret_cast<const void *>(p->get_port),
			reinterpret_cast<const void *>(p->enter_memory_pressure),
		};
		for (unsigned int i = 0; i < sizeof methods / sizeof methods[0]; i++)
			seq_printf(seq, i + 1 < sizeof methods / sizeof methods[0] ? "%2c " : "%2c\n",
				   proto_method_implemented(methods[i]));
	}
	return 0;
}

int proto_net_init(struct net *net)
{
	return proc_create_net_single("protocols", 0444, net->proc_net, proto_seq_show, nullptr) ? 0 : -ENOMEM;
}

void proto_net_exit(struct net *net)
{
	remove_proc_entry("protocols", net->proc_net);
}

constinit struct pernet_operations proto_net_ops = {
	.init = proto_net_init,
	.exit = proto_net_exit,
};

int __init proto_proc_initcall(void)
{
	return register_pernet_subsys(&proto_net_ops);
}
subsys_initcall(proto_proc_initcall);

} // namespace
