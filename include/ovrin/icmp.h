// ICMP: receiving and dispatching messages, answering echo and time
// stamp requests, passing errors to the protocols whose packets they
// quote, sending errors on behalf of the IPv4 layer under its two rate
// limits, and the per-namespace control socket the messages leave from.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ip.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>
#include <uapi/ovrin/icmp.h>

struct net;
struct rtable;
struct flowi4;
struct sock_ee_data_rfc4884;

// A type's handler and whether the type is an error.
struct icmp_control {
	// Consumes the message (true) or leaves it to be dropped.
	bool (*handler)(struct sk_buff *skb);
	short error;
};

// The socket error of a destination-unreachable code.
struct icmp_err {
	int errno_;
	unsigned int fatal : 1;
};

// The dummy source address of a message no interface address fits.
#define INADDR_DUMMY 0xc0000008U // 192.0.0.8

inline struct icmphdr *icmp_hdr(const struct sk_buff *skb)
{
	return reinterpret_cast<struct icmphdr *>(skb_transport_header(skb));
}

inline bool icmp_is_err(int type)
{
	switch (type) {
	case ICMP_DEST_UNREACH:
	case ICMP_SOURCE_QUENCH:
	case ICMP_REDIRECT:
	case ICMP_TIME_EXCEEDED:
	case ICMP_PARAMETERPROB:
		return true;
	}
	return false;
}

// Types limited by default: 3, 4, 11 and 12.
#define ICMP_RATEMASK_DEFAULT 0x1818

__BEGIN_DECLS
extern const struct icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1];
// The system-wide output budget of error messages (tokens per second and
// the bucket's depth).
extern int sysctl_icmp_msgs_per_sec;
extern int sysctl_icmp_msgs_burst;

// Sends an error (or any type) about skb: never fails visibly.  info
// becomes the 4-byte field after the checksum; opt is the packet's
// parsed options.
void __icmp_send(struct sk_buff *skb, int type, int code, __be32 info, const struct ip_options *opt);
// The same for packets whose control block holds no IPv4 options.
void icmp_ndo_send(struct sk_buff *skb, int type, int code, __be32 info);
// Receive and error handlers of protocol 1.
int icmp_rcv(struct sk_buff *skb);
int icmp_err(struct sk_buff *skb, u32 info);
// Takes a token of the system-wide budget: whether a message may go.
bool icmp_global_allow(void);
// Counts one sent message of type.
void icmp_out_count(struct net *net, unsigned char type);
// The extension record of an error report quoting off bytes.
void ip_icmp_error_rfc4884(const struct sk_buff *skb, struct sock_ee_data_rfc4884 *out, int thlen, int off);
// Start-up and the namespace's control socket.
int icmp_init(void);
int icmp_sk_init(struct net *net);
void icmp_sk_exit(struct net *net);
__END_DECLS

// The common form: the packet's own parsed options.
inline void icmp_send(struct sk_buff *skb, int type, int code, __be32 info)
{
	__icmp_send(skb, type, code, info, &IPCB(skb)->opt);
}
