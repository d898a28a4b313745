// The routing-netlink lock: one mutex over the configuration of network
// devices and everything built on them (registration, flags, MTU,
// addresses).  Code that needs it says so with ASSERT_RTNL, which warns
// with a back trace when it is not held and goes on.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

__BEGIN_DECLS
void rtnl_lock(void);
void rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
// Whether the current task holds the lock (the unit image's lock checks).
bool lockdep_rtnl_is_held(void);
// Decrements; at zero, takes the lock and answers true.
bool refcount_dec_and_rtnl_lock(refcount_t *r);
void rtnl_assert_failed(const char *file, int line);
__END_DECLS

#define ASSERT_RTNL()                                              \
	do {                                                           \
		if (unlikely(!rtnl_is_locked()))                           \
			rtnl_assert_failed(__FILE__, __LINE__);                \
	} while (0)

namespace ovrin {

class rtnl_guard {
public:
	rtnl_guard() { rtnl_lock(); }
	~rtnl_guard() { rtnl_unlock(); }
	rtnl_guard(const rtnl_guard &) = delete;
	rtnl_guard &operator=(const rtnl_guard &) = delete;
};

} // namespace ovrin
