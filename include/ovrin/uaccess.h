// User memory access beyond the architecture's primitives: the out-of-line
// copy wrappers, user strings and zero checks of user structures.
#pragma once

#include <asm/uaccess.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n);
long strncpy_from_user(char *dst, const char __user *src, long count);
long strnlen_user(const char __user *str, long count);
int check_zeroed_user(const void __user *from, size_t size);
__END_DECLS
