// Text search registry: algorithms register by name (from their modules),
// a configuration holds a reference on the algorithm's module for as long
// as it lives, and a search over one buffer feeds the algorithm a single
// block.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/textsearch.h>

namespace {

LIST_HEAD(ts_ops_list);
DEFINE_SPINLOCK(ts_mod_lock);

struct ts_ops *lookup_ts_algo(const char *name)
{
	ovrin::spin_lock_guard lock(ts_mod_lock);
	struct ts_ops *o;
	list_for_each_entry(o, &ts_ops_list, list) {
		if (!strcmp(name, o->name)) {
			// A module on its way out makes the lookup fail.
			if (!try_module_get(o->owner))
				return nullptr;
			return o;
		}
	}
	return nullptr;
}

// The block walker of a search over one buffer: the rest of it.
struct ts_linear_state {
	unsigned int len;
	const void *data;
};
static_assert(sizeof(struct ts_linear_state) <= sizeof(static_cast<struct ts_state *>(nullptr)->cb));

unsigned int get_linear_data(unsigned int consumed, const u8 **dst, struct ts_config *, struct ts_state *state)
{
	auto *st = reinterpret_cast<struct ts_linear_state *>(state->cb);
	if (consumed < st->len) {
		*dst = static_cast<const u8 *>(st->data) + consumed;
		return st->len - consumed;
	}
	return 0;
}

} // namespace

extern "C" {

int textsearch_register(struct ts_ops *ops)
{
	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;
	ovrin::spin_lock_guard lock(ts_mod_lock);
	struct ts_ops *o;
	list_for_each_entry(o, &ts_ops_list, list)
		if (!strcmp(ops->name, o->name))
			return -EEXIST;
	list_add_tail(&ops->list, &ts_ops_list);
	return 0;
}

int textsearch_unregister(struct ts_ops *ops)
{
	ovrin::spin_lock_guard lock(ts_mod_lock);
	struct ts_ops *o;
	list_for_each_entry(o, &ts_ops_list, list) {
		if (o == ops) {
			list_del(&o->list);
			return 0;
		}
	}
	return -ENOENT;
}

struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	if (len == 0)
		return static_cast<struct ts_config *>(ERR_PTR(-EINVAL));
	struct ts_ops *ops = lookup_ts_algo(algo);
	if (!ops && (flags & TS_AUTOLOAD)) {
		request_module("ts_%s", algo);
		ops = lookup_ts_algo(algo);
	}
	if (!ops)
		return static_cast<struct ts_config *>(ERR_PTR(-ENOENT));
	struct ts_config *conf = ops->init(pattern, len, gfp, flags);
	if (IS_ERR(conf)) {
		module_put(ops->owner);
		return conf;
	}
	conf->ops = ops;
	return conf;
}

void textsearch_destroy(struct ts_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		module_put(conf->ops->owner);
	}
	kfree(conf);
}

unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state, const void *data,
					unsigned int len)
{
	auto *st = reinterpret_cast<struct ts_linear_state *>(state->cb);
	conf->get_next_block = get_linear_data;
	st->data = data;
	st->len = len;
	state->offset = 0;
	unsigned int ret = conf->ops->find(conf, state);
	if (conf->finish)
		conf->finish(conf, state);
	return ret;
}

} // extern "C"
