# Included from tests/tests.cmake inside its simulator section: the boards'
# boot images and the kernel's boot on them with no init to run: the root
# mount, the devices and drivers, the security modules' and audit's boot
# options, interrupts, clocks, thermal zones, the random seed and the
# boot data the loader hands over.
# The images the boards' loader boots (make-uimage): the compressed
# kernel in a uImage, checked and decompressed by the simulator's
# loader as the board's loader does, on both boards; and on Kirkwood
# the uImage with the board's tree appended, with no tree of the
# loader's (an empty file), so the kernel boots on the appended one or
# not at all.  The uImage stores the symbol table's offsets, the
# unwind index and the tracer's call sites packed, which the kernel
# turns back at its entry: the symbols and a blocked task's stack read
# as on the Image as linked, and the tracer finds every call site.
# Anything but a uImage is refused before it runs.
foreach(kernel_board "uImage.dtb;kirkwood;--dtb;/dev/null" "uImage;kirkwood" "uImage;mv2120")
    list(POP_FRONT kernel_board kernel board)
    foreach(program selftest kernel_symbols)
        set(name uimage.${board}.${kernel})
        if(NOT program STREQUAL "selftest")
            set(name ${name}.${program})
        endif()
        ovrin_boot_check(${name}
            KERNEL ${kernel}
            ARGS ${UNTIL_PANIC} --uimage --board ${board} ${kernel_board} --time-limit 5
                 --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio --bootargs "console=ttyS0,115200 rdinit=/bin/${program}"
            EXPECT "usertest: ${program}: PASS" "Attempted to kill init! exitcode=0x00000000"
            UNEXPECTED "Internal error: Oops" "WARNING:" "ftrace bug")
    endforeach()
endforeach()
# Every word of the unwind index the uImage restores, "cannot unwind"
# entries included, is the Image's.
ovrin_boot_check(uimage.kirkwood.unwind_index
    KERNEL uImage
    ARGS ${UNTIL_PANIC} --uimage --board kirkwood --time-limit 5 --bootargs "console=ttyS0,115200 boottest"
    EXPECT "boottest: unwind index "
    SAME_AS ${UNTIL_PANIC} --board kirkwood --time-limit 5 --bootargs "console=ttyS0,115200 boottest"
    SAME_KERNEL Image
    SAME_REGEX "unwind index [0-9]+ entries, [1-9][0-9]* cannot unwind, hash [0-9a-f]+"
    UNEXPECTED "Internal error: Oops")
ovrin_boot_check(uimage.raw_image_refused STATUS 2 SILENT ARGS --uimage)

# The block test image's memdisk self-test: a page written through a
# partition comes back whole from the disk (submit_bio_wait both
# ways, requests of the multi-queue driver completed from a timer),
# and a read past the end ends with -EIO and a report, without
# reaching the driver.
# Page dumps describe the page's address space: a file's page by its
# operations (an address: the symbol table names only code), inode and
# name; corrupt records as far as they can be read, through the
# fault-tolerant reads.
ovrin_boot_check(mm.pagedump_selftest KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0 pagedump.run=1"
    IN_ORDER "boottest: pagedump a page of /pagedump" "mapping:" "aops:0x" " ino:"
             " dentry name:\"pagedump\"\n" "page dumped because: pagedump"
             "boottest: pagedump no host" "aops:0x"
             "boottest: pagedump a host without a name" " ino:2a\n"
             "boottest: pagedump a name that cannot be read" " ino:2a with invalid dentry "
             "boottest: pagedump a host that cannot be read" " with invalid host inode bf800000\n"
             "boottest: pagedump an address space at 0x1000"
             "failed to read mapping contents, not a valid kernel address?"
             "boottest: pagedump an address space at 0xbf800000"
             "failed to read mapping contents, not a valid kernel address?"
    UNEXPECTED "Internal error: Oops" "WARNING:")

ovrin_boot_check(block.memdisk_selftest KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0"
    IN_ORDER "boottest: memdisk write 0 read 0: crc32 81301e30 matches"
             "attempt to access beyond end of device" "memdisk0: rw=2048, want=72, limit=64"
             "boottest: memdisk beyond the end -5, 2 operations reached the driver"
             "boottest: memdisk multi-queue, 2 requests completed from its timer"
    UNEXPECTED "Internal error: Oops" "WARNING:")

# The same image's netsim self-test: the device joins the initial
# namespace after "lo", a frame it sends comes back whole from its
# capture ring, one handed to it reaches a handler of its ethertype
# whole, and it leaves the device list when unregistered.
ovrin_boot_check(net.netsim_selftest KERNEL Image-blocktest
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0"
    IN_ORDER "boottest: netsim netsim0 index 2, lo index 1"
             "boottest: net devices: lo netsim0"
             "boottest: netsim transmit 0: captured whole, 1 transmits, 1 packets"
             "boottest: netsim inject 0: 1 received on netsim0, whole"
             "boottest: net devices: lo\n"
    UNEXPECTED "Internal error: Oops" "WARNING:" "cannot set up")

# Mounting the root when the initramfs has no /init.  No disk is ever
# found: with no type named, no registered type needs a device, so
# nothing was tried; a type that does not exist makes the device
# unusable at once; a ramfs mounts whatever the name, writable only
# when asked.
ovrin_boot_check(root.nothing_to_try
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0"
    IN_ORDER "List of all partitions:" "No filesystem could mount root, tried: \n"
             "Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block(0,0)"
    UNEXPECTED "Run /sbin/init")
ovrin_boot_check(root.unknown_types
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "root=/dev/sda1 rootfstype=ext4,vfat"
    IN_ORDER "VFS: Cannot open root device \"sda1\" or unknown-block(0,0): error -19"
             "Please append a correct \"root=\" boot option; here are the available partitions:"
             "Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block(0,0)")
ovrin_boot_check(root.ramfs_writable
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "root=8:1 rw rootfstype=ramfs rootflags=mode=700"
    IN_ORDER "VFS: Mounted root (ramfs filesystem) on device 0:" "Run /sbin/init as init process"
             "No working init found."
    UNEXPECTED "Failed to create /dev/root" "readonly on device")
