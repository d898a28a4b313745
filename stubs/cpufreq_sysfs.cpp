// Stand-in for the cpufreq sysfs files: the policy directories exist (their
// objects carry the policy's references) but hold no files, and there is
// no global "boost" file.
#include <ovrin/cpufreq.h>

namespace {

void cpufreq_sysfs_release(struct kobject *kobj)
{
	struct cpufreq_policy *policy = container_of(kobj, struct cpufreq_policy, kobj);
	complete(&policy->kobj_unregister);
}

} // namespace

extern "C" {

constinit const struct kobj_type ktype_cpufreq = {
	.release = cpufreq_sysfs_release,
};

int create_boost_sysfs_file(void)
{
	return 0;
}

void remove_boost_sysfs_file(void)
{
}

int cpufreq_add_dev_interface(struct cpufreq_policy *)
{
	return 0;
}

} // extern "C"
