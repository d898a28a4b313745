# Included from tests/tests.cmake inside its simulator section (the boot
# check functions come from there): the test initramfs every program of
# usr/tests goes into, its boot (user.init), and the boots of single
# programs and of the test modules.
# Process 1 runs /init from the test initramfs on the ramfs root.  The
# archive is packed at test time from the programs the target build
# made (tests/boot/pack_initramfs.cmake): /init (usr/init/init.c) runs
# every test program in a child of its own and exits with the number
# that failed, which the missing-init panic's sibling reports.
find_program(GZIP gzip REQUIRED)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)
file(GLOB user_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/usr/tests/*.c)
set(USER_TEST_NAMES "")
foreach(src ${user_test_sources})
    get_filename_component(prog ${src} NAME_WE)
    list(APPEND USER_TEST_NAMES ${prog})
endforeach()
list(LENGTH USER_TEST_NAMES USER_TEST_COUNT)
set(TEST_INITRAMFS ${CMAKE_BINARY_DIR}/initramfs/tests.cpio)
string(REPLACE ";" "\\;" programs_arg "${USER_TEST_NAMES}")
add_test(NAME user.pack_initramfs
    COMMAND ${CMAKE_COMMAND} -DMKCPIO=$<TARGET_FILE:ovrin-mkcpio> -DGZIP=${GZIP}
            -DOBJCOPY=${ARM_OBJCOPY}
            -DUSR=${OVRIN_TARGET_OUT}/usr -DPROGRAMS=${programs_arg} -DOUT=${TEST_INITRAMFS}
            -P ${CMAKE_SOURCE_DIR}/tests/boot/pack_initramfs.cmake)
set_tests_properties(user.pack_initramfs PROPERTIES FIXTURES_SETUP test_initramfs)
# The line the console test program asks for (usr/tests/console_echo.c),
# typed on the console once it asks.
set(CONSOLE_LINE --send-on "console_echo: type a line" "echo-me 35\\n")
# ovrin_init_boot_check(name ARGS ... [IN_ORDER ...]): a boot of the
# test initramfs.  The limit only catches a hung run: every program
# after the audit one runs with audited calls, and the whole run comes
# to some 21 virtual seconds (the pid lists' and the io_uring exit
# case's waits among them).
function(ovrin_init_boot_check name)
    cmake_parse_arguments(I "" "" "ARGS;IN_ORDER;EXPECT" ${ARGN})
    ovrin_boot_check(${name} CHECK all
        ARGS ${UNTIL_PANIC} --time-limit 40 --initrd ${TEST_INITRAMFS} ${CONSOLE_LINE} ${I_ARGS}
        IN_ORDER ${I_IN_ORDER} EXPECT ${I_EXPECT} UNEXPECTED "Internal error: Oops")
    set_tests_properties(boot.${name} PROPERTIES FIXTURES_REQUIRED test_initramfs)
endfunction()
ovrin_init_boot_check(user.init
    IN_ORDER "Trying to unpack rootfs image as initramfs..." "Run /init as init process"
             "usertest: selftest: PASS"
             "init: 0 of ${USER_TEST_COUNT} programs failed"
             "Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000000\n")
# The words after the program name choose the programs; one that cannot
# be run counts as a failure, and the others still run.
ovrin_init_boot_check(user.init_counts_failures
    ARGS --bootargs "missing selftest"
    IN_ORDER "init: cannot run /bin/missing: -2" "usertest: selftest: PASS" "init: 1 of 2 programs failed"
             "Attempted to kill init! exitcode=0x00000100")
# A boot option the kernel takes is not among /init's words: "cgroup_debug"
# would otherwise be a program that cannot be run.
ovrin_init_boot_check(user.init_cgroup_debug
    ARGS --bootargs "cgroup_debug selftest"
    IN_ORDER "usertest: selftest: PASS" "init: 0 of 1 programs failed"
             "Attempted to kill init! exitcode=0x00000000")
ovrin_user_boot_check(selftest PROGRAM selftest)
ovrin_user_boot_check(kernel_symbols PROGRAM kernel_symbols)
# Process 1's standard input and output are /dev/console, the terminal
# of ttyS0: the line typed after the prompt is echoed and read whole.
ovrin_user_boot_check(console_echo PROGRAM console_echo ARGS ${CONSOLE_LINE}
    EXPECT "console_echo: type a line\necho-me 35\n")
ovrin_user_boot_check(files PROGRAM files)
# The RTC device on the board with the test RTC (tests/fixtures/rtc).
ovrin_user_boot_check(rtc KERNEL Image-devtest PROGRAM rtc ARGS --dtb ${RTC_DTB} --time-limit 15
    EXPECT "test-rtc f1020f20.rtc: setting system clock to 2026-01-01T00:00:00 UTC (1767225600)")
# The "nvmem" files of the memory-backed providers (tests/fixtures/nvmem).
ovrin_user_boot_check(nvmem KERNEL Image-devtest PROGRAM nvmem ARGS --dtb ${NVMEM_DTB})
# The files of the test battery (tests/fixtures/power).
ovrin_user_boot_check(power_supply KERNEL Image-devtest PROGRAM power_supply ARGS --dtb ${SUPPLY_DTB})
# File locks and leases between processes, and their listing; mandatory
# locking's deprecation banner.
ovrin_user_boot_check(locks PROGRAM locks
    EXPECT " WARNING: the mand mount option is being deprecated and\n"
           " will be removed in v5.15!\n")
# debugfs after start-up: the core-level directories and the boot memory map.
ovrin_user_boot_check(debugfs_views PROGRAM debugfs_views)
# Extended attributes on sysfs.
ovrin_user_boot_check(xattr PROGRAM xattr)
ovrin_user_boot_check(sync PROGRAM sync)
ovrin_user_boot_check(coredump PROGRAM coredump)
ovrin_user_boot_check(sockets PROGRAM sockets)
# IPv4 sockets: the types and protocols served, bind and names, the
# rights raw sockets, low ports and socket options need.
ovrin_user_boot_check(inet PROGRAM inet)
# Netlink groups and destinations by right; the route dump of every
# family by anyone.
ovrin_user_boot_check(netlink PROGRAM netlink)
# /sys/class/net and /proc/net of network devices in every network
# namespace: what lo shows, writes by the namespace's administrator and
# the refusals of everyone else, uevents kept to their namespace.
ovrin_user_boot_check(netviews PROGRAM netviews)
# Every link attribute acting or refused with its reason, alternative
# names found wherever a name is, the neighbour tables shown and changed;
# the refusals as nobody and as root of a user namespace.
ovrin_user_boot_check(link_attrs PROGRAM link_attrs)
# Alternative-name lists as long as a device's names may be act; longer
# ones, up to a full attribute nest, are refused for their length at once.
ovrin_user_boot_check(link_prop_lists PROGRAM link_prop_lists)
# Devices moved between namespaces and back (what they had flushed, both
# namespaces told, counters kept), the moves refused, namespace ids, veth
# pairs across namespaces.
ovrin_user_boot_check(netns_links PROGRAM netns_links)
ovrin_user_boot_check(packet PROGRAM packet)
# vconfig's ioctls: the system-wide naming set only by the initial
# namespaces' administrator.
ovrin_user_boot_check(vlan_ioctl PROGRAM vlan_ioctl)
# A VLAN's iflink read in sysfs while VLANs are made and deleted: the
# lower device's index or the VLAN's own, never a fault.
ovrin_user_boot_check(vlan_sysfs PROGRAM vlan_sysfs)
# Queueing disciplines on lo: add, show with counters, replace,
# delete; changes only by the namespace's administrator.
ovrin_user_boot_check(tc PROGRAM tc)
# Audit's netlink protocol: the status, the daemon, user messages,
# features, rules and the records of an audited call.
ovrin_user_boot_check(audit PROGRAM audit)
# Audit rules with AppArmor's label field.
ovrin_user_boot_check(audit_labels PROGRAM audit_labels)
# Audit's socket under malformed, cut, oversized and random datagrams,
# many senders at once and senders gone before their replies.
ovrin_user_boot_check(audit_socket PROGRAM audit_socket)
# Refused link follows, hard links and sticky-directory creates give their
# audit records, for an unprivileged user and a user namespace's root.
ovrin_user_boot_check(audit_paths PROGRAM audit_paths)
# UDP over 127.0.0.1 between two processes, its listing and refusals;
# UDP-Lite of partial coverage and /proc/net/udplite.
ovrin_user_boot_check(udp PROGRAM udp)
# Zero-copy sends over 127.0.0.1 as nobody and root of a user namespace:
# the option's sockets, completions read from the error queue, the
# locked-memory limit.
ovrin_user_boot_check(zerocopy PROGRAM zerocopy)
# Loosely source-routed datagrams on 127.0.0.1: delivered only where the
# namespace and lo both accept source routes, the martian line logged.
ovrin_user_boot_check(source_route PROGRAM source_route)
# A path MTU learnt from "fragmentation needed" for 127.0.0.2, as a route
# query shows it, following lo's MTU up and down, locked or not.
ovrin_user_boot_check(pmtu PROGRAM pmtu)
# Ping sockets: who may open one by "ping_group_range", an echo of
# 127.0.0.1 by nobody and by root of a new user namespace, /proc/net/icmp.
ovrin_user_boot_check(ping PROGRAM ping)
# A socket's IPsec policy option: the right it needs, its size limit.
ovrin_user_boot_check(xfrm PROGRAM xfrm)
# UNIX-domain sockets: types and names, connections, messages,
# descriptors and credentials passed, the collector, /proc/net/unix.
ovrin_user_boot_check(unix PROGRAM unix ARGS --time-limit 20)
ovrin_user_boot_check(unix_passing PROGRAM unix_passing ARGS --time-limit 20)
# A listener connecting to its own name, as an unprivileged user.
ovrin_user_boot_check(unix_self PROGRAM unix_self)
# TCP over 127.0.0.1: connections, 4 MiB each way between two
# processes, half closes, resets, refusals, TIME-WAIT, urgent data and
# SIGPIPE.
ovrin_user_boot_check(tcp PROGRAM tcp ARGS --time-limit 60)
# TCP-level options: the information record of a connection and of a
# listener, zero-copy receive through a TCP mapping, repair refused
# without the right.
ovrin_user_boot_check(tcp_options PROGRAM tcp_options)
# MD5 signatures on 127.0.0.1: matching keys connect, another key or
# none never does, bad key records refused.
ovrin_user_boot_check(tcp_md5 PROGRAM tcp_md5)
# Multicast routing driven by a small daemon: the options' refusals
# (wrong socket, second daemon, sizes, no right unprivileged and as
# root of a user namespace), an upcall for a packet arriving in a PIM
# register, the entry installed and the packet forwarded onto lo.
ovrin_user_boot_check(mroute PROGRAM mroute)
# Fast Open on 127.0.0.1 in a namespace of its own: data with the SYN
# waiting at accept (MSG_FASTOPEN, deferred connect), a cookie asked
# for, both refused with the client bit off.
ovrin_user_boot_check(tcp_fastopen PROGRAM tcp_fastopen)
# TCP upper-layer protocols of a test module: listen() refuses one that
# cannot clone itself, every child takes its listener's.
ovrin_user_boot_check(tcp_ulp PROGRAM tcp_ulp)
# Socket diagnostics over NETLINK_SOCK_DIAG: the handler modules asked
# for by alias, bad requests and filters refused, what filters select,
# destruction only by the namespace's administrator; the records of TCP,
# UDP, raw, ping and UNIX sockets, each namespace's own, dumps over many
# reads, the notices of destroyed sockets.
ovrin_user_boot_check(sock_diag PROGRAM sock_diag)
ovrin_user_boot_check(sock_diag_records PROGRAM sock_diag_records)
# Filters as long as their attribute may be, by nobody: the verdicts their
# jumps give, the check one pass over the code.
ovrin_user_boot_check(sock_diag_long_filters PROGRAM sock_diag_long_filters)
# A namespace's "somaxconn": the backlog listen() keeps and the Fast Open
# queue length, each namespace its own; only the administrator sets it.
ovrin_user_boot_check(somaxconn PROGRAM somaxconn)
# sendfile and splice to the console and to a terminal node: what they
# send reaches the console.
ovrin_user_boot_check(tty_splice PROGRAM tty_splice
    EXPECT "tty_splice: sent to the console by sendfile\n" "tty_splice: sent to ttyS0 by sendfile\n"
           "tty_splice: spliced from a pipe to the console\n")
# sendfile and splice into sockets of every kind and out of /proc and
# sysfs files, by an ordinary user and a user namespace's root.
ovrin_user_boot_check(splice_paths PROGRAM splice_paths)
ovrin_user_boot_check(limits PROGRAM limits)
# Scheduling policies, priorities, the attribute record, affinity and
# nice as a program sets and reads them.
ovrin_user_boot_check(sched_calls PROGRAM sched_calls)
# Deadline reservations through priority-inheritance futexes: a blocked
# deadline task moved out of the class, a reservation lent along a chain
# whose lender exits, class changes of a boosted owner or its waiter, a
# boosted owner's death; no bug, warning or lost boost on the console.
ovrin_boot_check(user.deadline_pi
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "rdinit=/bin/deadline_pi"
    EXPECT "usertest: deadline_pi: PASS" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: deadline_pi: FAIL" "Internal error: Oops" "kernel BUG" "WARNING:"
               "REPLENISH flag missing")
# I/O priorities: bad values and targets, the refusals of an ordinary
# user and of the root of a new user namespace, a group's best.
ovrin_user_boot_check(ioprio PROGRAM ioprio)
# The reboot call's refusals and the commands that leave the system up.
ovrin_user_boot_check(reboot PROGRAM reboot)
# The CPU's frequency and idle files: what root may write, and the
# refusals of ordinary users, a new user namespace's root and root
# without the administration capability.
ovrin_user_boot_check(cpu_sysfs PROGRAM cpu_sysfs)
# A restart command of 300 characters reaches the log cut to 255, and
# the board resets.
ovrin_boot_check(user.restart_command
    ARGS --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio --bootargs "rdinit=/bin/restart_command"
    EXPECT "reboot: Restarting system with command 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu'\n"
    EXPECT_STDERR "ovrin-sim: the board was reset"
    UNEXPECTED "Oops")
# The memory devices; the line written to /dev/kmsg reaches the console.
ovrin_user_boot_check(memdev PROGRAM memdev EXPECT "memdev: a line from user space")
# A PCI function's sysfs and /proc/bus/pci files, its BAR mappings and the
# pciconfig calls, with the refusals to callers without the rights.
# The endpoint's driver line shows that the cases found it.
ovrin_user_boot_check(pci_views KERNEL Image-devtest PROGRAM pci_views ARGS --pcie-link up --pcie-rom --pcie-vpd --time-limit 20
    EXPECT "pci-test-endpoint 0000:01:00.0: BAR0 id 0x50434965")
# The CPU latency limit through /dev/cpu_dma_latency.
ovrin_user_boot_check(pm_qos PROGRAM pm_qos)
# kexec_load's refusals and checks, and the switch that turns it off.
ovrin_user_boot_check(kexec PROGRAM kexec)
# A second kernel loaded with kexec_load and started by reboot's kexec
# command: the same image with the boot's device tree, whose command
# line the loader changes so that the second boot is told apart; the
# initramfs is kept in memory for it.
ovrin_boot_check(kexec.reboot
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/kexec.cpio
         --bootargs "rdinit=/init retain_initrd kexec_stage=1"
    IN_ORDER "kexec_boot: loaded" "kexec_core: Starting new kernel" "Bye!" "Booting Ovrin on physical CPU 0x0"
             "kexec_stage=2" "kexec_boot: the second kernel reached /init"
             "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "Internal error: Oops")
# A crash image in a 16 MiB region at 128 MiB: the panic of process
# 1's end enters it, with the region as its memory.
ovrin_boot_check(kexec.crash
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/kexec.cpio
         --bootargs "rdinit=/init crashkernel=16M kexec_crash kexec_stage=1 Xmem=16M@128M"
    IN_ORDER "kexec_boot: crash kernel loaded at 0x8000000" "Kernel panic - not syncing: Attempted to kill init!"
             "Loading crashdump kernel..." "Bye!" "Booting Ovrin on physical CPU 0x0"
             "Kernel command line: rdinit=/init crashkernel=16M kexec_crash kexec_stage=2  mem=16M@128M"
    UNEXPECTED "Internal error: Oops")
# The same with a crash region reserved at start-up.
ovrin_boot_check(user.kexec_crash
    ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "rdinit=/bin/kexec crashkernel=8M"
    EXPECT "Reserving 8MB of memory at 128MB for crashkernel (System RAM: 256MB)" "usertest: kexec: PASS"
           "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: kexec: FAIL" "Internal error: Oops")
# /dev/i2c-0 on the board's TWSI bus, alone as process 1 (boot.user.init
# runs it among the rest).
ovrin_user_boot_check(i2cdev PROGRAM i2cdev)
# /dev/spidev0.0 on the test loopback controller, loaded and unloaded
# by the program itself.
ovrin_user_boot_check(spidev PROGRAM spidev)
# A block device's node: on the test image with memdisk0 every case
# runs (boot.user.init runs the program where no disk exists).
ovrin_boot_check(user.blockdev KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 rdinit=/bin/blockdev"
    EXPECT "usertest: blockdev: PASS" "blockdev: memdisk0 checked" "Attempted to kill init! exitcode=0x00000000"
           "warning: process `blockdev' used the obsolete bdflush system call" "Fix your initscripts?"
    UNEXPECTED "usertest: blockdev: FAIL" "Internal error: Oops" "WARNING:")
# /proc/swaps polled across a swapon and swapoff of memdisk0 (boot.user.init
# runs the program where no disk exists).
ovrin_boot_check(user.swaps KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 rdinit=/bin/swaps"
    EXPECT "usertest: swaps: PASS" "swaps: memdisk0 checked" "Attempted to kill init! exitcode=0x00000000"
           "Adding 2044k swap on /swaps.d/dev/memdisk0.  Priority:-2"
    UNEXPECTED "usertest: swaps: FAIL" "Internal error: Oops" "WARNING:")
# Block I/O tracing on memdisk0: the trace ioctls, the relay file's
# records, "msg" and "dropped", the disk's sysfs "trace" attributes.
ovrin_boot_check(user.blktrace KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 rdinit=/bin/blktrace"
    EXPECT "usertest: blktrace: PASS" "blktrace: Concurrent blktraces are not allowed on memdisk0"
           "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: blktrace: FAIL" "Internal error: Oops" "WARNING:")
# A verity file on the test image's "verfs": enabling, measuring,
# reading, and a block gone bad failing its read.
ovrin_boot_check(user.verity KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 rdinit=/bin/verity"
    EXPECT "usertest: verity: PASS" "verity: verfs checked" "Attempted to kill init! exitcode=0x00000000"
           "FILE CORRUPTED! index=5, level=-1"
    UNEXPECTED "usertest: verity: FAIL" "Internal error: Oops" "WARNING:")
# Quotas on the test image's "quotafs", mounted from memdisk0: limits
# read back, a user's writes and files stop at the hard limits, and
# only the administrator reads others' records.
ovrin_boot_check(user.quota_disk KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 rdinit=/bin/quota"
    EXPECT "usertest: quota: PASS" "quota: quotafs checked" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: quota: FAIL" "Internal error: Oops" "WARNING:")
# The block-device ioctls on the test image with memdiskd (discards,
# one partition) and memdiskh (2^41 bytes).
ovrin_boot_check(user.blkdev_ioctl KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 memdisk.ioctls=1 rdinit=/bin/blkdev_ioctl"
    EXPECT "usertest: blkdev_ioctl: PASS" "blkdev_ioctl: memdiskd checked" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: blkdev_ioctl: FAIL" "Internal error: Oops" "WARNING:")
# SCSI commands through memdisks' block device and bsg node, and
# transport requests through memxport's (memdisk.scsi=1).
ovrin_boot_check(user.scsi_pt KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 memdisk.scsi=1 rdinit=/bin/scsi_pt"
    EXPECT "usertest: scsi_pt: PASS" "scsi_pt: memdisks and memxport checked" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: scsi_pt: FAIL" "Internal error: Oops" "WARNING:")
ovrin_user_boot_check(posix_timers PROGRAM posix_timers)
ovrin_user_boot_check(timeadj PROGRAM timeadj)
ovrin_user_boot_check(perf_events PROGRAM perf_events)
ovrin_user_boot_check(perf_ring PROGRAM perf_ring)
# A clock sampled faster than its traced interrupts can be taken.
ovrin_user_boot_check(perf_sample_cost PROGRAM perf_sample_cost)
# Cheap clocks of an unprivileged program due in the same interrupts.
ovrin_user_boot_check(perf_clocks_together PROGRAM perf_clocks_together)
# Control-group counters opened and closed in every order: no
# processor context left switching with the groups.
ovrin_user_boot_check(perf_cgroup PROGRAM perf_cgroup)
# Counters that follow a program's children through fork and exit.
ovrin_user_boot_check(perf_inherit PROGRAM perf_inherit)
# AppArmor's policy files and process attributes; a wrong change_hat
# token kills the task with a record that, like every log line, never
# shows a token.  Files by name: a denial's record, a directory named
# with its slash, a disconnected name without its leading slash; exec's
# refusals, and a descriptor the new label may not inherit.
ovrin_boot_check(user.apparmor
    ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "rdinit=/bin/apparmor apparmor.debug=1 loglevel=8"
    EXPECT "usertest: apparmor: PASS" "Attempted to kill init! exitcode=0x00000000"
        "apparmor=\"KILLED\" operation=\"change_hat\" info=\"failed token match\" error=-13 profile=\"hatty//h\""
        "requested_mask=\"change_hat\" denied_mask=\"change_hat\" fsuid=0 ouid=0 target=\"hatty\""
        "AppArmor: change_hat: Invalid input"
        "apparmor=\"DENIED\" operation=\"open\" profile=\"filer\" name=\"/tmp/aa/no\""
        "requested_mask=\"r\" denied_mask=\"r\" fsuid=0 ouid=0"
        "operation=\"open\" profile=\"filer\" name=\"/tmp/aa/nodir/\""
        "operation=\"open\" info=\"Failed name lookup - disconnected path\" error=-13 profile=\"filer\" name=\"tmp/aa/mnt/f\""
        "apparmor=\"DENIED\" operation=\"exec\" profile=\"nox\" name=\"/bin/apparmor\""
        "operation=\"exec\" info=\"no new privs\" error=-1 profile=\"px-er\""
        "operation=\"exec\" info=\"ptrace prevents transition\" error=-1 profile=\"px-er\""
        "operation=\"file_inherit\" profile=\"reader\" name=\"/tmp/aa/no\""
    UNEXPECTED "usertest: apparmor: FAIL" "Internal error: Oops" "5eed5eed" "5EED5EED")
# AppArmor's label queries: permissions and data, their replies, their
# refusals and their size limit, for root and an unprivileged caller.
ovrin_user_boot_check(apparmor_query PROGRAM apparmor_query)
# AppArmor's mount, unmount and pivot_root rules.
ovrin_user_boot_check(apparmor_mount PROGRAM apparmor_mount)
# AppArmor on operations that change names: each allowed by one
# profile and refused by another, with the refusal's record.
ovrin_user_boot_check(apparmor_paths PROGRAM apparmor_paths
    EXPECT "apparmor=\"DENIED\" operation=\"link\" profile=\"pa-deny\" name=\"/pa/k\"")
# AppArmor's network rules on every send and receive path into and out
# of TCP, UDP and UNIX sockets, and on mmsg batches whose profile changes
# while they wait.
ovrin_user_boot_check(apparmor_net PROGRAM apparmor_net)
# AppArmor under no_new_privs: narrowing changes only, a replaced
# profile being the same profile.
ovrin_user_boot_check(apparmor_nnp PROGRAM apparmor_nnp)
# AppArmor's private policy file system: the link to it, loads into a
# namespace it made, a profile's directory across a replacement.
ovrin_user_boot_check(apparmor_fs PROGRAM apparmor_fs)
# AppArmor change_hat on stacked labels of every width.
ovrin_user_boot_check(apparmor_stack PROGRAM apparmor_stack)
# Keys through the three calls, and request-key upcalls through a
# recorder the program installs as /sbin/request-key.
ovrin_user_boot_check(keys PROGRAM keys)
# Certificates as asymmetric keys and keyrings restricted to a CA.
ovrin_user_boot_check(asymkeys PROGRAM asymkeys)
# Built-in signers against ones added later, on the block test image,
# which compiles in a test CA: what a CA that one signed vouches for is
# admitted, but not when "ca_keys=builtin" accepts built-in signers only.
ovrin_user_boot_check(asymkeys_builtin KERNEL Image-blocktest PROGRAM asymkeys_builtin
    EXPECT "Loaded X.509 cert 'Ovrin Test Built-in CA: " "asymkeys_builtin: any trusted signer")
ovrin_user_boot_check(asymkeys_builtin_only KERNEL Image-blocktest PROGRAM asymkeys_builtin
    ARGS --bootargs "rdinit=/bin/asymkeys_builtin ca_keys=builtin"
    EXPECT "asymkeys_builtin: built-in signers only")
# Diffie-Hellman and its key derivation through keyctl.
ovrin_user_boot_check(keydh PROGRAM keydh)
# Query, encrypt and verify with an asymmetric key through keyctl.
ovrin_user_boot_check(keypkey PROGRAM keypkey)
# The GPIO test consumer on its board (tests/fixtures/gpio): its output
# toggles as the simulator's GPIO log shows, and the two edges driven
# onto its input reach its handler, whose count the program waits for.
ovrin_boot_check(user.gpio_edges KERNEL Image-devtest
    ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "rdinit=/bin/gpio_edges" --dtb ${GPIO_CONSUMER_DTB}
         --gpio-log --gpio-in 12=1@100ms --gpio-in 12=0@150ms
    EXPECT "usertest: gpio_edges: PASS" "Attempted to kill init! exitcode=0x00000000"
           "out gpio 40, in gpio 12 on interrupt"
    IN_ORDER "gpio-test-consumer: edge 1, in 1" "gpio-test-consumer: edge 2, in 0"
    UNEXPECTED "usertest: gpio_edges: FAIL" "Internal error: Oops" "gpio-test-consumer: edge 3"
    EXPECT_STDERR "ovrin-sim: gpio 40 high at" "ovrin-sim: gpio 40 low at"
                  "ovrin-sim: gpio 12 high at 0.100000 s" "ovrin-sim: gpio 12 low at 0.150000 s")
# The GPIO banks through their character devices and the "gpio" class:
# a line the program drives shows in the simulator's GPIO log, the two
# edges driven onto line 12 come back as events, and those on line 13
# wake a poller of its exported "value".
ovrin_boot_check(user.gpio_cdev
    ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "rdinit=/bin/gpio_cdev gpio_cdev_edges" --gpio-log --gpio-in 12=1@1s --gpio-in 12=0@1.1s
         --gpio-in 13=1@1.5s --gpio-in 13=0@1.6s
    EXPECT "usertest: gpio_cdev: PASS" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: gpio_cdev: FAIL" "Internal error: Oops"
    EXPECT_STDERR "ovrin-sim: gpio 5 high at" "ovrin-sim: gpio 5 low at"
                  "ovrin-sim: gpio 12 high at 1.000000 s" "ovrin-sim: gpio 12 low at 1.100000 s")
# Bad calls get their exact errors and lose nothing; memory maps and
# the break; pipes between processes.
ovrin_user_boot_check(badcalls PROGRAM badcalls)
ovrin_user_boot_check(memory PROGRAM memory)
# Access-pattern advice and readahead: the values and descriptors taken.
ovrin_user_boot_check(fadvise PROGRAM fadvise)
# Out of memory in 32 MiB without swap: the killer's victims (process 1
# of a pid namespace among them, never the system's) and the report of
# each kill.
ovrin_boot_check(user.oom
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --ram 32M --bootargs "rdinit=/bin/oom mem=32M"
    EXPECT "usertest: oom: PASS" "Attempted to kill init! exitcode=0x00000000"
           "invoked oom-killer: gfp_mask=" "Out of memory: Killed process "
           "Out of memory (oom_kill_allocating_task): Killed process "
    UNEXPECTED "usertest: oom: FAIL" "Internal error: Oops" "Out of memory: Killed process 1 ")
# The same on a 256 MiB board, where a victim holding most of it in shared
# memory takes long enough to give it back that a protected process's
# allocation meets the killer with nothing left to choose meanwhile.
ovrin_boot_check(user.oom.wide
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --ram 256M --bootargs "rdinit=/bin/oom"
    EXPECT "usertest: oom: PASS" "Attempted to kill init! exitcode=0x00000000"
           "shmem-rss:2"
    UNEXPECTED "usertest: oom: FAIL" "Internal error: Oops" "Out of memory: Killed process 1 "
               "System is deadlocked on memory")
# Victims that never finish leaving (two processes of a user, each
# stopped at its exit for the other, its tracer) hold the killer off only
# for a while: with nothing else to choose, process 1's allocation ends in
# the deadlock panic rather than waiting for them for ever.
ovrin_boot_check(user.oom.stuck_victims
    ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --ram 32M --bootargs "rdinit=/bin/oom_stuck mem=32M"
    EXPECT "Out of memory: Killed process " "UID:1000" "Out of memory and no killable processes..."
           "Kernel panic - not syncing: System is deadlocked on memory"
    UNEXPECTED "usertest: oom_stuck: FAIL" "Internal error: Oops" "Out of memory: Killed process 1 ")
# With 1 GiB the page tables of user space come from high memory: the
# shared and private maps of one file page in one space reach the
# other's entry through a temporary map.
ovrin_user_boot_check(memory.highmem PROGRAM memory ARGS --ram 1G)
# A file cut short under its maps: SIGBUS past the end, zeroes after it.
ovrin_user_boot_check(truncate_mmap PROGRAM truncate_mmap)
# Shared anonymous memory between a parent and its child; memory files'
# data, holes and reserved ranges, and their seals.
ovrin_user_boot_check(shm_anon PROGRAM shm_anon)
ovrin_user_boot_check(memfd PROGRAM memfd)
# tmpfs options, remounts and limits, with the refusals' lines.
ovrin_user_boot_check(tmpfs PROGRAM tmpfs
    EXPECT "tmpfs: Bad value for 'size'" "tmpfs: Bad value for 'nr_inodes'" "tmpfs: Unsupported parameter 'huge'"
           "tmpfs: Unsupported parameter 'mpol'" "tmpfs: Cannot use inode64 with <64bit inums in kernel"
           "tmpfs: Unknown parameter 'nosuchoption'" "tmpfs: Cannot retroactively limit size"
           "tmpfs: Too few inodes for current use")
# File handles of tmpfs files and directories: reopened, stale, crafted,
# and refused without the capability.
ovrin_user_boot_check(fhandle PROGRAM fhandle)
# Disk-quota control where no file system keeps quotas.
ovrin_user_boot_check(quota PROGRAM quota)
# Memory advice, locking and residency.
ovrin_user_boot_check(madvise PROGRAM madvise)
# Maps of files on a noexec mount never execute.
ovrin_user_boot_check(noexec_maps PROGRAM noexec_maps)
ovrin_user_boot_check(pipes PROGRAM pipes)
# The block size fstat reports for every kind of descriptor: what the C
# library sizes its stream buffers by.
ovrin_user_boot_check(blksize PROGRAM blksize)
# One page through several mappings under the cache model: code written
# to a file and run, two maps of a file page, write() under a map,
# copies on write (usr/tests/coherence.c).
ovrin_user_boot_check(coherence PROGRAM coherence)
# Long and short copies to and from user memory: every alignment, and
# the protections of the pages they touch.
ovrin_user_boot_check(usercopy PROGRAM usercopy)
# Without a unit the probe's read is undefined and nothing is set up.
ovrin_boot_check(vfp.not_present
    ARGS ${UNTIL_PANIC} --time-limit 1
    EXPECT "VFP support v0.3: not present\n")
# The VFP unit, on a board that has one: lazy switching, bounces
# finished in software, traps and signal frames.
ovrin_user_boot_check(vfp PROGRAM vfp ARGS --vfp
    EXPECT "VFP support v0.3: implementor 56 architecture 1 part 10 variant 0 rev 0\n"
           "VFP: Error: unhandled bounce\n" "VFP: EXC 0x40000000 SCR 0x00010000 INST 0xeeb24a40\n"
           "VFP: s30: 0x")
# Misaligned accesses under each policy of /proc/cpu/alignment; the
# load-multiple the fix-up refuses is reported before its SIGBUS.
ovrin_user_boot_check(alignment PROGRAM alignment
    EXPECT "Alignment trap: not handling ldm with s-bit set"
           "Unhandled fault: alignment exception (0x001) at 0x")
ovrin_user_boot_check(ns PROGRAM ns)
# Mount namespaces: private mounts, setns back, namespace files.
ovrin_user_boot_check(mntns PROGRAM mntns)
# Namespace files bound onto files: kept alive by the mount, no loops.
ovrin_user_boot_check(nsfs_bind PROGRAM nsfs_bind)
# Control groups: limits, moving processes, events, clone3 into a group,
# CPU statistics, BPF arrays of cgroups.
ovrin_user_boot_check(cgroup2 PROGRAM cgroup2)
# Sockets in control groups: the group a socket is made in, kept by
# accepted sockets, holding a removed group until the last one closes.
ovrin_user_boot_check(sock_cgroup PROGRAM sock_cgroup)
# Controllers: enabling and disabling them, the process-number limits
# and the one log line of each group's first refused fork.
ovrin_user_boot_check(cgroup_ctl PROGRAM cgroup_ctl
    EXPECT "cgroup: fork rejected by pids controller in /p\n"
           "cgroup: fork rejected by pids controller in /p/q\n")
# Freezing cgroup2 groups: the values, children frozen on their own,
# tasks moved out of a frozen group.
ovrin_user_boot_check(cgroup_freeze PROGRAM cgroup_freeze)
# cgroup namespaces: the root they show, nsdelegate and the refusals.
ovrin_user_boot_check(cgroup_ns PROGRAM cgroup_ns)
# Legacy hierarchies: mount options and messages, "tasks" and
# "cgroup.procs", the legacy freezer, the release agent; net_prio is
# refused on them.
ovrin_user_boot_check(cgroup_v1 PROGRAM cgroup_v1
    ARGS --bootargs "rdinit=/bin/cgroup_v1 cgroup_no_v1=net_prio"
    EXPECT "Disabling net_prio control group subsystem in v1 mounts\n")
# The device control group: a denying group's tasks refused the null
# device's open and node; only the administrator changes a group.
ovrin_user_boot_check(devcgroup PROGRAM devcgroup)
# The scheduler's views and calls: membarrier's commands and
# registrations.
ovrin_user_boot_check(sched_views PROGRAM sched_views)
# Function tracing's files: bad words refused, unprivileged writers too.
ovrin_user_boot_check(ftrace PROGRAM ftrace)
# Root writers side by side: filter sets against tracer switches, and
# triggers of every kind on one event; no warning, no hang.
ovrin_user_boot_check(trace_writers PROGRAM trace_writers)
# Probes on every function attached and taken off while another writer
# of the filter files goes on: its commands get through meanwhile.  A
# snapshot probe on every function never comes back into its own buffer
# swap (no warning of a lock taken twice).
ovrin_user_boot_check(ftrace_probes_all PROGRAM ftrace_probes_all ARGS --time-limit 40
    UNEXPECTED "WARNING:")
# Counted probes added and taken off, in part and whole, by writers side
# by side while a reader lists them: no warning, no probe left after.
ovrin_user_boot_check(ftrace_probe_writers PROGRAM ftrace_probe_writers ARGS --time-limit 60)
# Interrupts taken on a probe writer's stack while it changes the probe's
# set fire the probe from their entry on, as on any other task's.
ovrin_user_boot_check(ftrace_probe_interrupts PROGRAM ftrace_probe_interrupts ARGS --time-limit 60)
# Probes that switch an event, added, listed and taken off, and left on
# for the array's removal: no warning, no lock taken out of order.
ovrin_user_boot_check(ftrace_event_probes PROGRAM ftrace_event_probes)
# Tracing's control files, markers, readers and saved names; the
# unprivileged change none of them.
ovrin_user_boot_check(tracefs PROGRAM tracefs)
# The network trace events of a program's traffic over lo, the
# retransmissions' timers included.
ovrin_user_boot_check(trace_net_events PROGRAM trace_net_events)
# The events tree as readers walk it, listed or looked up by path, in
# the top array and an instance.
ovrin_user_boot_check(trace_tree PROGRAM trace_tree)
# Open files of an instance keep it; open files of an event answer
# -ENODEV once it is gone, also where freed records read as zeros;
# directories count theirs before they are listed.
ovrin_user_boot_check(trace_lifetimes PROGRAM trace_lifetimes)
ovrin_user_boot_check(trace_lifetimes_init_on_free PROGRAM trace_lifetimes
    ARGS --bootargs "rdinit=/bin/trace_lifetimes init_on_free=1")
# Boot options: a tracer started as it registers, options, a buffer of
# at least a page, a clock that is none, warnings and oopses.
ovrin_user_boot_check(tracefs_boot_options PROGRAM tracefs
    ARGS --bootargs "rdinit=/bin/tracefs ftrace=function trace_buf_size=100 trace_options=nosym-offset,nooverwrite trace_clock=nosuch traceoff_on_warning ftrace_dump_on_oops=orig_cpu"
    EXPECT "Starting tracer 'function'\n" "Trace clock nosuch not defined, going back to default\n")
# The dump key prints the buffer, then an empty one.
ovrin_user_boot_check(tracefs_dump PROGRAM tracefs
    ARGS --bootargs "rdinit=/bin/tracefs tracefs_dump"
    EXPECT "Dumping ftrace buffer:\n" "tracing_mark_write: before the dump\n"
           "   (ftrace buffer empty)\n")
# Events named at boot are on when process 1 starts; an empty word is
# skipped and one naming nothing warns.
ovrin_user_boot_check(ftrace_boot_events PROGRAM ftrace
    ARGS --bootargs "rdinit=/bin/ftrace trace_event=sched:sched_switch,,nosuch:event"
    EXPECT "Failed to enable trace event: nosuch:event\n")
# Start-up's own events, named at boot, are in the trace when process 1
# reads it: the initcall levels as they began, the calls and results.
ovrin_user_boot_check(boot_trace_initcalls PROGRAM boot_trace
    ARGS --bootargs "rdinit=/bin/boot_trace trace_event=initcall:*")
# Pressure-stall files and triggers; with "psi=0" they are gone or
# refuse.
ovrin_user_boot_check(pressure PROGRAM pressure)
ovrin_user_boot_check(pressure_off PROGRAM pressure
    ARGS --bootargs "rdinit=/bin/pressure psi=0")
# A memory trigger fires once a child's allocations stall in reclaim
# on a small machine.
ovrin_user_boot_check(pressure_stall PROGRAM pressure
    ARGS --ram 32M --bootargs "rdinit=/bin/pressure mem=32M")
# File systems built through a context descriptor: fsopen, fsconfig,
# fsmount and fspick, and the messages a context logs.
ovrin_user_boot_check(fsctx PROGRAM fsctx)
# Signal delivery and the return from handlers; fork, exec and wait
# from the parent's side (as process 1 here, so the orphan comes back
# to the program itself; under /init in user.init it goes to /init).
ovrin_user_boot_check(signals PROGRAM signals)
# The alternate stack, sigsuspend, sigtimedwait and interrupted sleeps.
ovrin_user_boot_check(signal_waits PROGRAM signal_waits)
ovrin_user_boot_check(procs PROGRAM procs)
# pidfds from clone and clone3, polled, signalled and asked for
# descriptors; exec by a thread that is not the leader; tracing, with
# process 1 itself traced through a group stop.
ovrin_user_boot_check(pidfd PROGRAM pidfd)
# bpf(): a socket filter loaded and described, an array map written,
# frozen and mapped, and loads that fail leaving nothing.
ovrin_user_boot_check(bpf PROGRAM bpf)
# A socket filter keeping datagrams by an array map's value, its unsafe
# twins refused, as root and as ordinary users the sysctl lets in.
ovrin_user_boot_check(bpf_filter PROGRAM bpf_filter)
# Loops in socket filters: bounded ones accepted and run, endless ones
# refused at once, values carried from turn to turn followed back.
ovrin_user_boot_check(bpf_loops PROGRAM bpf_loops)
# Hash and LRU tables: creation limits, full tables, update modes, key
# walks, per-CPU slices, and the rights LRU tables and fixed seeds need.
ovrin_user_boot_check(bpf_hash PROGRAM bpf_hash)
# Queue and stack maps: order, a full store, keyed commands, rights.
ovrin_user_boot_check(bpf_queue PROGRAM bpf_queue)
# Tries, stack traces and device-bound maps: creation refusals,
# rights, keys from user space.
ovrin_user_boot_check(bpf_map_kinds PROGRAM bpf_map_kinds)
# Ring buffers: sizes, mappings and their rights, records written by a
# socket filter and read through the mapping (one wrapping past the
# end), a consumer that does not move, poll.
ovrin_user_boot_check(bpf_ring PROGRAM bpf_ring)
# Maps of maps: templates, what may be stored, IDs read back, a filter
# reaching the inner map.
ovrin_user_boot_check(bpf_inner PROGRAM bpf_inner)
# Arrays of perf events: what they take, and how long a slot lives.
ovrin_user_boot_check(bpf_perf_arrays PROGRAM bpf_perf_arrays)
# Reuseport socket arrays: what a slot takes, cookies, slots emptied by
# close and delete, a group's program steering by slot 0, rights.
ovrin_user_boot_check(bpf_reuseport PROGRAM bpf_reuseport)
# Namespace attachments: flow-dissector links and direct attachment,
# 64 socket-lookup links, queries, a namespace that dies under a link.
ovrin_user_boot_check(bpf_netns PROGRAM bpf_netns)
# Socket-lookup programs run by the TCP and UDP look-ups on 127.0.0.1: a
# drop refuses connections and datagrams but a connected socket's, a
# pass leaves the tables to decide; loading one needs the right.
ovrin_user_boot_check(sk_lookup PROGRAM sk_lookup)
# Device maps: creation, array slots and hash keys with their programs'
# IDs read back, a device leaving with its namespace, rights.
ovrin_user_boot_check(bpf_devmap PROGRAM bpf_devmap)
# CPU maps: creation, the one slot with its program's ID read back, its
# thread coming and going with the entry, rights.
ovrin_user_boot_check(bpf_cpumap PROGRAM bpf_cpumap)
# Test runs of networking programs: sizes, what each type sees and
# hands back, contexts in and out, repeats, cut output, XDP frames.
ovrin_user_boot_check(bpf_net PROGRAM bpf_net)
# The same on the test image, where a route's transmit program also
# pushes a header that the other end of a netsim cable receives.
ovrin_boot_check(user.bpf_net_lwt KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 rdinit=/bin/bpf_net"
    EXPECT "usertest: bpf_net: PASS" "bpf_net: lwt route checked" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: bpf_net: FAIL" "Internal error: Oops" "WARNING:")
# Reverse-path filtering with a rule matching the reply's protocol and
# port, over a netsim cable of the test image: only what the rule gives a
# way back to is taken.
ovrin_boot_check(user.rp_filter KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 rdinit=/bin/rp_filter"
    EXPECT "usertest: rp_filter: PASS" "rp_filter: checked over the cable" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: rp_filter: FAIL" "Internal error: Oops" "WARNING:")
# The BPF file system: mounts, pins, gets, lifetimes, refusals, the
# text of a pinned map whose values BTF describes.
ovrin_user_boot_check(bpffs PROGRAM bpffs)
ovrin_user_boot_check(exec_thread PROGRAM exec_thread)
# Set-id programs, programs named by a descriptor, a noexec mount, the
# descriptors and the text a new program gets.
ovrin_user_boot_check(exec_modes PROGRAM exec_modes)
ovrin_user_boot_check(ptrace PROGRAM ptrace)
# Threads of a thread library: futex locks, joins on the cleared
# thread id, robust and priority-inheritance locks whose owner dies,
# restartable sequences (a section whose abort address does not follow
# the signature is reported).
# The events of a process's life, its signals, interval timers and
# control groups, read back from a tracing instance.
ovrin_user_boot_check(proc_events PROGRAM proc_events)
ovrin_user_boot_check(threads PROGRAM threads
    EXPECT "Possible attack attempt. Unexpected rseq signature 0xe3a00000, expecting 0x53053053 (pid=")
# Sandboxes: strict mode, filter verdicts and a supervisor answering
# blocked calls.
ovrin_user_boot_check(seccomp PROGRAM seccomp)
# Process control: prctl, parent-death signals, subreapers.
ovrin_user_boot_check(procctl PROGRAM procctl)
# Signals into a pid namespace from above it: SIGKILL ends its process 1
# asleep or stopped, the record names no sender.
ovrin_user_boot_check(pidns_signals PROGRAM pidns_signals)
# The kernel's kill for a session leader that gives up its terminal,
# into a pid namespace: the record names the leader as the receiver's
# namespace knows it, by none from an ancestor namespace.
ovrin_user_boot_check(pidns_hangup PROGRAM pidns_hangup)
ovrin_user_boot_check(sysctl_fs PROGRAM sysctl_fs)
# POSIX message queues, IPC namespaces and the IPC sysctls.
ovrin_user_boot_check(mqueue PROGRAM mqueue)
# Event loops: epoll, eventfd, signalfd and timerfd, all in one loop on
# the Kirkwood board.
ovrin_user_boot_check(events PROGRAM events)
# Asynchronous I/O: contexts, their completion ring, reads, writes and
# polls, and the ring's life with mremap and the process.
ovrin_user_boot_check(aio PROGRAM aio)
# io_uring: rings mapped from the instance, batches, chains, reads and
# writes, overflow and waits.
ovrin_user_boot_check(uring PROGRAM uring)
ovrin_user_boot_check(uring_buffers PROGRAM uring_buffers)
ovrin_user_boot_check(uring_ops PROGRAM uring_ops)
# Reduced programs of the system-call fuzzer (docs/fuzzing.md).
ovrin_user_boot_check(fuzz_uring_exit_many_instances PROGRAM fuzz_uring_exit_many_instances)
ovrin_user_boot_check(fuzz_uring_exit_drained_request PROGRAM fuzz_uring_exit_drained_request)
# A worker of the fuzzer holds none of its monitor's files.
ovrin_user_boot_check(fuzz_worker_descriptors PROGRAM fuzz_worker_descriptors)
# A worker its program stopped is continued, not killed as stuck.
ovrin_user_boot_check(fuzz_stopped_worker PROGRAM fuzz_stopped_worker)
# A worker starts in a tree none of its last generation's mounts are left in.
ovrin_user_boot_check(fuzz_scratch_mounts PROGRAM fuzz_scratch_mounts)
# What a generation leaves in its worker's group goes when the worker ends.
ovrin_user_boot_check(fuzz_generation_leftovers PROGRAM fuzz_generation_leftovers)
# A legacy hierarchy that goes at once, then directories below the default one.
ovrin_user_boot_check(fuzz_cgroup_rebind_offlining PROGRAM fuzz_cgroup_rebind_offlining)
# The fuzzer's audit reset: no rule and no long backlog wait left.
ovrin_user_boot_check(fuzz_audit_reset PROGRAM fuzz_audit_reset)
# The system's directories as the fuzzer's environment prepared them,
# whatever root's calls made of them.
ovrin_user_boot_check(fuzz_system_dirs PROGRAM fuzz_system_dirs)
# The file systems the fuzzer's environment mounted, with the settings it
# mounted them with, whatever root's reconfiguration made of them.
ovrin_user_boot_check(fuzz_system_mounts PROGRAM fuzz_system_mounts)
# ... and mounted again where root's calls unmounted them or mounted
# others over them, /tmp with the scratch and shared directories.
ovrin_user_boot_check(fuzz_system_mounts_gone PROGRAM fuzz_system_mounts_gone)
# Chains with and without drained requests, each request's CQE counted.
ovrin_user_boot_check(uring_drain PROGRAM uring_drain)
# Waits that end with io_uring work in flight: exits while workers are
# made, SQ threads with their instances, an interrupted quiesce; and a
# splice from an instance, which fails in its worker.
ovrin_user_boot_check(uring_exit PROGRAM uring_exit)
# What io_uring takes from the program and holds across a wait or a
# teardown: vectors copied once, registered tables released in order,
# a refused set-up that leaves nothing behind.
ovrin_user_boot_check(uring_lifetimes PROGRAM uring_lifetimes ARGS --time-limit 20)
# Reads and writes of files with only the plain read and write calls.
ovrin_user_boot_check(uring_plain_files PROGRAM uring_plain_files)
# The same on the test image with memdiskt, whose requests end from a
# timer, memdiskp, with a polled queue, and memdiskq, whose polled
# queue has one slot, where reads of a disk, reads waiting on a page,
# polled transfers and polled ones issued again run too.
ovrin_boot_check(user.uring_disk KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 memdisk.slow=1 rdinit=/bin/uring"
    EXPECT "usertest: uring: PASS" "uring: memdiskt read" "uring: memdiskp polled"
           "uring: memdiskq reissued" "uring: memdiskt page wait" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: uring: FAIL" "Internal error: Oops" "WARNING:" "already in sysfs")
# A splice from a registered slot, issued by a worker while the
# registration sleeps on memdiskt's page and then fails, finds no table.
ovrin_boot_check(user.uring_fixed_files KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "console=ttyS0 memdisk.slow=1 rdinit=/bin/uring_fixed_files"
    EXPECT "usertest: uring_fixed_files: PASS" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: uring_fixed_files: FAIL" "Internal error: Oops" "WARNING:")
# File notification: inotify records of a directory's changes, their
# sizes and merges, and the end of a watch.
ovrin_user_boot_check(notify PROGRAM notify)
# Pseudo terminals: a child on a slave as its controlling terminal,
# packet mode, the peer open and the hang-up at the master's close.
ovrin_user_boot_check(pty PROGRAM pty)
# Mapped pages moved by compaction (the sysctl's and kcompactd's) keep
# their contents and permissions; with 32 MiB of RAM the program's
# pages reach low memory.  The memory checks hold no freed object back
# here: the slab pages held objects keep are pages compaction cannot
# move, and the fork after the program's fill finds no two free pages
# together.
ovrin_user_boot_check(migration PROGRAM migration ARGS --ram 32M --quarantine 0)
# /proc/cpuinfo of the simulated Kirkwood board: the record start-up
# prints, line by line.  The board starts on the DDR clock (the
# simulator's gating register resets to all ones, "powersave" set);
# the performance governor moves it to the CPU clock, three times
# faster, and loops_per_jiffy (400 BogoMIPS from the timer) follows.
set(KIRKWOOD_CPUINFO
    "processor\t: 0\n"
    "model name\t: Feroceon 88FR131 rev 1 (v5l)\n"
    "BogoMIPS\t: 1200.00\n"
    "Features\t: swp half thumb fastmult edsp \n"
    "CPU implementer\t: 0x56\n"
    "CPU architecture: 5TE\n"
    "CPU variant\t: 0x2\n"
    "CPU part\t: 0x131\n"
    "CPU revision\t: 1\n"
    "Hardware\t: Marvell Kirkwood (Flattened Device Tree)\n"
    "Revision\t: 0000\n"
    "Serial\t\t: 0000000000000000\n")
# /proc/cpuinfo as a program reads it (shown a line at a time on the
# console) is that record.
ovrin_user_boot_check(procfs PROGRAM procfs EXPECT ${KIRKWOOD_CPUINFO})
# Debug message sites switched through /proc/dynamic_debug/control; a
# module's "dyndbg" word on the command line applies at start-up.
ovrin_user_boot_check(dyndbg PROGRAM dyndbg
    ARGS --bootargs "rdinit=/bin/dyndbg kobject.dyndbg=+l")
# Listings of /proc/N/fd, fdinfo and task read in many small calls.
ovrin_user_boot_check(proc_lists PROGRAM proc_lists)
# Who may open what under /proc/N: setgroups, id maps of a process
# that is gone, map_files and owners of undumpable processes, timer slack.
ovrin_user_boot_check(proc_rights PROGRAM proc_rights)
# System V message queues, semaphore sets and shared memory between
# processes, and their /proc/sysvipc listings.
ovrin_user_boot_check(sysvipc PROGRAM sysvipc)
ovrin_user_boot_check(sysvipc_sem PROGRAM sysvipc_sem)
ovrin_user_boot_check(sysvipc_shm PROGRAM sysvipc_shm)
# The module loader, from the initramfs of the test modules and the
# malformed images (tests/modules, usr/modules): loading by both calls,
# the images refused, views, users, waiting, unloading, versions, and
# the keys and events modules share with the image; forced loads in a
# boot of their own (the first "F" taint warns once), "nomodule", and
# an oops in module code.
set(MODULES_CPIO ${OVRIN_TARGET_OUT}/usr/modules.cpio)
ovrin_boot_check(user.modules
    ARGS ${UNTIL_PANIC} --time-limit 20 --initrd ${MODULES_CPIO}
         --bootargs "rdinit=/bin/modules module_blacklist=mt_black,mt_other"
    EXPECT "usertest: modules: PASS" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: modules: FAIL" "Internal error: Oops")
ovrin_user_boot_check(modforce PROGRAM modforce INITRAMFS modules)
# The delivered modules from the same initramfs, with the checker module
# (usr/modules/delivered.c, tests/modules/mt_check); the sensor's
# module on a board whose sensor node has no register.
ovrin_user_boot_check(delivered PROGRAM delivered INITRAMFS modules ARGS --time-limit 20)
# A module whose open files (a misc device, an anonymous file, debug
# files) keep it from being removed until they are closed.
ovrin_user_boot_check(modfiles PROGRAM modfiles INITRAMFS modules)
ovrin_user_boot_check(heatnoreg PROGRAM heatnoreg INITRAMFS modules ARGS --dtb ${THERMAL_NOREG_DTB})
# The module and clock trace events: a module's load, references, request
# and removal; the board's clocks switched as it came up, recorded from
# the boot option on.
ovrin_user_boot_check(modevents PROGRAM modevents INITRAMFS modules
    ARGS --bootargs "rdinit=/bin/modevents trace_event=clk")
# Function probes on a module's functions: the module's removal takes
# them off, and the module loaded again gets none.
ovrin_user_boot_check(modftrace PROGRAM modftrace INITRAMFS modules)
ovrin_boot_check(user.nomodule
    ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${MODULES_CPIO} --bootargs "rdinit=/bin/nomodule nomodule"
    EXPECT "usertest: nomodule: PASS" "Attempted to kill init! exitcode=0x00000000"
    UNEXPECTED "usertest: nomodule: FAIL")
ovrin_boot_check(user.modoops
    ARGS ${UNTIL_PANIC} --time-limit 5 --initrd ${MODULES_CPIO} --bootargs "rdinit=/bin/modoops"
    EXPECT "usertest: modoops: PASS" "Attempted to kill init! exitcode=0x00000000"
    IN_ORDER "Internal error: Oops" "Modules linked in: mt_basic(O) [last unloaded: mt_plain]"
    UNEXPECTED "usertest: modoops: FAIL")
# A seed as a boot loader hands it over.
set(RNG_SEED 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f)