# devtmpfs comes up with the driver model and every table of the built
# subsystems registers; "devtmpfs.mount=" mounts it on the new root's
# dev, which an empty ramfs root lacks; without the option nothing is
# tried.
ovrin_boot_check(devtmpfs.mount_asked
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "root=8:1 rw rootfstype=ramfs devtmpfs.mount=1"
    IN_ORDER "devtmpfs: initialized" "VFS: Mounted root (ramfs filesystem)" "devtmpfs: error mounting -2"
             "No working init found."
    UNEXPECTED "sysctl table check failed" "sysctl duplicate entry" "failed when register_sysctl")
ovrin_boot_check(devtmpfs.mount_not_asked
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "root=8:1 rw rootfstype=ramfs devtmpfs.mount=0"
    IN_ORDER "devtmpfs: initialized" "No working init found."
    UNEXPECTED "devtmpfs: mounted" "devtmpfs: error mounting")
# A malformed PARTUUID= cannot name a device that will ever come: the
# wait is dropped rather than kept for ever.
ovrin_boot_check(root.bad_partuuid_drops_the_wait
    ARGS ${UNTIL_PANIC} --time-limit 3 --bootargs "root=PARTUUID=/PARTNROFF=1 rootwait rootdelay=1 ${RAMFS_ROOT}"
    IN_ORDER "Waiting 1 sec before mounting root device..."
             "VFS: PARTUUID= is invalid." "Expected PARTUUID=<valid-uuid-id>[/PARTNROFF=%d]"
             "Disabling rootwait; root= is invalid."
             "VFS: Mounted root (ramfs filesystem) readonly on device 0:" "No working init found."
    UNEXPECTED "Waiting for root device")
ovrin_boot_check(entry.kirkwood CRLF
    ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "boottest"
    EXPECT "boottest: entry processor_id=0x56251311 __machine_arch_type=0xffffffff __atags_pointer=0x01000000 __pv_offset=0xffffffff40000000"
           "__pa(stext)=0x00008000 __va=0xc0008000 __pa(swapper_pg_dir)=0x00004000 PHYS_OFFSET=0x00000000"
           "boot data at 0xff800000 word0=0xedfe0dd0")
# The Kirkwood board's platform devices, made from its device tree
# (every node with a compatible under the buses, but the interrupt
# controllers and the core clocks their own start-up took, after the
# frequency and idle devices the machine registers), with their memory resources
# and the number of interrupts each node describes: the golden list,
# in the platform bus's order, and nothing more.
ovrin_boot_check(of_platform.kirkwood
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
    IN_ORDER
           "boottest: platform kirkwood-cpufreq mem f1020104-f1020107 irqs 0 node (null)"
           "boottest: platform kirkwood_cpuidle mem f1001418-f100141b irqs 0 node (null)"
           "boottest: platform gpio-poweroff irqs 0 node /gpio-poweroff"
           "boottest: platform mbus@f1000000 irqs 0 node /mbus@f1000000"
           "boottest: platform mbus@f1000000:pcie@f001000000040000 irqs 0 node /mbus@f1000000/pcie@f001000000040000"
           "boottest: platform mbus@f1000000:ocp@f001000000000000 irqs 0 node /mbus@f1000000/ocp@f001000000000000"
           "boottest: platform f1020000.mbus-controller mem f1020000-f102007f mem f1001500-f100151f irqs 0 node /mbus@f1000000/ocp@f001000000000000/mbus-controller@20000"
           "boottest: platform f1020000.system-controller mem f1020000-f102011f irqs 0 node /mbus@f1000000/ocp@f001000000000000/system-controller@20000"
           "boottest: platform f102011c.clock-gating-control mem f102011c-f102011f irqs 0 node /mbus@f1000000/ocp@f001000000000000/clock-gating-control@2011c"
           "boottest: platform f1020128.l2-cache mem f1020128-f102012b irqs 0 node /mbus@f1000000/ocp@f001000000000000/l2-cache@20128"
           "boottest: platform f1020300.timer mem f1020300-f102031f irqs 2 node /mbus@f1000000/ocp@f001000000000000/timer@20300"
           "boottest: platform f1010000.pin-controller mem f1010000-f101001f irqs 0 node /mbus@f1000000/ocp@f001000000000000/pin-controller@10000"
           "boottest: platform f1010078.thermal mem f1010078-f101007b irqs 0 node /mbus@f1000000/ocp@f001000000000000/thermal@10078"
           "boottest: platform f1010100.gpio mem f1010100-f101013f irqs 4 node /mbus@f1000000/ocp@f001000000000000/gpio@10100"
           "boottest: platform f1010140.gpio mem f1010140-f101017f irqs 3 node /mbus@f1000000/ocp@f001000000000000/gpio@10140"
           "boottest: platform f1060800.xor mem f1060800-f10608ff mem f1060a00-f1060aff irqs 0 node /mbus@f1000000/ocp@f001000000000000/xor@60800"
           "boottest: platform f1060900.xor mem f1060900-f10609ff mem f1060b00-f1060bff irqs 0 node /mbus@f1000000/ocp@f001000000000000/xor@60900"
           "boottest: platform f1082000.sata-phy mem f1082000-f1082333 irqs 0 node /mbus@f1000000/ocp@f001000000000000/sata-phy@82000"
           "boottest: platform f1072000.ethernet-controller mem f1072000-f1075fff irqs 0 node /mbus@f1000000/ocp@f001000000000000/ethernet-controller@72000"
           "boottest: platform f1072004.mdio mem f1072004-f1072087 irqs 0 node /mbus@f1000000/ocp@f001000000000000/mdio@72004"
           "boottest: platform f1011000.i2c mem f1011000-f101101f irqs 1 node /mbus@f1000000/ocp@f001000000000000/i2c@11000"
           "boottest: platform f1012000.serial mem f1012000-f10120ff irqs 1 node /mbus@f1000000/ocp@f001000000000000/serial@12000"
           "boottest: platform f1012100.serial mem f1012100-f10121ff irqs 1 node /mbus@f1000000/ocp@f001000000000000/serial@12100"
           "boottest: platform Fixed MDIO bus.0 irqs 0 node (null)"
           "boottest: platform serial8250 irqs 0 node (null)"
           "boottest: 26 platform devices")
