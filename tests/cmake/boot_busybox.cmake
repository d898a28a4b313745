# Included from tests/tests.cmake inside its simulator section: Debian's
# busybox as the first program, the shell and its applets on the kernel.
# Debian's busybox-static as the first program (cmake/user.cmake packs
# it when scripts/setup could fetch it): a real, unmodified program of
# the C library, started from the gzip-compressed image.  /etc/checks
# runs the shell's basics as a script and prints a line for each.
file(GLOB busybox_bin ${OVRIN_ARMEL_CACHE}/busybox-armel/bin/busybox
    ${OVRIN_ARMEL_CACHE}/busybox-armel/usr/bin/busybox)
if(busybox_bin)
    # `make run EXTRA=DIR` (scripts/pack-extra): the folder's files,
    # folders and links, owned by root with their modes, travel as a
    # second archive after the image's; its /etc/netchecks replaces the
    # image's.
    set(EXTRA_INITRD ${CMAKE_BINARY_DIR}/initramfs/busybox-extra.cpio.gz)
    add_test(NAME busybox.pack_extra
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/pack-extra $<TARGET_FILE:ovrin-mkcpio> ${CMAKE_SOURCE_DIR}/tests/boot/extra
                ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz ${EXTRA_INITRD})
    set_tests_properties(busybox.pack_extra PROPERTIES FIXTURES_SETUP busybox_extra)
    ovrin_boot_check(busybox.extra_files
        ARGS --time-limit 30 --initrd ${EXTRA_INITRD}
             --send-on "/ # " "/hello && /etc/netchecks && cat /etc/extra-note && ls -ln /usr/local/bin/hello /etc/extra-note /hello && echo $((3*5))-done\\n"
             --exit-on "15-done"
        IN_ORDER "Run /init as init process" "extra: hello 42" "extra: netchecks replaced" "extra: a plain file"
                 "-rw-r--r--    1 0        0               20 Jan  1 00:00 /etc/extra-note"
                 "lrwxrwxrwx    1 0        0               20 Jan  1 00:00 /hello -> /usr/local/bin/hello"
                 "-rwxr-xr-x    1 0        0               39 Jan  1 00:00 /usr/local/bin/hello"
                 "15-done")
    set_tests_properties(boot.busybox.extra_files PROPERTIES FIXTURES_REQUIRED busybox_extra)
    # `make program` and `make run EXTRA=DIR` as a newcomer uses them: a
    # hello.c of the C library's stdio, string, stdlib and unistd
    # (tests/program/hello.c) built by the compiler script make program
    # runs, without a word from the compiler, packed from its folder as
    # EXTRA packs it (the source left out unless asked for), then run: a
    # name typed at its prompt, its lines and its exit status.
    set(PROGRAM_OUT ${CMAKE_BINARY_DIR}/program)
    add_test(NAME program.hello
        COMMAND ${CMAKE_SOURCE_DIR}/tests/program/build-hello ${CMAKE_SOURCE_DIR} ${OVRIN_TARGET_OUT}
                $<TARGET_FILE:ovrin-mkcpio> ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz ${PROGRAM_OUT})
    set_tests_properties(program.hello PROPERTIES FIXTURES_SETUP program_hello)
    ovrin_boot_check(busybox.program
        ARGS --time-limit 30 --initrd ${PROGRAM_OUT}/with-program.cpio.gz
             --send-on "/ # " "ls /hello.c || /hello from-make || echo rc-$?-$((40+2))\\n"
             --send-on "your name? " "Ada\\n" --exit-on "-42"
        IN_ORDER "Run /init as init process" "ls: /hello.c: No such file or directory"
                 "hello: what is your name? Ada" "hello, Ada! (argument from-make, HOME /)"
                 "hello: sorted 7 19 42, strtol 42, heap and 1048576 bytes"
                 "hello: wrote 7 bytes, mode 640, read back a line"
                 "hello: after unlink: No such file or directory"
                 "hello: a child exited with 7" "hello: a child killed by SIGUSR1"
                 "hello: pid set, clock read, a terminal: yes" "hello: atexit ran" "rc-3-42"
        UNEXPECTED "executable stack")
    set_tests_properties(boot.busybox.program PROPERTIES FIXTURES_REQUIRED program_hello)
    # The ping sockets /init opened to every group (busybox's own ping
    # makes raw sockets only, which a user may not), and an alias of "lo"
    # made the ifconfig way: set up without an error, its address under
    # its label, read back by its name.
    ovrin_boot_check(busybox.ping_range_and_alias
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "echo range $(cat /proc/sys/net/ipv4/ping_group_range) && ifconfig lo:3 10.3.3.3 up && echo alias-$?\\n"
             --send-on "alias-0" "ip addr show dev lo | grep lo:3 && ifconfig lo:3 | grep -o 'inet addr:[0-9.]*' && echo al-$((6*7))\\n"
             --exit-on "al-42"
        IN_ORDER "Run /init as init process" "range 0 2147483647" "alias-0" "inet 10.3.3.3/8 scope global lo:3"
                 "inet addr:10.3.3.3" "al-42"
        UNEXPECTED "No such device")
    ovrin_boot_check(busybox.checks KERNEL Image-devtest
        ARGS ${UNTIL_PANIC} --time-limit 10 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --pcie-link up
             --bootargs "console=ttyS0,115200 rdinit=/etc/checks sysctl.kernel.domainname=bootdom sysctl.kernel.nosuch=1"
        IN_ORDER "Failed to set sysctl parameter 'kernel.nosuch=1': parameter not found"
                 "Run /etc/checks as init process"
                 "bb: echo works"
                 "bb: ls / lists proc"
                 "bb: ls / | wc -l gives 11"
                 ${KIRKWOOD_CPUINFO}
                 "bb: meminfo labels: MemTotal: MemFree: MemAvailable: Buffers: Cached: SwapCached: Active: Inactive: Active(anon): Inactive(anon): Active(file): Inactive(file): Unevictable: Mlocked: HighTotal: HighFree: LowTotal: LowFree: SwapTotal: SwapFree: Dirty: Writeback: AnonPages: Mapped: Shmem: KReclaimable: Slab: SReclaimable: SUnreclaim: KernelStack: PageTables: NFS_Unstable: Bounce: WritebackTmp: CommitLimit: Committed_AS: VmallocTotal: VmallocUsed: VmallocChunk: Percpu: \n"
                 "bb: meminfo lines off the layout: 0\n"
                 "bb: vmstat lines 116, last nr_unstable 0\n"
                 "bb: zoneinfo zones Normal HighMem Movable \n"
                 "bb: ls /proc/self/fd gives 0 1 2 3 \n"
                 "bb: dynamic debug lists the image's call sites"
                 "bb: interrupt handlers: orion_event mv64xxx_i2c ttyS0 f1060800.xor f1060900.xor pci-test-endpoint \n"
                 "bb: the timer and ttyS0 interrupts count"
                 "bb: false gives 1"
                 "bb: the machine is armv5tel"
                 "bb: a background job gives 0"
                 "bb: a killed child gives 143"
                 "bb: the loop ran 1000 times"
                 "bb: read back data"
                 "bb: mkdir, rmdir and rm work"
                 "bb: devtmpfs holds console, ttyS0 and null"
                 "bb: kernel.domainname = bootdom"
                 "bb: hostname gives nas"
                 "bb: the file gives box"
                 "bb: pid_max 100 refused"
                 "bb: sysctl -a tops: dev fs kernel net user vm \n"
                 "bb: kernel.sched_latency_ns = 6000000"
                 "bb: kernel.sem = 32000 1024000000 500 32000"
                 "bb: unshare -i gives another IPC namespace"
                 "bb: threads [kcompactd0], vm compaction 20 500 1 \n"
                 "bb: threads [oom_reaper] [kswapd0] vm 60 0 0 1 \n"
                 "bb: swappiness 201 refused, still 60"
                 "bb: dirty_bytes set: ratio 0, bytes 16384"
                 "bb: dirty_ratio set: ratio 30, bytes 0"
                 "bb: dirty_bytes 100 refused, ratio still 30"
                 "bb: laptop_mode 5, flusher 500 3000 \n"
                 "bb: dirty_expire_centisecs -1 refused, still 3000"
                 "bb: compact_memory written"
                 "bb: /proc/net -> self/net, arp\ndev\ndev_mcast\nfib_trie\nfib_triestat\nicmp\nigmp\nip_mr_cache\nip_mr_vif\nmcfilter\nnetfilter\nnetlink\nnetstat\nprotocols\npsched\nptype\nraw\nroute\nrt_acct\nrt_cache\nsnmp\nsockstat\nsoftnet_stat\nstat\ntcp\nudp\nudplite\nunix\nxfrm_stat"
                 "bb: debugfs and tracefs mount"
                 "bb: tracer nop, # tracer: nop"
                 "bb: overwrite option 0"
                 "bb: instance busy while open"
                 "bb: instance made and removed"
                 "bb: tracing under debugfs: 1\n"
                 "bb: marker in trace"
                 "bb: snapshot holds the marker"
                 "bb: function tracer for 1: the shell's calls some, others' 0, schedule seen"
                 "bb: filter schedule: schedule some, others 0, enabled schedule (1)      \n"
                 "bb: set_ftrace_pid cleared: no pid"
                 "bb: sched_switch listed 1, set sched:sched_switch, enable 1 X X, lines some"
                 "bb: switch filter: to the shell some, others 0"
                 "bb: events off: 0 [] none"
                 "bb: timer, irq and call events: hrtimer_start some, irq_handler_entry some, sys_exit some"
                 "bb: ftrace descriptions: function format id id 1, kernel_stack format set_event refused"
                 "bb: idle events: entries some, exits some"
                 "bb: slab entries without aliases 0, links elsewhere 0, kmalloc-64 aliases 0, 19 files"
                 "bb: gpio chips: gpiochip0: GPIOs 0-31 gpiochip1: GPIOs 32-49 \n"
                 "bb: pin controllers: f1010000.pin-controller yes yes \n"
                 "bb: gpio class: export gpiochip0 gpiochip32 unexport \n"
                 "bb: gpio40 out 1 of 18"
                 "bb: gpio40 unexported: export gpiochip0 gpiochip32 unexport \n"
                 "bb: pci devices: 0000:00:01.0 0000:01:00.0 \n"
                 "bb: pci driver: pci-test-endpoint\n"
                 "bb: pci uevent: MODALIAS=pci:v0000C0DEd00000066sv0000C0DEsd00000066bcFFsc00i00\n"
                 "bb: devpts mounts: ptmx rw,relatime,mode=600,ptmxmode=666"
                 "bb: dmesg shows the start-up log"
                 "bb: cat copies /proc and sysfs files by sendfile"
                 "bb: cpufreq governors: performance \n"
                 "bb: cpufreq runs at its maximum"
                 "bb: cpufreq governor performance\n"
                 "bb: an unknown cpufreq governor is refused"
                 "bb: a word as scaling_max_freq is refused"
                 "bb: boost 2 is refused"
                 "bb: cpuidle kirkwood_idle state0 WFI / ARM WFI\n"
                 "bb: state1 disable reads 1\n"
                 "bb: state1 enabled again: 0\n"
                 "bb: net devices: lo \n"
                 "bb: ip link: 1=lo \n"
                 "bb: ip link add of an unknown kind fails"
                 "bb: ip neigh: 0 entries\n"
                 "bb: filter waits: #### all functions enabled #### *:mod:dummy \n"
                 "bb: lsmod after insmod: dummy heatprobe \n"
                 "bb: filter after dummy: some of dummy, 0 others"
                 "bb: zone heatprobe reads 44770\n"
                 "bb: net devices with dummy: dummy0 dummy1 lo \n"
                 "bb: ip link after add: lo dummy0 dummy1 d0 d1 \n"
                 "bb: dummy cannot load twice"
                 "bb: after rmmod: modules , net devices lo , zones 0\n"
                 "bb: net.core.optmem_max = 10240"
                 "bb: a new network namespace has no net.core"
                 "bb: unshare -n gives a new network namespace"
                 "bb: in a new pid namespace the shell is 1\n"
                 "bb: with no new privileges NoNewPrivs:\t1\n"
                 "bb: ipcobjects made a queue, a set and a segment"
                 "bb: sysvipc keys: 185270273 185270274 185270275 \n"
                 "bb: sysvipc queue holds 5 1\n"
                 "bb: under unshare -i sysvipc has 3 lines"
                 "bb: a ramfs mounted after unshare -m is unseen outside"
                 "bb: nsenter -m -t enters the holder's mount namespace"
                 "bb: pivot_root after chroot into a mount of a new namespace: in /, old root in /old\n"
                 "bb: pivot_root status 0, outside: \n"
                 "bb: taskset current affinity mask: 1;new affinity mask: 1;\n"
                 "bb: in a cgroup: 0::/a\n"
                 "bb: the emptied cgroup is removed"
                 "cgroup: fork rejected by pids controller in /p\n"
                 "sh: can't fork: Resource temporarily unavailable\n"
                 "bb: sleep in a group of pids.max 1: status 2, max 1\n"
                 "bb: pids disabled again: []\n"
                 "bb: frozen group: frozen 1, counting stopped\n"
                 "bb: thawed group: frozen 0, counting again\n"
                 "bb: v1 mounted: 1 line, 3\n"
                 "bb: v1 frozen: FROZEN, counting stopped\n"
                 "bb: v1 thawed: THAWED, counting again\n"
                 "bb: v1 unmounted: 0 lines\n"
                 "bb: devices root lists: a *:* rwm\n"
                 "cat: can't open '/dev/null': Operation not permitted\n"
                 "bb: cat /dev/null in a group denying it: status 1\n"
                 "bb: cat /dev/null outside it works, devices unmounted\n"
                 "bb: bpf mounted: drwxrwxrwt, [total 0], 1 line\n"
                 "bb: memory pressure: 2 lines, some avg10\n"
                 "bb: sync works"
                 "Segmentation fault (core dumped)\n"
                 "bb: killed by SIGSEGV: status 139, core ELF\n"
                 "bb: killed by SIGABRT: status 134, core ELF\n"
                 "Segmentation fault\n"
                 "bb: with ulimit -c 0: status 139, files: \n"
                 "bb: tmpfs mounted: tmpfs rw,relatime,size=64k\n"
                 "bb: dd past the limit: No space left on device, 65536 bytes kept"
                 "bb: tmpfs df: 64 64 0\n"
                 "tmpfs: Too small a size for current use"
                 "bb: remount to 1k refused while full"
                 "bb: fallocate gives 8192 bytes, 16 blocks"
                 "bb: tmpfs unmounted"
                 "bb: shm: tmpfs 1777\n"
                 "bb: ifconfig lo up works"
                 "bb: ifconfig lists lo  with inet addr:127.0.0.1\n"
                 "bb: ifconfig, /proc/net/dev and sysfs agree on lo's packets"
                 "bb: ionice -p gives idle\n"
                 "bb: ionice real time as user: ionice: ioprio_set: Operation not permitted"
                 "bb: checks done"
                 "Attempted to kill init! exitcode=0x00000000")
    # Network checks on the test image with netsim (/etc/netchecks):
    # ping, a UDP echo and a file through TCP with nc over "lo", then
    # ping and a UDP echo across a netsim pair joining this namespace to
    # one made by unshare -n, each end configured with ifconfig.
    ovrin_boot_check(busybox.net KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 60 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 rdinit=/etc/netchecks"
        IN_ORDER "bb: ping lo: 3 replies, 3 packets transmitted, 3 packets received, 0% packet loss"
                 "bb: udp over lo: echoed: hello-lo"
                 "bb: tcp over lo: 228894 bytes equal"
                 "bb: the other namespace has netsim0 at 10.9.0.2"
                 "bb: ping across: 3 replies, 3 packets transmitted, 3 packets received, 0% packet loss"
                 "bb: udp across: echoed: hello-ns"
                 "bb: tcp across: 228894 bytes equal"
                 "bb: net checks done"
                 "Attempted to kill init! exitcode=0x00000000"
        EXPECT "bb: this namespace has netsim0 at 10.9.0.1"
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Forwarding on the test image with netsim (/etc/fwdchecks): this
    # namespace between two others, each joined to it by a netsim pair;
    # the left one's ping reaches the right one only once ip_forward is
    # on here, and with a TTL of 1 it hears time exceeded.
    ovrin_boot_check(busybox.forwarding KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 60 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 rdinit=/etc/fwdchecks"
        IN_ORDER "bb: forwarding is 0"
                 "bb: before forwarding: 1 packets transmitted, 0 packets received, 100% packet loss"
                 "net.ipv4.ip_forward = 1"
                 "bb: with forwarding: 2 replies, 2 packets transmitted, 2 packets received, 0% packet loss"
                 "bb: ttl 1: 1 packets transmitted, 0 packets received, 100% packet loss, time exceeded received 0 -> 1"
                 "bb: forwarding checks done"
                 "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # IPsec on the test image with netsim and xfrm-test (/etc/xfrmchecks):
    # two namespaces on a netsim pair with null-ESP states and
    # policies; ping and a UDP echo cross as ESP (the SPI, sequence
    # numbers 1, 2, ...), a frame handed over again is refused as a
    # replay and counted, and with the outgoing state deleted the next
    # ping is lost while the state is acquired; with larval drop off
    # the one after it is held until a new state is added.
    ovrin_boot_check(busybox.xfrm KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 60 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 rdinit=/etc/xfrmchecks"
        IN_ORDER "bb: this namespace protects 10.9.0.1 <-> 10.9.0.2"
                 "bb: ping over esp: 3 replies, 3 packets transmitted, 3 packets received, 0% packet loss"
                 "bb: udp over esp: echoed: hello-esp"
                 "bb: frames sent: 0x00001001 seq 1, 0x00001001 seq 2, 0x00001001 seq 3, 0x00001001 seq 4, 4 ESP"
                 "bb: replayed frame: XfrmInStateSeqError there 0 -> 1"
                 "bb: outgoing state deleted"
                 "bb: ping without state: 1 packets transmitted, 0 packets received, 100% packet loss"
                 "bb: XfrmOutNoStates here 0 -> 1"
                 "bb: ping held for its state: 1 packets transmitted, 1 packets received, 0% packet loss"
                 "bb: xfrm_stat has 28 lines"
                 "bb: xfrm checks done"
                 "Attempted to kill init! exitcode=0x00000000"
        EXPECT "bb: the other namespace protects 10.9.0.2 <-> 10.9.0.1"
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Block-device checks on the test image with memdisk0
    # (/etc/blockchecks): 16 random blocks written to its /dev node
    # with dd, synced, the cache dropped, read back with the same
    # md5sum.
    ovrin_boot_check(busybox.block KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 rdinit=/etc/blockchecks"
        IN_ORDER "bb: /dev/memdisk0 is a block device"
                 "bb: dd wrote 16 blocks"
                 "bb: synced"
                 "bb: same md5sum read back"
                 "bb: blk tracer: header 1, issued some, completed some"
                 "bb: block checks done"
                 "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # A disk's queue directory through busybox on the test image with
    # memdisk.ioctls=1 (/etc/queuechecks): memdiskd's "queue" files read
    # and take settings, refused ones (exit status 1) leaving the value
    # as it was, and refuse a write by an unprivileged user; "mq" shows its hardware queue; the queue's debugfs
    # "state" file runs the queue and refuses a long command with two
    # log lines; a latency of 0 leaves the throttle on by hand.
    ovrin_boot_check(busybox.queue KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 memdisk.ioctls=1 rdinit=/etc/queuechecks"
        IN_ORDER "bb: scheduler [none] "
                 "bb: scheduler <- none: 0 reads [none] "
                 "bb: nomerges <- 2: 0 reads 2"
                 "bb: nomerges <- 5: 0 reads 1"
                 "bb: nomerges <- 0: 0 reads 0"
                 "bb: unprivileged nomerges <- 2: 1 reads 0"
                 "bb: nr_requests <- 3: 0 reads 4"
                 "bb: max_sectors_kb <- 2: 1 reads 127"
                 "bb: max_sectors_kb <- 4: 0 reads 4"
                 "bb: discard_max_bytes <- 4097: 1 reads 2199023255040"
                 "bb: discard_max_bytes <- 4096: 0 reads 4096"
                 "bb: write_cache <- write back: 0 reads write back"
                 "bb: write_cache <- writeback: 1 reads write back"
                 "bb: write_cache <- none: 0 reads write through"
                 "bb: io_timeout files 0"
                 "bb: io_poll_delay <- -1: 0 reads -1"
                 "bb: rq_affinity <- 1: 1 reads 1"
                 "bb: wbt_lat_usec <- -1: 0 reads 75000"
                 "bb: wbt_lat_usec <- -2: 1 reads 75000"
                 "bb: wbt_lat_usec <- 0: 0 reads 0"
                 "bb: zoned none hidden 0"
                 "bb: mq 0 tags 64 reserved 0 cpus 0 cpu0"
                 "bb: state run 0"
                 "bb: state too long 1 logged 2"
                 "bb: wbt enabled 2 lat 0"
                 "bb: queue checks done"
                 "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Block-device ioctls through busybox on the test image with
    # memdisk.tables=1 memdisk.ioctls=1 (/etc/ioctlchecks): fdisk lists
    # memdiska's table, blockdev reads sizes, sets and clears the
    # read-only flag (a cached write made after setting it warns) and
    # rescans the table, blkdiscard and partprobe
    # succeed.
    ovrin_boot_check(busybox.ioctls KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 memdisk.tables=1 memdisk.ioctls=1 rdinit=/etc/ioctlchecks"
        IN_ORDER "bb: fdisk listed 5 partitions"
                 "bb: size 4194304 sector 512 ro 0"
                 "bb: after setro ro 1"
                 "bb: setro write warned 1"
                 "bb: after setrw ro 0"
                 "bb: rereadpt 0"
                 "bb: blkdiscard 0"
                 "bb: partprobe 0"
                 "bb: memdiska lines 6"
                 "bb: ioctl checks done"
                 "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Partition tables read as disks are added, on the test image with
    # memdisk.tables=1 (/etc/partchecks): memdiska's MS-DOS table (two
    # primary, the extended and two logical partitions), memdiskb's
    # GUID one, memdiskc's GUID one whose third entry ends before it
    # starts and is left out; /proc/partitions, /dev and each
    # partition's sysfs start agree.
    ovrin_boot_check(busybox.partitions KERNEL Image-blocktest
        ARGS ${UNTIL_PANIC} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 memdisk.tables=1 rdinit=/etc/partchecks"
        IN_ORDER " memdiska: memdiska1 memdiska2 memdiska3 < memdiska5 memdiska6 >"
                 " memdiskb: memdiskb1 memdiskb2\n"
                 " memdiskc: memdiskc1 memdiskc2\n"
                 "major minor  #blocks  name\n\n"
                 " 240       32       4096 memdiska\n 240       33       1024 memdiska1\n 240       34        512 memdiska2\n 240       35          1 memdiska3\n 240       37        508 memdiska5\n 240       38        508 memdiska6\n 240       48       4096 memdiskb\n 240       49       1024 memdiskb1\n 240       50       1024 memdiskb2\n 240       64       4096 memdiskc\n 240       65       1024 memdiskc1\n 240       66       1024 memdiskc2\n"
                 "bb: listed memdiska memdiska1 memdiska2 memdiska3 memdiska5 memdiska6 memdiskb memdiskb1 memdiskb2 memdiskc memdiskc1 memdiskc2 \n"
                 "bb: nodes missing: none"
                 "bb: /dev has memdiska memdiska1 memdiska2 memdiska3 memdiska5 memdiska6 memdiskb memdiskb1 memdiskb2 memdiskc memdiskc1 memdiskc2 \n"
                 "bb: memdiska starts memdiska1@2048 memdiska2@4096 memdiska3@5120 memdiska5@5128 memdiska6@6152\n"
                 "bb: memdiskb starts memdiskb1@2048 memdiskb2@4096\n"
                 "bb: memdiskc starts memdiskc1@2048 memdiskc2@4096\n"
                 "bb: partition checks done"
                 "Attempted to kill init! exitcode=0x00000000"
        UNEXPECTED "Internal error: Oops" "WARNING:" "memdiskc3")
    # The interactive shell /init starts on ttyS0, driven through the
    # simulated UART: the machine name, a foreground job interrupted by
    # ctrl-C (SIGINT through N_TTY to the foreground process group, not
    # to the background job or the shell), its status, and a pipeline
    # over a file written by redirection; and /dev is the kernel's
    # devtmpfs, with every node it makes, not the archive's few.  The
    # same on the Orion5x tag-list board, whose console input and tick
    # come through the platform layer's interrupt controller and bridge
    # timers.
    foreach(board kirkwood mv2120)
        if(board STREQUAL "kirkwood")
            set(shell_name busybox.shell)
        else()
            set(shell_name busybox.shell.${board})
        endif()
        ovrin_boot_check(${shell_name}
            ARGS --board ${board} --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
                 --send-on "/ # " "ls /dev/zero /dev/urandom /dev/tty /dev/ttyS1 >/dev/null && echo dev-$(head -c 5 /dev/zero | wc -c)-full\\n"
                 --send-on "dev-5-full" "uname -m\\n"
                 --send-on "armv5tel" "(sleep 1 && echo z$((1+1))z) & sleep 30\\n"
                 --send-on "z2z" "\\x03"
                 --send-on "/ # " "echo status-$?\\n"
                 --send-on "status-130" "echo abcd > /tmp/x && echo len-$(cat /tmp/x | wc -c)\\n"
                 --send-on "len-5" "dd if=/dev/zero of=/tmp/big bs=4096 count=5000 || echo $(stat -f -c %T /tmp) limit-$(df -k /tmp | tail -n 1 | awk '{print $2}')\\n"
                 --send-on "tmpfs limit-1" "rm /tmp/big && echo shell-$((40+2))-done\\n"
                 --exit-on "shell-42-done"
            IN_ORDER "Run /init as init process" "dev-5-full" "armv5tel" "z2z" "^C" "status-130" "len-5"
                     "No space left on device" "tmpfs limit-16384" "shell-42-done")
    endforeach()
    # /sys/class/devlink on the Kirkwood board with a consumer of each
    # supplier kind (tests/boot/kirkwood-devlinks.dts): by default the
    # links of consumers no driver has bound yet, holding back only their
    # suppliers' sync_state (a bound consumer's go); with fw_devlink=on
    # every link stays and orders probing (the GPIO-gated clock binds after
    # its GPIO bank and pin controller: active); with "off" there are none.
    set(devlink_list "cd /sys/class/devlink\\nfor l in *\\ndo echo $l $(cat $l/status) $(cat $l/sync_state_only)\\ndone\\necho dl-$((6*7))\\n")
    ovrin_boot_check(busybox.devlinks
        ARGS --time-limit 30 --dtb ${DEVLINKS_DTB} --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "${devlink_list}" --exit-on "dl-42"
        IN_ORDER "Run /init as init process"
                 "platform:devlink-test-clock--platform:devlink-test-consumer available 1\n"
                 "platform:f1010000.pin-controller--platform:devlink-test-consumer available 1\n"
                 "platform:f1010100.gpio--platform:devlink-test-consumer available 1\n"
                 "platform:f1010140.gpio--platform:devlink-test-consumer available 1\n"
                 "platform:f102011c.clock-gating-control--cpu:cpu0 dormant 1\n"
                 "platform:f102011c.clock-gating-control--pci:0000:00:01.0 dormant 1\n"
                 "platform:f102011c.clock-gating-control--platform:f1072000.ethernet-controller dormant 1\n"
                 "dl-42"
        UNEXPECTED "--platform:devlink-test-clock " "--platform:f1060800.xor")
    ovrin_boot_check(busybox.devlinks.on
        ARGS --time-limit 30 --dtb ${DEVLINKS_DTB} --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 fw_devlink=on"
             --send-on "/ # " "${devlink_list}" --exit-on "dl-42"
        IN_ORDER "Run /init as init process"
                 "platform:devlink-test-clock--platform:devlink-test-consumer available 0\n"
                 "platform:f1010000.pin-controller--platform:devlink-test-clock active 0\n"
                 "platform:f1010000.pin-controller--platform:devlink-test-consumer available 0\n"
                 "platform:f1010100.gpio--platform:devlink-test-clock active 0\n"
                 "platform:f1010100.gpio--platform:devlink-test-consumer available 0\n"
                 "platform:f1010140.gpio--platform:devlink-test-consumer available 0\n"
                 "dl-42")
    ovrin_boot_check(busybox.devlinks.off
        ARGS --time-limit 30 --dtb ${DEVLINKS_DTB} --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 fw_devlink=off"
             --send-on "/ # " "echo links-$(ls /sys/class/devlink | wc -l)-$((6*7))\\n" --exit-on "-42"
        IN_ORDER "Run /init as init process" "links-0-42")
    # /proc/ioports: the Kirkwood PCIe host's I/O window, its addresses
    # hidden from an ordinary user; no range on the mv2120, which has no
    # PCI; both host bridges' windows on the Orion5x development board
    # the same simulated board runs as machine 1358.
    ovrin_boot_check(busybox.ioports
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "cat /proc/ioports && su user -c 'cat /proc/ioports' && echo io-$((6*7))\\n"
             --exit-on "io-42"
        IN_ORDER "Run /init as init process" "00001000-000effff : PCI I/O\n" "00000000-00000000 : PCI I/O\n" "io-42")
    ovrin_boot_check(busybox.ioports.mv2120
        ARGS --board mv2120 --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "echo io-$(wc -c < /proc/ioports)-$((6*7))\\n"
             --exit-on "-42"
        IN_ORDER "Run /init as init process" "io-0-42")
    ovrin_boot_check(busybox.ioports.orion5x_pci
        ARGS --board mv2120 --machine 1358 --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "cat /proc/ioports && echo io-$((6*7))\\n"
             --exit-on "io-42"
        IN_ORDER "Run /init as init process" "00001000-0000ffff : PCI0 I/O\n" "00010000-0001ffff : PCI1 I/O\n" "io-42")
    # Netfilter's logging state on the delivered kernel: no logger
    # chosen or registered for IPv4, and a name no logger has refused.
    ovrin_boot_check(busybox.nf_log
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "sed -n 3p /proc/net/netfilter/nf_log\\necho set-$(cat /proc/sys/net/netfilter/nf_log/2)\\necho nope > /proc/sys/net/netfilter/nf_log/2\\necho nflog-$?-$((6*7))\\n"
             --exit-on "nflog-1-42"
        IN_ORDER "Run /init as init process" " 2 NONE ()" "set-NONE" "nflog-1-42")
    # What a person does first, on what /init set up (with the seed a
    # boot loader hands over): a pseudo terminal (busybox has no
    # script(1): telnetd runs tty on one, read through nc over "lo"),
    # a page from httpd by wget over "lo", a delivered module loaded
    # and removed, su to the unprivileged user, the random pool read.
    ovrin_boot_check(busybox.ready
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --rng-seed ${RNG_SEED}
             --send-on "/ # " "telnetd -p 2323 -l /usr/bin/tty && sleep 1 | nc 127.0.0.1 2323 | tr -cd '/a-z0-9' | grep pts && echo pty-$((6*7))\\n"
             --send-on "pty-42" "mkdir -p /tmp/www && echo hello-$((6*7))-lo > /tmp/www/index.html && httpd -p 127.0.0.1:8080 -h /tmp/www && wget -q -O - http://127.0.0.1:8080/ && echo web-$((6*7))\\n"
             --send-on "web-42" "insmod /lib/modules/dummy.ko && echo mods-$(ls /sys/class/net) && rmmod dummy && echo mod-$((6*7))\\n"
             --send-on "mod-42" "su user -c id && echo su-$((6*7))\\n"
             --send-on "su-42" "echo rand-$(cat /proc/sys/kernel/random/entropy_avail)-$(head -c 32 /dev/random | wc -c)\\n"
             --exit-on "rand-256-32"
        IN_ORDER "random: crng init done" "Run /init as init process" "/dev/pts/0" "pty-42" "hello-42-lo\n" "web-42"
                 "mods-dummy0 lo\n" "mod-42" "uid=1000(user) gid=1000(user) groups=1000(user)" "su-42" "rand-256-32"
        UNEXPECTED "uninitialized urandom read" "not found" "Oops")
    # modprobe on the delivered modules: the kernel's own request for a
    # link kind before any insmod, removal, loading by name.
    ovrin_boot_check(busybox.modprobe
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "ip link add d0 type dummy && echo auto-$(lsmod | grep -c '^dummy ')-$(ls /sys/class/net | grep -c '^d0$')\\n"
             --send-on "auto-1-1" "ip link del d0 && modprobe -r dummy && echo gone-$(lsmod | grep -c '^dummy ')\\n"
             --send-on "gone-0" "modprobe dummy && echo byname-$(ls /sys/class/net) && modprobe -r dummy && echo mp-$((6*7))\\n"
             --exit-on "mp-42"
        IN_ORDER "Run /init as init process" "auto-1-1" "gone-0" "byname-dummy0 lo\n" "mp-42"
        UNEXPECTED "not found" "can't" "Oops")
    # Booted with 32 MiB, a memory hog started from the shell is killed
    # by the OOM killer, and the shell lives on.
    ovrin_boot_check(busybox.oom
        ARGS --ram 32M --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --bootargs "console=ttyS0,115200 mem=32M"
             --send-on "/ # " "awk 'BEGIN { s = 1 } BEGIN { while (length(s) < 65536) s = s s } BEGIN { while (1) a[i++] = s }'\n"
             --send-on "Killed" "echo shell-$((6*7))-alive\n"
             --exit-on "shell-42-alive"
        IN_ORDER "Run /init as init process" "invoked oom-killer: " "Out of memory: Killed process "
                 "(awk)" "shell-42-alive"
        UNEXPECTED "Kernel panic")
    # The TS-78xx FPGA through /sys/firmware/ts78xx_fpga: its three
    # devices go offline and come back; other words are refused; once
    # the FPGA has changed under the system (reloaded at 1 s of
    # virtual time), going offline finds it borked and everything is
    # refused after.
    ovrin_boot_check(busybox.ts78xx_fpga
        ARGS --board mv2120 --machine 1652 --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --fpga-id-at 0xb48002@1s --bootargs "console=ttyS0,115200"
             --send-on "/ # " "F=/sys/firmware/ts78xx_fpga\\n"
             --send-on "/ # " "echo state-$(cat $F) devs-$(ls /sys/bus/platform/devices | grep -c -e rtc-m48t86 -e gen_nand -e timeriomem_rng)\\necho bogus > $F\\necho bogus-$?\\necho offline > $F && echo state-$(cat $F) devs-$(ls /sys/bus/platform/devices | grep -c -e rtc-m48t86 -e gen_nand -e timeriomem_rng)\\necho online > $F && echo state-$(cat $F) devs-$(ls /sys/bus/platform/devices | grep -c -e rtc-m48t86 -e gen_nand -e timeriomem_rng)-$((6*7))\\n"
             --send-on "devs-3-42" "sleep 2\\necho offline > $F\\necho off-$?\\necho state-$(cat $F)\\necho online > $F\\necho on-$?-$((5*5))\\n"
             --exit-on "on-1-25"
        IN_ORDER "ts78xx_setup: FPGA magic=0x00b480, rev=0x01" "Run /init as init process"
                 "state-online devs-3" "bogus-1" "state-offline devs-0" "state-online devs-3-42"
                 "ts78xx_setup: FPGA magic/rev mismatch" "TS-78xx FPGA: was 0x00b480/01 but now 0x00b480/02"
                 "off-1" "state-borked" "ts78xx_setup: FPGA borked, you must powercycle ASAP" "on-1-25")
    # Everyday listings of the pseudo file systems (which dirty their
    # directories' access times) leave the console free of warnings.
    ovrin_boot_check(busybox.no_warnings
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "ls /sys /proc >/dev/null && find /sys >/dev/null && echo listed-$((6*7))\\n"
             --exit-on "listed-42"
        IN_ORDER "Run /init as init process" "listed-42"
        UNEXPECTED "WARNING" "BUG" "Oops")
    # The idle shell's tick stops: four seconds of sleep take far fewer
    # timer interrupts than the 1,000 of a periodic tick; the timer
    # list shows the tick stopped in idle.
    ovrin_boot_check(busybox.tickless
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "a=$(grep orion_event /proc/interrupts | awk '{print $2}') && sleep 4 && b=$(grep orion_event /proc/interrupts | awk '{print $2}') && head -1 /proc/timer_list && echo ticks-$((b-a)) few-$((b-a < 1000))-$((b-a > 0)) tl-done-$((6*7))\\n"
             --exit-on "tl-done-42"
        IN_ORDER "Run /init as init process" "Timer List Version: v0.8" "few-1-1 tl-done-42"
        UNEXPECTED "Oops" "WARNING" "NOHZ tick-stop error")
    # The system log through /dev/log: syslogd keeping it in its shared
    # ring (-C), logger writing to it, logread reading it back.
    ovrin_boot_check(busybox.syslog
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "syslogd -C16 && sleep 0.2 && logger -t probe hello && sleep 0.2 && echo count-$(logread | grep -c 'probe: hello') log-$(stat -c %F /dev/log)-$((6*7))\\n"
             --exit-on "log-socket-42"
        IN_ORDER "Run /init as init process" "count-1 log-socket-42"
        UNEXPECTED "not found" "Oops")
    # "reboot -f" resets the board through the system controller after
    # the restart message; "poweroff -f" drives the board's power-off
    # GPIO line after the power-down message.
    ovrin_boot_check(busybox.reboot
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "reboot -f\\n"
        IN_ORDER "Run /init as init process" "reboot: Restarting system\n"
        EXPECT_STDERR "ovrin-sim: the board was reset"
        UNEXPECTED "Oops")
    ovrin_boot_check(busybox.poweroff
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "poweroff -f\\n"
        IN_ORDER "Run /init as init process" "reboot: Power down\n"
        EXPECT_STDERR "ovrin-sim: the board was powered off (GPIO power-off line)"
        UNEXPECTED "Oops")
    # Without a power-off line a power-off request halts the board.
    ovrin_boot_check(busybox.poweroff_halts_without_a_line
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${NO_POWEROFF_DTB}
             --send-on "/ # " "poweroff -f\\n" --exit-on "reboot: System halted"
        IN_ORDER "Run /init as init process" "poweroff -f" "reboot: System halted"
        UNEXPECTED "Power down" "Oops")
    # Fixed regulators on the test board (tests/fixtures/power): the
    # consumer's switch-on drives GPIO 12 active; the boot-on regulator
    # nobody uses is switched off (GPIO 13 inactive) some 30 s after
    # the late initcalls.  Their class devices show name, voltage and
    # state, and debugfs's summary has the consumer's handle under
    # vcc-test.
    ovrin_boot_check(busybox.fixed_regulators KERNEL Image-devtest
        ARGS --time-limit 45 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${REGULATOR_DTB} --gpio-log
             --send-on "/ # " "cd /sys/class/regulator && grep -H . */name */microvolts */state && mkdir -p /tmp/dbg && mount -t debugfs none /tmp/dbg && cat /tmp/dbg/regulator/regulator_summary && echo views-$((6*7))\\n"
             --send-on "views-42" "sleep 32 && echo slept-$((6*7))\\n"
             --exit-on "slept-42"
        IN_ORDER "regulator-test-consumer: vcc on at 3300000 uV" "Run /init as init process"
                 "regulator.1/name:vcc-test" "regulator.1/microvolts:3300000" "regulator.1/state:enabled"
                 " regulator                      use open bypass  opmode voltage current     min     max"
                 " vcc-test                         1    1      0 unknown  3300mV     0mA  3300mV  3300mV "
                 "    regulator-test-consumer-vcc   1                                 0mA     0mV     0mV"
                 "views-42" "idle-test: disabling" "slept-42"
        UNEXPECTED "Oops" "vcc-test: disabling"
        EXPECT_STDERR "ovrin-sim: gpio 12 high at" "ovrin-sim: gpio 13 high at" "ovrin-sim: gpio 13 low at 3")
    # Two GPIO LEDs named red:status on the test board
    # (tests/fixtures/leds): the second is red:status_1; its brightness
    # drives GPIO 41, 0 switches it off; no trigger is attached and an
    # unknown one is refused.
    ovrin_boot_check(busybox.gpio_leds KERNEL Image-devtest
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${LEDS_DTB} --gpio-log
             --send-on "/ # " "cd /sys/class/leds && ls -1 && cat red:status_1/max_brightness red:status_1/trigger && echo 1 > red:status_1/brightness && cat red:status_1/brightness && echo 0 > red:status_1/brightness && (echo bogus > red:status_1/trigger || echo trigger-refused) && echo leds-$((6*7))\\n"
             --exit-on "leds-42"
        IN_ORDER "Led red:status renamed to red:status_1 due to name collision" "red:status\n" "red:status_1\n"
                 "1\n[none] timer disk-activity " "1\n" "trigger-refused" "leds-42"
        EXPECT_STDERR "ovrin-sim: gpio 41 high at" "ovrin-sim: gpio 41 low at"
        UNEXPECTED "Oops")
    # The timer trigger on a test LED through busybox: attached by
    # name, it blinks GPIO 40 at 500/500 ms; the delays written to
    # "delay_on" and "delay_off" read back.
    ovrin_boot_check(busybox.led_timer KERNEL Image-devtest
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${LEDS_DTB} --gpio-log
             --send-on "/ # " "cd /sys/class/leds/red:status && echo timer > trigger && cat trigger delay_on delay_off && sleep 2 && echo 100 > delay_on && echo 900 > delay_off && cat delay_on delay_off && (echo soon > delay_on || echo delay-refused) && echo timer-$((6*7))\\n"
             --exit-on "timer-42"
        IN_ORDER "Run /init as init process" " [timer] " "500\n500\n" "100\n900\n" "delay-refused" "timer-42"
        EXPECT_STDERR "ovrin-sim: gpio 40 high at" "ovrin-sim: gpio 40 low at"
        UNEXPECTED "Oops")
    # Busybox's hwclock on the board with the test RTC, started at
    # 2027-03-04 05:06:07 UTC: the clock set the system time at boot,
    # -r shows the RTC, -w writes a date set since and -r reads it back.
    ovrin_boot_check(busybox.hwclock KERNEL Image-devtest
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${RTC_DTB} --rtc-time 1804136767
             --send-on "/ # " "date -u +%Y-%m-%dT%H:%M && hwclock -r -u && echo read-$((6*7))\\n"
             --send-on "read-42" "date -u -s '2030-05-06 07:08:09' >/dev/null && hwclock -w -u && date -u -s '2001-01-01 00:00:00' >/dev/null && hwclock -r -u && hwclock -s -u && date -u +%Y-%m-%d && echo wrote-$((6*7))\\n"
             --exit-on "wrote-42"
        IN_ORDER "setting system clock to 2027-03-04T05:06:07 UTC (1804136767)" "2027-03-04T05:06\n"
                 "Thu Mar  4 05:06:" "read-42" "Mon May  6 07:08:" "2030-05-06\n" "wrote-42"
        UNEXPECTED "Oops" "hwclock: ")
    # The thermal files on the test board (tests/fixtures/thermal): the
    # zone's type and temperature, "mode" refusing "enable", "passive"
    # refusing 500; the cooler's states 0, 2, 0 in its statistics.
    ovrin_boot_check(busybox.thermal_files KERNEL Image-devtest
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --dtb ${THERMAL_DTB}
             --send-on "/ # " "cd /sys/class/thermal/thermal_zone0 && cat type temp && (echo enable > mode || echo mode-refused) && echo enabled > mode && cat mode policy && (echo 500 > passive || echo passive-refused) && echo files-$((6*7))\\n"
             --send-on "files-42" "cd ../cooling_device0 && cat type max_state && echo 2 > cur_state && echo 0 > cur_state && cat stats/total_trans stats/trans_table && echo stats-$((6*7))\\n"
             --exit-on "stats-42"
        IN_ORDER "board-thermal\n40000\n" "mode-refused" "enabled\nstep_wise\n" "passive-refused" "files-42"
                 "test-cooler\n3\n" "test-cooler: state 2" "test-cooler: state 0" "2\n From  :    To\n"
                 "state 0:       0        0        1        0 \n"
                 "state 2:       1        0        0        0 \n" "stats-42"
        UNEXPECTED "Oops")
    # IPv4 addresses over routing netlink with busybox ip: one added to
    # "lo" (up with 127.0.0.1 since /init), listed with its prefix and
    # label, deleted again; the
    # settings files of "lo", "all" forwarding reaching "lo".
    ovrin_boot_check(busybox.ip_addr
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "ip addr add 10.1.2.3/24 dev lo && ip addr show dev lo && echo added-$((6*7))\\n"
             --send-on "added-42" "ip addr del 10.1.2.3/24 dev lo && echo left-$(ip -4 addr show dev lo | grep -c 10.1.2.3) && cat /proc/sys/net/ipv4/conf/lo/forwarding && echo 1 > /proc/sys/net/ipv4/conf/all/forwarding && cat /proc/sys/net/ipv4/conf/lo/forwarding /proc/sys/net/ipv4/ip_forward && echo done-$((6*7))\\n"
             --exit-on "done-42"
        IN_ORDER "Run /init as init process" "    inet 10.1.2.3/24 scope global lo\n" "added-42" "left-0" "0\n1\n1\n" "done-42"
        UNEXPECTED "not found" "Oops")
    # The routing table as the route tools read it: a route added with
    # busybox ip shows in route -n and netstat -rn (/proc/net/route) and
    # in ip route show (the route dump).
    ovrin_boot_check(busybox.route
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "ip route add 10.7.0.0/16 dev lo metric 5 && route -n && netstat -rn && ip route show && echo done-$((6*7))\\n"
             --exit-on "done-42"
        IN_ORDER "Run /init as init process" "Kernel IP routing table\n"
                 "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
                 "10.7.0.0        0.0.0.0         255.255.0.0     U     5      0        0 lo\n"
                 "Kernel IP routing table\n"
                 "10.7.0.0        0.0.0.0         255.255.0.0     U         0 0          0 lo\n"
                 "10.7.0.0/16 dev lo scope link" "done-42"
        UNEXPECTED "not found" "Oops")
    # Magic SysRq on the console: a break from the host then "h" prints
    # the help line; with kernel.sysrq at 0 a break arms nothing and the
    # next characters are typed into the shell (and the keyboard handler
    # is gone, the LED handler alone stays; no input device is built in);
    # /proc/sysrq-trigger runs an action whatever the mask (the task
    # states' backtraces name functions readably, an anonymous
    # namespace's too: the shell waits in do_wait); the
    # pseudo-terminal drivers are listed in /proc/tty/drivers.
    ovrin_boot_check(busybox.sysrq
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "\\Bh"
             --send-on "sysrq: HELP : " "cat /proc/bus/input/handlers && echo devices-$(wc -c < /proc/bus/input/devices) && echo 0 > /proc/sys/kernel/sysrq && echo mask-$(cat /proc/sys/kernel/sysrq)\\n"
             --send-on "mask-0" "\\Becho none-$((2+3)) $(wc -l < /proc/bus/input/handlers)\\n"
             --send-on "none-5" "echo t > /proc/sysrq-trigger && grep pty /proc/tty/drivers && echo sysrq-$((6*7))-done\\n"
             --exit-on "sysrq-42-done"
        IN_ORDER "Run /init as init process"
                 "sysrq: HELP : loglevel(0-9) reboot(b) crash(c) terminate-all-tasks(e) memory-full-oom-kill(f) kill-all-tasks(i) thaw-filesystems(j) show-memory-usage(m) nice-all-RT-tasks(n) poweroff(o) show-registers(p) show-all-timers(q) sync(s) show-task-states(t) unmount(u) show-blocked-tasks(w) dump-ftrace-buffer(z) \n"
                 "Name=sysrq (filter)\n" "devices-0" "mask-0" "none-5 1" "sysrq: Show State\n" "(do_wait+0x"
                 "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                 "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
                 "sysrq-42-done"
        UNEXPECTED "not found" "Oops" "_GLOBAL__N_")
    # The workqueue part of SysRq t with a worker busy: a module request's
    # helper (a script standing in for modprobe) asks for the dump while
    # the unbound worker that started it waits for its exit, so the dump
    # shows that worker in flight and its pool with the idle ones.
    ovrin_boot_check(busybox.sysrq_workqueues
        ARGS --time-limit 30 --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz
             --send-on "/ # " "printf '#!/bin/sh\\\\necho t > /proc/sysrq-trigger\\\\n' > /wqdump && chmod 755 /wqdump && echo /wqdump > /proc/sys/kernel/modprobe && mkdir -p /mnt && mount -t nosuchfs none /mnt || echo wq-$((6*7))\\n"
             --exit-on "wq-42"
        IN_ORDER "Run /init as init process" "Showing busy workqueues and worker pools:\n"
                 "workqueue events_unbound: flags=0x2\n" " cpus=0 flags=0x4 nice=0 active=1/"
                 "    in-flight: " ":call_usermodehelper_exec_work\n"
                 " cpus=0 flags=0x4 nice=0 hung=0s workers=" " idle: " "wq-42"
        UNEXPECTED "Oops")
endif()
