// AppArmor labels: what a task or object carries to say which profiles
// confine it, a sorted vector of profiles, and the proxy through which a
// replaced label leads to its newest version.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct aa_ns;
struct aa_perms;
struct aa_profile;

// One namespace's labels of more than one profile (and profiles' own),
// kept unique by their vectors.
struct aa_labelset {
	spinlock_t lock;
	struct rb_root root;
};

// Print flags.
#define FLAG_SHOW_MODE 1
#define FLAG_VIEW_SUBNS 2
#define FLAG_HIDDEN_UNCONFINED 4
#define FLAG_ABS_ROOT 8

enum label_flags {
	FLAG_HAT = 0x1,
	FLAG_UNCONFINED = 0x2,
	FLAG_NULL = 0x4,
	FLAG_IX_ON_NAME_ERROR = 0x8,
	FLAG_IMMUTIBLE = 0x10,
	FLAG_USER_DEFINED = 0x20,
	FLAG_NO_LIST_REF = 0x40,
	FLAG_NS_COUNT = 0x80,
	FLAG_IN_TREE = 0x100,
	FLAG_PROFILE = 0x200,
	FLAG_EXPLICIT = 0x400,
	FLAG_STALE = 0x800,
	FLAG_RENAMED = 0x1000,
	FLAG_REVOKED = 0x2000,
};

// label is the newest version; it is counted (as held) only when a
// redirection put it there, so that a label and its own proxy never count
// each other.
struct aa_proxy {
	struct kref count;
	struct aa_label *label;
	struct aa_label *held;
};

// A label's text as a security context.  A label keeps the one it hands
// out for its secid, and counts itself for each holder until the holder
// releases it; a context printed for one holder alone has no label.
struct aa_secctx {
	struct aa_label *label;
	u32 len;
	char text[];
};

struct aa_label {
	struct kref count;
	struct rb_node node;
	struct rcu_head rcu;
	struct aa_proxy *proxy;
	char *hname;
	// Its context, made the first time its secid is asked to be one.
	struct aa_secctx *secctx;
	long flags;
	u32 secid;
	int size;
	struct aa_profile *vec[];
};

__BEGIN_DECLS
bool aa_label_init(struct aa_label *label, int size, gfp_t gfp);
void aa_label_destroy(struct aa_label *label);
void aa_label_kref(struct kref *kref);
struct aa_proxy *aa_alloc_proxy(struct aa_label *label, gfp_t gfp);
void aa_proxy_kref(struct kref *kref);
void __aa_proxy_redirect(struct aa_label *orig, struct aa_label *new_label);

struct aa_label *aa_label_alloc(int size, struct aa_proxy *proxy, gfp_t gfp);
void aa_label_free(struct aa_label *label);
int profile_cmp(struct aa_profile *a, struct aa_profile *b);
// Every profile of sub is in set (in unconfined mode, for the second,
// or in set).
bool aa_label_is_subset(struct aa_label *set, struct aa_label *sub);
bool aa_label_is_unconfined_subset(struct aa_label *set, struct aa_label *sub);
int aa_vec_unique(struct aa_profile **vec, int n, int flags);
void aa_labelset_init(struct aa_labelset *ls);
void aa_labelset_destroy(struct aa_labelset *ls);
struct aa_label *aa_label_find(struct aa_label *label);
struct aa_label *aa_label_insert(struct aa_labelset *ls, struct aa_label *label);
bool aa_label_remove(struct aa_label *label);
bool aa_label_replace(struct aa_label *old, struct aa_label *new_label);
struct aa_label *aa_vec_find_or_create_label(struct aa_profile **vec, int len, gfp_t gfp);
struct aa_label *aa_label_merge(struct aa_label *a, struct aa_label *b, gfp_t gfp);
void __aa_labelset_update_subtree(struct aa_ns *ns);
int aa_label_snxprint(char *str, size_t size, struct aa_ns *ns, struct aa_label *label, int flags);
int aa_label_asxprint(char **strp, struct aa_ns *ns, struct aa_label *label, int flags, gfp_t gfp);
// Caches the text of a label of several profiles, seen from ns, in its
// hname; whether it did (it must be unnamed and in its set's tree).
// The context label hands out (printed relative to the root namespace,
// with its mode, sub-namespaces, "unconfined" when nothing shows, as a
// secid's text is), made and kept the first time; null without memory.
struct aa_secctx *aa_label_secctx(struct aa_label *label);
bool aa_update_label_name(struct aa_ns *ns, struct aa_label *label, gfp_t gfp);
struct aa_label *aa_label_strn_parse(struct aa_label *base, const char *str, size_t n, gfp_t gfp, bool create,
				     bool force_stack);
struct aa_label *aa_label_parse(struct aa_label *base, const char *str, gfp_t gfp, bool create, bool force_stack);
const char *aa_label_strn_split(const char *str, int n);
// The permissions profile's rules from state give label (0), or -EACCES
// when they do not cover request.
int aa_label_match(struct aa_profile *profile, struct aa_label *label, u32 state, bool subns, u32 request,
		   struct aa_perms *perms);
__END_DECLS

inline struct aa_label *aa_get_label(struct aa_label *l)
{
	if (l)
		kref_get(&l->count);
	return l;
}

inline void aa_put_label(struct aa_label *l)
{
	if (l)
		kref_put(&l->count, aa_label_kref);
}

inline struct aa_proxy *aa_get_proxy(struct aa_proxy *proxy)
{
	if (proxy)
		kref_get(&proxy->count);
	return proxy;
}

inline void aa_put_proxy(struct aa_proxy *proxy)
{
	if (proxy)
		kref_put(&proxy->count, aa_proxy_kref);
}

// The newest version of a label, counted.
inline struct aa_label *aa_get_newest_label(struct aa_label *l)
{
	if (l && (l->flags & FLAG_STALE)) {
		rcu_read_lock();
		struct aa_label *n = READ_ONCE(l->proxy->label);
		if (n && kref_get_unless_zero(&n->count)) {
			rcu_read_unlock();
			return n;
		}
		rcu_read_unlock();
	}
	return aa_get_label(l);
}

namespace ovrin {

// The profiles gathered for a label being built: up to eight on the stack,
// a larger set in an allocation freed with the vector.  get() is null
// when that allocation failed.  The references it holds are the caller's.
class aa_profile_vec {
public:
	aa_profile_vec(int n, gfp_t gfp)
	    : vec_(n > int(ARRAY_SIZE(stack_))
			   ? static_cast<struct aa_profile **>(kcalloc(size_t(n) + 1, sizeof(*vec_), gfp))
			   : stack_)
	{
	}
	~aa_profile_vec()
	{
		if (vec_ != stack_)
			kfree(vec_);
	}
	aa_profile_vec(const aa_profile_vec &) = delete;
	aa_profile_vec &operator=(const aa_profile_vec &) = delete;
	struct aa_profile **get() const { return vec_; }

private:
	struct aa_profile *stack_[8];
	struct aa_profile **vec_;
};

} // namespace ovrin
