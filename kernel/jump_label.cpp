// Static keys: the enable counts, and the rewriting of every test site of
// a key, in the image and in each loaded module, when its state changes.
// The image's sites are sorted and set for their keys' initial values at
// start-up; a module's sites are linked to keys defined elsewhere when it
// comes (and patched at once if such a key has changed) and unlinked when
// it goes.  The instruction itself is written by the processor layer
// (arch_jump_label_transform).
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jump_label.h>
#include <ovrin/jump_label_ratelimit.h>
#include <ovrin/kallsyms.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/workqueue.h>

// A key's sites in one module (mod NULL: the image's, or the module that
// defines the key); a linked key has a list of these instead of entries.
struct static_key_mod {
	struct static_key_mod *next;
	struct jump_entry *entries;
	struct module *mod;
};

extern "C" {
constinit bool static_key_initialized = false;
}

namespace {

constinit DEFINE_MUTEX(jump_label_mutex);

// Every operation but the reads warns when a key is used before the
// image's table was processed, then goes on.
#define STATIC_KEY_CHECK_USE(key) \
	WARN(!static_key_initialized, "%s(): static key '%pS' used before call to jump_label_init()", __func__, (key))

struct static_key *jump_entry_key(const struct jump_entry *e)
{
	return reinterpret_cast<struct static_key *>(e->key & ~3UL);
}

bool jump_entry_is_branch(const struct jump_entry *e)
{
	return e->key & 1;
}

bool jump_entry_is_init(const struct jump_entry *e)
{
	return e->key & 2;
}

void jump_entry_set_init(struct jump_entry *e)
{
	e->key |= 2;
}

unsigned long static_key_type(const struct static_key *key)
{
	return key->type & JUMP_TYPE_TRUE;
}

bool static_key_linked(const struct static_key *key)
{
	return key->type & JUMP_TYPE_LINKED;
}

struct jump_entry *static_key_entries(const struct static_key *key)
{
	WARN_ON_ONCE(key->type & JUMP_TYPE_LINKED);
	return reinterpret_cast<struct jump_entry *>(key->type & ~JUMP_TYPE_MASK);
}

struct static_key_mod *static_key_mod_list(const struct static_key *key)
{
	WARN_ON_ONCE(!(key->type & JUMP_TYPE_LINKED));
	return reinterpret_cast<struct static_key_mod *>(key->type & ~JUMP_TYPE_MASK);
}

// The pointer word keeps the key's two flag bits.
void static_key_set_entries(struct static_key *key, struct jump_entry *entries)
{
	WARN_ON_ONCE(reinterpret_cast<unsigned long>(entries) & JUMP_TYPE_MASK);
	key->type = reinterpret_cast<unsigned long>(entries) | (key->type & JUMP_TYPE_MASK);
}

void static_key_set_mod(struct static_key *key, struct static_key_mod *mod)
{
	WARN_ON_ONCE(reinterpret_cast<unsigned long>(mod) & JUMP_TYPE_MASK);
	key->type = reinterpret_cast<unsigned long>(mod) | (key->type & JUMP_TYPE_MASK);
}

void static_key_clear_linked(struct static_key *key)
{
	key->type &= ~JUMP_TYPE_LINKED;
}

void static_key_set_linked(struct static_key *key)
{
	key->type |= JUMP_TYPE_LINKED;
}

enum jump_label_type site_type(const struct jump_entry *entry)
{
	bool enabled = static_key_enabled(jump_entry_key(entry));
	return (enabled ^ jump_entry_is_branch(entry)) ? JUMP_LABEL_JMP : JUMP_LABEL_NOP;
}

bool jump_label_can_update(const struct jump_entry *entry, bool init)
{
	// Start-up and module init code may be gone.
	if (!init && jump_entry_is_init(entry))
		return false;
	if (!kernel_text_address(entry->code)) {
		WARN_ONCE(!jump_entry_is_init(entry), "can't patch jump_label at %pS",
			  reinterpret_cast<void *>(entry->code));
		return false;
	}
	return true;
}

void __jump_label_update(struct static_key *key, struct jump_entry *entry, struct jump_entry *stop, bool init)
{
	for (; entry < stop && jump_entry_key(entry) == key; entry++)
		if (jump_label_can_update(entry, init))
			arch_jump_label_transform(entry, site_type(entry));
}

int jump_label_cmp(const void *a, const void *b)
{
	auto *x = static_cast<const struct jump_entry *>(a);
	auto *y = static_cast<const struct jump_entry *>(b);
	struct static_key *kx = jump_entry_key(x), *ky = jump_entry_key(y);
	if (kx != ky)
		return kx < ky ? -1 : 1;
	if (x->code != y->code)
		return x->code < y->code ? -1 : 1;
	return 0;
}

void jump_label_sort_entries(struct jump_entry *start, struct jump_entry *stop)
{
	sort(start, size_t(stop - start), sizeof(*start), jump_label_cmp, nullptr);
}

bool addr_conflict(const struct jump_entry *entry, void *start, void *end)
{
	return entry->code <= reinterpret_cast<unsigned long>(end) &&
	       entry->code + 4 > reinterpret_cast<unsigned long>(start);
}

bool __jump_label_text_reserved(struct jump_entry *iter_start, struct jump_entry *iter_stop, void *start, void *end,
				bool init)
{
	for (struct jump_entry *iter = iter_start; iter < iter_stop; iter++)
		if ((init || !jump_entry_is_init(iter)) && addr_conflict(iter, start, end))
			return true;
	return false;
}

// Module side.

void __jump_label_mod_update(struct static_key *key)
{
	for (struct static_key_mod *mod = static_key_mod_list(key); mod; mod = mod->next) {
		struct jump_entry *stop;
		struct module *m = mod->mod;
		// The key's own home record after its module's table was dropped.
		if (!mod->entries)
			continue;
		if (!m)
			stop = __stop___jump_table;
		else
			stop = m->jump_entries + m->num_jump_entries;
		__jump_label_update(key, mod->entries, stop, m && m->state == MODULE_STATE_COMING);
	}
}

void jump_label_update(struct static_key *key)
{
	if (static_key_linked(key)) {
		__jump_label_mod_update(key);
		return;
	}
	struct jump_entry *stop = __stop___jump_table;
	bool init = system_state < SYSTEM_RUNNING;
	rcu_read_lock();
	struct module *mod = __module_address(reinterpret_cast<unsigned long>(key));
	if (mod) {
		stop = mod->jump_entries + mod->num_jump_entries;
		init = mod->state == MODULE_STATE_COMING;
	}
	rcu_read_unlock();
	struct jump_entry *entry = static_key_entries(key);
	// A key with no sites has nothing to patch.
	if (entry)
		__jump_label_update(key, entry, stop, init);
}

// The module's sites of one key patched for the key's current state
// (while it comes: init sites too).
void __jump_label_mod_patch(struct module *mod, struct jump_entry *entry)
{
	struct jump_entry *stop = mod->jump_entries + mod->num_jump_entries;
	__jump_label_update(jump_entry_key(entry), entry, stop, true);
}

void jump_label_del_module(struct module *mod)
{
	struct jump_entry *iter_start = mod->jump_entries;
	struct jump_entry *iter_stop = iter_start + mod->num_jump_entries;
	struct static_key *key = nullptr;

	for (struct jump_entry *iter = iter_start; iter < iter_stop; iter++) {
		if (jump_entry_key(iter) == key)
			continue;
		key = jump_entry_key(iter);
		if (within_module(reinterpret_cast<unsigned long>(key), mod))
			continue;
		// No memory for the links when the module came.
		if (WARN_ON(!static_key_linked(key)))
			continue;

		struct static_key_mod *jlm, **prev;
		prev = &key->next;
		jlm = static_key_mod_list(key);
		while (jlm && jlm->mod != mod) {
			prev = &jlm->next;
			jlm = jlm->next;
		}
		if (WARN_ON(!jlm))
			continue;
		if (prev == &key->next)
			static_key_set_mod(key, jlm->next);
		else
			*prev = jlm->next;
		kfree(jlm);

		// One record left: its sites go back to the key.
		jlm = static_key_mod_list(key);
		if (jlm && !jlm->next) {
			static_key_set_entries(key, jlm->entries);
			static_key_clear_linked(key);
			kfree(jlm);
		}
	}
}

int jump_label_add_module(struct module *mod)
{
	struct jump_entry *iter_start = mod->jump_entries;
	struct jump_entry *iter_stop = iter_start + mod->num_jump_entries;
	struct static_key *key = nullptr;

	if (iter_start == iter_stop)
		return 0;
	jump_label_sort_entries(iter_start, iter_stop);

	for (struct jump_entry *iter = iter_start; iter < iter_stop; iter++) {
		if (within_module_init(iter->code, mod))
			jump_entry_set_init(iter);
		struct static_key *iterk = jump_entry_key(iter);
		if (iterk == key)
			continue;
		key = iterk;
		if (within_module(reinterpret_cast<unsigned long>(key), mod)) {
			static_key_set_entries(key, iter);
			continue;
		}

		auto *jlm = static_cast<struct static_key_mod *>(kzalloc(sizeof(struct static_key_mod), GFP_KERNEL));
		if (!jlm)
			goto fail;
		if (!static_key_linked(key)) {
			// The key's home (the image, or the module defining it)
			// keeps its sites in a record of its own.
			auto *home = static_cast<struct static_key_mod *>(
				kzalloc(sizeof(struct static_key_mod), GFP_KERNEL));
			if (!home) {
				kfree(jlm);
				goto fail;
			}
			rcu_read_lock();
			home->mod = __module_address(reinterpret_cast<unsigned long>(key));
			rcu_read_unlock();
			home->entries = static_key_entries(key);
			home->next = nullptr;
			static_key_set_mod(key, home);
			static_key_set_linked(key);
		}
		jlm->mod = mod;
		jlm->entries = iter;
		jlm->next = static_key_mod_list(key);
		static_key_set_mod(key, jlm);
		static_key_set_linked(key);

		// The key changed before this module came.
		if (static_key_type(key) != (static_key_enabled(key) ? JUMP_TYPE_TRUE : JUMP_TYPE_FALSE))
			__jump_label_mod_patch(mod, iter);
	}
	return 0;

fail:
	pr_warn("Failed to allocate memory: jump_label may not work properly.\n");
	jump_label_del_module(mod);
	return -ENOMEM;
}

int jump_label_module_notify(struct notifier_block *, unsigned long val, void *data)
{
	auto *mod = static_cast<struct module *>(data);
	int ret = 0;
	jump_label_lock();
	switch (val) {
	case MODULE_STATE_COMING:
		ret = jump_label_add_module(mod);
		break;
	case MODULE_STATE_GOING:
		jump_label_del_module(mod);
		break;
	}
	jump_label_unlock();
	return notifier_from_errno(ret);
}

constinit struct notifier_block jump_label_module_nb = {
	.notifier_call = jump_label_module_notify,
	.priority = 1, // after ftrace's, before the tracepoints'
};

bool static_key_slow_try_dec(struct static_key *key)
{
	int v = atomic_read(&key->enabled);
	do {
		// The last reference (and the patching state) take the lock.
		if (v <= 1)
			return false;
	} while (!atomic_try_cmpxchg(&key->enabled, &v, v - 1));
	return true;
}

void __static_key_slow_dec_cpuslocked(struct static_key *key)
{
	int v = atomic_read(&key->enabled);
	if (v != 1) {
		int old = atomic_fetch_add_unless(&key->enabled, -1, 1);
		if (old != 1) {
			WARN(old < 0, "jump label: negative count!\n");
			return;
		}
	}
	ovrin::mutex_guard g(jump_label_mutex);
	if (atomic_dec_and_test(&key->enabled))
		jump_label_update(key);
}

} // namespace

