// Stand-ins for the BPF objects not built yet: the attachments links make
// to network devices.  No such object ever exists, so every creation is
// refused.
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>

extern "C" {

// No network device exists to attach to.
int bpf_xdp_link_attach(const union bpf_attr *, struct bpf_prog *)
{
	return -ENODEV;
}

} // extern "C"
