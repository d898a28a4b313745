// UDP socket options: what each one accepts and reads back, the length
// and range refusals, reads through short and negative lengths, and the
// encapsulation option handing datagrams to its receive hook.
#include "udp_fixture.h"

using namespace udptest;

namespace {

struct opt_case {
	const char *name;
	int level, optname, val;
	unsigned int len;
	int result;
	int readback; // what a read gives afterwards (when result is 0)
};

const opt_case opt_cases[] = {
	{"cork on", SOL_UDP, UDP_CORK, 7, 4, 0, 1},
	{"cork off", SOL_UDP, UDP_CORK, 0, 4, 0, 0},
	{"short value", SOL_UDP, UDP_CORK, 1, 3, -EINVAL, 0},
	{"unknown option", SOL_UDP, 99, 1, 4, -ENOPROTOOPT, 0},
	{"segment size", SOL_UDP, UDP_SEGMENT, 1400, 4, 0, 1400},
	{"segment size off", SOL_UDP, UDP_SEGMENT, 0, 4, 0, 0},
	{"segment size 65536", SOL_UDP, UDP_SEGMENT, 65536, 4, -EINVAL, 0},
	{"segment size -1", SOL_UDP, UDP_SEGMENT, -1, 4, -EINVAL, 0},
	{"encapsulation 4", SOL_UDP, UDP_ENCAP, 4, 4, -ENOPROTOOPT, 0},
	{"encapsulation 3", SOL_UDP, UDP_ENCAP, 3, 4, 0, 3},
	{"IPv6 transmit checksum off", SOL_UDP, UDP_NO_CHECK6_TX, 5, 4, 0, 1},
	{"IPv6 receive checksum off", SOL_UDP, UDP_NO_CHECK6_RX, 1, 4, 0, 1},
	{"receive aggregation", SOL_UDP, UDP_GRO, 1, 4, 0, 1},
	{"UDP-Lite coverage on UDP", SOL_UDPLITE, UDPLITE_SEND_CSCOV, 20, 4, -ENOPROTOOPT, 0},
};

int getopt(usock &s, int level, int optname, void *val, int *len)
{
	return s.sock->ops->getsockopt(s.sock, level, optname, ovtest_user(static_cast<char *>(val)), ovtest_user(len));
}

} // namespace

OVTEST(udp_opt, each_option_takes_its_values_and_refuses_the_others)
{
	for (const opt_case &c : opt_cases) {
		t->context = c.name;
		net_fixture f;
		usock s(f.net());
		EXPECT_EQ(s.setopt(c.level, c.optname, c.val, c.len), c.result);
		if (c.result)
			continue;
		int val = -1, len = sizeof val;
		EXPECT_EQ(getopt(s, c.level, c.optname, &val, &len), 0);
		EXPECT_EQ(len, 4);
		EXPECT_EQ(val, c.readback);
	}
}

OVTEST(udp_opt, reads_honour_short_lengths_refuse_negative_ones_and_unknown_options)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.setopt(SOL_UDP, UDP_SEGMENT, 0x1234), 0);
	u8 buf[8];
	memset(buf, 0xAA, sizeof buf);
	int len = 2;
	EXPECT_EQ(getopt(s, SOL_UDP, UDP_SEGMENT, buf, &len), 0);
	EXPECT_EQ(len, 2);
	u16 low;
	memcpy(&low, buf, 2);
	EXPECT_EQ(low, 0x1234);
	EXPECT_EQ(buf[2], 0xAA);

	len = 8;
	memset(buf, 0xAA, sizeof buf);
	EXPECT_EQ(getopt(s, SOL_UDP, UDP_SEGMENT, buf, &len), 0);
	EXPECT_EQ(len, 4);
	EXPECT_EQ(buf[4], 0xAA);

	len = -1;
	EXPECT_EQ(getopt(s, SOL_UDP, UDP_SEGMENT, buf, &len), -EINVAL);
	len = 4;
	EXPECT_EQ(getopt(s, SOL_UDP, 99, buf, &len), -ENOPROTOOPT);
	// The UDP-Lite coverages read on any socket.
	EXPECT_EQ(getopt(s, SOL_UDPLITE, UDPLITE_RECV_CSCOV, buf, &len), 0);
}

// A datagram that looks like ESP (a non-zero first word) is the socket's
// until the encapsulation option is set; then the hook takes it (no
// transform module listens: it is dropped, not delivered).
OVTEST(udp_opt, an_encapsulation_socket_offers_its_datagrams_to_the_hook_first)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 4500), 0);
	dgram d;
	d.dport = 4500;
	d.seed = 1;
	deliver(f.sim, d);
	ASSERT_EQ(s.setopt(SOL_UDP, UDP_ENCAP, UDP_ENCAP_ESPINUDP), 0);
	EXPECT_TRUE(udp_encap_needed());
	deliver(f.sim, d);
	u8 buf[32];
	EXPECT_EQ(s.recv(buf, sizeof buf), 16);
	EXPECT_EQ(s.recv(buf, sizeof buf), -EAGAIN);
	// Closing the socket turns the switch off again.
	sock_release(s.sock);
	s.sock = nullptr;
	EXPECT_FALSE(udp_encap_needed());
}
