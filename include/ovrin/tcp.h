// TCP as packet buffers carry it: the control block of a stream packet
// (its sequence space, flags and per-segment state) and the view stream
// programs have of a packet's control block.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>

struct sock;

struct tcp_skb_cb {
	u32 seq;
	// seq + SYN + FIN + data length.
	u32 end_seq;
	union {
		// Input: the ISN chosen for a TIME-WAIT reuse.
		u32 tcp_tw_isn;
		// Output: the segments of a TSO packet and their size.
		struct {
			u16 tcp_gso_segs;
			u16 tcp_gso_size;
		};
	};
	u8 tcp_flags;
	u8 sacked;
	u8 ip_dsfield;
	u8 txstamp_ack : 1, eor : 1, has_rxtstamp : 1, unused : 5;
	u32 ack_seq;
	union {
		// Output: the rate-sample snapshot.
		struct {
			u32 in_flight : 30, is_app_limited : 1, unused : 1;
			u32 delivered;
			u64 first_tx_mstamp;
			u64 delivered_mstamp;
		} tx;
		// Input: the network layer's control block, moved here.
		unsigned char header[24];
		// Stream programs.
		struct {
			u32 flags;
			struct sock *sk_redir;
			void *data_end;
		} bpf;
	};
};

static_assert(sizeof(struct tcp_skb_cb) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));

#define TCP_SKB_CB(skb) (reinterpret_cast<struct tcp_skb_cb *>(&((skb)->cb[0])))

// A stream program's view of a packet's control block: the scratch room
// it reads and writes.
struct sk_skb_cb {
	unsigned char data[20];
	unsigned char pad[4];
};

static_assert(sizeof(struct sk_skb_cb) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));

#define SK_SKB_CB(skb) (reinterpret_cast<struct sk_skb_cb *>(&((skb)->cb[0])))

struct file;
struct msghdr;
struct page;
struct poll_table_struct;
struct proto;
struct socket;
struct vm_area_struct;

// TCP as the inet family reaches it: the transport, its receive handler,
// start-up and /proc files, and the stream socket calls that are TCP's.
__BEGIN_DECLS
extern struct proto tcp_prot;
int tcp_v4_rcv(struct sk_buff *skb);
int tcp_v4_err(struct sk_buff *skb, u32 info);
// Attaches an established socket and its input route to skb when one
// matches: 0.
int tcp_v4_early_demux(struct sk_buff *skb);
void tcp_init(void);
int tcp4_proc_init(void);
void tcp4_proc_exit(void);
__poll_t tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
int tcp_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma);
int tcp_peek_len(struct socket *sock);
int tcp_sendmsg_locked(struct sock *sk, struct msghdr *msg, size_t size);
int tcp_sendpage_locked(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int tcp_set_rcvlowat(struct sock *sk, int val);
__END_DECLS
