/* A socket's IPsec policy option: only the network administrator of the
 * socket's namespace may set it (nobody and root of a new user namespace
 * are refused), and without a key manager that compiles it a policy is
 * refused while removing none is allowed. */
#include <ovrin/errno.h>
#include <ovrin/in.h>
#include <ovrin/socket.h>
#include <user/syscall.h>
#include <user/test.h>

static char blob[4097];

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_IP, IP_XFRM_POLICY, blob, 16), -EPERM);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_IP, IP_IPSEC_POLICY, 0, 0), -EPERM);
	sys_close((int)fd);
}

UTEST(policy_option_needs_the_network_administrator)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
}

UTEST(policy_option_as_administrator)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(fd >= 0);
	/* Removing the socket's policies is always possible. */
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_IP, IP_XFRM_POLICY, 0, 0), 0);
	/* More than a page, or nothing, is no policy. */
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_IP, IP_XFRM_POLICY, blob, sizeof blob), -EMSGSIZE);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_IP, IP_IPSEC_POLICY, blob, 0), -EMSGSIZE);
	/* No key manager compiles a policy. */
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_IP, IP_IPSEC_POLICY, blob, 16), -EINVAL);
	/* A bad buffer. */
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_IP, IP_XFRM_POLICY, (void *)16, 16), -EFAULT);
	sys_close((int)fd);
}