extern "C" {

void jump_label_lock(void)
{
	mutex_lock(&jump_label_mutex);
}

void jump_label_unlock(void)
{
	mutex_unlock(&jump_label_mutex);
}

int static_key_count(struct static_key *key)
{
	int n = atomic_read(&key->enabled);
	return n < 0 ? 1 : n;
}
EXPORT_SYMBOL_GPL(static_key_count);

void static_key_slow_inc_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	// An enabled key only counts up; -1 (patching) and 0 take the lock.
	for (int v = atomic_read(&key->enabled); v > 0;)
		if (atomic_try_cmpxchg(&key->enabled, &v, v + 1))
			return;

	ovrin::mutex_guard g(jump_label_mutex);
	if (atomic_read(&key->enabled) == 0) {
		atomic_set(&key->enabled, -1);
		jump_label_update(key);
		// Release: the sites are written before the count says so.
		barrier();
		atomic_set(&key->enabled, 1);
	} else {
		atomic_inc(&key->enabled);
	}
}

void static_key_slow_inc(struct static_key *key)
{
	static_key_slow_inc_cpuslocked(key);
}
EXPORT_SYMBOL_GPL(static_key_slow_inc);

void static_key_slow_dec_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_slow_dec_cpuslocked(key);
}

void static_key_slow_dec(struct static_key *key)
{
	static_key_slow_dec_cpuslocked(key);
}
EXPORT_SYMBOL_GPL(static_key_slow_dec);

