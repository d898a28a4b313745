// Kobjects and ksets: the named, reference-counted nodes of the device
// model, shown as sysfs directories, and the sets that group them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/gfp.h>
#include <ovrin/kobject_ns.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/stdarg.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>

struct mutex;

struct kobj_type;
struct kset;

struct kobject {
	const char *name;
	struct list_head entry;
	struct kobject *parent;
	struct kset *kset;
	const struct kobj_type *ktype;
	struct kernfs_node *sd;
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
};

struct kobj_uevent_env;

struct kset_uevent_ops {
	int (*filter)(struct kobject *kobj);
	const char *(*name)(struct kobject *kobj);
	int (*uevent)(struct kobject *kobj, struct kobj_uevent_env *env);
};

struct kset {
	struct list_head list;
	spinlock_t list_lock;
	struct kobject kobj;
	const struct kset_uevent_ops *uevent_ops;
};

struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	struct attribute **default_attrs;
	const struct attribute_group **default_groups;
	const struct kobj_ns_type_operations *(*child_ns_type)(struct kobject *kobj);
	// The namespace tag of the object ("namespace" is a C++ keyword).
	const void *(*namespace_)(struct kobject *kobj);
	void (*get_ownership)(struct kobject *kobj, kuid_t *uid, kgid_t *gid);
};

struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count);
};

// Uevent actions; their texts are the ACTION values.
enum kobject_action {
	KOBJ_ADD,
	KOBJ_REMOVE,
	KOBJ_CHANGE,
	KOBJ_MOVE,
	KOBJ_ONLINE,
	KOBJ_OFFLINE,
	KOBJ_BIND,
	KOBJ_UNBIND,
};

// The environment of one uevent: at most UEVENT_NUM_ENVP variables of
// UEVENT_BUFFER_SIZE bytes of text in all, each KEY=value and a NUL.
#define UEVENT_NUM_ENVP 64
#define UEVENT_BUFFER_SIZE 2048
struct kobj_uevent_env {
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};

__BEGIN_DECLS
// /sys/kernel and /sys/firmware.
extern struct kobject *kernel_kobj;
// /sys/kernel/mm.
extern struct kobject *mm_kobj;
extern struct kobject *firmware_kobj;
// Makes /sys/firmware: 0 or -ENOMEM.
int firmware_init(void);
extern const struct sysfs_ops kobj_sysfs_ops;
extern const struct kobj_type dynamic_kobj_ktype;
extern const struct kobj_type kset_ktype;

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype);
__printf(2, 3) int kobject_set_name(struct kobject *kobj, const char *fmt, ...);
int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs);
__printf(3, 4) __must_check int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...);
__printf(4, 5) __must_check int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype,
						     struct kobject *parent, const char *fmt, ...);
struct kobject *kobject_create(void);
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
struct kobject *kobject_get(struct kobject *kobj);
struct kobject *__must_check kobject_get_unless_zero(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
void kobject_del(struct kobject *kobj);
char *kobject_get_path(struct kobject *kobj, gfp_t gfp);
int __must_check kobject_rename(struct kobject *kobj, const char *new_name);
int __must_check kobject_move(struct kobject *kobj, struct kobject *new_parent);
const void *kobject_namespace(struct kobject *kobj);
void kobject_get_ownership(struct kobject *kobj, kuid_t *uid, kgid_t *gid);

void kset_init(struct kset *kset);
int __must_check kset_register(struct kset *kset);
void kset_unregister(struct kset *kset);
struct kset *__must_check kset_create_and_add(const char *name, const struct kset_uevent_ops *uevent_ops,
					      struct kobject *parent_kobj);
struct kobject *kset_find_obj(struct kset *kset, const char *name);

// The uevent layer.  The events' sequence number, and the action texts
// indexed by kobject_action.
extern u64 uevent_seqnum;
// Taken around numbering and sending an event.
extern struct mutex uevent_sock_mutex;
extern const char *const kobject_actions[];
int kobject_uevent(struct kobject *kobj, enum kobject_action action);
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[]);
// A uevent asked for from user space ("add", "change", ... and optional
// variables): 0 or a negative errno.
int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count);
__printf(2, 3) int add_uevent_var(struct kobj_uevent_env *env, const char *fmt, ...);
// Hands a built event to the listeners: 0, or the delivery error.
int kobject_uevent_net_broadcast(struct kobject *kobj, struct kobj_uevent_env *env, const char *action_string,
				 const char *devpath);
int kobject_uevent_init(void);
// Makes the namespaces' kobject-event sockets (start-up; again: nothing).
int kobject_uevent_net_init(void);
// A network namespace's event socket, made and released with it: 0,
// -ENOMEM, or -ENODEV when the socket cannot be made.
struct net;
int uevent_net_init(struct net *net);
void uevent_net_exit(struct net *net);
__END_DECLS

inline const char *kobject_name(const struct kobject *kobj)
{
	return kobj->name;
}

inline const struct kobj_type *get_ktype(struct kobject *kobj)
{
	return kobj->ktype;
}

inline struct kset *to_kset(struct kobject *kobj)
{
	return kobj ? container_of(kobj, struct kset, kobj) : nullptr;
}

inline struct kset *kset_get(struct kset *k)
{
	return k ? to_kset(kobject_get(&k->kobj)) : nullptr;
}

inline void kset_put(struct kset *k)
{
	kobject_put(&k->kobj);
}

#ifdef __cplusplus
namespace ovrin {

// Owns one kobject reference; dropped when the holder goes out of scope.
class [[nodiscard]] kobject_ref {
public:
	explicit kobject_ref(struct kobject *kobj) : kobj_(kobj) {}
	~kobject_ref() { kobject_put(kobj_); }
	kobject_ref(const kobject_ref &) = delete;
	kobject_ref &operator=(const kobject_ref &) = delete;
	struct kobject *get() const { return kobj_; }
	// Gives the reference away; the holder then drops nothing.
	struct kobject *release()
	{
		struct kobject *k = kobj_;
		kobj_ = nullptr;
		return k;
	}

private:
	struct kobject *kobj_;
};

} // namespace ovrin
#endif
