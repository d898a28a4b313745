// The security framework's own interface to its modules: the hook lists,
// the entries a module registers, the module descriptors and the shared
// security blobs.  The rest of the kernel calls the security_* wrappers of
// <ovrin/security.h> instead.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/list.h>
#include <ovrin/security.h>
#include <ovrin/sockptr.h>
#include <ovrin/types.h>

struct bpf_map;
struct bpf_prog;
struct bpf_prog_aux;
struct audit_krule;
struct flowi_common;
struct fs_context;
struct fs_parameter;
struct kern_ipc_perm;
struct msg_msg;
struct qstr;
struct sctp_endpoint;
struct sembuf;
struct seq_file;
struct xfrm_policy;
struct xfrm_sec_ctx;
struct xfrm_state;
struct xfrm_user_sec_ctx;
struct perf_event;
struct perf_event_attr;
union bpf_attr;
struct dentry;
struct file;
struct file_operations;
struct fown_struct;
struct iattr;
struct inode;
struct kernfs_node;
struct mm_struct;
struct msghdr;
struct sk_buff;
struct sock;
struct sockaddr;
struct socket;
struct ovrin_binprm;
struct path;
struct request_sock;
struct rlimit;
struct siginfo;
struct super_block;
struct task_struct;
struct timespec64;
struct timezone;
struct user_namespace;
struct vfsmount;
struct vm_area_struct;

