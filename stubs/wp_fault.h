// The copy-on-write stand-in's test hooks (see wp_fault.cpp).
#pragma once

#include <ovrin/compiler.h>

struct vm_fault;

__BEGIN_DECLS
// The write faults on read-only present entries so far.
extern unsigned int stub_wp_faults;
// Runs once the table is unlocked, before the copy (another thread's turn).
extern void (*stub_wp_hook)(struct vm_fault *vmf);
__END_DECLS
