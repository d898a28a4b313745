// What user space asks of mt_file: its ioctl hands out an anonymous file
// of the module's own (usr/modules/modfiles.c).
#pragma once

#define MT_FILE_ANON 0x4d01
