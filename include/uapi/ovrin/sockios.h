/* The socket layer's ioctl commands: the owner of a socket's signals and
 * the time of the last received packet. */
#pragma once

#define FIOSETOWN 0x8901
#define SIOCSPGRP 0x8902
#define FIOGETOWN 0x8903
#define SIOCGPGRP 0x8904
#define SIOCATMARK 0x8905
#define SIOCGSTAMP_OLD 0x8906
#define SIOCGSTAMPNS_OLD 0x8907
/* _IOR(0x89, 6 or 7, long long[2]): the 64-bit forms. */
#define SIOCGSTAMP_NEW 0x80108906
#define SIOCGSTAMPNS_NEW 0x80108907
#define SIOCGSTAMP SIOCGSTAMP_OLD
#define SIOCGSTAMPNS SIOCGSTAMPNS_OLD