# Device links from the tree, with the supplier parser's debug lines on:
# suppliers started early without a device (the core clocks, the bridge
# interrupt controller), one below a disabled node, and a consumer's own
# child, none linked.
ovrin_boot_check(of_platform.kirkwood_link_refusals
    ARGS ${UNTIL_PANIC} --time-limit 1 --dtb ${DEVLINKS_DTB} --bootargs "fwnode.dyndbg=+p loglevel=8"
    EXPECT "platform f1020300.timer: Not linking to bridge-interrupt-ctrl@20110 - No struct device\n"
           "platform f1012000.serial: Not linking to core-clocks@10030 - No struct device\n"
           "platform devlink-test-consumer: Not linking to devlink-test-supply - No device\n"
           "platform devlink-test-consumer: Not linking to devlink-test-consumer - is descendant\n"
    UNEXPECTED "Not linking to f1010" "Not linking to devlink-test-clock" "cycle detected")
# The pin controller and both GPIO banks of the Kirkwood board probe,
# the banks numbered from their aliases.
ovrin_boot_check(drivers.kirkwood.pins_and_gpio
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
    EXPECT "kirkwood-pinctrl f1010000.pin-controller: registered pinctrl driver"
           "boottest: bound f1010000.pin-controller to kirkwood-pinctrl"
           "boottest: bound f1010100.gpio to mvebu-gpio"
           "boottest: bound f1010140.gpio to mvebu-gpio"
           "boottest: gpio chip f1010100.gpio GPIOs 0-31"
           "boottest: gpio chip f1010140.gpio GPIOs 32-49")
# CPU frequency scaling and both XOR engines on the Kirkwood board:
# the policy runs the performance governor at the CPU clock, a round
# trip through the DDR clock's frequency switches with bit 28 of the
# CPU control register set around the wait for interrupt (the
# simulator reports the wait it ended), and both engines pass their
# copy and XOR self-tests.
ovrin_boot_check(drivers.kirkwood.cpufreq_and_xor
    ARGS ${UNTIL_PANIC} --time-limit 1 --trace --bootargs "boottest"
    EXPECT "mv_xor f1060800.xor: Marvell XOR (Registers Mode): ( xor cpy intr )"
           "mv_xor f1060900.xor: Marvell XOR (Registers Mode): ( xor cpy intr )"
           "boottest: bound kirkwood-cpufreq to kirkwood-cpufreq"
           "boottest: cpufreq kirkwood-cpufreq cur 1200000 min 400000 max 1200000 latency 5000 governor performance"
           "boottest: cpufreq switch to 400000: 0, now 400000"
           "boottest: cpufreq switch to 1200000: 0, now 1200000"
    UNEXPECTED "disabling"
    EXPECT_STDERR "ovrin-sim: trace: cpu: wait for interrupt with CPU control bit 28 set: the clock switch ends it")
# The PCIe port of the Kirkwood board: an emulated root port on bus 0,
# and with the simulator's link down nothing behind it.
ovrin_boot_check(drivers.kirkwood.pcie_link_down
    ARGS ${UNTIL_PANIC} --time-limit 1
    IN_ORDER "mvebu-pcie mbus@f1000000:pcie@f001000000040000: PCI host bridge to bus 0000:00"
             "pci_bus 0000:00: root bus resource [bus 00-ff]"
             "pci_bus 0000:00: root bus resource [mem 0xe0000000-0xefffffff]"
             "pci_bus 0000:00: root bus resource [io  0x1000-0xeffff]"
             "pci 0000:00:01.0: [11ab:6281] type 01 class 0x060400"
             "pci 0000:00:01.0: PCI bridge to [bus 01]"
    UNEXPECTED "pci 0000:01:" "bridge window" "enabling device")
# With the link up, the test endpoint is found behind the port, its
# BARs placed in the bridge's windows (the 3 MiB memory window opens
# as two MBus windows), and the fixture driver (tests/fixtures/pci)
# binds: it reads BAR0's identification word, round-trips both
# scratch registers and counts the one INTx it raises.
ovrin_boot_check(drivers.kirkwood.pcie_link_up KERNEL Image-devtest
    ARGS ${UNTIL_PANIC} --time-limit 1 --pcie-link up
    IN_ORDER "PCI host bridge to bus 0000:00"
             "pci 0000:00:01.0: [11ab:6281] type 01 class 0x060400"
             "pci 0000:01:00.0: [c0de:0066] type 00 class 0xff0000"
             "pci 0000:01:00.0: reg 0x10: [mem 0x00000000-0x00000fff]"
             "pci 0000:01:00.0: reg 0x18: [mem 0x00000000-0x001fffff 64bit pref]"
             "pci 0000:01:00.0: reg 0x20: [io  0x0000-0x00ff]"
             "pci 0000:00:01.0: BAR 8: assigned [mem 0xe0000000-0xe02fffff]"
             "pci 0000:01:00.0: BAR 0: assigned [mem 0xe0200000-0xe0200fff]"
             "pci 0000:00:01.0:   bridge window [mem 0xe0000000-0xe02fffff]"
             # The root port already reports parity and SERR errors:
             # the ARM bus fix-up turns them on on every bus (the port
             # driver or the endpoint's, whichever binds first, enables
             # it).
             "0000:00:01.0: enabling device (0140 -> 0143)"
             "pci-test-endpoint 0000:01:00.0: BAR0 id 0x50434965, BAR4 id 0x50434965"
             "pci-test-endpoint 0000:01:00.0: scratch BAR0 0xa5c3f00d, BAR4 0x3c5a0ff0"
             # No MSI domain: the first request to reach it warns, every
             # one fails, and the legacy interrupt is what the driver gets.
             "WARNING: CPU: 0 PID: 1 at drivers/pci/msi.cpp"
             "pci-test-endpoint 0000:01:00.0: vectors 1, again 1, MSI alone -19\n"
             "pci-test-endpoint 0000:01:00.0: INTx on interrupt "
             " counted 1\n"
             # BARs written again after D3hot (by a plain state change
             # and by a driver's sleep and wake-up), and put back after
             # the function level reset, with Command.
             "pci-test-endpoint 0000:01:00.0: D3hot 0, D0 0: BAR0 id 0x50434965\n"
             "pci-test-endpoint 0000:01:00.0: sleep 0, wake 0: BAR0 id 0x50434965\n"
             "pci-test-endpoint 0000:01:00.0: function reset 0 (tried -11): BAR0 id 0x50434965, scratch 0x5aa5c33c\n"
             "pci-test-endpoint 0000:01:00.0: after the reset INTx counted 2\n"
    UNEXPECTED "Could not create MBus window" "device attach failed" "can't" "Oops" "refused")
