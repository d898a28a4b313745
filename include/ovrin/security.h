// Security modules: the hooks the rest of the kernel asks before it acts.
// Each returns 0 to allow, or a negative errno.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/kernel_read_file.h>
#include <ovrin/sockptr.h>

struct bpf_map;
struct bpf_prog;
struct bpf_prog_aux;
union bpf_attr;
struct cred;
struct key;
typedef struct __key_reference_with_attributes *key_ref_t;
struct kernfs_node;
struct file;
struct msghdr;
struct sk_buff;
struct sock;
struct sockaddr;
struct socket;
struct mm_struct;
struct user_namespace;
struct timespec64;
struct timezone;
struct task_struct;
struct siginfo;
struct ovrin_binprm;
struct vm_area_struct;
struct path;
struct super_block;
struct vfsmount;

// Options of a capability check: CAP_OPT_NOAUDIT leaves no audit record.
#define CAP_OPT_NONE 0x0
#define CAP_OPT_NOAUDIT 0x2
// The check is made on behalf of a set-id call.
#define CAP_OPT_INSETID 0x4

// Ptrace access modes the hooks see: attaching, reading, no audit record,
// checked against the file-system or the real credentials.
#define PTRACE_MODE_READ 0x01
#define PTRACE_MODE_ATTACH 0x02
#define PTRACE_MODE_NOAUDIT 0x04
#define PTRACE_MODE_FSCREDS 0x08
#define PTRACE_MODE_REALCREDS 0x10

// The identity change a set*uid call makes (task_fix_setuid).
#define LSM_SETID_ID 1
#define LSM_SETID_RE 2
#define LSM_SETID_RES 4
#define LSM_SETID_FS 8

// What a lockdown may forbid: integrity below LOCKDOWN_INTEGRITY_MAX,
// confidentiality above.
enum lockdown_reason {
	LOCKDOWN_NONE,
	LOCKDOWN_MODULE_SIGNATURE,
	LOCKDOWN_DEV_MEM,
	LOCKDOWN_EFI_TEST,
	LOCKDOWN_KEXEC,
	LOCKDOWN_HIBERNATION,
	LOCKDOWN_PCI_ACCESS,
	LOCKDOWN_IOPORT,
	LOCKDOWN_MSR,
	LOCKDOWN_ACPI_TABLES,
	LOCKDOWN_PCMCIA_CIS,
	LOCKDOWN_TIOCSSERIAL,
	LOCKDOWN_MODULE_PARAMETERS,
	LOCKDOWN_MMIOTRACE,
	LOCKDOWN_DEBUGFS,
	LOCKDOWN_XMON_WR,
	LOCKDOWN_BPF_WRITE_USER,
	LOCKDOWN_DBG_WRITE_KERNEL,
	LOCKDOWN_INTEGRITY_MAX,
	LOCKDOWN_KCORE,
	LOCKDOWN_KPROBES,
	LOCKDOWN_BPF_READ,
	LOCKDOWN_DBG_READ_KERNEL,
	LOCKDOWN_PERF,
	LOCKDOWN_TRACEFS,
	LOCKDOWN_XMON_RW,
	LOCKDOWN_CONFIDENTIALITY_MAX,
};

struct dentry;
struct inode;
struct path;