void static_key_enable_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	if (atomic_read(&key->enabled) > 0) {
		WARN_ON_ONCE(atomic_read(&key->enabled) != 1);
		return;
	}
	ovrin::mutex_guard g(jump_label_mutex);
	if (atomic_read(&key->enabled) == 0) {
		atomic_set(&key->enabled, -1);
		jump_label_update(key);
		barrier();
		atomic_set(&key->enabled, 1);
	}
}

void static_key_enable(struct static_key *key)
{
	static_key_enable_cpuslocked(key);
}
EXPORT_SYMBOL_GPL(static_key_enable);

void static_key_disable_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	if (atomic_read(&key->enabled) != 1) {
		WARN_ON_ONCE(atomic_read(&key->enabled) != 0);
		return;
	}
	ovrin::mutex_guard g(jump_label_mutex);
	if (atomic_cmpxchg(&key->enabled, 1, 0) == 1)
		jump_label_update(key);
}

void static_key_disable(struct static_key *key)
{
	static_key_disable_cpuslocked(key);
}
EXPORT_SYMBOL_GPL(static_key_disable);

void jump_label_update_timeout(struct work_struct *work)
{
	auto *key = container_of(work, struct static_key_deferred, work.work);
	__static_key_slow_dec_cpuslocked(&key->key);
}
EXPORT_SYMBOL_GPL(jump_label_update_timeout);

