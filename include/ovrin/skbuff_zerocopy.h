// Zero-copy sends: user pages pinned as a packet's fragments, the record
// whose callback runs when the last packet holding them lets go, and a
// socket's send notifications (MSG_ZEROCOPY) built on it.  Part of
// <ovrin/skbuff.h>, which includes it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

struct iov_iter;
struct msghdr;
struct sk_buff;
struct sock;
struct user_struct;

// Pinned user pages charged to their user's locked memory.
struct mmpin {
	struct user_struct *user;
	unsigned int num_pg;
};

// The zero-copy record of pinned user pages: its callback runs when the
// last packet holding them lets go.  A socket's send notification lives
// in the control block of the packet that reports it on the error queue
// (sock_zerocopy_alloc): the calls it covers (ids id .. id + len - 1),
// their bytes and the pages charged to the sender's locked memory.
struct ubuf_info {
	void (*callback)(struct ubuf_info *uarg, bool zerocopy_success);
	refcount_t refcnt;
	// False once the pages were copied after all (so the user may reuse
	// them).
	bool zerocopy;
	u16 len;
	u32 id;
	u32 bytelen;
	struct mmpin mmp;
};

__BEGIN_DECLS
// Zero-copy: user pages pinned as fragments.
int skb_zerocopy_iter_dgram(struct sk_buff *skb, struct msghdr *msg, int len);
int skb_zerocopy_iter_stream(struct sock *sk, struct sk_buff *skb, struct msghdr *msg, int len, struct ubuf_info *uarg);
int __zerocopy_sg_from_iter(struct sock *sk, struct sk_buff *skb, struct iov_iter *from, size_t length);
// Replaces pinned user fragments by kernel copies: 0 or -ENOMEM.
int skb_copy_ubufs(struct sk_buff *skb, gfp_t gfp_mask);

void skb_release_zerocopy(struct sk_buff *skb, bool success);
// Send notifications of zero-copy sends (MSG_ZEROCOPY): a new one for
// size bytes (its id the socket's next), charged to the sender's locked
// memory; realloc extends uarg (the tail packet's) when it covers the
// socket's last call, or makes a new one; none when either is refused.
// The last reference reports the covered calls on the error queue (put),
// unless the only call was given up (put_abort undoes a call's id and,
// with have_uref, drops the caller's reference).
struct ubuf_info *sock_zerocopy_alloc(struct sock *sk, size_t size);
struct ubuf_info *sock_zerocopy_realloc(struct sock *sk, size_t size, struct ubuf_info *uarg);
void sock_zerocopy_callback(struct ubuf_info *uarg, bool success);
void sock_zerocopy_put(struct ubuf_info *uarg);
void sock_zerocopy_put_abort(struct ubuf_info *uarg, bool have_uref);
// Pinned user pages counted against RLIMIT_MEMLOCK (not for a holder of
// CAP_IPC_LOCK): 0 or -ENOBUFS.
int mm_account_pinned_pages(struct mmpin *mmp, size_t size);
void mm_unaccount_pinned_pages(struct mmpin *mmp);
__END_DECLS