__BEGIN_DECLS
// The lowest address a user mapping may take, and the setting it follows
// (vm.mmap_min_addr).
extern unsigned long mmap_min_addr;
extern unsigned long dac_mmap_min_addr;
struct ctl_table;
// vm.mmap_min_addr: writing needs CAP_SYS_RAWIO.
int mmap_min_addr_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// The answer on a capability held in a user namespace: 0 when allowed.
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
// Whether the kernel is locked down against what.
int security_locked_down(enum lockdown_reason what);
// bpf(): a command with its attribute block, handing out a map (fmode:
// the file's access) or a program, and the blobs of maps and programs.
int security_bpf(int cmd, union bpf_attr *attr, unsigned int size);
int security_bpf_map(struct bpf_map *map, unsigned int fmode);
int security_bpf_prog(struct bpf_prog *prog);
int security_bpf_map_alloc(struct bpf_map *map);
void security_bpf_map_free(struct bpf_map *map);
int security_bpf_prog_alloc(struct bpf_prog_aux *aux);
void security_bpf_prog_free(struct bpf_prog_aux *aux);
// Performance events: an open of the kind given (PERF_SECURITY_*), and
// an event's blob.
#define PERF_SECURITY_OPEN 0
#define PERF_SECURITY_CPU 1
#define PERF_SECURITY_KERNEL 2
#define PERF_SECURITY_TRACEPOINT 3
struct perf_event;
struct perf_event_attr;
int security_perf_event_open(struct perf_event_attr *attr, int type);
int security_perf_event_alloc(struct perf_event *event);
void security_perf_event_free(struct perf_event *event);
// An event file's read, and its ioctls.
int security_perf_event_read(struct perf_event *event);
int security_perf_event_write(struct perf_event *event);

