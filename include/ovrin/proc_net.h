// Files of a network namespace's /proc/net tree: the state every
// namespace-aware sequence file starts with, and the constructors that
// make files opened with a reference on their namespace.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/types.h>

struct net;

// The first member of the iterator state of every namespace-aware
// sequence file: the namespace the file was opened in.
struct seq_net_private {
	struct net *net;
};

inline struct net *seq_file_net(struct seq_file *seq)
{
	return static_cast<struct seq_net_private *>(seq->private_)->net;
}

// The namespace of a single-record file's show.
inline struct net *seq_file_single_net(struct seq_file *seq)
{
	return static_cast<struct net *>(seq->private_);
}

__BEGIN_DECLS
// A sequence file (state_size bytes of iterator state, a seq_net_private
// first) or a single-record file below a namespace's directory, with an
// optional write handler; null when it cannot be made.
struct proc_dir_entry *proc_create_net_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					    const struct seq_operations *ops, unsigned int state_size, void *data);
struct proc_dir_entry *proc_create_net_data_write(const char *name, umode_t mode, struct proc_dir_entry *parent,
						  const struct seq_operations *ops, proc_write_t write,
						  unsigned int state_size, void *data);
struct proc_dir_entry *proc_create_net_single(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      int (*show)(struct seq_file *, void *), void *data);
struct proc_dir_entry *proc_create_net_single_write(const char *name, umode_t mode, struct proc_dir_entry *parent,
						    int (*show)(struct seq_file *, void *), proc_write_t write,
						    void *data);
// Their opens take a reference on the namespace (-ENXIO when it is
// dying; -EACCES for a sequence file opened for writing without a write
// handler), their releases drop it.
int seq_open_net(struct inode *inode, struct file *file);
int seq_release_net(struct inode *inode, struct file *file);
int single_open_net(struct inode *inode, struct file *file);
int single_release_net(struct inode *inode, struct file *file);
// The namespace state of a BPF iterator over network objects.
struct bpf_iter_aux_info;
int bpf_iter_init_seq_net(void *priv_data, struct bpf_iter_aux_info *aux);
void bpf_iter_fini_seq_net(void *priv_data);
// /proc/net and the per-namespace trees.
int proc_net_init(void);
__END_DECLS

inline struct proc_dir_entry *proc_net_mkdir(struct net *net, const char *name, struct proc_dir_entry *parent)
{
	return _proc_mkdir(name, 0, parent, net, true);
}
