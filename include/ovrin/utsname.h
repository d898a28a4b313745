// The system's name strings (init/version.cpp) and the UTS namespaces that
// hold what uname reports: each task sees the strings of the UTS namespace
// of its namespace set.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/kref.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rwsem.h>
#include <ovrin/sysctl.h>
#include <uapi/ovrin/utsname.h>

struct user_namespace;
struct ucounts;

struct uts_namespace {
	struct kref kref;
	struct new_utsname name;
	// The owner, referenced.
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct ns_common ns;
};

// The uname files under /proc/sys/kernel, in table order.
enum uts_proc {
	UTS_PROC_OSTYPE,
	UTS_PROC_OSRELEASE,
	UTS_PROC_VERSION,
	UTS_PROC_HOSTNAME,
	UTS_PROC_DOMAINNAME,
};

__BEGIN_DECLS
// Release, build version and distribution package of the running system.
extern const char uts_release[], uts_version[], uts_package_version[];
// The first line start-up prints, and its format with the system name,
// release and version as fields.
extern const char ovrin_banner[];
extern const char ovrin_proc_banner[];

extern struct uts_namespace init_uts_ns;
// Readers of any namespace's strings hold it shared, writers exclusive.
extern struct rw_semaphore uts_sem;
// The namespace old (referenced) or, with the UTS clone flag, a copy of it
// owned by user_ns; an error pointer on failure.
struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns, struct uts_namespace *old);
void free_uts_ns(struct kref *kref);
// The calling task's strings.
struct new_utsname *utsname(void);
// Wakes the pollers of one of the uname files.
void uts_proc_notify(enum uts_proc proc);
int proc_do_uts_string(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
__END_DECLS

// The initial namespace's strings: start-up writes the machine name there.
inline struct new_utsname *init_utsname(void)
{
	return &init_uts_ns.name;
}

inline void get_uts_ns(struct uts_namespace *ns)
{
	kref_get(&ns->kref);
}

inline void put_uts_ns(struct uts_namespace *ns)
{
	kref_put(&ns->kref, free_uts_ns);
}
