// Credentials a test gives the current task for its own scope: a copy of
// the current ones shaped by the test, put back when the scope ends.
#pragma once

#include <ovrin/cred.h>
#include <ovrin/sched.h>

namespace qfxtest {

struct as_cred {
	const struct cred *real = current->real_cred;
	const struct cred *subj = current->cred;
	struct cred *c = nullptr;

	template <typename F>
	explicit as_cred(F shape)
	{
		get_cred(real);
		get_cred(subj);
		c = prepare_creds();
		shape(c);
		get_cred(c);
		current->real_cred = c;
		current->cred = c;
	}
	~as_cred()
	{
		const struct cred *r = current->real_cred, *s = current->cred;
		current->real_cred = real;
		current->cred = subj;
		put_cred(r);
		put_cred(s);
	}
	as_cred(const as_cred &) = delete;
	as_cred &operator=(const as_cred &) = delete;
};

// An unprivileged user: ids 1000, no capabilities but the full bounding set.
inline void user1000(struct cred *c)
{
	c->uid = c->euid = c->suid = c->fsuid = {1000};
	c->gid = c->egid = c->sgid = c->fsgid = {1000};
	c->cap_permitted = c->cap_effective = c->cap_inheritable = c->cap_ambient = {0};
	c->cap_bset = CAP_FULL_SET;
	c->securebits = 0;
}

inline constexpr kernel_cap_t caps(u64 v)
{
	return kernel_cap_t{v};
}

} // namespace qfxtest
