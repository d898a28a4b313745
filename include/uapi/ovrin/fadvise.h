/* Access-pattern advice (fadvise64_64): how a program will use a range of
 * a file. */
#pragma once

#define POSIX_FADV_NORMAL 0	/* the device's readahead window */
#define POSIX_FADV_RANDOM 1	/* read only what is asked */
#define POSIX_FADV_SEQUENTIAL 2 /* twice the window */
#define POSIX_FADV_WILLNEED 3	/* read the range now */
#define POSIX_FADV_DONTNEED 4	/* write it back, drop its clean pages */
#define POSIX_FADV_NOREUSE 5	/* nothing */
