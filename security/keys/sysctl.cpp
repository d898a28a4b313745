// /proc/sys/kernel/keys: the quotas, the collection delay and the
// persistent keyrings' life, each a whole number with a lower bound.
#include "internal.h"

#include <ovrin/init.h>
#include <ovrin/panic.h>
#include <ovrin/sysctl.h>

extern "C" {

constinit unsigned persistent_keyring_expiry = 0;

} // extern "C"

BSS_INIT_WORD(persistent_keyring_expiry, reinterpret_cast<unsigned long *>(&persistent_keyring_expiry), 3 * 24 * 3600);

namespace {

#define KEY_SYSCTL(name, var, min)                                                              \
	{                                                                                       \
		.procname = name, .data = &(var), .maxlen = sizeof(unsigned), .mode = 0644,     \
		.proc_handler = proc_dointvec_minmax, .extra1 = (min), .extra2 = SYSCTL_INT_MAX \
	}

// The table lives in zeroed data and is copied in at registration: it
// costs no initialised data.
const struct ctl_table key_sysctls_template[] = {
	KEY_SYSCTL("maxkeys", key_quota_maxkeys, SYSCTL_ONE),
	KEY_SYSCTL("maxbytes", key_quota_maxbytes, SYSCTL_ONE),
	KEY_SYSCTL("root_maxkeys", key_quota_root_maxkeys, SYSCTL_ONE),
	KEY_SYSCTL("root_maxbytes", key_quota_root_maxbytes, SYSCTL_ONE),
	KEY_SYSCTL("gc_delay", key_gc_delay, SYSCTL_ZERO),
	KEY_SYSCTL("persistent_keyring_expiry", persistent_keyring_expiry, SYSCTL_ZERO),
	{},
};

__cold int key_sysctl_init(void)
{
	if (!register_sysctl("kernel/keys", key_sysctls))
		panic("Cannot register the key sysctls\n");
	return 0;
}

} // namespace

extern "C" {
constinit struct ctl_table key_sysctls[7] = {};

__cold void key_sysctl_fill(void)
{
	static_assert(sizeof(key_sysctls) == sizeof(key_sysctls_template));
	for (size_t i = 0; i < ARRAY_SIZE(key_sysctls); i++)
		key_sysctls[i] = key_sysctls_template[i];
}
}

late_initcall(key_sysctl_init);
