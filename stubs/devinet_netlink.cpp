// Stand-in for the address messages: nothing is sent to the address
// group yet; each announcement's event and local address are recorded
// for the tests.
#include <ovrin/inetdevice.h>
#include "devinet_netlink.h"

extern "C" {
constinit struct stub_rtmsg_ifa_record stub_rtmsg_ifa = {};
}

extern "C" void rtmsg_ifa(int event, struct in_ifaddr *ifa, struct nlmsghdr *nlh, u32 portid)
{
	int i = stub_rtmsg_ifa.count++ % 16;
	stub_rtmsg_ifa.msgs[i].event = event;
	stub_rtmsg_ifa.msgs[i].local = ifa->ifa_local;
}
