// The collector of UNIX sockets that only in-flight descriptors keep
// alive.  A socket whose file is referred to only from packets in flight
// (its file count equals its in-flight count) is a candidate.  The
// references that candidates' queues hold to candidates are taken off;
// a candidate still referred to from elsewhere is no garbage, nor is
// anything its queue holds, and the references are put back from there
// on; what remains is a set of sockets that only each other hold.  Their
// queued packets that carry candidates are freed, which drops the last
// references and closes the sockets.
#include <ovrin/file.h>
#include <ovrin/fs.h>

#include "unix_internal.h"

extern "C" {
constinit DEFINE_SPINLOCK(unix_gc_lock);
}

namespace {

// Sockets with descriptors in flight, and the candidates of a
// collection; both under unix_gc_lock.
constinit LIST_HEAD(gc_inflight_list);
constinit LIST_HEAD(gc_candidates);
constinit unsigned int unix_tot_inflight = 0;
constinit bool gc_in_progress = false;

// More in flight than this, and senders run the collector first.
constexpr unsigned int UNIX_INFLIGHT_TRIGGER_GC = 16000;

long file_refs(const struct file *f)
{
	return atomic_long_read(&f->f_count);
}

// func on every candidate a packet of x's queue carries; with a hit
// list, such packets leave the queue for it.
void scan_inflight(struct sock *x, void (*func)(struct unix_sock *), struct sk_buff_head *hitlist)
{
	ovrin::spin_lock_irqsave_guard lock(x->sk_receive_queue.lock);
	struct sk_buff *skb, *next;
	skb_queue_walk_safe(&x->sk_receive_queue, skb, next)
	{
		struct scm_fp_list *fpl = UNIXCB(skb).fp;
		if (!fpl)
			continue;
		bool hit = false;
		for (int i = 0; i < fpl->count; i++) {
			struct sock *sk = unix_get_socket(fpl->fp[i]);
			if (!sk || !test_bit(UNIX_GC_CANDIDATE, &unix_sk(sk)->gc_flags))
				continue;
			hit = true;
			func(unix_sk(sk));
		}
		if (hit && hitlist) {
			__skb_unlink(skb, &x->sk_receive_queue);
			__skb_queue_tail(hitlist, skb);
		}
	}
}

// The same over what a socket holds: its queue, or for a listener the
// queues of the connections waiting to be accepted.
void scan_children(struct sock *x, void (*func)(struct unix_sock *), struct sk_buff_head *hitlist)
{
	if (x->sk_state != TCP_LISTEN) {
		scan_inflight(x, func, hitlist);
		return;
	}
	LIST_HEAD(embryos);
	{
		ovrin::spin_lock_irqsave_guard lock(x->sk_receive_queue.lock);
		struct sk_buff *skb;
		// An embryo is never in flight itself: its list link is free.
		skb_queue_walk(&x->sk_receive_queue, skb) list_add_tail(&unix_sk(skb->sk)->link, &embryos);
	}
	struct unix_sock *u, *n;
	list_for_each_entry_safe(u, n, &embryos, link) {
		scan_inflight(&u->sk, func, hitlist);
		list_del_init(&u->link);
	}
}

void dec_inflight(struct unix_sock *u)
{
	u->inflight--;
}

void inc_inflight(struct unix_sock *u)
{
	u->inflight++;
}

void inc_inflight_move_tail(struct unix_sock *u)
{
	u->inflight++;
	// Reachable after all: looked at again, after the cursor.
	if (test_bit(UNIX_GC_MAYBE_CYCLE, &u->gc_flags))
		list_move_tail(&u->link, &gc_candidates);
}

} // namespace