# The same endpoint keeping its state across D3hot (nothing to write
# back), and with "pci=nomsi": MSI refused before any domain is asked,
# so nothing warns.
ovrin_boot_check(drivers.kirkwood.pcie_no_soft_reset_nomsi KERNEL Image-devtest
    ARGS ${UNTIL_PANIC} --time-limit 1 --pcie-link up --pcie-no-soft-reset --bootargs "pci=nomsi"
    IN_ORDER "pci-test-endpoint 0000:01:00.0: vectors 1, again 1, MSI alone -22\n"
             " counted 1\n"
             "pci-test-endpoint 0000:01:00.0: D3hot 0, D0 0: BAR0 id 0x50434965\n"
             "pci-test-endpoint 0000:01:00.0: sleep 0, wake 0: BAR0 id 0x50434965\n"
             "pci-test-endpoint 0000:01:00.0: function reset 0 (tried -11): BAR0 id 0x50434965, scratch 0x5aa5c33c\n"
             "pci-test-endpoint 0000:01:00.0: after the reset INTx counted 2\n"
    UNEXPECTED "WARNING" "Oops")
# A function that answers all ones for 3 s after its reset is waited
# for with doubling delays.
ovrin_boot_check(drivers.kirkwood.pcie_flr_busy KERNEL Image-devtest
    ARGS ${UNTIL_PANIC} --time-limit 8 --pcie-link up --pcie-flr-busy-ms 3000
    IN_ORDER "pci-test-endpoint 0000:01:00.0: not ready 1023ms after FLR; waiting\n"
             "pci-test-endpoint 0000:01:00.0: not ready 2047ms after FLR; waiting\n"
             "pci-test-endpoint 0000:01:00.0: ready 4095ms after FLR\n"
             "pci-test-endpoint 0000:01:00.0: function reset 0 (tried -11): BAR0 id 0x50434965, scratch 0x5aa5c33c\n"
             "pci-test-endpoint 0000:01:00.0: after the reset INTx counted 2\n"
    UNEXPECTED "not ready 511ms" "giving up" "Oops")
# An endpoint that answers retry status for 3 s is waited for, with
# doubling delays, and then found.
ovrin_boot_check(drivers.kirkwood.pcie_retry_status KERNEL Image-devtest
    ARGS ${UNTIL_PANIC} --time-limit 6 --pcie-link up --pcie-crs-ms 3000
    IN_ORDER "pci 0000:01:00.0: not ready after 1023ms; waiting"
             "pci 0000:01:00.0: not ready after 2047ms; waiting"
             "pci 0000:01:00.0: ready after 4095ms"
             "pci 0000:01:00.0: [c0de:0066] type 00 class 0xff0000"
             "pci-test-endpoint 0000:01:00.0: BAR0 id 0x50434965")
# Process 1 runs as a thread of its own; the boot task became the idle
# task.
foreach(board kirkwood mv2120)
    ovrin_boot_check(sched.threads.${board}
        ARGS ${UNTIL_PANIC} --time-limit 1 --board ${board} --bootargs "boottest"
        EXPECT "boottest: sched: pid 1 on its own stack: yes; idle task: pid 0, the boot task: yes, marked idle: yes"
               "boottest: process 1: found by pid: yes, tgid 1, parent pid 0, reaper: yes, thread limit 4096, threads "
               # kthreadd makes the kernel threads; ksoftirqd is the
               # softirqs' per-CPU thread.
               "boottest: task swapper: parent 0, alive, pid 1"
               "boottest: task kthreadd: parent 0, alive, pid 2"
               "boottest: task ksoftirqd/0: parent 2, per-CPU, pid "
        IN_ORDER "boottest: task swapper: parent 0, alive, pid 1" "boottest: task kthreadd: parent 0, alive, pid 2"
        UNEXPECTED ", dead, pid ")
endforeach()
# The security modules under the boot options, one row each: the
# options, what securityfs's "qfx" file reads back, then the lines the
# log must (and, after UNEXPECTED, must not) show.  "qfx=" replaces the
# built-in order and overrides "security="; "qfx.debug" tells why.
function(ovrin_qfx_check name bootargs names)
    ovrin_boot_check(security.order.${name}
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest ${bootargs}"
        EXPECT "QFX: Security Framework initializing" "boottest: qfx \"${names}\"" ${ARGN})
endfunction()
ovrin_qfx_check(builtin "" "capability,yama,apparmor"
    "Yama: disabled by default; enable with sysctl kernel.yama.*" "AppArmor: AppArmor initialized"
    UNEXPECTED "QFX: builtin")
ovrin_qfx_check(debug "qfx.debug" "capability,yama,apparmor"
    "QFX: first ordering: capability (enabled)" "QFX: builtin ordering: yama (enabled)"
    "QFX: builtin ordering: apparmor (enabled)" "QFX: exclusive chosen: apparmor"
    "QFX: initializing capability" "QFX: initializing yama" "QFX: initializing apparmor"
    "QFX: cred blob size     = 4" "QFX: file blob size     = 8" "QFX: task blob size     = 24")
ovrin_qfx_check(only_apparmor "qfx=apparmor qfx.debug" "capability,apparmor"
    "QFX: cmdline ordering: apparmor (enabled)" "QFX: cmdline disabled: yama"
    UNEXPECTED "Yama: disabled by default")
ovrin_qfx_check(yama_twice "qfx=yama,yama qfx.debug" "capability,yama"
    "QFX: cmdline ordering: yama (enabled)" "QFX: cmdline disabled: apparmor")
ovrin_qfx_check(only_capability "qfx=capability qfx.debug" "capability"
    "QFX: cmdline ignored: capability" "QFX: cmdline disabled: yama")
ovrin_qfx_check(security_yama "security=yama qfx.debug" "capability,yama"
    "QFX: builtin ordering: yama (enabled)" "QFX: security=yama disabled: apparmor")
