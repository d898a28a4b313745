// Open flags as user programs pass them.
#pragma once

#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_CREAT 00000100
#define O_TRUNC 00001000
#define O_NONBLOCK 00004000
#define O_LARGEFILE 00400000
#define O_CLOEXEC 02000000
