// Stands in for the public-key operations of keyctl: none is supported
// until they land.
#include "../security/keys/internal.h"

#include <ovrin/errno.h>

extern "C" {

long keyctl_pkey_query(key_serial_t, user_ptr<const char>, user_ptr<void>)
{
	return -EOPNOTSUPP;
}

long keyctl_pkey_e_d_s(int, user_ptr<const void>, user_ptr<const char>, user_ptr<const void>, user_ptr<void>)
{
	return -EOPNOTSUPP;
}

long keyctl_pkey_verify(user_ptr<const void>, user_ptr<const char>, user_ptr<const void>, user_ptr<const void>)
{
	return -EOPNOTSUPP;
}

} // extern "C"
