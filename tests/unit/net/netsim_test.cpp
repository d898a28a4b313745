// The test Ethernet device itself: a frame injected as a peer's arrives
// with its IP header where the stack can read it, so an injected segment
// reaches TCP and is answered.
#include "ipv4/tcp_fixture.h"

using namespace tcptest;

OVTEST(netsim, an_injected_segment_is_delivered_and_answered)
{
	tcp_fixture f;
	tcppeer::peer p = f.peer_of(80);
	tcppeer::segment s;
	s.flags = tcppeer::SYN;
	s.seq = 1000;
	ASSERT_EQ(p.send(s), 0);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_INDELIVERS), 1ULL);
	EXPECT_EQ(tcpstat(f.net(), TCP_MIB_INSEGS), 1UL);
	tcppeer::parsed r = p.next();
	ASSERT_TRUE(r.valid);
	EXPECT_EQ(r.flags, u8(tcppeer::RST | tcppeer::ACK));
	EXPECT_EQ(r.ack, 1001U);
}
