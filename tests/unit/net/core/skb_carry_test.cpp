// What a packet carries besides its bytes: extensions whose transform
// states stay counted across clones and copies, 802.1Q tags moved between
// the data and the tag fields, transmit time stamps for the sender, the
// route reference, pinned user pages, and its bytes handed to a pipe.
#include "ovtest.h"

#include <ovrin/byteorder.h>
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/socket.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/if_ether.h>

#include "skb_fixture.h"
#include "../../kernel/deferred.h"
#include <tests/fixtures/sockfam/testsock.h>

using skb_test::layered_packet;
using skb_test::pattern;

OVTEST(skb_ext, security_path_references_balance)
{
	// Dead states of no database: their last reference queues them for
	// destruction.
	struct xfrm_state *xs[2];
	for (auto *&x : xs) {
		x = xfrm_state_alloc(&init_net);
		ASSERT_TRUE(x != nullptr);
		x->km.state = XFRM_STATE_DEAD;
	}
	struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);
	auto *sp = static_cast<struct sec_path *>(skb_ext_add(skb, SKB_EXT_SEC_PATH));
	ASSERT_TRUE(sp != nullptr);
	sp->len = 2;
	for (int i = 0; i < 2; i++) {
		xfrm_state_hold(xs[i]);
		sp->xvec[i] = xs[i];
	}
	// A clone shares the path; a writer gets a copy holding the states
	// once more.
	struct sk_buff *c = skb_clone(skb, GFP_KERNEL);
	EXPECT_TRUE(skb_sec_path(c) == sp);
	EXPECT_EQ(refcount_read(&xs[0]->refcnt), 2U);
	auto *sp2 = static_cast<struct sec_path *>(skb_ext_add(c, SKB_EXT_SEC_PATH));
	ASSERT_TRUE(sp2 != nullptr);
	EXPECT_TRUE(sp2 != sp);
	EXPECT_EQ(sp2->len, 2);
	EXPECT_EQ(refcount_read(&xs[0]->refcnt), 3U);
	EXPECT_EQ(refcount_read(&xs[1]->refcnt), 3U);
	// Its own copy is written in place from then on.
	EXPECT_TRUE(skb_ext_add(c, SKB_EXT_SEC_PATH) == sp2);
	// A copy of the packet shares the path again.
	struct sk_buff *copy = skb_copy(skb, GFP_KERNEL);
	EXPECT_TRUE(skb_sec_path(copy) == sp);
	consume_skb(copy);
	consume_skb(skb);
	EXPECT_EQ(refcount_read(&xs[0]->refcnt), 2U);
	// Scrubbing lets go of it.
	skb_scrub_packet(c, false);
	EXPECT_TRUE(skb_sec_path(c) == nullptr);
	EXPECT_EQ(refcount_read(&xs[0]->refcnt), 1U);
	consume_skb(c);
	// The last reference of a state goes with the last path naming it.
	skb = alloc_skb(32, GFP_KERNEL);
	sp = static_cast<struct sec_path *>(skb_ext_add(skb, SKB_EXT_SEC_PATH));
	sp->len = 1;
	sp->xvec[0] = xs[0];
	kfree_skb(skb);
	EXPECT_EQ(refcount_read(&xs[0]->refcnt), 0U);
	EXPECT_EQ(refcount_read(&xs[1]->refcnt), 1U);
	xfrm_state_put(xs[1]);
	for (int i = 0; i < 3; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
}

namespace {

constexpr int FRAME = ETH_HLEN + 20;

struct sk_buff *ethernet_frame()
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	skb_reserve(skb, 16);
	u8 *f = static_cast<u8 *>(skb_put(skb, FRAME));
	for (int i = 0; i < FRAME; i++)
		f[i] = pattern(i);
	f[12] = 0x08;
	f[13] = 0x00;
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, ETH_HLEN);
	skb->mac_len = ETH_HLEN;
	skb->protocol = htons(ETH_P_IP);
	return skb;
}

} // namespace