ovrin_qfx_check(security_ignored "security=apparmor qfx=yama" "capability,yama"
    "QFX: security= is ignored because it is superseded by qfx=")
# AppArmor's own boot options: "apparmor=" with a number switches it,
# with anything else leaves it on; its parameters act before start-up.
ovrin_qfx_check(apparmor_off "apparmor=0" "capability,yama"
    UNEXPECTED "AppArmor initialized")
ovrin_qfx_check(apparmor_hex_on "apparmor=0x1" "capability,yama,apparmor" "AppArmor: AppArmor initialized")
ovrin_qfx_check(apparmor_not_a_number "apparmor=off" "capability,yama,apparmor")
ovrin_qfx_check(apparmor_param_off "apparmor.enabled=0" "capability,yama"
    UNEXPECTED "AppArmor initialized")
ovrin_qfx_check(apparmor_complain "apparmor.mode=complain" "capability,yama,apparmor"
    "AppArmor: AppArmor initialized: complain mode enabled")
ovrin_qfx_check(apparmor_path_max "apparmor.path_max=4 apparmor.rawdata_compression_level=-1"
    "capability,yama,apparmor" "AppArmor: buffer size set to 8 bytes"
    "AppArmor: policy rawdata compression level set to 0")
ovrin_boot_check(security.securityfs_mount_point
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
    EXPECT "boottest: sysfs kernel/security mode 040555")
# Audit at start-up under its boot options, one row each: the options,
# then the lines the log must (and, after UNEXPECTED, must not) show.
# With no daemon registered kauditd prints every record.
function(ovrin_audit_check name bootargs)
    ovrin_boot_check(audit.${name}
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "${bootargs}" EXPECT ${ARGN})
endfunction()
ovrin_audit_check(startup_record "boottest"
    "audit: initializing netlink subsys (disabled)"
    "): state=initialized audit_enabled=0 res=1"
    IN_ORDER "QFX: Security Framework initializing" "audit: type=2000 audit(")
ovrin_audit_check(on "audit=1"
    "audit: enabled (after initialization)" "audit: initializing netlink subsys (enabled)"
    "): state=initialized audit_enabled=1 res=1")
ovrin_audit_check(invalid_value "audit=yes"
    "audit: audit: invalid 'audit' parameter value (yes)" "audit: enabled (after initialization)"
    "): state=initialized audit_enabled=1 res=1")
ovrin_audit_check(off "audit=OFF"
    "audit: disabled (until reboot)"
    UNEXPECTED "audit: type=2000" "initializing netlink subsys")
ovrin_audit_check(backlog_limit "audit_backlog_limit=0x100"
    "audit: audit_backlog_limit: 256")
ovrin_audit_check(backlog_limit_unparsable "audit_backlog_limit=x"
    "audit: audit_backlog_limit: using default of 64, unable to parse x")
# An unknown "mitigations" value is reported and changes nothing.
ovrin_boot_check(cpu.mitigations_unknown
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "mitigations=bogus"
    EXPECT "Unsupported mitigations=bogus, system may still be vulnerable")
# The thread limit follows the RAM: stacks may take an eighth of it.
ovrin_boot_check(sched.threads.ram128
    ARGS ${UNTIL_PANIC} --time-limit 1 --ram 128M --bootargs "boottest"
    EXPECT "boottest: process 1: found by pid: yes, tgid 1, parent pid 0, reaper: yes, thread limit 2048, threads ")
# The Kirkwood board's device-tree interrupt controllers and Orion
# timer: timer 0 is the clock source, scheduler clock and delay
# counter, timer 1 ticks at 250 Hz through the bridge and main
# controllers ("ticktest": process 1 sleeps a second).
# The lock-up detectors ("lockuptest"): a thread stuck in
# uninterruptible sleep reported by khungtaskd with a 2 s timeout, and
# process 1 spinning in the kernel past twice a 1 s threshold.
ovrin_boot_check(time.lockup_detectors
    ARGS ${UNTIL_PANIC} --time-limit 12 --bootargs "lockuptest watchdog_thresh=1"
    IN_ORDER "INFO: task stuck-d:"
             " blocked for more than 2 seconds."
             "boottest: lockup: spinning"
             "watchdog: BUG: soft lockup - CPU#0 stuck for "
             "boottest: lockup: tainted")
ovrin_boot_check(time.kirkwood_ticks
    ARGS ${UNTIL_PANIC} --time-limit 3 --bootargs "ticktest"
    EXPECT "boottest: tick: 250 Hz over a second, scheduler clock in step"
    IN_ORDER "clocksource: orion_clocksource: mask: 0xffffffff"
             "sched_clock: 32 bits at 200MHz, resolution 5ns"
             "Switching to timer-based delay loop, resolution 5ns"
             "Calibrating delay loop (skipped), value calculated using timer frequency.. 400.00 BogoMIPS (lpj=800000)"
             "clocksource: Switched to clocksource orion_clocksource"
    UNEXPECTED "no matching timers found" "Failed to initialize")
# The pool of uncached memory for coherent allocations that cannot
# sleep: 256 KiB, or what "coherent_pool=" says.
ovrin_boot_check(dma.atomic_pool
    ARGS ${UNTIL_PANIC} --time-limit 1
    EXPECT "DMA: preallocated 256 KiB pool for atomic coherent allocations")
ovrin_boot_check(dma.coherent_pool_option
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "coherent_pool=1M"
    EXPECT "DMA: preallocated 1024 KiB pool for atomic coherent allocations")
# A panic's backtrace, unwound through the image's tables from the
# panic down to the first function of process 1.
ovrin_boot_check(backtrace.panic
    ARGS ${UNTIL_PANIC} --time-limit 1
    IN_ORDER "Kernel panic - not syncing: VFS: Unable to mount root fs"
             " (panic) from " " (kernel_init) from " " (ret_from_fork+0x"
    UNEXPECTED "unwind: ")
# The Kirkwood SoC's identity, read from the first PCIe port's
# registers with the port's clock on; the Orion5x tag-list board has no
# device tree to find the port in and says nothing.
ovrin_boot_check(soc_id.kirkwood
    ARGS ${UNTIL_PANIC} --time-limit 1
    EXPECT "mvebu-soc-id: MVEBU SoC ID=0x6281, Rev=0x3\n"
    UNEXPECTED "mvebu-soc-id: cannot")