// UNIX sockets: a connection about to be made (newsk: the server's end),
// and a datagram about to go to other.
int security_unix_stream_connect(struct sock *sock, struct sock *other, struct sock *newsk);
int security_unix_may_send(struct socket *sock, struct socket *other);
// Sockets: creation (kern: the kernel's own), each call on a socket, a
// packet about to be queued, and the transport socket's life.
int security_socket_create(int family, int type, int protocol, int kern);
int security_socket_post_create(struct socket *sock, int family, int type, int protocol, int kern);
int security_socket_socketpair(struct socket *socka, struct socket *sockb);
int security_socket_bind(struct socket *sock, struct sockaddr *address, int addrlen);
int security_socket_connect(struct socket *sock, struct sockaddr *address, int addrlen);
int security_socket_listen(struct socket *sock, int backlog);
int security_socket_accept(struct socket *sock, struct socket *newsock);
int security_socket_sendmsg(struct socket *sock, struct msghdr *msg, int size);
int security_socket_recvmsg(struct socket *sock, struct msghdr *msg, int size, int flags);
int security_socket_getsockname(struct socket *sock);
int security_socket_getpeername(struct socket *sock);
int security_socket_getsockopt(struct socket *sock, int level, int optname);
int security_socket_setsockopt(struct socket *sock, int level, int optname);
int security_socket_shutdown(struct socket *sock, int how);
int security_sock_rcv_skb(struct sock *sk, struct sk_buff *skb);
int security_sk_alloc(struct sock *sk, int family, gfp_t priority);
void security_sk_free(struct sock *sk);
void security_sk_clone(const struct sock *sk, struct sock *newsk);
void security_sock_graft(struct sock *sk, struct socket *parent);
// IPsec policy labels: whether a policy with ctx may be deleted, and the
// release of its label.
struct xfrm_sec_ctx;
int security_xfrm_policy_delete(struct xfrm_sec_ctx *ctx);
void security_xfrm_policy_free(struct xfrm_sec_ctx *ctx);
// Whether a policy's label lets a flow of label fl_secid use it in dir: 0,
// -ESRCH (no match) or another error.
int security_xfrm_policy_lookup(struct xfrm_sec_ctx *ctx, u32 fl_secid, u8 dir);
// IPsec state labels: whether x may be deleted, and the label's release.
struct xfrm_state;
int security_xfrm_state_delete(struct xfrm_state *x);
void security_xfrm_state_free(struct xfrm_state *x);
// A state's label from user space, or a larval state's from its policy
// and flow: 0 or a refusal; whether a state's label fits a policy and
// flow (1) or not (0).
struct xfrm_user_sec_ctx;
struct xfrm_policy;
struct flowi;
int security_xfrm_state_alloc(struct xfrm_state *x, struct xfrm_user_sec_ctx *sec_ctx);
int security_xfrm_state_alloc_acquire(struct xfrm_state *x, struct xfrm_sec_ctx *polsec, u32 secid);
int security_xfrm_state_pol_flow_match(struct xfrm_state *x, struct xfrm_policy *xp, const struct flowi *fl);
// A policy's label from user space and its copy for a cloned policy (the
// module sets *ctxp; none leaves it null); a packet's IPsec security id
// (security_skb_classify_flow stores it in the flow, and cannot fail).
struct flowi_common;
int security_xfrm_policy_alloc(struct xfrm_sec_ctx **ctxp, struct xfrm_user_sec_ctx *sec_ctx, gfp_t gfp);
int security_xfrm_policy_clone(struct xfrm_sec_ctx *old_ctx, struct xfrm_sec_ctx **new_ctxp);
int security_xfrm_decode_session(struct sk_buff *skb, u32 *secid);
void security_skb_classify_flow(struct sk_buff *skb, struct flowi_common *flic);
// Netlink: a message a socket sends to the kernel.
int security_netlink_send(struct sock *sk, struct sk_buff *skb);
// Security ids of flows: a socket's and a connection request's into the
// flow; a child socket made from a request, and a connection established.
struct request_sock;
void security_sk_classify_flow(struct sock *sk, struct flowi_common *flic);
void security_req_classify_flow(const struct request_sock *req, struct flowi_common *flic);
void security_inet_csk_clone(struct sock *newsk, const struct request_sock *req);
void security_inet_conn_established(struct sock *sk, struct sk_buff *skb);
// Packet marks with a security id: may a rule set it, and the count of
// rules that use one.
int security_secmark_relabel_packet(u32 secid);
void security_secmark_refcount_inc(void);
void security_secmark_refcount_dec(void);
// Tunnel devices and SCTP associations (their subsystems are not built
// here; the wrappers stand ready for them).
struct sctp_endpoint;
int security_tun_dev_alloc_security(void **security);
void security_tun_dev_free_security(void *security);
int security_tun_dev_create(void);
int security_tun_dev_attach_queue(void *security);
int security_tun_dev_attach(struct sock *sk, void *security);
int security_tun_dev_open(void *security);
int security_sctp_assoc_request(struct sctp_endpoint *ep, struct sk_buff *skb);
int security_sctp_bind_connect(struct sock *sk, int optname, struct sockaddr *address, int addrlen);
void security_sctp_sk_clone(struct sctp_endpoint *ep, struct sock *sk, struct sock *newsk);
// Binder transactions (no binder here either).
int security_binder_set_context_mgr(const struct cred *mgr);
int security_binder_transaction(const struct cred *from, const struct cred *to);
int security_binder_transfer_binder(const struct cred *from, const struct cred *to);
int security_binder_transfer_file(const struct cred *from, const struct cred *to, struct file *file);
// A syslog action (SYSLOG_ACTION_*).
int security_syslog(int type);
// A new kernfs node below parent: 0, or the first module's refusal.
int security_kernfs_init_security(struct kernfs_node *kn_dir, struct kernfs_node *kn);
// Setting the wall clock or the time zone (either may be NULL): the
// capability module refuses with -EPERM without CAP_SYS_TIME.
int security_settime64(const struct timespec64 *ts, const struct timezone *tz);
// Mapping the file (null: anonymous memory) with the protection and flags.
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
// A mapping at addr.
int security_mmap_addr(unsigned long addr);
int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot);
// Charges pages to the commit counter when the policy allows them: 0, or
// -ENOMEM with nothing charged.
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);
// Credentials: a copy gets its blob, a freed record loses it.
int security_prepare_creds(struct cred *nw, const struct cred *old, unsigned int gfp);
int security_cred_alloc_blank(struct cred *cred, unsigned int gfp);
void security_cred_free(struct cred *cred);
// Tasks: a new one gets its blob (clone flags), a freed one loses it.
int security_task_alloc(struct task_struct *task, unsigned long clone_flags);
void security_task_free(struct task_struct *task);
// Keys: a new one (its allocation flags) and a freed one; a use of a key
// (its need, enum key_need_perm) the permission bits allowed.
int security_key_alloc(struct key *key, const struct cred *cred, unsigned long flags);
void security_key_free(struct key *key);
int security_key_permission(key_ref_t key_ref, const struct cred *cred, unsigned need_perm);
// A key's security label as a new string in *buffer (none: null), its
// length, or -errno.
int security_key_getsecurity(struct key *key, char **buffer);
// Sending sig with info (a record or a sentinel) to p, on behalf of cred
// (null: the current task).
int security_task_kill(struct task_struct *p, struct siginfo *info, int sig, const struct cred *cred);
// Inodes: access to an inode with a permission mask, following a link
// (rcu: the walk holds no references and must not sleep).
int security_inode_permission(struct inode *inode, int mask);
int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu);
// Attribute changes and reads: whether a change must remove security
// privileges (1), their removal, and the checks of a change, of reading
// the attributes and of a file system's statistics.
struct iattr;
struct kstatfs;
int security_inode_need_killpriv(struct dentry *dentry);
int security_inode_killpriv(struct user_namespace *mnt_userns, struct dentry *dentry);
int security_inode_setattr(struct dentry *dentry, struct iattr *attr);
int security_inode_getattr(const struct path *path);
int security_sb_statfs(struct dentry *dentry);
int security_quotactl(int cmds, int type, int id, struct super_block *sb);
int security_quota_on(struct dentry *dentry);
int security_inode_readlink(struct dentry *dentry);
int security_path_chmod(const struct path *path, unsigned short mode);
int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid);

