/* The C library's values of the names the kernel spells otherwise
 * (names.h), built against picolibc's headers. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#include "glue.h"
#include "names.h"

const int ovrin_libc_errno[] = {OVRIN_LIBC_ERRNO_NAMES(OVRIN_LIBC_VALUE)};
const int ovrin_libc_open_flags[] = {OVRIN_LIBC_OPEN_FLAG_NAMES(OVRIN_LIBC_VALUE)};
const int ovrin_libc_signals[] = {OVRIN_LIBC_SIGNAL_NAMES(OVRIN_LIBC_VALUE)};
const int ovrin_libc_sigmask_how[] = {OVRIN_LIBC_SIGMASK_HOW_NAMES(OVRIN_LIBC_VALUE)};
