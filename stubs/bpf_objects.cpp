// Stand-ins for the BPF objects not built yet: the attachments links make
// to network devices and namespaces.  No such object ever exists, so
// every creation is refused.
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

// The network namespace has no BPF attach points yet.
int netns_bpf_prog_attach(const union bpf_attr *, struct bpf_prog *)
{
	return -EOPNOTSUPP;
}

int netns_bpf_prog_detach(const union bpf_attr *, enum bpf_prog_type)
{
	return -ENOENT;
}

int netns_bpf_prog_query(const union bpf_attr *, user_ptr<union bpf_attr>)
{
	return -EOPNOTSUPP;
}

int netns_bpf_link_create(const union bpf_attr *, struct bpf_prog *)
{
	return -EOPNOTSUPP;
}

} // extern "C"