// Program execution: the credentials for the program about to be searched,
// each handler pass, and the credentials a loader's file gives.
int security_bprm_creds_for_exec(struct ovrin_binprm *bprm);
int security_bprm_check(struct ovrin_binprm *bprm);
int security_bprm_creds_from_file(struct ovrin_binprm *bprm, struct file *file);
// Mounts: a mount request, a new superblock about to be mounted, an
// unmount, a change of root.
int security_sb_mount(const char *dev_name, const struct path *path, const char *type, unsigned long flags, void *data);
int security_sb_kern_mount(struct super_block *sb);
int security_sb_umount(struct vfsmount *mnt, int flags);
int security_sb_pivotroot(const struct path *old_path, const struct path *new_path);
// Open files: a new one gets its blob, a released one loses it; opening,
// reading or writing it (mask PERM_READ or PERM_WRITE).
int security_file_alloc(struct file *file);
void security_file_free(struct file *file);
int security_file_open(struct file *file);
int security_file_permission(struct file *file, int mask);
// Creating a node or regular file in a directory; truncating a path.
int security_path_mknod(const struct path *dir, struct dentry *dentry, unsigned short mode, unsigned int dev);
int security_inode_create(struct inode *dir, struct dentry *dentry, unsigned short mode);
int security_path_truncate(const struct path *path);
int security_path_chroot(const struct path *path);
// Removing, creating and linking names under the directory path dir (the
// new entry's dentry is negative until the file system fills it).
int security_path_unlink(const struct path *dir, struct dentry *dentry);
int security_path_mkdir(const struct path *dir, struct dentry *dentry, unsigned short mode);
int security_path_rmdir(const struct path *dir, struct dentry *dentry);
int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name);
int security_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry);
// A watch of file notification on the path (its events and object kind).
int security_path_notify(const struct path *path, u64 mask, unsigned int obj_type);
// A kernel read of a whole file (contents: the whole file at once), and
// what it read.
int security_kernel_read_file(struct file *file, enum kernel_read_file_id id, bool contents);
int security_kernel_post_read_file(struct file *file, char *buf, loff_t size, enum kernel_read_file_id id);
// Data of a kind the kernel loads from memory (a module image a caller
// copied in): may it be loaded, and what was loaded.
int security_kernel_load_data(enum kernel_load_data_id id, bool contents);
int security_kernel_post_load_data(char *buf, loff_t size, enum kernel_load_data_id id, const char *description);
// File control and I/O control: a command on an open file, a new owner
// being recorded (the module may note the setter's label), and whether
// the owner's I/O signal may reach a task.
struct fown_struct;
int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
void security_file_set_fowner(struct file *file);
int security_file_send_sigiotask(struct task_struct *tsk, struct fown_struct *fown, int sig);
// A descriptor for file about to be installed in the current task's table
// on its behalf (passed over a socket, taken from another task).
int security_file_receive(struct file *file);
// The ioctl of a program of another word size (none runs here).
int security_file_ioctl_compat(struct file *file, unsigned int cmd, unsigned long arg);

