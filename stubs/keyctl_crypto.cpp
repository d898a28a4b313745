// Stands in for the key commands of the crypto periphery: Diffie-Hellman
// computation and the public-key operations of keyctl.  None is
// supported until those land.
#include "../security/keys/internal.h"

#include <ovrin/errno.h>

extern "C" {

long keyctl_dh_compute(user_ptr<void>, user_ptr<char>, size_t, user_ptr<void>)
{
	return -EOPNOTSUPP;
}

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
