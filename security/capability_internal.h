// The capability module's constants and the services it uses from
// subsystems other than the framework.
#pragma once

#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/security.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/prctl.h>
#include <uapi/ovrin/securebits.h>

// Every lock bit, and every defined bit, of securebits.
#define SECBIT_LOCKS SECURE_ALL_LOCKS
#define SECBIT_ALL 0xffU

#define XATTR_SECURITY_PREFIX_LEN 9

// Personality flags an exec that gains privileges drops.
#define PER_CLEAR_ON_SETID 0x740000U
