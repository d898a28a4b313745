// Stand-in for the verifier pass not built yet: zero extension.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>

extern "C" {

// The interpreter needs no zero-extension instructions.
int opt_subreg_zext_lo32_rnd_hi32(struct bpf_verifier_env *env, const union bpf_attr *attr)
{
	return 0;
}

} // extern "C"