ovrin_boot_check(soc_id.mv2120
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120
    EXPECT "end Kernel panic"
    UNEXPECTED "mvebu-soc-id")
# The Orion5x tag-list board's bridge timers: timer 0 the clock
# source, scheduler clock and delay counter, timer 1 the 250 Hz tick
# through the bridge cause and the main controller's "orion_irq" chip.
ovrin_boot_check(time.mv2120_ticks
    ARGS ${UNTIL_PANIC} --board mv2120 --time-limit 3 --bootargs "ticktest"
    EXPECT "boottest: tick: 250 Hz over a second, scheduler clock in step"
    IN_ORDER "Switching to timer-based delay loop, resolution 6ns"
             "sched_clock: 32 bits at 166MHz, resolution 6ns"
             "clocksource: orion_clocksource: mask: 0xffffffff"
             "Calibrating delay loop (skipped), value calculated using timer frequency.. 333.33 BogoMIPS (lpj=666666)"
             "clocksource: Switched to clocksource orion_clocksource"
    UNEXPECTED "Failed to request irq")
# The TWSI driver on the simulator's bus ("i2ctest"): a write and the
# read back through a repeated START, a 1-byte read (not acknowledged,
# then STOP), a zero-length write, an absent slave and one refusing
# data (-ENXIO), a ten-bit slave, and a counted block read the
# controller cannot do (-EOPNOTSUPP, no byte made up).
ovrin_boot_check(i2c.twsi_transfers
    ARGS ${UNTIL_PANIC} --time-limit 3 --bootargs "i2ctest"
    IN_ORDER "boottest: i2c write 0x50: 1"
             "boottest: i2c write then read 0x50: 2, ab"
             "boottest: i2c 1-byte read 0x50: 1, ff"
             "boottest: i2c zero-length write 0x50: 1"
             "boottest: i2c write 0x51: -6"
             "boottest: i2c write 0x30: -6"
             "boottest: i2c ten-bit 0x1a0: 1 2, 5a"
             "boottest: i2c block-data read 0x50: -95, count 0"
    UNEXPECTED "mv64xxx_i2c_fsm" "Ctlr Error" "I2C bus locked")
# A bus that never answers an address: the transfer times out, the
# driver gives up after a second budget and resets the controller.
ovrin_boot_check(i2c.twsi_stuck_bus
    ARGS ${UNTIL_PANIC} --time-limit 8 --i2c-stuck --bootargs "i2ctest"
    IN_ORDER "mv64xxx: I2C bus locked, block: 1, time_left: 0"
             "boottest: i2c write 0x50: -110")
# The Orion5x SoC's name and timer clock come from its identity in the
# PCIe block and its straps: an 88F6183 with strap bit 9 clear runs its
# timers at 133 MHz; the 5281 D0 idles by polling.
set(ORION_IDS
    "0x5182 2 0x220 MV88F5182-A2 166666667"
    "0x6183 3 0x0 MV88F6183-Rev-B0 133333333"
    "0x6183 3 0x200 MV88F6183-Rev-B0 166666667"
    "0x5281 4 0x0 MV88F5281-D0 166666667"
    "0x5181 9 0x0 MV88F5181L-Rev-A1 166666667"
    "0x1234 1 0x0 Device-Unknown 166666667")
foreach(row ${ORION_IDS})
    string(REPLACE " " ";" row "${row}")
    list(GET row 0 dev)
    list(GET row 1 rev)
    list(GET row 2 sar)
    list(GET row 3 name)
    list(GET row 4 tclk)
    set(extra "")
    if(name STREQUAL "MV88F5281-D0")
        set(extra "Orion: Applying 5281 D0 WFI workaround.")
    endif()
    ovrin_boot_check(machine.orion5x_id.${dev}.${rev}.${sar}
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --pcie-id ${dev} --pcie-rev ${rev} --sar ${sar}
        EXPECT "Orion ID: ${name}. TCLK=${tclk}.\n" ${extra})
endforeach()
# A stuck line whose handler never claims it (the simulator's test
# source on main input 63) is switched off by the spurious-interrupt
# detector, and the boot goes on.
ovrin_boot_check(irq.stuck_line_switched_off
    ARGS ${UNTIL_PANIC} --time-limit 2 --bootargs "irqstorm ${RAMFS_ROOT}"
    IN_ORDER "nobody cared (try booting with the \"irqpoll\" option)" "Disabling IRQ #"
             "boottest: storm: line switched off" "No working init found.")
# The Kirkwood machine's set-up: MBus errors no longer propagated (CPU
# configuration bit 2 cleared), the L2 on without prefetch, and the
# MAC address the boot loader left in GbE port 0 carried into the tree.
ovrin_boot_check(machine.kirkwood_setup
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
    EXPECT "boottest: cpu configuration 0x00000000"
           "ethernet0-port@0 local-mac-address 00:50:43:01:02:03"
           "Feroceon L2: Disabling L2 prefetch." "Feroceon L2: Enabling L2")
# The Kirkwood clock tree from the straps: the board's own (TCLK
# 200 MHz, CPU index 9, L2 1/2, DDR 1/3) and TCLK 166 MHz from bit 21,
# which the timer, the scheduler clock and the delay loop then run at.
ovrin_boot_check(clk.kirkwood_tree
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
    IN_ORDER "boottest: clk tclk rate 200000000 parent none"
             "boottest: clk cpuclk rate 1200000000 parent none"
             "boottest: clk l2clk rate 600000000 parent cpuclk"
             "boottest: clk ddrclk rate 400000000 parent cpuclk"
             "boottest: clk ge0 rate 200000000 parent tclk"
             "boottest: clk crypto rate 200000000 parent tclk"
             "clk: Disabling unused clocks")
ovrin_boot_check(clk.kirkwood_tclk_strap
    ARGS ${UNTIL_PANIC} --time-limit 1 --sar 0x00200292 --bootargs "boottest"
    IN_ORDER "sched_clock: 32 bits at 166MHz"
             "Calibrating delay loop (skipped), value calculated using timer frequency.. 333.33 BogoMIPS (lpj=666666)"
             "boottest: clk tclk rate 166666667 parent none")