OVTEST(skb_vlan, push_twice_then_pop_twice_gives_the_frame_back)
{
	struct sk_buff *skb = ethernet_frame();
	u8 orig[FRAME];
	memcpy(orig, skb->data, FRAME);
	EXPECT_EQ(skb_vlan_push(skb, htons(ETH_P_8021Q), 5), 0);
	EXPECT_TRUE(skb_vlan_tag_present(skb));
	EXPECT_EQ(skb->len, unsigned(FRAME));
	// The second tag pushes the first into the data.
	EXPECT_EQ(skb_vlan_push(skb, htons(ETH_P_8021AD), 7), 0);
	EXPECT_EQ(skb->len, unsigned(FRAME + 4));
	static const u8 tag[] = {0x81, 0x00, 0x00, 0x05, 0x08, 0x00};
	EXPECT_EQ(memcmp(skb->data + 12, tag, sizeof tag), 0);
	EXPECT_EQ(memcmp(skb->data, orig, 12), 0);
	EXPECT_EQ(skb->protocol, htons(ETH_P_8021Q));
	EXPECT_EQ(skb->vlan_proto, htons(ETH_P_8021AD));
	EXPECT_EQ(skb->mac_len, ETH_HLEN + 4);
	EXPECT_TRUE(skb->data == skb_mac_header(skb));
	// Popping the outer tag makes the inner one the carried tag again.
	EXPECT_EQ(skb_vlan_pop(skb), 0);
	EXPECT_TRUE(skb_vlan_tag_present(skb));
	EXPECT_EQ(skb->vlan_proto, htons(ETH_P_8021Q));
	EXPECT_EQ(skb_vlan_tag_get(skb), 5);
	EXPECT_EQ(skb->len, unsigned(FRAME));
	EXPECT_EQ(memcmp(skb->data, orig, FRAME), 0);
	EXPECT_EQ(skb->protocol, htons(ETH_P_IP));
	EXPECT_EQ(skb_network_header(skb) - skb->data, ETH_HLEN);
	EXPECT_EQ(skb_vlan_pop(skb), 0);
	EXPECT_FALSE(skb_vlan_tag_present(skb));
	EXPECT_EQ(memcmp(skb->data, orig, FRAME), 0);
	// Without a tag anywhere there is nothing to pop.
	EXPECT_EQ(skb_vlan_pop(skb), 0);
	EXPECT_EQ(skb->len, unsigned(FRAME));
	consume_skb(skb);
	// A tag claimed in the data but not there whole is refused untouched.
	skb = ethernet_frame();
	skb->protocol = htons(ETH_P_8021Q);
	skb_trim(skb, ETH_HLEN + 2);
	EXPECT_EQ(skb_vlan_pop(skb), -ENOMEM);
	EXPECT_EQ(skb->len, unsigned(ETH_HLEN + 2));
	// ... as is a packet whose data is not at its MAC header.
	skb_trim(skb, 0);
	skb_put_zero(skb, FRAME);
	__skb_pull(skb, 2);
	EXPECT_EQ(skb_vlan_pop(skb), -EINVAL);
	consume_skb(skb);
}

OVTEST(skb_tstamp, a_transmit_stamp_goes_to_the_senders_error_queue)
{
	testsock::setup();
	struct socket *sock;
	ASSERT_EQ(sock_create_kern(&init_net, testsock::FAMILY, SOCK_DGRAM, 0, &sock), 0);
	struct sock *sk = sock->sk;
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	skb_put_zero(skb, 10);
	skb_shinfo(skb)->tskey = 9;
	skb->tstamp = -1;
	// Without a sender nobody hears of it.
	skb_tstamp_tx(skb, nullptr);
	EXPECT_TRUE(skb_queue_empty(&sk->sk_error_queue));
	skb->sk = sk;
	skb_tstamp_tx(skb, nullptr);
	struct sk_buff *report = sock_dequeue_err_skb(sk);
	ASSERT_TRUE(report != nullptr);
	const struct sock_exterr_skb *serr = SKB_EXT_ERR(report);
	EXPECT_EQ(serr->ee.ee_errno, unsigned(ENOMSG));
	EXPECT_EQ(serr->ee.ee_origin, unsigned(SO_EE_ORIGIN_TIMESTAMPING));
	EXPECT_EQ(serr->ee.ee_info, unsigned(SCM_TSTAMP_SND));
	EXPECT_EQ(serr->ee.ee_data, 9U);
	// The report is stamped now, charged to the sender's receive space;
	// the packet keeps its own stamp.
	EXPECT_NE(report->tstamp, -1);
	EXPECT_EQ(atomic_read(&sk->sk_rmem_alloc), int(report->truesize));
	EXPECT_EQ(skb->tstamp, -1);
	kfree_skb(report);
	EXPECT_EQ(atomic_read(&sk->sk_rmem_alloc), 0);
	EXPECT_FALSE(skb_cloned(skb));
	EXPECT_EQ(skb->len, 10U);
	struct skb_shared_hwtstamps hw = {.hwtstamp = 12345};
	__skb_tstamp_tx(skb, &hw, sk, SCM_TSTAMP_SCHED);
	report = sock_dequeue_err_skb(sk);
	ASSERT_TRUE(report != nullptr);
	EXPECT_EQ(SKB_EXT_ERR(report)->ee.ee_info, unsigned(SCM_TSTAMP_SCHED));
	EXPECT_EQ(skb_hwtstamps(report)->hwtstamp, 12345);
	kfree_skb(report);
	// A full receive buffer refuses the report, which is freed as a
	// drop; the packet itself is untouched.
	int dropped = atomic_read(&skb_free_counts.dropped);
	sk->sk_rcvbuf = 0;
	skb_tstamp_tx(skb, nullptr);
	EXPECT_TRUE(skb_queue_empty(&sk->sk_error_queue));
	EXPECT_EQ(atomic_read(&skb_free_counts.dropped), dropped + 1);
	skb->sk = nullptr;
	consume_skb(skb);
	sock_release(sock);
}

