// The security-modules stand-in's test hooks (see security.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// What security_mmap_file answers (0: allowed).
extern int stub_security_mmap_file_error;
// The calls of security_kernel_post_read_file (it allows them all).
extern int stub_security_post_read_calls;
__END_DECLS