// File-system contexts and superblocks: a context's copy, a parameter
// (-ENOPARAM: no module takes it), a superblock's modules' state, and the
// modules' own mount options (an opaque set in *mnt_opts: eaten from
// the option text, applied to or copied between superblocks, shown in
// the mount table, freed).
struct fs_context;
struct fs_parameter;
struct seq_file;
struct qstr;
int security_fs_context_dup(struct fs_context *fc, struct fs_context *src_fc);
int security_fs_context_parse_param(struct fs_context *fc, struct fs_parameter *param);
int security_sb_alloc(struct super_block *sb);
void security_sb_free(struct super_block *sb);
void security_free_mnt_opts(void **mnt_opts);
int security_sb_eat_qfx_opts(char *options, void **mnt_opts);
int security_sb_show_options(struct seq_file *m, struct super_block *sb);
int security_sb_set_mnt_opts(struct super_block *sb, void *mnt_opts, unsigned long kern_flags,
			     unsigned long *set_kern_flags);
int security_sb_clone_mnt_opts(const struct super_block *oldsb, struct super_block *newsb, unsigned long kern_flags,
			       unsigned long *set_kern_flags);
int security_add_mnt_opt(const char *option, const char *val, int len, void **mnt_opts);
// The context a new name would get, and the credentials to create it with.
int security_dentry_init_security(struct dentry *dentry, int mode, const struct qstr *name, void **ctx, u32 *ctxlen);
int security_dentry_create_files_as(struct dentry *dentry, int mode, struct qstr *name, const struct cred *old,
				    struct cred *nw);
// An inode's blob with the inode; the attributes the modules give a new
// inode, handed to initxattrs (the older form returns the first one).
struct xattr;
int security_inode_alloc(struct inode *inode);
void security_inode_free(struct inode *inode);
int security_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr,
				 int (*initxattrs)(struct inode *, const struct xattr *, void *), void *fs_data);
int security_old_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr, const char **name,
				     void **value, size_t *len);
// The inode side of the directory operations, asked after the generic
// permission checks, right before the file system's operation.
int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
int security_inode_unlink(struct inode *dir, struct dentry *dentry);
int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name);
int security_inode_mkdir(struct inode *dir, struct dentry *dentry, unsigned short mode);
int security_inode_rmdir(struct inode *dir, struct dentry *dentry);
int security_inode_mknod(struct inode *dir, struct dentry *dentry, unsigned short mode, unsigned int dev);
// An inode's security id; a copy-up's credentials and which attributes it
// copies (-EOPNOTSUPP: no module decides).
void security_inode_getsecid(struct inode *inode, u32 *secid);
int security_inode_copy_up(struct dentry *src, struct cred **nw);
int security_inode_copy_up_xattr(const char *name);
// A dentry given its inode; whether an attribute name is the modules'
// label; an inode's security context as a whole.
void security_d_instantiate(struct dentry *dentry, struct inode *inode);
int security_ismaclabel(const char *name);
void security_inode_invalidate_secctx(struct inode *inode);
int security_inode_notifysecctx(struct inode *inode, void *ctx, u32 ctxlen);
int security_inode_setsecctx(struct dentry *dentry, void *ctx, u32 ctxlen);
int security_inode_getsecctx(struct inode *inode, void **ctx, u32 *ctxlen);

// Credentials: their security id (0 when no module labels them), a kernel
// service acting as a label, creating files owned as an inode is.
void security_cred_getsecid(const struct cred *c, u32 *secid);
int security_kernel_act_as(struct cred *nw, u32 secid);
int security_kernel_create_files_as(struct cred *nw, struct inode *inode);
// Moving a task's pages to other memory.
int security_task_movememory(struct task_struct *p);