# The Orion5x ATAG boards' clock is the "tclk" their straps give, which
# UART0 keeps running, and the common set-up registers the 88F5182's
# accelerator and the watchdog (the board's set-up adds its own eleven
# devices).
ovrin_boot_check(clk.mv2120_setup
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "boottest"
    IN_ORDER "Orion ID: MV88F5182-A2. TCLK=166666667."
             "boottest: clk tclk rate 166666667 parent none enabled yes"
             "boottest: platform mv_crypto mem f1090000-f109ffff mem f2200000-f2201fff irqs 1"
             "boottest: platform orion_wdt mem f1020300-f1020303 mem f1020108-f102010b irqs 0"
             "boottest: platform serial8250.0 mem f1012000-f10120ff irqs 1"
             "boottest: platform Fixed MDIO bus.0 irqs 0 node (null)"
             "boottest: platform serial8250 irqs 0 node (null)"
             "boottest: 17 platform devices")
# "clk_ignore_unused" keeps the boot loader's clocks running.
ovrin_boot_check(clk.ignore_unused
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "clk_ignore_unused"
    EXPECT "clk: Not disabling unused clocks"
    UNEXPECTED "clk: Disabling unused clocks")
# The board idles through the idle core: the menu is current while the
# tick stops in idle, the ladder while it never stops ("nohz=off"),
# "cpuidle.governor=menu" picks the menu, and "cpuidle.off=1" keeps
# the idle loop's own wait (no governor at all).
ovrin_boot_check(cpuidle.menu
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "${RAMFS_ROOT}"
    IN_ORDER "cpuidle: using governor ladder\n" "cpuidle: using governor menu\n")
ovrin_boot_check(cpuidle.ladder
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "nohz=off ${RAMFS_ROOT}"
    EXPECT "cpuidle: using governor ladder\n"
    UNEXPECTED "cpuidle: using governor menu")
ovrin_boot_check(cpuidle.menu_by_parameter
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "cpuidle.governor=menu ${RAMFS_ROOT}"
    IN_ORDER "cpuidle: using governor ladder\n" "cpuidle: using governor menu\n")
ovrin_boot_check(cpuidle.off
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "cpuidle.off=1 ${RAMFS_ROOT}"
    EXPECT "No working init found"
    UNEXPECTED "cpuidle: using governor")
# The test sensor at 95 degrees, over its zone's critical trip at 90:
# the zone asks for an orderly power-off, which, once user-mode helpers
# may run, finds no /sbin/poweroff in the test initramfs and is forced:
# the board's GPIO line cuts the power (process 1 waits for a line
# that never comes).  The sensor registers after every driver of the
# board, so the power-off line is there however long start-up takes
# (it was a race with the pin controller that boot timing decided).
ovrin_boot_check(thermal.critical_poweroff KERNEL Image-devtest
    ARGS --time-limit 2 --no-rng-seed --dtb ${THERMAL_DTB} --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "testsensor.temp=95000 rdinit=/bin/console_echo"
    IN_ORDER "thermal thermal_zone0: critical temperature reached (95 C), shutting down\n"
             "test-thermal-sensor test-sensor: attached to board-thermal"
             "reboot: Failed to start orderly shutdown: forcing the issue\n"
             "reboot: Power down\n"
    EXPECT_STDERR "ovrin-sim: the board was powered off (GPIO power-off line)"
    UNEXPECTED "Oops")
# The same forced power-off on a board with no power-off line halts:
# the devices are shut down, so start-up must not go on.
ovrin_boot_check(thermal.critical_poweroff_halts_without_a_line KERNEL Image-devtest
    ARGS --time-limit 2 --no-rng-seed --dtb ${THERMAL_NO_POWEROFF_DTB} --initrd ${OVRIN_TARGET_OUT}/usr/tests.cpio
         --bootargs "testsensor.temp=95000 rdinit=/bin/console_echo" --exit-on "reboot: System halted"
    IN_ORDER "thermal thermal_zone0: critical temperature reached (95 C), shutting down\n"
             "reboot: Failed to start orderly shutdown: forcing the issue\n"
             "reboot: System halted"
    UNEXPECTED "Power down" "Oops")
# Below the critical trip, the zone is polled and nothing happens.
ovrin_boot_check(thermal.below_critical KERNEL Image-devtest
    ARGS ${UNTIL_PANIC} --time-limit 3 --dtb ${THERMAL_DTB} --bootargs "testsensor.temp=89999 ${RAMFS_ROOT}"
    EXPECT "test-thermal-sensor test-sensor: attached to board-thermal" "No working init found"
    UNEXPECTED "critical temperature" "Power down")
# The boot loader's seed readies the random generator, unless the
# command line says not to trust it.
ovrin_boot_check(random.bootloader_seed
    ARGS ${UNTIL_PANIC} --time-limit 1 --rng-seed ${RNG_SEED} --bootargs "${RAMFS_ROOT}"
    IN_ORDER "random: crng init done" "Run /sbin/init as init process")
# Given no seed, the simulated loader passes a fixed one of its own, as
# `make run` passes the host's: the generator is ready before process 1
# (no "uninitialized urandom read", no "(ptrval)" for hashed pointers).
ovrin_boot_check(random.loader_seed_by_default
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "${RAMFS_ROOT}"
    IN_ORDER "random: crng init done" "Run /sbin/init as init process")
ovrin_boot_check(random.bootloader_seed_untrusted
    ARGS ${UNTIL_PANIC} --time-limit 1 --rng-seed ${RNG_SEED} --bootargs "random.trust_bootloader=0 ${RAMFS_ROOT}"
    EXPECT "No working init found"
    UNEXPECTED "crng init done")
# The real vectors page: a kernel undefined instruction reaches its
# hook, a faulting user access resumes at its fix-up, and user space
# sees the value set_tls stored in the TLS word at once, though the word
# is written through the kernel's address of the page and the data
# cache is indexed by virtual address ("entrycheck", a test aid in
# arch/arm/kernel/boottest.cpp).
ovrin_boot_check(entry.vectors.kirkwood
    ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "console=ttyS0 entrycheck"
    EXPECT "boottest: entry: undefined-instruction hook gave r0=0xe7f222f2"
           "boottest: entry: get_user at 0x00001000 gave -14, value 0"
           "boottest: entry: user TLS word 0x00000000, after set_tls(0x7e570001) 0x7e570001")
