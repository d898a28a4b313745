/*
 * Protections of kernel pages in the module and vmalloc areas: 0, or
 * -EINVAL for a range outside them (the linear map is never changed).
 */
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
int set_memory_ro(unsigned long addr, int numpages);
int set_memory_rw(unsigned long addr, int numpages);
int set_memory_nx(unsigned long addr, int numpages);
int set_memory_x(unsigned long addr, int numpages);
__END_DECLS
