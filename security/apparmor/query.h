// AppArmor's query file: permission and data queries on labels, each
// reply kept by the open file that asked.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct aa_perms;
struct aa_profile;
struct file;
struct file_operations;
struct inode;

__BEGIN_DECLS
extern const struct file_operations aa_sfs_access;

ssize_t aa_write_access(struct file *file, user_ptr<const char> ubuf, size_t count, loff_t *ppos);
ssize_t multi_transaction_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *pos);
int multi_transaction_release(struct inode *inode, struct file *file);
// Build a reply into buf: its length or a negative error.
ssize_t query_label(char *buf, size_t buf_len, char *query, size_t query_len, bool view_only);
ssize_t query_data(char *buf, size_t buf_len, char *query, size_t query_len);
void profile_query_cb(struct aa_profile *profile, struct aa_perms *perms, const char *match_str, size_t match_len);
__END_DECLS
