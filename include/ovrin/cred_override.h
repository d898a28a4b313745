// Services for security modules: a prepared credential record made to act
// as another security identity, or to create files as an inode's owner.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct cred;
struct inode;

__BEGIN_DECLS
// The module's answer to acting as secid (0 or an errno).
int set_security_override(struct cred *nw, u32 secid);
// The same for the identity a context text names; the text's own errors
// come back first.
int set_security_override_from_ctx(struct cred *nw, const char *secctx);
// fsuid and fsgid from the inode's owner, then the module's answer;
// -EINVAL, with the record unchanged, when the owner has no kernel id.
int set_create_files_as(struct cred *nw, struct inode *inode);
__END_DECLS
