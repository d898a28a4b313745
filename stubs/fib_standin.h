// Test hooks of the FIB and address stand-ins (stubs/fib_standin.cpp).
#pragma once

struct net;
struct flowi4;
struct fib_result;

struct stub_fib_record {
	// Answers fib_lookup when set (else there is no route).
	int (*lookup)(struct net *net, struct flowi4 *flp, struct fib_result *res);
	// What source validation answers (0: accepted, reached otherwise).
	int validate;
};

extern "C" {
extern struct stub_fib_record stub_fib;
}