// Every hook: its result type, name and parameters, in the order of the
// framework's heads.  One table makes the heads, the entries' union and
// the registration macro agree.
#define QFX_HOOK_TABLE(X)                                                                                              \
	X(int, binder_set_context_mgr, (const struct cred *mgr))                                                       \
	X(int, binder_transaction, (const struct cred *from, const struct cred *to))                                   \
	X(int, binder_transfer_binder, (const struct cred *from, const struct cred *to))                               \
	X(int, binder_transfer_file, (const struct cred *from, const struct cred *to, struct file *file))              \
	X(int, ptrace_access_check, (struct task_struct * child, unsigned int mode))                                   \
	X(int, ptrace_traceme, (struct task_struct * parent))                                                          \
	X(int, capget,                                                                                                 \
	  (struct task_struct * target, kernel_cap_t * effective, kernel_cap_t * inheritable,                          \
	   kernel_cap_t * permitted))                                                                                  \
	X(int, capset,                                                                                                 \
	  (struct cred * nw, const struct cred *old, const kernel_cap_t *effective, const kernel_cap_t *inheritable,   \
	   const kernel_cap_t *permitted))                                                                             \
	X(int, capable, (const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts))              \
	X(int, quotactl, (int cmds, int type, int id, struct super_block *sb))                                         \
	X(int, quota_on, (struct dentry * dentry))                                                                     \
	X(int, syslog, (int type))                                                                                     \
	X(int, settime, (const struct timespec64 *ts, const struct timezone *tz))                                      \
	X(int, vm_enough_memory, (struct mm_struct * mm, long pages))                                                  \
	X(int, bprm_creds_for_exec, (struct ovrin_binprm * bprm))                                                      \
	X(int, bprm_creds_from_file, (struct ovrin_binprm * bprm, struct file * file))                                 \
	X(int, bprm_check_security, (struct ovrin_binprm * bprm))                                                      \
	X(void, bprm_committing_creds, (struct ovrin_binprm * bprm))                                                   \
	X(void, bprm_committed_creds, (struct ovrin_binprm * bprm))                                                    \
	X(int, fs_context_dup, (struct fs_context * fc, struct fs_context * src_fc))                                   \
	X(int, fs_context_parse_param, (struct fs_context * fc, struct fs_parameter * param))                          \
	X(int, sb_alloc_security, (struct super_block * sb))                                                           \
	X(void, sb_free_security, (struct super_block * sb))                                                           \
	X(void, sb_free_mnt_opts, (void *mnt_opts))                                                                    \
	X(int, sb_eat_qfx_opts, (char *options, void **mnt_opts))                                                      \
	X(int, sb_remount, (struct super_block * sb, void *mnt_opts))                                                  \
	X(int, sb_kern_mount, (struct super_block * sb))                                                               \
	X(int, sb_show_options, (struct seq_file * m, struct super_block * sb))                                        \
	X(int, sb_statfs, (struct dentry * dentry))                                                                    \
	X(int, sb_mount,                                                                                               \
	  (const char *dev_name, const struct path *path, const char *type, unsigned long flags, void *data))          \
	X(int, sb_umount, (struct vfsmount * mnt, int flags))                                                          \
	X(int, sb_pivotroot, (const struct path *old_path, const struct path *new_path))                               \
	X(int, sb_set_mnt_opts,                                                                                        \
	  (struct super_block * sb, void *mnt_opts, unsigned long kern_flags, unsigned long *set_kern_flags))          \
	X(int, sb_clone_mnt_opts,                                                                                      \
	  (const struct super_block *oldsb, struct super_block *newsb, unsigned long kern_flags,                       \
	   unsigned long *set_kern_flags))                                                                             \
	X(int, sb_add_mnt_opt, (const char *option, const char *val, int len, void **mnt_opts))                        \
	X(int, move_mount, (const struct path *from_path, const struct path *to_path))                                 \
	X(int, dentry_init_security,                                                                                   \
	  (struct dentry * dentry, int mode, const struct qstr *name, void **ctx, u32 *ctxlen))                        \
	X(int, dentry_create_files_as,                                                                                 \
	  (struct dentry * dentry, int mode, struct qstr *name, const struct cred *old, struct cred *nw))              \
	X(int, path_unlink, (const struct path *dir, struct dentry *dentry))                                           \
	X(int, path_mkdir, (const struct path *dir, struct dentry *dentry, unsigned short mode))                       \
	X(int, path_rmdir, (const struct path *dir, struct dentry *dentry))                                            \
	X(int, path_mknod, (const struct path *dir, struct dentry *dentry, unsigned short mode, unsigned int dev))     \
	X(int, path_truncate, (const struct path *path))                                                               \
	X(int, path_symlink, (const struct path *dir, struct dentry *dentry, const char *old_name))                    \
	X(int, path_link, (struct dentry * old_dentry, const struct path *new_dir, struct dentry *new_dentry))         \
	X(int, path_rename,                                                                                            \
	  (const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,                          \
	   struct dentry *new_dentry))                                                                                 \
	X(int, path_chmod, (const struct path *path, unsigned short mode))                                             \
	X(int, path_chown, (const struct path *path, kuid_t uid, kgid_t gid))                                          \
	X(int, path_chroot, (const struct path *path))                                                                 \
	X(int, path_notify, (const struct path *path, u64 mask, unsigned int obj_type))                                \
	X(int, inode_alloc_security, (struct inode * inode))                                                           \
	X(void, inode_free_security, (struct inode * inode))                                                           \
	X(int, inode_init_security,                                                                                    \
	  (struct inode * inode, struct inode * dir, const struct qstr *qstr, const char **name, void **value,         \
	   size_t *len))                                                                                               \
	X(int, inode_create, (struct inode * dir, struct dentry * dentry, unsigned short mode))                        \
	X(int, inode_link, (struct dentry * old_dentry, struct inode * dir, struct dentry * new_dentry))               \
	X(int, inode_unlink, (struct inode * dir, struct dentry * dentry))                                             \
	X(int, inode_symlink, (struct inode * dir, struct dentry * dentry, const char *old_name))                      \
	X(int, inode_mkdir, (struct inode * dir, struct dentry * dentry, unsigned short mode))                         \
	X(int, inode_rmdir, (struct inode * dir, struct dentry * dentry))                                              \
	X(int, inode_mknod, (struct inode * dir, struct dentry * dentry, unsigned short mode, unsigned int dev))       \
	X(int, inode_rename,                                                                                           \
	  (struct inode * old_dir, struct dentry * old_dentry, struct inode * new_dir, struct dentry * new_dentry))    \
	X(int, inode_readlink, (struct dentry * dentry))                                                               \
	X(int, inode_follow_link, (struct dentry * dentry, struct inode * inode, bool rcu))                            \
	X(int, inode_permission, (struct inode * inode, int mask))                                                     \
	X(int, inode_setattr, (struct dentry * dentry, struct iattr * attr))                                           \
	X(int, inode_getattr, (const struct path *path))                                                               \
	X(int, inode_setxattr, (struct dentry * dentry, const char *name, const void *value, size_t size, int flags))  \
	X(void, inode_post_setxattr,                                                                                   \
	  (struct dentry * dentry, const char *name, const void *value, size_t size, int flags))                       \
	X(int, inode_getxattr, (struct dentry * dentry, const char *name))                                             \
	X(int, inode_listxattr, (struct dentry * dentry))                                                              \
	X(int, inode_removexattr, (struct dentry * dentry, const char *name))                                          \
	X(int, inode_need_killpriv, (struct dentry * dentry))                                                          \
	X(int, inode_killpriv, (struct user_namespace * mnt_userns, struct dentry * dentry))                           \
	X(int, inode_getsecurity, (struct inode * inode, const char *name, void **buffer, bool alloc))                 \
	X(int, inode_setsecurity, (struct inode * inode, const char *name, const void *value, size_t size, int flags)) \
	X(int, inode_listsecurity, (struct inode * inode, char *buffer, size_t buffer_size))                           \
	X(void, inode_getsecid, (struct inode * inode, u32 * secid))                                                   \
	X(int, inode_copy_up, (struct dentry * src, struct cred * *nw))                                                \
	X(int, inode_copy_up_xattr, (const char *name))                                                                \
	X(int, kernfs_init_security, (struct kernfs_node * kn_dir, struct kernfs_node * kn))                           \
	X(int, file_permission, (struct file * file, int mask))                                                        \
	X(int, file_alloc_security, (struct file * file))                                                              \
	X(void, file_free_security, (struct file * file))                                                              \
	X(int, file_ioctl, (struct file * file, unsigned int cmd, unsigned long arg))                                  \
	X(int, file_ioctl_compat, (struct file * file, unsigned int cmd, unsigned long arg))                           \
	X(int, mmap_addr, (unsigned long addr))                                                                        \
	X(int, mmap_file, (struct file * file, unsigned long reqprot, unsigned long prot, unsigned long flags))        \
	X(int, file_mprotect, (struct vm_area_struct * vma, unsigned long reqprot, unsigned long prot))                \
	X(int, file_lock, (struct file * file, unsigned int cmd))                                                      \
	X(int, file_fcntl, (struct file * file, unsigned int cmd, unsigned long arg))                                  \
	X(void, file_set_fowner, (struct file * file))                                                                 \
	X(int, file_send_sigiotask, (struct task_struct * tsk, struct fown_struct * fown, int sig))                    \
	X(int, file_receive, (struct file * file))                                                                     \
	X(int, file_open, (struct file * file))                                                                        \
	X(int, task_alloc, (struct task_struct * task, unsigned long clone_flags))                                     \
	X(void, task_free, (struct task_struct * task))                                                                \
	X(int, cred_alloc_blank, (struct cred * cred, unsigned int gfp))                                               \
	X(void, cred_free, (struct cred * cred))                                                                       \
	X(int, cred_prepare, (struct cred * nw, const struct cred *old, unsigned int gfp))                             \
	X(void, cred_transfer, (struct cred * nw, const struct cred *old))                                             \
	X(void, cred_getsecid, (const struct cred *c, u32 *secid))                                                     \
	X(int, kernel_act_as, (struct cred * nw, u32 secid))                                                           \
	X(int, kernel_create_files_as, (struct cred * nw, struct inode * inode))                                       \
	X(int, kernel_module_request, (char *kmod_name))                                                               \
	X(int, kernel_load_data, (enum kernel_load_data_id id, bool contents))                                         \
	X(int, kernel_post_load_data, (char *buf, loff_t size, enum kernel_load_data_id id, const char *description))  \
	X(int, kernel_read_file, (struct file * file, enum kernel_read_file_id id, bool contents))                     \
	X(int, kernel_post_read_file, (struct file * file, char *buf, loff_t size, enum kernel_read_file_id id))       \
	X(int, task_fix_setuid, (struct cred * nw, const struct cred *old, int flags))                                 \
	X(int, task_fix_setgid, (struct cred * nw, const struct cred *old, int flags))                                 \
	X(int, task_setpgid, (struct task_struct * p, pid_t pgid))                                                     \
	X(int, task_getpgid, (struct task_struct * p))                                                                 \
	X(int, task_getsid, (struct task_struct * p))                                                                  \
	X(void, task_getsecid, (struct task_struct * p, u32 * secid))                                                  \
	X(int, task_setnice, (struct task_struct * p, int nice))                                                       \
	X(int, task_setioprio, (struct task_struct * p, int ioprio))                                                   \
	X(int, task_getioprio, (struct task_struct * p))                                                               \
	X(int, task_prlimit, (const struct cred *cred, const struct cred *tcred, unsigned int flags))                  \
	X(int, task_setrlimit, (struct task_struct * p, unsigned int resource, struct rlimit *new_rlim))               \
	X(int, task_setscheduler, (struct task_struct * p))                                                            \
	X(int, task_getscheduler, (struct task_struct * p))                                                            \
	X(int, task_movememory, (struct task_struct * p))                                                              \
	X(int, task_kill, (struct task_struct * p, struct siginfo * info, int sig, const struct cred *cred))           \
	X(int, task_prctl,                                                                                             \
	  (int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5))                \
	X(void, task_to_inode, (struct task_struct * p, struct inode * inode))                                         \
	X(int, ipc_permission, (struct kern_ipc_perm * ipcp, short flag))                                              \
	X(void, ipc_getsecid, (struct kern_ipc_perm * ipcp, u32 * secid))                                              \
	X(int, msg_msg_alloc_security, (struct msg_msg * msg))                                                         \
	X(void, msg_msg_free_security, (struct msg_msg * msg))                                                         \
	X(int, msg_queue_alloc_security, (struct kern_ipc_perm * perm))                                                \
	X(void, msg_queue_free_security, (struct kern_ipc_perm * perm))                                                \
	X(int, msg_queue_associate, (struct kern_ipc_perm * perm, int msqflg))                                         \
	X(int, msg_queue_msgctl, (struct kern_ipc_perm * perm, int cmd))                                               \
	X(int, msg_queue_msgsnd, (struct kern_ipc_perm * perm, struct msg_msg * msg, int msqflg))                      \
	X(int, msg_queue_msgrcv,                                                                                       \
	  (struct kern_ipc_perm * perm, struct msg_msg * msg, struct task_struct * target, long type, int mode))       \
	X(int, shm_alloc_security, (struct kern_ipc_perm * perm))                                                      \
	X(void, shm_free_security, (struct kern_ipc_perm * perm))                                                      \
	X(int, shm_associate, (struct kern_ipc_perm * perm, int shmflg))                                               \
	X(int, shm_shmctl, (struct kern_ipc_perm * perm, int cmd))                                                     \
	X(int, shm_shmat, (struct kern_ipc_perm * perm, unsigned long shmaddr, int shmflg))                            \
	X(int, sem_alloc_security, (struct kern_ipc_perm * perm))                                                      \
	X(void, sem_free_security, (struct kern_ipc_perm * perm))                                                      \
	X(int, sem_associate, (struct kern_ipc_perm * perm, int semflg))                                               \
	X(int, sem_semctl, (struct kern_ipc_perm * perm, int cmd))                                                     \
	X(int, sem_semop, (struct kern_ipc_perm * perm, struct sembuf * sops, unsigned nsops, int alter))              \
	X(int, netlink_send, (struct sock * sk, struct sk_buff * skb))                                                 \
	X(void, d_instantiate, (struct dentry * dentry, struct inode * inode))                                         \
	X(int, getprocattr, (struct task_struct * p, const char *name, char **value))                                  \
	X(int, setprocattr, (const char *name, void *value, size_t size))                                              \
	X(int, ismaclabel, (const char *name))                                                                         \
	X(int, secid_to_secctx, (u32 secid, char **secdata, u32 *seclen))                                              \
	X(int, secctx_to_secid, (const char *secdata, u32 seclen, u32 *secid))                                         \
	X(void, release_secctx, (char *secdata, u32 seclen))                                                           \
	X(void, inode_invalidate_secctx, (struct inode * inode))                                                       \
	X(int, inode_notifysecctx, (struct inode * inode, void *ctx, u32 ctxlen))                                      \
	X(int, inode_setsecctx, (struct dentry * dentry, void *ctx, u32 ctxlen))                                       \
	X(int, inode_getsecctx, (struct inode * inode, void **ctx, u32 *ctxlen))                                       \
	X(int, unix_stream_connect, (struct sock * sock, struct sock * other, struct sock * newsk))                    \
	X(int, unix_may_send, (struct socket * sock, struct socket * other))                                           \
	X(int, socket_create, (int family, int type, int protocol, int kern))                                          \
	X(int, socket_post_create, (struct socket * sock, int family, int type, int protocol, int kern))               \
	X(int, socket_socketpair, (struct socket * socka, struct socket * sockb))                                      \
	X(int, socket_bind, (struct socket * sock, struct sockaddr * address, int addrlen))                            \
	X(int, socket_connect, (struct socket * sock, struct sockaddr * address, int addrlen))                         \
	X(int, socket_listen, (struct socket * sock, int backlog))                                                     \
	X(int, socket_accept, (struct socket * sock, struct socket * newsock))                                         \
	X(int, socket_sendmsg, (struct socket * sock, struct msghdr * msg, int size))                                  \
	X(int, socket_recvmsg, (struct socket * sock, struct msghdr * msg, int size, int flags))                       \
	X(int, socket_getsockname, (struct socket * sock))                                                             \
	X(int, socket_getpeername, (struct socket * sock))                                                             \
	X(int, socket_getsockopt, (struct socket * sock, int level, int optname))                                      \
	X(int, socket_setsockopt, (struct socket * sock, int level, int optname))                                      \
	X(int, socket_shutdown, (struct socket * sock, int how))                                                       \
	X(int, socket_sock_rcv_skb, (struct sock * sk, struct sk_buff * skb))                                          \
	X(int, socket_getpeersec_stream, (struct socket * sock, sockptr_t optval, sockptr_t optlen, unsigned int len)) \
	X(int, socket_getpeersec_dgram, (struct socket * sock, struct sk_buff * skb, u32 * secid))                     \
	X(int, sk_alloc_security, (struct sock * sk, int family, gfp_t priority))                                      \
	X(void, sk_free_security, (struct sock * sk))                                                                  \
	X(void, sk_clone_security, (const struct sock *sk, struct sock *newsk))                                        \
	X(void, sk_getsecid, (struct sock * sk, u32 * secid))                                                          \
	X(void, sock_graft, (struct sock * sk, struct socket * parent))                                                \
	X(int, inet_conn_request, (const struct sock *sk, struct sk_buff *skb, struct request_sock *req))              \
	X(void, inet_csk_clone, (struct sock * newsk, const struct request_sock *req))                                 \
	X(void, inet_conn_established, (struct sock * sk, struct sk_buff * skb))                                       \
	X(int, secmark_relabel_packet, (u32 secid))                                                                    \
	X(void, secmark_refcount_inc, (void))                                                                          \
	X(void, secmark_refcount_dec, (void))                                                                          \
	X(void, req_classify_flow, (const struct request_sock *req, struct flowi_common *flic))                        \
	X(int, tun_dev_alloc_security, (void **security))                                                              \
	X(void, tun_dev_free_security, (void *security))                                                               \
	X(int, tun_dev_create, (void))                                                                                 \
	X(int, tun_dev_attach_queue, (void *security))                                                                 \
	X(int, tun_dev_attach, (struct sock * sk, void *security))                                                     \
	X(int, tun_dev_open, (void *security))                                                                         \
	X(int, sctp_assoc_request, (struct sctp_endpoint * ep, struct sk_buff * skb))                                  \
	X(int, sctp_bind_connect, (struct sock * sk, int optname, struct sockaddr *address, int addrlen))              \
	X(void, sctp_sk_clone, (struct sctp_endpoint * ep, struct sock * sk, struct sock * newsk))                     \
	X(int, xfrm_policy_alloc_security,                                                                             \
	  (struct xfrm_sec_ctx * *ctxp, struct xfrm_user_sec_ctx * sec_ctx, gfp_t gfp))                                \
	X(int, xfrm_policy_clone_security, (struct xfrm_sec_ctx * old_ctx, struct xfrm_sec_ctx * *new_ctx))            \
	X(void, xfrm_policy_free_security, (struct xfrm_sec_ctx * ctx))                                                \
	X(int, xfrm_policy_delete_security, (struct xfrm_sec_ctx * ctx))                                               \
	X(int, xfrm_state_alloc, (struct xfrm_state * x, struct xfrm_user_sec_ctx * sec_ctx))                          \
	X(int, xfrm_state_alloc_acquire, (struct xfrm_state * x, struct xfrm_sec_ctx * polsec, u32 secid))             \
	X(void, xfrm_state_free_security, (struct xfrm_state * x))                                                     \
	X(int, xfrm_state_delete_security, (struct xfrm_state * x))                                                    \
	X(int, xfrm_policy_lookup, (struct xfrm_sec_ctx * ctx, u32 fl_secid, u8 dir))                                  \
	X(int, xfrm_state_pol_flow_match,                                                                              \
	  (struct xfrm_state * x, struct xfrm_policy * xp, const struct flowi_common *flic))                           \
	X(int, xfrm_decode_session, (struct sk_buff * skb, u32 * secid, int ckall))                                    \
	X(int, key_alloc, (struct key * key, const struct cred *cred, unsigned long flags))                            \
	X(void, key_free, (struct key * key))                                                                          \
	X(int, key_permission, (key_ref_t key_ref, const struct cred *cred, unsigned need_perm))                       \
	X(int, key_getsecurity, (struct key * key, char **buffer))                                                     \
	X(int, audit_rule_init, (u32 field, u32 op, char *rulestr, void **rule, gfp_t gfp))                            \
	X(int, audit_rule_known, (struct audit_krule * krule))                                                         \
	X(int, audit_rule_match, (u32 secid, u32 field, u32 op, void *rule))                                           \
	X(void, audit_rule_free, (void *rule))                                                                         \
	X(int, bpf, (int cmd, union bpf_attr *attr, unsigned int size))                                                \
	X(int, bpf_map, (struct bpf_map * map, unsigned int fmode))                                                    \
	X(int, bpf_prog, (struct bpf_prog * prog))                                                                     \
	X(int, bpf_map_alloc_security, (struct bpf_map * map))                                                         \
	X(void, bpf_map_free_security, (struct bpf_map * map))                                                         \
	X(int, bpf_prog_alloc_security, (struct bpf_prog_aux * aux))                                                   \
	X(void, bpf_prog_free_security, (struct bpf_prog_aux * aux))                                                   \
	X(int, locked_down, (enum lockdown_reason what))                                                               \
	X(int, perf_event_open, (struct perf_event_attr * attr, int type))                                             \
	X(int, perf_event_alloc, (struct perf_event * event))                                                          \
	X(void, perf_event_free, (struct perf_event * event))                                                          \
	X(int, perf_event_read, (struct perf_event * event))                                                           \
	X(int, perf_event_write, (struct perf_event * event))                                                          \
	/* Beyond the catalogue: fsconfig's reconfiguration of what fspick                                        \
	   picked, the remount at the mount point it named. */    \
	X(int, sb_reconfigure, (struct fs_context * fc))