extern "C" {

struct sock *unix_get_socket(struct file *filp)
{
	int err;
	struct socket *sock = sock_from_file(filp, &err);
	if (sock && sock->sk && sock->ops && sock->ops->family == PF_UNIX)
		return sock->sk;
	return nullptr;
}

void unix_inflight(struct user_struct *user, struct file *fp)
{
	ovrin::spin_lock_guard lock(unix_gc_lock);
	struct sock *s = unix_get_socket(fp);
	if (s) {
		struct unix_sock *u = unix_sk(s);
		if (!u->inflight++)
			list_add_tail(&u->link, &gc_inflight_list);
		unix_tot_inflight++;
	}
	user->unix_inflight++;
}

void unix_notinflight(struct user_struct *user, struct file *fp)
{
	ovrin::spin_lock_guard lock(unix_gc_lock);
	struct sock *s = unix_get_socket(fp);
	if (s) {
		struct unix_sock *u = unix_sk(s);
		if (!--u->inflight)
			list_del_init(&u->link);
		unix_tot_inflight--;
	}
	user->unix_inflight--;
}

unsigned int unix_inflight_count(void)
{
	return READ_ONCE(unix_tot_inflight);
}

void unix_gc_if_crowded(void)
{
	if (READ_ONCE(unix_tot_inflight) > UNIX_INFLIGHT_TRIGGER_GC)
		unix_gc();
}

void unix_gc(void)
{
	struct sk_buff_head hitlist;
	skb_queue_head_init(&hitlist);
	{
		ovrin::spin_lock_guard lock(unix_gc_lock);
		if (gc_in_progress)
			return;
		gc_in_progress = true;
		// Candidates: sockets nothing but in-flight descriptors hold.
		struct unix_sock *u, *next;
		list_for_each_entry_safe(u, next, &gc_inflight_list, link) {
			if (file_refs(u->sk.sk_socket->file) != u->inflight)
				continue;
			list_move_tail(&u->link, &gc_candidates);
			set_bit(UNIX_GC_CANDIDATE, &u->gc_flags);
			set_bit(UNIX_GC_MAYBE_CYCLE, &u->gc_flags);
		}
		// Take off the references candidates hold to each other.
		list_for_each_entry(u, &gc_candidates, link)
			scan_children(&u->sk, dec_inflight, nullptr);
		// A candidate still referred to from outside is reachable, and
		// so is everything its queue holds: their references go back.
		LIST_HEAD(not_cycle_list);
		struct list_head cursor;
		list_add(&cursor, &gc_candidates);
		while (cursor.next != &gc_candidates) {
			u = list_entry(cursor.next, struct unix_sock, link);
			list_move(&cursor, &u->link);
			if (u->inflight) {
				list_move_tail(&u->link, &not_cycle_list);
				clear_bit(UNIX_GC_MAYBE_CYCLE, &u->gc_flags);
				scan_children(&u->sk, inc_inflight_move_tail, nullptr);
			}
		}
		list_del(&cursor);
		// What is left is garbage: its counts go back, and the packets
		// that carry it are taken out.
		list_for_each_entry(u, &gc_candidates, link)
			scan_children(&u->sk, inc_inflight, &hitlist);
		while (!list_empty(&not_cycle_list)) {
			u = list_entry(not_cycle_list.next, struct unix_sock, link);
			clear_bit(UNIX_GC_CANDIDATE, &u->gc_flags);
			list_move_tail(&u->link, &gc_inflight_list);
		}
	}
	// Freeing the packets takes the descriptors out of flight, which
	// moves the garbage off the candidates' list, and closes it.
	__skb_queue_purge(&hitlist);
	ovrin::spin_lock_guard lock(unix_gc_lock);
	struct unix_sock *u, *next;
	list_for_each_entry_safe(u, next, &gc_candidates, link) {
		// Garbage whose packets were not all found (a listener's
		// embryo accepted meanwhile): back to the in-flight list.
		clear_bit(UNIX_GC_CANDIDATE, &u->gc_flags);
		list_move_tail(&u->link, &gc_inflight_list);
	}
	gc_in_progress = false;
}

} // extern "C"
