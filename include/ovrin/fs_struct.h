// A task's root and working directory and its file-creation mask, shared
// by the tasks created with shared file-system state; file-system pins
// that tie a kernel user to a mount so that unmounting can tell it to let
// go.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/dcache.h>
#include <ovrin/list.h>
#include <ovrin/seqlock.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>

struct kmem_cache;
struct task_struct;
struct vfsmount;

struct fs_struct {
	int users;
	// Guards users and in_exec.
	spinlock_t lock;
	seqcount_t seq;
	int umask;
	int in_exec;
	struct path root;
	struct path pwd;
};

struct fs_pin {
	struct wait_queue_head wait;
	int done;
	struct hlist_node s_list;
	struct hlist_node m_list;
	void (*kill)(struct fs_pin *pin);
};

inline void init_fs_pin(struct fs_pin *p, void (*kill)(struct fs_pin *))
{
	init_waitqueue_head(&p->wait);
	INIT_HLIST_NODE(&p->s_list);
	INIT_HLIST_NODE(&p->m_list);
	p->done = 0;
	p->kill = kill;
}

__BEGIN_DECLS
extern struct fs_struct init_fs;
// Records of every task but the boot task ("fs_cache").
extern struct kmem_cache *fs_cachep;
// The record of the running task.
struct fs_struct *current_fs(void);
int current_umask(void);
void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
void get_fs_root(struct fs_struct *fs, struct path *root);
void get_fs_pwd(struct fs_struct *fs, struct path *pwd);
void chroot_fs_refs(const struct path *old_root, const struct path *new_root);
// Whether the caller's root lies below its mount namespace's.
bool current_chrooted(void);
struct fs_struct *copy_fs_struct(struct fs_struct *old);
void free_fs_struct(struct fs_struct *fs);
void exit_fs(struct task_struct *tsk);
int unshare_fs_struct(void);

void pin_insert(struct fs_pin *pin, struct vfsmount *m);
void pin_remove(struct fs_pin *pin);
void pin_kill(struct fs_pin *pin);
void mnt_pin_kill(struct vfsmount *m);
void group_pin_kill(struct hlist_head *p);
__END_DECLS