// One list per hook, written only during start-up.
struct security_hook_heads {
#define QFX_HEAD(ret, name, args) struct hlist_head name;
	QFX_HOOK_TABLE(QFX_HEAD)
#undef QFX_HEAD
};

// The function of an entry, typed per hook.
union security_list_options {
#define QFX_OPTION(ret, name, args) ret(*name) args;
	QFX_HOOK_TABLE(QFX_OPTION)
#undef QFX_OPTION
};

// One hook a module implements; the module owns the array, the framework
// links it into its head's list.
struct security_hook_list {
	struct hlist_node list;
	struct hlist_head *head;
	union security_list_options hook;
	const char *qfx;
};

// An entry of a module's array: QFX_HOOK_INIT(capable, cap_capable).
#define QFX_HOOK_INIT(name, fn)                                          \
	{                                                                \
		.head = &security_hook_heads.name, .hook = {.name = fn } \
	}

// Bytes a module wants in each kind of shared blob; at start-up each
// positive request is replaced by the module's offset in the blob.
struct qfx_blob_sizes {
	int lbs_cred;
	int lbs_file;
	int lbs_inode;
	int lbs_ipc;
	int lbs_msg_msg;
	int lbs_task;
};

enum qfx_order {
	QFX_ORDER_FIRST = -1, // ahead of every other module, whatever the order says
	QFX_ORDER_MUTABLE = 0,
};

