# Included from tests/tests.cmake inside its simulator section: boots of
# Debian's armel userland, when it is staged.
# Debian's armel userland (cmake/user.cmake packs debian.cpio when
# scripts/setup staged every package of usr/debian/packages.resolved):
# glibc-linked programs as users run them.  /opt/tests/debian-checks
# (usr/debian/tests) compares what Debian's tools report with /proc and
# with what the same commands give on any system, a line per area.
file(GLOB debian_stamp CONFIGURE_DEPENDS ${OVRIN_DEBIAN_ROOT}/.packages)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/usr/debian/packages.resolved)
set(debian_ok FALSE)
if(debian_stamp)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_stamp})
    file(READ ${debian_stamp} staged)
    file(READ ${CMAKE_SOURCE_DIR}/usr/debian/packages.resolved wanted)
    if(staged STREQUAL wanted)
        set(debian_ok TRUE)
    endif()
endif()
if(debian_ok)
    set(DEBIAN_IMAGE ${OVRIN_TARGET_OUT}/usr/debian.cpio)
    # The image's boots give the board 512 MiB: its files take some 126 MiB
    # unpacked, while the archive itself stays in memory until they are,
    # and the root file system takes at most half of the rest (as on a
    # board of 256 MiB, which cannot hold the image any more).  The archive
    # goes at 128 MiB: below it, where the loader puts an initrd unless
    # told, it would reach down into the kernel (as `make run ROOT=debian`
    # places it, tests/bench/run-debian-bench and run-realsuite too).
    set(DEBIAN_RAM --ram 512M --initrd-addr 0x08000000)
    # A boot of the image that runs /opt/tests/debian-checks on the
    # areas named and expects each area's "ok" in order, then the
    # checks' verdict and process 1's clean exit:
    # ovrin_debian_check(name AREAS area... [KERNEL image] [TIME seconds]
    # [ARGS simulator words...] [BOOTARGS words...] [FIRST lines before
    # /init's...] [UNEXPECTED lines...] [EXPECT_STDERR lines...]).
    function(ovrin_debian_check name)
        cmake_parse_arguments(D "" "KERNEL;TIME" "AREAS;ARGS;BOOTARGS;FIRST;UNEXPECTED;EXPECT_STDERR" ${ARGN})
        if(NOT D_KERNEL)
            set(D_KERNEL Image)
        endif()
        if(NOT D_TIME)
            set(D_TIME 60)
        endif()
        set(oks "")
        foreach(a ${D_AREAS})
            list(APPEND oks "deb: ${a} ok")
        endforeach()
        string(REPLACE ";" " " areas "${D_AREAS}")
        set(boot "console=ttyS0,115200")
        foreach(w ${D_BOOTARGS})
            string(APPEND boot " ${w}")
        endforeach()
        set(stderr "")
        if(D_EXPECT_STDERR)
            set(stderr EXPECT_STDERR ${D_EXPECT_STDERR})
        endif()
        ovrin_boot_check(debian.${name} KERNEL ${D_KERNEL}
            ARGS ${UNTIL_PANIC} --time-limit ${D_TIME} ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE} ${D_ARGS}
                 --bootargs "${boot} rdinit=/init /opt/tests/debian-checks ${areas}"
            IN_ORDER ${D_FIRST} "Run /init as init process" ${oks} "deb: done, 0 failed"
                     "Attempted to kill init! exitcode=0x00000000"
            UNEXPECTED "deb: FAIL" ${D_UNEXPECTED} ${stderr})
    endfunction()
    foreach(group "processes;processes memory limits strace" "tools;archives perl unprivileged python"
            "buses;buses" "routing;routing netns netviews ping tcpmetrics" "ss;ss" "keys;keys asymkeys keydh pkey" "gpio;gpio" "bpf;bpf" "audit;audit"
            "tracing;tracecmd traceevents" "apparmor;apparmor" "aasec;aaaudit aaappend aamount aannp aanet"
            "admin;accounts acl cron logrotate filecaps" "admintools;lsof editor rsync file gdb")
        list(GET group 0 name)
        list(GET group 1 areas)
        string(REPLACE " " ";" area_list "${areas}")
        set(extra "")
        set(driven "")
        if(name STREQUAL "gpio")
            # Two edges on line 12 well after the checks start (some
            # 0.15 s in), for the gpiomon they run in the background.
            set(extra --gpio-log --gpio-in 12=1@2s --gpio-in 12=0@2.5s)
            set(driven EXPECT_STDERR "ovrin-sim: gpio 5 high at" "ovrin-sim: gpio 5 low at")
        endif()
        ovrin_debian_check(${name} AREAS ${area_list} ARGS ${extra} ${driven})
    endforeach()
    # What a person does first, on what /init set up (with the seed a
    # boot loader hands over): a pseudo terminal, 127.0.0.1, the
    # delivered modules, su, the commands typed first, the random pool.
    # What /init mounted (as Debian's boot does) and the console's
    # terminal type, which the image's terminfo knows.
    ovrin_debian_check(ready AREAS ready mounts terminal ARGS --rng-seed ${RNG_SEED} FIRST "random: crng init done"
        UNEXPECTED "uninitialized urandom read")
    # Two named namespaces joined by a veth pair (the module loaded by
    # "ip link add ... type veth"): ping and a TCP transfer across,
    # namespace ids, a device moved out and back with its counters; the
    # moves refused (lo, a name clash, a user, a user namespace's root).
    ovrin_debian_check(netns_links AREAS vethns netnsmove UNEXPECTED "Internal error: Oops" "WARNING:")
    # Packet sockets (the module loaded by the first one's alias):
    # tcpdump capturing a ping on lo live and into a file read back, a
    # kernel-run filter, a capture on one end of a veth pair; python's
    # socket.AF_PACKET; the socket refused without CAP_NET_RAW over the
    # network namespace.
    ovrin_debian_check(packet AREAS tcpdump tcpdump_veth pypacket UNEXPECTED "Internal error: Oops" "WARNING:")
    # VLANs on both ends of a veth pair across two namespaces (the 8021q
    # module loaded by "ip link add ... type vlan"): ping across, the tag
    # on every frame of the veth, the ids refused, the lower device's MTU,
    # state and deletion followed, vconfig's ioctls; a user refused, a
    # user namespace's root allowed in its own network namespace.
    ovrin_debian_check(vlan AREAS vlan UNEXPECTED "Internal error: Oops" "WARNING:")
    # iputils' ping as a user without net_raw, through a ping socket,
    # across a netsim pair (the test kernel carries netsim) into a
    # namespace made by unshare -n.
    ovrin_debian_check(pingns KERNEL Image-blocktest AREAS pingns)
    # Debian's tc on the test image's netsim devices: qdiscs added,
    # shown with their counters, replaced and deleted; mq's classes on
    # a device of four queues; a user refused.
    ovrin_debian_check(tc KERNEL Image-blocktest AREAS tc UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's ethtool on a netsim device of the test image, over the
    # netlink family and SIOCETHTOOL: settings read and changed, a
    # monitor told of a change, a user refused, the tunnel port tables
    # read.
    ovrin_debian_check(ethtool KERNEL Image-blocktest AREAS ethtool
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's ethtool testing the cable of the test image's
    # PHY-backed device: every pair's verdict and fault distance, a TDR
    # run of one pair, a user refused.
    ovrin_debian_check(cabletest KERNEL Image-blocktest AREAS cabletest
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's dcb on a netsim device of the test image: ETS shown, a
    # DSCP priority added, listed and deleted; a user and a user
    # namespace's root refused.
    ovrin_debian_check(dcb KERNEL Image-blocktest AREAS dcb UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's devlink on the test image's instance: instance and
    # ports listed, a port split and unsplit, parameters shown and set
    # (seen by a monitor), a user refused.
    ovrin_debian_check(devlink KERNEL Image-blocktest AREAS devlink
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's devlink and ethtool on the test image's second instance:
    # health reporters, a trap's action, resources, information, a
    # reload seen by a monitor, the firmware version; a user refused.
    ovrin_debian_check(devlink_objects KERNEL Image-blocktest AREAS devlinkobj
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's tc with the test image's own traffic-control kinds: a
    # filter added, shown with its chain, a marked packet counted in
    # the class it names, a user refused, the filter deleted.
    ovrin_debian_check(tcfilter KERNEL Image-blocktest AREAS tcfilter
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's tc adding, listing, reading, deleting and flushing
    # actions of the test image's generic action kind; a user refused.
    ovrin_debian_check(tc_actions KERNEL Image-blocktest AREAS tcact
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's lsblk over the test image's disks with partition tables
    # (memdisk.tables=1): the same disks, partitions, numbers and sizes
    # as /proc/partitions, each partition under its disk; then partx
    # reads memdiska's table as the kernel did, and addpart,
    # resizepart and delpart change /proc/partitions (never past the
    # disk's end or over another partition).
    ovrin_debian_check(disks KERNEL Image-blocktest AREAS disks partitions BOOTARGS memdisk.tables=1
        UNEXPECTED "Oops")
    # Debian's blktrace piped into blkparse on the test image's
    # memdisk0: the records of a dd's direct read; a user refused.
    ovrin_debian_check(blktrace KERNEL Image-blocktest AREAS blktrace TIME 90
        UNEXPECTED "Internal error: Oops" "WARNING:")
    # Debian's lspci with the simulator's PCI Express link up: the root
    # port and the test endpoint with their IDs, capabilities and
    # configuration bytes, a user shown only the first 64 bytes.
    ovrin_debian_check(pci KERNEL Image-devtest AREAS lspci ARGS --pcie-link up UNEXPECTED "Oops")
    # On the board with the test RTC the clock is set at boot, so top
    # run at once (it crashed within 3 s of the epoch) shows its memory
    # lines, and date says the RTC's year.
    ovrin_boot_check(debian.rtc_top KERNEL Image-devtest
        ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE} --dtb ${RTC_DTB} --rtc-time 1804136767
             --send-on "root@ovrin:~# " "top -b -n 1 | head -4 && date -u +%Y-%m-%d && echo top-$((6*7))\\n"
             --exit-on "top-42"
        IN_ORDER "setting system clock to 2027-03-04T05:06:07 UTC (1804136767)" "MiB Mem :" "2027-03-04\n"
                 "top-42"
        UNEXPECTED "Oops" "Segmentation fault")
    # `make run ROOT=debian EXTRA=DIR` with a program `make program`
    # built: the image and the folder's archive after it, too large
    # together for the first 128 MiB the loader would put them in, at the
    # address DEBIAN_RAM gives, the program run from bash (the busybox
    # image's boot.busybox.program says what each line shows).
    add_test(NAME program.hello.debian
        COMMAND ${CMAKE_SOURCE_DIR}/tests/program/build-hello ${CMAKE_SOURCE_DIR} ${OVRIN_TARGET_OUT}
                $<TARGET_FILE:ovrin-mkcpio> ${DEBIAN_IMAGE} ${CMAKE_BINARY_DIR}/program-debian)
    set_tests_properties(program.hello.debian PROPERTIES FIXTURES_SETUP program_hello_debian)
    ovrin_boot_check(debian.program
        ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${CMAKE_BINARY_DIR}/program-debian/with-program.cpio.gz
             --send-on "root@ovrin:~# " "ls /hello.c || /hello from-make || echo rc-$?-$((40+2))\\n"
             --send-on "your name? " "Ada\\n" --exit-on "-42"
        IN_ORDER "Run /init as init process" "cannot access '/hello.c': No such file or directory"
                 "hello: what is your name? Ada" "hello, Ada! (argument from-make, HOME /root)"
                 "hello: sorted 7 19 42, strtol 42, heap and 1048576 bytes"
                 "hello: a child killed by SIGUSR1" "hello: pid set, clock read, a terminal: yes"
                 "hello: atexit ran" "rc-3-42"
        UNEXPECTED "Oops")
    set_tests_properties(boot.debian.program PROPERTIES FIXTURES_REQUIRED program_hello_debian)
    # Without a clock on the board the image's /init sets the date
    # before anything runs (the RTC's date stays: debian.rtc_top).
    ovrin_boot_check(debian.clock
        ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE}
             --send-on "root@ovrin:~# " "date -u +%Y-%m-%dT%H-clock\n" --exit-on "2025-01-01T00-clock"
        IN_ORDER "Run /init as init process" "2025-01-01T00-clock"
        UNEXPECTED "Oops" "init: cannot set the clock")
    # poweroff from the shell: the image has no init system to ask.
    ovrin_boot_check(debian.poweroff
        ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE}
             --send-on "root@ovrin:~# " "poweroff\\n"
        IN_ORDER "Run /init as init process" "reboot: Power down\n"
        EXPECT_STDERR "ovrin-sim: the board was powered off (GPIO power-off line)"
        UNEXPECTED "Oops" "command not found")
    # The login-free bash /init starts on ttyS0, as `make run ROOT=debian`
    # shows it: the terminal its session's, a foreground job stopped by
    # ctrl-C, top, strace and perl, and a new shell (without the old
    # one's variables) once it exits.
    ovrin_boot_check(debian.shell
        ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE}
             --send-on "root@ovrin:~# " "ps -o tty,stat,comm\\n"
             --send-on "ttyS0    R+   ps" "(sleep 1 && echo z$((1+1))z) & sleep 30\\n"
             --send-on "z2z" "\\x03"
             --send-on "root@ovrin:~# " "echo status-$?\\n"
             --send-on "status-130" "sleep 2 && top -b -n 1 | head -4\\n"
             --send-on "MiB Mem :" "strace -e trace=uname uname -n\\n"
             --send-on "= 0" "perl -le 'print 6*7, q(-perl)'\\n"
             --send-on "42-perl" "mark=old && exit\\n"
             # The line's echo, then the old shell's own "exit": the next
             # line is typed at the new shell's prompt, never while the
             # old one leaves (its end hangs the line up and drops what
             # was typed ahead).  The spaces in between are harmless
             # whether they are dropped or lead the next line.
             --send-on "&& exit" " "
             --send-on "exit" " "
             --send-on "root@ovrin:~# " "echo again-$mark-new\\n"
             --exit-on "again--new"
        IN_ORDER "Run /init as init process" "ttyS0    Ss   bash" "ttyS0    R+   ps" "z2z" "^C" "status-130"
                 "Tasks:" "MiB Mem :" "uname({sysname=\"Ovrin\", nodename=\"ovrin\", ...}) = 0" "ovrin\n"
                 "42-perl" "again--new"
        UNEXPECTED "Segmentation fault" "command not found")
    # Debian's kexec-tools, typed at the shell: the kernel's own Image
    # (/boot/Image) with the boot's device tree, its command line
    # replaced so that the second boot is told apart, started by
    # `kexec -e`; the second kernel unpacks the kept initramfs and its
    # /init gives a shell again.
    ovrin_boot_check(debian.kexec
        ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE} --bootargs "console=ttyS0,115200 rdinit=/init retain_initrd"
             --send-on "root@ovrin:~# " "kexec -l /boot/Image --dtb=/sys/firmware/fdt --append='console=ttyS0,115200 rdinit=/init kexec_stage=2' && kexec -e\\n"
             --send-on "root@ovrin:~# " "grep -q kexec_stage=2 /proc/cmdline && echo second-$((1+1))-boot\\n"
             --exit-on "second-2-boot"
        IN_ORDER "Run /init as init process" "kexec_core: Starting new kernel" "Bye!" "Booting Ovrin on physical CPU 0x0"
                 "Kernel command line: console=ttyS0,115200 rdinit=/init kexec_stage=2" "Run /init as init process"
                 "second-2-boot"
        UNEXPECTED "Oops" "command not found" "Segmentation fault" "kexec_load failed")
    # Debian's script(1): a shell on a pseudo terminal, driven by an
    # event loop over a signalfd, on the devpts /init mounted.
    ovrin_boot_check(debian.script
        ARGS --time-limit 60 ${DEBIAN_RAM} --initrd ${DEBIAN_IMAGE}
             --send-on "root@ovrin:~# " "script -qc 'echo in-$((6*7)) && tty' /dev/null && echo done-$((1+1))\\n"
             --exit-on "done-2"
        IN_ORDER "Run /init as init process" "in-42" "/dev/pts/0" "done-2"
        UNEXPECTED "Segmentation fault" "command not found")
endif()
