// Stand-in for the static-key core until it is built: a key is its enable
// count, and every site tests the count (no code is rewritten).
#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/jump_label.h>

extern "C" {

int static_key_count(struct static_key *key)
{
	return atomic_read(&key->enabled);
}

void static_key_slow_inc(struct static_key *key)
{
	atomic_inc(&key->enabled);
}

void static_key_slow_dec(struct static_key *key)
{
	WARN_ON_ONCE(atomic_dec_return(&key->enabled) < 0);
}

void static_key_enable(struct static_key *key)
{
	int count = atomic_read(&key->enabled);
	if (count == 1)
		return;
	if (WARN_ON_ONCE(count != 0))
		return;
	atomic_set(&key->enabled, 1);
}

void static_key_disable(struct static_key *key)
{
	int count = atomic_read(&key->enabled);
	if (count == 0)
		return;
	if (WARN_ON_ONCE(count != 1))
		return;
	atomic_set(&key->enabled, 0);
}

} // extern "C"