ovrin_boot_check(entry.mv2120
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "boottest"
    EXPECT "processor_id=0x41069260 __machine_arch_type=0x0000069d __atags_pointer=0x00000100"
           "boot data at 0xff800100 word0=0x00000005")
# The interrupt numbers preallocated at start-up: the device-tree
# machine leaves the count to its controllers (the default 16), the
# MV2120 record asks for 65; each gets its /sys/kernel/irq/N.
ovrin_boot_check(interrupts.kirkwood
    ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "console=ttyS0"
    EXPECT "NR_IRQS: 16, nr_irqs: 16, preallocated irqs: 16\n"
    UNEXPECTED "Failed to add kobject for irq" "WARNING")
ovrin_boot_check(interrupts.mv2120
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "console=ttyS0"
    EXPECT "NR_IRQS: 16, nr_irqs: 65, preallocated irqs: 65\n"
    UNEXPECTED "Failed to add kobject for irq" "WARNING")
# What the initcalls publish in sysfs: the interrupt descriptors, the
# warning and oops counts, the parameters under /sys/module (built-in names by
# their prefix, bare names under "kernel") and, with a device tree,
# the blob as /sys/firmware/fdt, read-only and as large as the blob.
ovrin_boot_check(sysfs.kirkwood
    ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "boottest"
    EXPECT "boottest: sysfs kernel/irq/0/hwirq mode 0100444 size 4096"
           "boottest: sysfs kernel/warn_count mode 0100444 size 4096"
           "boottest: sysfs kernel/oops_count mode 0100444 size 4096"
           "boottest: sysfs firmware/fdt mode 0100400 size"
           "boottest: sysfs module/printk/parameters/time mode 0100644 size 4096"
           "boottest: sysfs module/kernel/parameters/panic mode 0100644 size 4096"
    UNEXPECTED "sysfs: cannot create duplicate filename" "CRC check failed")
ovrin_boot_check(sysfs.mv2120
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "boottest"
    EXPECT "boottest: sysfs firmware/fdt missing"
           "boottest: sysfs module/printk/parameters/time mode 0100644 size 4096")
# No record matches: the message on the physical UART, then a hang.
ovrin_boot_check(unknown_processor CRLF STATUS 124
    ARGS --time-limit 0.01 --midr 0x12345678
    EXPECT "\nError: unrecognized/unsupported processor variant (0x12345678).\n"
    UNEXPECTED "boottest")
ovrin_boot_check(old_id_other_variant
    ARGS ${UNTIL_PANIC} --time-limit 1 --midr 0x41129265 --bootargs "boottest"
    EXPECT "boottest: entry processor_id=0x41129265")
# Without boot data the machine comes from the number (all ones: the
# generic machine) with the default tags' 16 MiB.  Without a tree there
# is no timer: the delay calibration then waits for ticks for ever, and
# the run ends at its time limit.
ovrin_boot_check(unaligned_dtb_is_absent
    ARGS --time-limit 1 --dtb-addr 0x01000002
    EXPECT "Machine: Generic DT based system" "Normal   [mem 0x0000000000000000-0x0000000000ffffff]"
           "timer_probe: no matching timers found"
    UNEXPECTED "OF: fdt"
    STATUS 124)
# A core tag without data (size 2), then 16 MiB of memory for the
# set-up that follows and the command line "boottest": the list goes in
# as the "initrd" so that r2 can point at it (at 6 MiB, clear of the
# kernel's image and bss, which reach past 3 MiB).
set(ATAG_CORE2 ${CMAKE_BINARY_DIR}/atag-core-size2.bin)
execute_process(COMMAND printf "\\002\\000\\000\\000\\001\\000AT\\004\\000\\000\\000\\002\\000AT\\000\\000\\000\\001\\000\\000\\000\\000\\005\\000\\000\\000\\011\\000ATboottest\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
    OUTPUT_FILE ${ATAG_CORE2})
ovrin_boot_check(atag_core_size2_accepted
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${ATAG_CORE2} --initrd-addr 0x00c00000 --r2 0x00c00000
    EXPECT "__machine_arch_type=0x0000069d __atags_pointer=0x00c00000"
           "boot data at 0xff800000 word0=0x00000002")
# A device tree crossing a MiB boundary reads the same through the
# second fixed section as one that does not.
ovrin_boot_check(dtb_straddles_1mib
    ARGS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x010ffe00 --bootargs "boottest"
    EXPECT "__atags_pointer=0x010ffe00" "boot data at 0xff8ffe00 word0=0xedfe0dd0"
    SAME_AS ${UNTIL_PANIC} --time-limit 1 --dtb-addr 0x01000000 --bootargs "boottest"
    SAME_REGEX "size=0x[0-9a-f]+ last=0x[0-9a-f]+")
ovrin_boot_check(ram_base_0x20000000
    ARGS ${UNTIL_PANIC} --time-limit 1 --ram-base 0x20000000 --dtb-addr 0x21000000 --bootargs "boottest"
    EXPECT "__atags_pointer=0x21000000 __pv_offset=0xffffffff60000000"
           "__pa(stext)=0x20008000 __va=0xc0008000 __pa(swapper_pg_dir)=0x20004000 PHYS_OFFSET=0x20000000"
           "word0=0xedfe0dd0")
# RAM starting on a MiB that is not a multiple of 16 MiB: the
# translation sites carry only the top byte of the offset, so the boot
# code stops for ever without a word.
ovrin_boot_check(ram_base_not_16mib_aligned SILENT STATUS 124
    ARGS --time-limit 0.05 --ram-base 0x00100000 --bootargs "earlyprintk boottest")
ovrin_boot_check(ram_above_virtual_base
    ARGS ${UNTIL_PANIC} --time-limit 1 --ram-base 0xd0000000 --dtb-addr 0xd1000000 --bootargs "boottest"
    EXPECT "__pv_offset=0x0000000010000000"
           "__pa(stext)=0xd0008000 __va=0xc0008000 __pa(swapper_pg_dir)=0xd0004000 PHYS_OFFSET=0xd0000000"
           "word0=0xedfe0dd0")
