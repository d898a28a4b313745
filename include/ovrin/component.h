// Components: devices probed apart that only work together.  Each
// registers as a component; a master declares the ones it needs in a
// match list and is bound once the last of them has arrived, binding them
// in match-list order; any of them leaving takes the whole aggregate down.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;
struct component_match;

struct component_ops {
	int (*bind)(struct device *comp, struct device *master, void *master_data);
	void (*unbind)(struct device *comp, struct device *master, void *master_data);
};

struct component_master_ops {
	int (*bind)(struct device *master);
	void (*unbind)(struct device *master);
};

__BEGIN_DECLS
int component_add(struct device *dev, const struct component_ops *ops);
// A subcomponent number of 0 is refused (-EINVAL): typed matching needs one.
int component_add_typed(struct device *dev, const struct component_ops *ops, int subcomponent);
void component_del(struct device *dev, const struct component_ops *ops);

// From a master's bind and unbind only (the framework's lock held).
int component_bind_all(struct device *master_dev, void *data);
void component_unbind_all(struct device *master_dev, void *data);

// Append an entry to the match list *matchptr (made on first use, a managed
// resource of master_dev).  On failure *matchptr becomes ERR_PTR(-ENOMEM)
// and later additions leave it so: callers check once.
void component_match_add_release(struct device *master_dev, struct component_match **matchptr,
				 void (*release)(struct device *, void *), int (*compare)(struct device *, void *),
				 void *compare_data);
void component_match_add_typed(struct device *master_dev, struct component_match **matchptr,
			       int (*compare_typed)(struct device *, int, void *), void *compare_data);
int component_master_add_with_match(struct device *dev, const struct component_master_ops *ops,
				    struct component_match *match);
void component_master_del(struct device *dev, const struct component_master_ops *ops);
// The match list's managed release: every entry's release, in order.
void devm_component_match_release(struct device *master, void *res);
__END_DECLS

inline void component_match_add(struct device *master_dev, struct component_match **matchptr,
				int (*compare)(struct device *, void *), void *compare_data)
{
	component_match_add_release(master_dev, matchptr, nullptr, compare, compare_data);
}