#define QFX_FLAG_LEGACY_MAJOR 0x1UL // obeys "security="
#define QFX_FLAG_EXCLUSIVE 0x2UL    // at most one enabled module carries it

// A built-in module.  The descriptors sit in the ".qfx_info" section, in
// link order.
struct qfx_info {
	const char *name;
	enum qfx_order order;
	unsigned long flags;
	int *enabled; // null: nothing decided yet
	int (*init)(void);
	struct qfx_blob_sizes *blobs;
};

#define DEFINE_QFX(lsm) static struct qfx_info __qfx_##lsm __used __section(".qfx_info") __aligned(sizeof(void *))

// The framework's notifier events.
enum qfx_event {
	QFX_POLICY_CHANGE = 0,
};

struct notifier_block;

__BEGIN_DECLS
extern struct security_hook_heads security_hook_heads;
// The module descriptors, from the link.
extern struct qfx_info __start_qfx_info[], __end_qfx_info[];
// The modules that registered hooks, comma-separated in registration order.
extern char *qfx_names;
// The blob totals of each kind once start-up has sized them.
extern struct qfx_blob_sizes blob_sizes;

// Links a module's entries at the tail of their hooks' lists (start-up
// only).
void security_add_hooks(struct security_hook_list *hooks, int count, const char *qfx);
// Appends name to qfx_names unless it is the last name already: 0 or
// -ENOMEM.
int qfx_append(const char *name);
// Blob allocations: 0 or -ENOMEM; no blob (null) while the total is 0.
int qfx_cred_alloc(struct cred *cred, unsigned int gfp);
int qfx_ipc_alloc(struct kern_ipc_perm *kip);

int register_blocking_qfx_notifier(struct notifier_block *nb);
int unregister_blocking_qfx_notifier(struct notifier_block *nb);
int call_blocking_qfx_notifier(enum qfx_event event, void *data);

// securityfs's "qfx" file, which reads back qfx_names, and its operations.
extern struct dentry *qfx_dentry;
extern const struct file_operations qfx_ops;

// The capability and Yama modules' start-up.
int capability_init(void);
int yama_init(void);
__END_DECLS
