// TCP upper-layer protocols: the registry's names (once each, listed in
// order), attaching by option 31 (a second one refused, a listener
// without cloning refused, the protocol's own error passed on, released
// with the socket), and an unknown name loaded as module "tcp-ulp-NAME"
// only for a caller with the network administration right.
#include "tcp_fixture.h"
#include "../netlink_fixture.h"
#include "../../image/image.h"

#include <ovrin/cred.h>
#include <uapi/ovrin/tcp.h>

using namespace tcptest;

namespace {

struct calls {
	int inits, releases, init_result;
} seen;

int ulp_init(struct sock *sk)
{
	seen.inits++;
	if (!seen.init_result)
		inet_csk(sk)->icsk_ulp_data = &seen;
	return seen.init_result;
}

void ulp_release(struct sock *sk)
{
	seen.releases++;
	inet_csk(sk)->icsk_ulp_data = nullptr;
}

struct tcp_ulp_ops first_ulp, second_ulp, loaded_ulp, first_again;

void make(struct tcp_ulp_ops *u, const char *name)
{
	*u = {};
	u->init = ulp_init;
	u->release = ulp_release;
	strscpy(u->name, name, sizeof u->name);
}

int set(struct sock *sk, const char *name)
{
	return tcp_setsockopt(sk, IPPROTO_TCP, TCP_ULP, KERNEL_SOCKPTR(const_cast<char *>(name)),
			      unsigned(strlen(name)));
}

const char *available()
{
	static char buf[64];
	tcp_get_available_ulp(buf, sizeof buf);
	return buf;
}

void load_on_request(const char *name)
{
	if (!strcmp(name, "tcp-ulp-ovloaded"))
		tcp_register_ulp(&loaded_ulp);
}

} // namespace

OVTEST(tcp_ulp, registry_and_attaching)
{
	tcp_fixture f;
	seen = {};
	make(&first_ulp, "ovfirst");
	make(&second_ulp, "ovsecond");
	make(&first_again, "ovfirst");
	EXPECT_STREQ(available(), "");
	ASSERT_EQ(tcp_register_ulp(&first_ulp), 0);
	ASSERT_EQ(tcp_register_ulp(&second_ulp), 0);
	EXPECT_EQ(tcp_register_ulp(&first_again), -EEXIST);
	EXPECT_STREQ(available(), "ovfirst ovsecond");

	{
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		ASSERT_EQ(set(s.sk(), "ovfirst"), 0);
		EXPECT_EQ(seen.inits, 1);
		EXPECT_EQ(set(s.sk(), "ovsecond"), -EEXIST);
		EXPECT_EQ(set(s.sk(), "ovfirst"), -EEXIST);
		char name[16] = {};
		int len = sizeof name;
		ASSERT_EQ(tcp_getsockopt(s.sk(), IPPROTO_TCP, TCP_ULP, ovtest_user(name), ovtest_user(&len)), 0);
		EXPECT_EQ(len, 7);
		EXPECT_STREQ(name, "ovfirst");
	}
	// The socket went, and the protocol with it.
	EXPECT_EQ(seen.releases, 1);

	{
		// The protocol's own refusal: nothing is attached.
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		seen.init_result = -EINVAL;
		EXPECT_EQ(set(s.sk(), "ovsecond"), -EINVAL);
		seen.init_result = 0;
		EXPECT_TRUE(inet_csk(s.sk())->icsk_ulp_ops == nullptr);
		ASSERT_EQ(set(s.sk(), "ovsecond"), 0);
	}
	EXPECT_EQ(seen.releases, 2);

	{
		// A listener takes only a protocol that can clone itself.
		tsock l(f.net());
		ASSERT_EQ(l.bind(LOCAL, 8081), 0);
		ASSERT_EQ(kernel_listen(l.sock, 4), 0);
		EXPECT_EQ(set(l.sk(), "ovfirst"), -ENOTCONN);
	}

	tcp_unregister_ulp(&first_ulp);
	tcp_unregister_ulp(&second_ulp);
	EXPECT_STREQ(available(), "");
}

// An unknown name: a privileged caller asks for its module (which here
// registers it), an unprivileged one gets -ENOENT without a request.
OVTEST(tcp_ulp, unknown_names_load_only_for_the_privileged)
{
	tcp_fixture f;
	seen = {};
	make(&loaded_ulp, "ovloaded");
	{
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);

		unsigned int requests = unit_module_request_count;
		EXPECT_EQ(set(s.sk(), "ovnosuch"), -ENOENT);
		EXPECT_EQ(unit_module_request_count, requests + 1);
		EXPECT_STREQ(unit_module_requests[(unit_module_request_count - 1) % 8], "tcp-ulp-ovnosuch");

		unit_module_request_action = load_on_request;
		{
			nltest::no_cap denied(CAP_NET_ADMIN);
			requests = unit_module_request_count;
			EXPECT_EQ(set(s.sk(), "ovloaded"), -ENOENT);
			EXPECT_EQ(unit_module_request_count, requests);
		}
		EXPECT_EQ(set(s.sk(), "ovloaded"), 0);
		unit_module_request_action = nullptr;
		EXPECT_EQ(seen.inits, 1);
	}
	EXPECT_EQ(seen.releases, 1);
	tcp_unregister_ulp(&loaded_ulp);
}
