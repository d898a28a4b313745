// The inet family's sockets: control sockets, the protocol switch and
// the defaults of a new socket.
#include "inet_fixture.h"

#include <ovrin/raw.h>

using namespace inettest;

OVTEST(inet_ctl_sock, icmp_control_socket_is_a_kernel_raw_socket_out_of_the_tables)
{
	// Through the resident raw transport, as ICMP makes its own.
	struct sock *sk = nullptr;
	ASSERT_EQ(inet_ctl_sock_create(&sk, PF_INET, SOCK_RAW, IPPROTO_ICMP, &init_net), 0);
	ASSERT_TRUE(sk != nullptr);
	EXPECT_EQ(sk->sk_family, PF_INET);
	EXPECT_EQ(sk->sk_protocol, IPPROTO_ICMP);
	EXPECT_EQ(sk->sk_prot, &raw_prot);
	EXPECT_EQ(inet_sk(sk)->inet_num, IPPROTO_ICMP);
	EXPECT_EQ(inet_sk(sk)->hdrincl, 0);
	EXPECT_EQ(sk->sk_allocation, GFP_ATOMIC);
	EXPECT_TRUE(sk->sk_kern_sock);
	sock_release(sk->sk_socket);

	// The table the transport entered it in lets go of it again, and
	// no right to raw sockets is asked of a kernel socket.
	test_transport transport;
	inettest::no_cap_raw denied;
	ASSERT_EQ(inet_ctl_sock_create(&sk, PF_INET, SOCK_RAW, PROTO, &init_net), 0);
	EXPECT_EQ(rec.hashed, 1);
	EXPECT_EQ(rec.unhashed, 1);
	EXPECT_EQ(sk->sk_allocation, GFP_ATOMIC);
	sock_release(sk->sk_socket);
}
