/* The kernel's values of the names the C library spells otherwise
 * (names.h), built against the kernel's interface headers alone. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/signal_numbers.h>

#include "glue.h"
#include "names.h"

const int ovrin_sys_errno[] = {OVRIN_LIBC_ERRNO_NAMES(OVRIN_LIBC_VALUE)};
const int ovrin_sys_open_flags[] = {OVRIN_LIBC_OPEN_FLAG_NAMES(OVRIN_LIBC_VALUE)};
const int ovrin_sys_signals[] = {OVRIN_LIBC_SIGNAL_NAMES(OVRIN_LIBC_VALUE)};
const int ovrin_sys_sigmask_how[] = {OVRIN_LIBC_SIGMASK_HOW_NAMES(OVRIN_LIBC_VALUE)};