// System V IPC: an object's access check (flag: the permission bits
// asked) and security id; the blobs of messages, queues, segments and
// semaphore sets with their objects; each operation on them.
struct kern_ipc_perm;
struct msg_msg;
struct sembuf;
int security_ipc_permission(struct kern_ipc_perm *ipcp, short flag);
void security_ipc_getsecid(struct kern_ipc_perm *ipcp, u32 *secid);
int security_msg_msg_alloc(struct msg_msg *msg);
void security_msg_msg_free(struct msg_msg *msg);
int security_msg_queue_alloc(struct kern_ipc_perm *msq);
void security_msg_queue_free(struct kern_ipc_perm *msq);
int security_msg_queue_associate(struct kern_ipc_perm *msq, int msqflg);
int security_msg_queue_msgctl(struct kern_ipc_perm *msq, int cmd);
int security_msg_queue_msgsnd(struct kern_ipc_perm *msq, struct msg_msg *msg, int msqflg);
int security_msg_queue_msgrcv(struct kern_ipc_perm *msq, struct msg_msg *msg, struct task_struct *target, long type,
			      int mode);
int security_shm_alloc(struct kern_ipc_perm *shp);
void security_shm_free(struct kern_ipc_perm *shp);
int security_shm_associate(struct kern_ipc_perm *shp, int shmflg);
int security_shm_shmctl(struct kern_ipc_perm *shp, int cmd);
int security_shm_shmat(struct kern_ipc_perm *shp, unsigned long shmaddr, int shmflg);
int security_sem_alloc(struct kern_ipc_perm *sma);
void security_sem_free(struct kern_ipc_perm *sma);
int security_sem_associate(struct kern_ipc_perm *sma, int semflg);
int security_sem_semctl(struct kern_ipc_perm *sma, int cmd);
int security_sem_semop(struct kern_ipc_perm *sma, struct sembuf *sops, unsigned nsops, int alter);

// Tracing: attaching to child with a PTRACE_MODE_* mode, and the current
// task asking its parent to trace it.
int security_ptrace_access_check(struct task_struct *child, unsigned int mode);
int security_ptrace_traceme(struct task_struct *parent);
// Reading and setting capability sets.
int security_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted);
int security_capset(struct cred *nw, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
// An exec's new credentials about to be and just committed.
void security_bprm_committing_creds(struct ovrin_binprm *bprm);
void security_bprm_committed_creds(struct ovrin_binprm *bprm);
// Renames (flags: RENAME_* of the call; an exchange asks both ways).
int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags);
int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags);
// Extended attributes: setting and removing one, and reading a security
// attribute for user space (its size, and the value when alloc).
int security_inode_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);
int security_inode_removexattr(struct dentry *dentry, const char *name);
int security_inode_getsecurity(struct inode *inode, const char *name, void **buffer, bool alloc);
// The extended-attribute hooks beyond set and remove: a read, a listing,
// the notice after a change; the attributes a module keeps itself
// ("security." names it stores, and its own names for a listing).
int security_inode_getxattr(struct dentry *dentry, const char *name);
int security_inode_listxattr(struct dentry *dentry);
void security_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);
int security_inode_setsecurity(struct inode *inode, const char *name, const void *value, size_t size, int flags);
int security_inode_listsecurity(struct inode *inode, char *buffer, size_t buffer_size);
// A reconfiguration of a mounted superblock; a mount moved or attached.
int security_sb_remount(struct super_block *sb, void *mnt_opts);
// fsconfig's reconfiguration of a context fspick made: the remount at the
// mount point it picked.
int security_sb_reconfigure(struct fs_context *fc);
int security_move_mount(const struct path *from_path, const struct path *to_path);
// A file lock or lease of the type (F_RDLCK, F_WRLCK, F_UNLCK) on the file.
int security_file_lock(struct file *file, unsigned int cmd);
// Credentials handed from one record to a blank one.
void security_transfer_creds(struct cred *nw, const struct cred *old);
// Identity and scheduling changes of tasks, and the prctl options the
// modules handle (-ENOSYS: none does).
int security_task_fix_setuid(struct cred *nw, const struct cred *old, int flags);
int security_task_fix_setgid(struct cred *nw, const struct cred *old, int flags);
// Process-group and session changes and look-ups of another task.
int security_task_setpgid(struct task_struct *p, pid_t pgid);
int security_task_getpgid(struct task_struct *p);
int security_task_getsid(struct task_struct *p);
int security_task_setnice(struct task_struct *p, int nice);
// prlimit64 on another process: flags say what the caller does with its
// limits (LSM_PRLIMIT_READ, LSM_PRLIMIT_WRITE).
#define LSM_PRLIMIT_READ 1
#define LSM_PRLIMIT_WRITE 2
int security_task_prlimit(const struct cred *cred, const struct cred *tcred, unsigned int flags);
struct rlimit;
int security_task_setrlimit(struct task_struct *p, unsigned int resource, struct rlimit *new_rlim);
int security_task_setioprio(struct task_struct *p, int ioprio);
int security_task_getioprio(struct task_struct *p);
int security_task_setscheduler(struct task_struct *p);
// A module request for kmod_name: 0 to let it go on, or the refusal.
int security_kernel_module_request(char *kmod_name);
int security_task_getscheduler(struct task_struct *p);
int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);

