// The security-modules stand-in's test hooks (see security.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// What security_mmap_file answers (0: allowed).
extern int stub_security_mmap_file_error;
__END_DECLS
