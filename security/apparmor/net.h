// AppArmor's socket rules: what a profile lets its tasks do with sockets
// of each address family and type, and which marked packets it lets
// through.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#include "perms.h"

struct aa_label;
struct sock;
struct socket;

#define AA_MAY_SHUTDOWN AA_PERM_DELETE
#define AA_MAY_CONNECT AA_PERM_OPEN
#define AA_MAY_ACCEPT AA_PERM_ACCEPT
#define AA_MAY_BIND AA_PERM_BIND
#define AA_MAY_LISTEN AA_PERM_LISTEN
#define AA_MAY_SETOPT AA_PERM_SETOPT
#define AA_MAY_GETOPT AA_PERM_GETOPT
// The bits a socket record names.
#define NET_PERMS_MASK 0x3700376

__BEGIN_DECLS
extern const char *const address_family_names[45];
extern const char *const sock_type_names[11];

int aa_af_perm(struct aa_label *label, const char *op, u32 request, u16 family, int type, int protocol);
int aa_sk_perm(const char *op, u32 request, struct sock *sk);
int aa_sock_file_perm(struct aa_label *label, const char *op, u32 request, struct socket *sock);
int apparmor_secmark_check(struct aa_label *label, const char *op, u32 request, u32 secid, const struct sock *sk);
__END_DECLS