namespace {

constinit int dst_destroyed = 0;
constinit struct dst_ops test_dst_ops = {
	.destroy = [](struct dst_entry *) { dst_destroyed++; },
};

} // namespace

OVTEST(skb_dst, forcing_a_borrowed_route_counts_it_or_drops_it)
{
	static struct dst_entry dst;
	atomic_set(&dst.__refcnt, 1);
	dst.ops = &test_dst_ops;
	struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);
	skb_dst_set_noref(skb, &dst);
	EXPECT_TRUE(skb_dst_is_noref(skb));
	EXPECT_TRUE(skb_dst_force(skb));
	EXPECT_FALSE(skb_dst_is_noref(skb));
	EXPECT_EQ(atomic_read(&dst.__refcnt), 2);
	// A clone takes a reference of its own.
	struct sk_buff *c = skb_clone(skb, GFP_KERNEL);
	EXPECT_EQ(atomic_read(&dst.__refcnt), 3);
	consume_skb(c);
	consume_skb(skb);
	EXPECT_EQ(atomic_read(&dst.__refcnt), 1);
	// A route already on its way out is dropped, not revived.
	atomic_set(&dst.__refcnt, 0);
	skb = alloc_skb(32, GFP_KERNEL);
	skb_dst_set_noref(skb, &dst);
	EXPECT_FALSE(skb_dst_force(skb));
	EXPECT_TRUE(skb_dst(skb) == nullptr);
	EXPECT_EQ(atomic_read(&dst.__refcnt), 0);
	consume_skb(skb);
	EXPECT_EQ(dst_destroyed, 0);
}

namespace {

constinit int zerocopy_callbacks = 0;
constinit bool zerocopy_success = false;

void zerocopy_done(struct ubuf_info *uarg, bool success)
{
	zerocopy_callbacks++;
	zerocopy_success = success;
}

} // namespace

OVTEST(skb_zerocopy, a_packet_with_every_slot_taken_takes_no_more)
{
	struct page *user_pages[3];
	struct bio_vec bv[3];
	for (int i = 0; i < 3; i++) {
		user_pages[i] = alloc_page(GFP_KERNEL);
		bv[i] = {user_pages[i], 1000, 0};
	}
	struct ubuf_info uarg = {.callback = zerocopy_done, .refcnt = REFCOUNT_INIT(1), .zerocopy = true};
	struct msghdr msg = {};
	iov_iter_bvec(&msg.msg_iter, WRITE, bv, 3, 3000);
	zerocopy_callbacks = 0;
	struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);
	EXPECT_EQ(skb_zerocopy_iter_stream(nullptr, skb, &msg, 3000, &uarg), 3000);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 3);
	EXPECT_TRUE(skb_zcopy(skb) == &uarg);
	EXPECT_EQ(page_count(user_pages[0]), 2);
	// A second record for the same packet is refused.
	struct ubuf_info other = {.callback = zerocopy_done, .refcnt = REFCOUNT_INIT(1), .zerocopy = true};
	EXPECT_EQ(skb_zerocopy_iter_stream(nullptr, skb, &msg, 10, &other), -EEXIST);
	// Fill the remaining slots with pages of their own.
	struct page *filler = alloc_page(GFP_KERNEL);
	auto append = [skb, filler](int offset, int size) {
		int err = skb_append_pagefrags(skb, filler, offset, size_t(size));
		if (!err) {
			skb->len += unsigned(size);
			skb->data_len += unsigned(size);
		}
		return err;
	};
	for (int i = 3; i < MAX_SKB_FRAGS; i++)
		EXPECT_EQ(append(i * 64, 10), 0);
	EXPECT_EQ(append(4000, 10), -EMSGSIZE);
	// Continuing the last fragment would need no slot, but pages of
	// another owner are never merged with pinned ones.
	EXPECT_EQ(append((MAX_SKB_FRAGS - 1) * 64 + 10, 5), -EMSGSIZE);
	unsigned int len = skb->len;
	iov_iter_bvec(&msg.msg_iter, WRITE, bv, 3, 3000);
	EXPECT_EQ(skb_zerocopy_iter_stream(nullptr, skb, &msg, 3000, &uarg), -EMSGSIZE);
	EXPECT_EQ(skb->len, len);
	EXPECT_EQ(iov_iter_count(&msg.msg_iter), 3000U);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, MAX_SKB_FRAGS);
	// The packet's end tells the record, once; the user pages are free.
	EXPECT_EQ(zerocopy_callbacks, 0);
	refcount_dec(&uarg.refcnt);
	consume_skb(skb);
	EXPECT_EQ(zerocopy_callbacks, 1);
	EXPECT_TRUE(zerocopy_success);
	EXPECT_EQ(page_count(user_pages[0]), 1);
	EXPECT_EQ(page_count(filler), 1);
	// Without pinned pages, continuing the last fragment takes no slot.
	skb = alloc_skb(32, GFP_KERNEL);
	for (int i = 0; i < MAX_SKB_FRAGS; i++)
		EXPECT_EQ(skb_append_pagefrags(skb, filler, i * 64, 10), 0);
	EXPECT_EQ(skb_append_pagefrags(skb, filler, 4000, 10), -EMSGSIZE);
	EXPECT_EQ(skb_append_pagefrags(skb, filler, (MAX_SKB_FRAGS - 1) * 64 + 10, 5), 0);
	EXPECT_EQ(skb_frag_size(&skb_shinfo(skb)->frags[MAX_SKB_FRAGS - 1]), 15U);
	consume_skb(skb);
	EXPECT_EQ(page_count(filler), 1);
	put_page(filler);
	for (struct page *page : user_pages)
		put_page(page);
}

