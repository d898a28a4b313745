// Test hooks of the TCP parts transmission calls before they are built
// (stubs/tcp_output.cpp): the signature key the peer lookup answers
// with.
#pragma once

#include <ovrin/types.h>

struct tcp_md5sig_key;

struct stub_tcp_output_record {
	// Non-null: every peer has this signature key.
	struct tcp_md5sig_key *md5_key;
};

extern "C" {
extern struct stub_tcp_output_record stub_tcp_output;
}