void __static_key_slow_dec_deferred(struct static_key *key, struct delayed_work *work, unsigned long timeout)
{
	STATIC_KEY_CHECK_USE(key);
	if (static_key_slow_try_dec(key))
		return;
	schedule_delayed_work(work, timeout);
}
EXPORT_SYMBOL_GPL(__static_key_slow_dec_deferred);

void __static_key_deferred_flush(void *key, struct delayed_work *work)
{
	STATIC_KEY_CHECK_USE(key);
	flush_delayed_work(work);
}
EXPORT_SYMBOL_GPL(__static_key_deferred_flush);

void jump_label_rate_limit(struct static_key_deferred *key, unsigned long rl)
{
	STATIC_KEY_CHECK_USE(key);
	key->timeout = rl;
	INIT_DELAYED_WORK(&key->work, jump_label_update_timeout);
}
EXPORT_SYMBOL_GPL(jump_label_rate_limit);

void __init jump_label_init(void)
{
	struct jump_entry *iter_start = __start___jump_table;
	struct jump_entry *iter_stop = __stop___jump_table;
	struct static_key *key = nullptr;

	if (static_key_initialized)
		return;
	ovrin::mutex_guard g(jump_label_mutex);
	jump_label_sort_entries(iter_start, iter_stop);
	for (struct jump_entry *iter = iter_start; iter < iter_stop; iter++) {
		// The build wrote branches where the key starts enabled.
		if (site_type(iter) == JUMP_LABEL_NOP)
			arch_jump_label_transform_static(iter, JUMP_LABEL_NOP);
		if (iter->code >= reinterpret_cast<unsigned long>(__init_begin) &&
		    iter->code < reinterpret_cast<unsigned long>(__init_end))
			jump_entry_set_init(iter);
		struct static_key *iterk = jump_entry_key(iter);
		if (iterk == key)
			continue;
		key = iterk;
		static_key_set_entries(key, iter);
	}
	static_key_initialized = true;
}

int __init jump_label_init_module(void)
{
	return register_module_notifier(&jump_label_module_nb);
}

__cold bool jump_label_text_reserved(void *start, void *end)
{
	bool init = system_state < SYSTEM_RUNNING;
	if (__jump_label_text_reserved(__start___jump_table, __stop___jump_table, start, end, init))
		return true;

	bool ret = false;
	rcu_read_lock();
	struct module *mod = __module_text_address(reinterpret_cast<unsigned long>(start));
	WARN_ON_ONCE(__module_text_address(reinterpret_cast<unsigned long>(end)) != mod);
	if (!try_module_get(mod))
		mod = nullptr;
	rcu_read_unlock();
	if (!mod)
		return false;
	ret = __jump_label_text_reserved(mod->jump_entries, mod->jump_entries + mod->num_jump_entries, start, end,
					 mod->state == MODULE_STATE_COMING);
	module_put(mod);
	return ret;
}

} // extern "C"

early_initcall(jump_label_init_module);