// The capability module's rules, also called directly.
int cap_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
int cap_inode_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);
int cap_inode_removexattr(struct dentry *dentry, const char *name);

// securityfs: files the modules publish under /sys/kernel/security.  Each
// returns the new dentry or an error pointer (-EEXIST for a name taken);
// parent null is the root.  Removing null or an error pointer does nothing.
struct file_operations;
struct inode_operations;
struct dentry *securityfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				      const struct file_operations *fops);
struct dentry *securityfs_create_dir(const char *name, struct dentry *parent);
struct dentry *securityfs_create_symlink(const char *name, struct dentry *parent, const char *target,
					 const struct inode_operations *iops);
void securityfs_remove(struct dentry *dentry);

// File capabilities as read from "security.capability".
struct cpu_vfs_cap_data {
	u32 magic_etc;
	kernel_cap_t permitted;
	kernel_cap_t inheritable;
	kuid_t rootid;
};
// A file's capabilities: 0, -ENODATA (none, or not meant for this
// namespace) or -EINVAL (malformed).
int get_vfs_caps_from_disk(struct dentry *dentry, struct cpu_vfs_cap_data *cpu_caps);
// A "security.capability" value about to be written, in the form to store:
// its size (*value may become a new buffer the caller frees) or an error.
int cap_convert_nscap(struct dentry *dentry, const void **value, size_t size);

// A per-process /proc inode takes the task's security label; a process's
// attribute (name, such as "current") of the module lsm (NULL: the first
// that has it) is read into a buffer the caller frees, or written.
struct task_struct;
void security_task_to_inode(struct task_struct *p, struct inode *inode);
int security_getprocattr(struct task_struct *p, const char *lsm, const char *name, char **value);
int security_setprocattr(const char *lsm, const char *name, void *value, size_t size);

// Security identifiers: a task's, and the text of one (freed with
// security_release_secctx) or the identifier of a text.
void security_task_getsecid(struct task_struct *p, u32 *secid);
int security_secid_to_secctx(u32 secid, char **secdata, u32 *seclen);
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid);
void security_release_secctx(char *secdata, u32 seclen);

// A stream socket's peer label for SO_PEERSEC (optval holds len bytes,
// optlen takes the length), a datagram's sender's identifier, and a
// connection request's check.
int security_socket_getpeersec_stream(struct socket *sock, sockptr_t optval, sockptr_t optlen, unsigned int len);
int security_socket_getpeersec_dgram(struct socket *sock, struct sk_buff *skb, u32 *secid);
struct request_sock;
int security_inet_conn_request(const struct sock *sk, struct sk_buff *skb, struct request_sock *req);

// Audit rules on module labels: a rule's field is parsed by the modules,
// asked whether a rule names a label field, matched against an
// identifier, and freed.
struct audit_krule;
int security_audit_rule_init(u32 field, u32 op, char *rulestr, void **rule, gfp_t gfp);
int security_audit_rule_known(struct audit_krule *krule);
int security_audit_rule_match(u32 secid, u32 field, u32 op, void *rule);
void security_audit_rule_free(void *rule);
__END_DECLS