// Pinned user pages replaced by kernel copies: the bytes stay, the user
// pages are let go and the record hears the pages were copied.
OVTEST(skb_zerocopy, copying_the_user_pages_lets_them_go)
{
	struct page *user_pages[2];
	struct bio_vec bv[2];
	for (int i = 0; i < 2; i++) {
		user_pages[i] = alloc_page(GFP_KERNEL);
		u8 *p = static_cast<u8 *>(page_address(user_pages[i]));
		for (int j = 0; j < 600; j++)
			p[100 + j] = pattern(i * 600 + j);
		bv[i] = {user_pages[i], 600, 100};
	}
	struct ubuf_info uarg = {.callback = zerocopy_done, .refcnt = REFCOUNT_INIT(1), .zerocopy = true};
	struct msghdr msg = {};
	iov_iter_bvec(&msg.msg_iter, WRITE, bv, 2, 1200);
	zerocopy_callbacks = 0;
	struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);
	EXPECT_EQ(skb_zerocopy_iter_stream(nullptr, skb, &msg, 1200, &uarg), 1200);
	refcount_dec(&uarg.refcnt);
	EXPECT_EQ(skb_copy_ubufs(skb, GFP_KERNEL), 0);
	EXPECT_TRUE(skb_zcopy(skb) == nullptr);
	EXPECT_EQ(zerocopy_callbacks, 1);
	EXPECT_FALSE(zerocopy_success);
	EXPECT_EQ(page_count(user_pages[0]), 1);
	EXPECT_EQ(page_count(user_pages[1]), 1);
	u8 buf[1200];
	EXPECT_EQ(skb_copy_bits(skb, 0, buf, 1200), 0);
	bool same = true;
	for (int i = 0; i < 1200; i++)
		same = same && buf[i] == pattern(i);
	EXPECT_TRUE(same);
	consume_skb(skb);
	for (struct page *page : user_pages)
		put_page(page);
}

OVTEST(skb_splice, bytes_from_every_part_reach_the_pipe_in_order)
{
	layered_packet p;
	struct sk_buff *skb = p.build();
	struct pipe_inode_info *pipe = alloc_pipe_info();
	ASSERT_TRUE(pipe != nullptr);
	pipe->readers = 1;
	constexpr int OFF = 30, LEN = 1000;
	EXPECT_EQ(skb_splice_bits(skb, nullptr, OFF, pipe, LEN, 0), LEN);
	static u8 got[LEN];
	int pos = 0;
	for (unsigned int slot = pipe->tail; slot != pipe->head; slot++) {
		struct pipe_buffer *buf = &pipe->bufs[slot & (pipe->ring_size - 1)];
		ASSERT_TRUE(pos + int(buf->len) <= LEN);
		memcpy(got + pos, static_cast<u8 *>(page_address(buf->page)) + buf->offset, buf->len);
		pos += int(buf->len);
	}
	EXPECT_EQ(pos, LEN);
	EXPECT_EQ(memcmp(got, p.flat + OFF, LEN), 0);
	// The pipe holds its own references: the packet can go first.
	kfree_skb(skb);
	EXPECT_EQ(p.packet_refs(1), 1);
	free_pipe_info(pipe);
	for (int slot = 0; slot < 4; slot++)
		EXPECT_EQ(p.packet_refs(slot), 0);
}
