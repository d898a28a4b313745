# Included from tests/tests.cmake inside its simulator section: the
# start-up sequence, the early consoles and their hand-over, the boot
# options, the initcalls, init= and the boot configuration.
# The start-up sequence in order, up to the missing-init panic.
ovrin_boot_check(startup.sequence CRLF
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0,115200 ${RAMFS_ROOT}"
    IN_ORDER "Booting Ovrin on physical CPU 0x0"
             "Ovrin version 5.10.0-0.tvn8.35-marvell ("
             "Kernel command line: console=ttyS0,115200"
             "mem auto-init: stack:off, heap alloc:on, heap free:off"
             "K/262144K available ("
             "Calibrating delay loop (skipped), value calculated using timer frequency.. 400.00 BogoMIPS (lpj=800000)"
             "VFS: Mounted root (ramfs filesystem) readonly on device 0:"
             "Kernel memory protection not selected by kernel config."
             "Run /sbin/init as init process"
             "Run /etc/init as init process"
             "Run /bin/init as init process"
             "Run /bin/sh as init process"
             "Kernel panic - not syncing: No working init found.  Try passing init= option to kernel. See Ovrin Documentation/admin-guide/init.rst for guidance."
             "CPU: 0 PID: 1 Comm: swapper Not tainted 5.10.0-0.tvn8.35-marvell #1")
# "earlyprintk": the early debug console shows the log from setup_arch
# on (the lines before it replayed); the serial console takes over once
# the 8250 driver has attached ttyS0, without replaying, and the boot
# console goes.
ovrin_boot_check(startup.earlyprintk
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "console=ttyS0 earlyprintk ${RAMFS_ROOT}"
    IN_ORDER "Booting Ovrin on physical CPU 0x0" "printk: bootconsole [earlycon0] enabled"
             "Kernel command line: console=ttyS0 earlyprintk" "printk: console [ttyS0] enabled"
             "printk: bootconsole [earlycon0] disabled" "No working init found.")
# "earlycon" without a value: the device tree's stdout (UART0 by its
# alias, "serial0:115200n8", an "ns16550a" without "reg-io-width" or
# "clock-frequency", so bytes and no divisor) gets the early console
# before anything else prints, and it gives way to ttyS0.
ovrin_boot_check(startup.earlycon
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "earlycon ${RAMFS_ROOT}"
    IN_ORDER "earlycon: ns16550a0 at MMIO 0xf1012000 (options '115200n8')"
             "printk: bootconsole [ns16550a0] enabled" "Kernel command line: earlycon"
             "printk: console [ttyS0] enabled" "printk: bootconsole [ns16550a0] disabled"
             "No working init found.")
# Option values: an empty one is refused, an unknown name ignored, an
# address with settings starts the console (index 8250 from the name),
# and the bare option after it finds it running.
ovrin_boot_check(startup.earlycon_options
    ARGS ${UNTIL_PANIC} --time-limit 1
         --bootargs "earlycon= earlycon=foo earlycon=uart8250,mmio32,0xf1012000,115200n8 earlycon ${RAMFS_ROOT}"
    IN_ORDER "Malformed early option 'earlycon'"
             "earlycon: uart8250 at MMIO32 0xf1012000 (options '115200n8')"
             "printk: bootconsole [uart8250] enabled" "printk: console [ttyS0] enabled"
             "printk: bootconsole [uart8250] disabled" "No working init found."
    UNEXPECTED "ns16550a0" "WARNING")
# The hand-over on both boards: the console ttyS0 replaces the early one
# at console_init, on the boot loader's UART; the 8250 driver then finds
# UART0 again (from the device tree, or the board's platform data with
# main controller input 4) as a 16550A, and the log goes on through it.
ovrin_boot_check(serial.handover
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0,115200 earlyprintk ${RAMFS_ROOT}"
    IN_ORDER "printk: bootconsole [earlycon0] enabled"
             "printk: console [ttyS0] enabled" "printk: bootconsole [earlycon0] disabled"
             "Serial: 8250/16550 driver, 2 ports, IRQ sharing disabled"
             "f1012000.serial: ttyS0 at MMIO 0xf1012000 (irq = " ", base_baud = 12500000) is a 16550A"
             "Run /sbin/init as init process" "No working init found.")
ovrin_boot_check(serial.handover.mv2120
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "console=ttyS0,115200 earlyprintk ${RAMFS_ROOT}"
    IN_ORDER "printk: bootconsole [earlycon0] enabled"
             "printk: console [ttyS0] enabled" "printk: bootconsole [earlycon0] disabled"
             "Serial: 8250/16550 driver, 2 ports, IRQ sharing disabled"
             "serial8250.0: ttyS0 at MMIO 0xf1012000 (irq = 4, " ") is a 16550A"
             "Run /sbin/init as init process" "No working init found.")
# The device-tree driver's choices: a register width it cannot use and
# a UART the firmware keeps are refused, a 32-bit port with its own
# clock frequency is taken as given (type fixed, no detection), and a
# clock whose provider is not there yet defers the probe silently.
ovrin_boot_check(serial.of_variants
    ARGS ${UNTIL_PANIC} --time-limit 1 --dtb ${UART_VARIANTS_DTB}
         --bootargs "console=ttyS0,115200 8250.nr_uarts=4 ${RAMFS_ROOT}"
    EXPECT "f1012100.serial: unsupported reg-io-width (3)"
           "of_serial: probe of f1012100.serial failed with error -22"
           "of_serial: probe of f1012300.serial failed with error -16"
           "at MMIO 0xf1012200 (irq = 0, base_baud = 12500000) is a 16550A"
           "f1012000.serial: ttyS0 at MMIO 0xf1012000"
    UNEXPECTED "failed to get clock" "f1012400.serial: ttyS")
# Without the early console the driver's console (on the boot loader's
# UART until the driver finds it again) replays the log from its first
# line at console_init.
ovrin_boot_check(serial.console_replays
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0,115200 ${RAMFS_ROOT}"
    IN_ORDER "Booting Ovrin on physical CPU 0x0" "Kernel command line: console=ttyS0,115200"
             "printk: console [ttyS0] enabled" "ttyS0 at MMIO 0xf1012000" "No working init found.")
# The initcalls run at boot, and every one of them succeeds but three
# that report what the board lacks: the architecture describes no CPU
# caches (-2), a board booted without a device tree has none to
# populate (-19), and one booted with a device tree has no boot tags to
# export (-22, after "No ATAGs?").  The report names each by its symbol.
foreach(board kirkwood mv2120)
    ovrin_boot_check(startup.initcalls.${board}
        ARGS ${UNTIL_PANIC} --time-limit 1 --board ${board} --bootargs "console=ttyS0 initcall_debug debug ${RAMFS_ROOT}"
        IN_ORDER "calling  initialize_ptr_random+0x0/0x" "initcall initialize_ptr_random+0x0/0x"
                 " returned 0 after " "calling  customize_machine+0x0/0x" "Run /sbin/init as init process"
        UNEXPECTED " returned -1 " " returned -5 " " returned -12 " " returned -14 " " returned -16 "
                   " returned -17 " " returned -22 " " returned -517 " "calling  0x"
        UNEXPECTED_BUT "initcall init_atags_procfs[+][^ ]* returned -22 ")
endforeach()
# init= names the program; the words after it and after "--" are its
# arguments, unclaimed name=value words its environment.
ovrin_boot_check(startup.requested_init_fails
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0 debug ${RAMFS_ROOT} dropped init=/x a LANG=C b -- c=d e"
    IN_ORDER "Run /x as init process" "  with arguments:" "    /x" "    a" "    b" "    c=d" "    e"
             "  with environment:" "    HOME=/" "    TERM=ovrin" "    LANG=C"
             "Kernel panic - not syncing: Requested init /x failed (error -2)."
    UNEXPECTED "    dropped" "Run /sbin/init")
ovrin_boot_check(startup.too_many_init_args
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs
         "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34"
    EXPECT "Kernel panic - not syncing: Too many boot init vars at `w33'"
    UNEXPECTED "Run /sbin/init")
ovrin_boot_check(startup.preset_lpj
    ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "lpj=123456"
    EXPECT "Calibrating delay loop (skipped) preset value.. 61.72 BogoMIPS (lpj=123456)")
# Early options of the start-up sequence: a bare "loglevel" is refused
# and changes nothing; "quiet" keeps the info lines off the console.
ovrin_boot_check(startup.early_options
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "loglevel bootconfig ${RAMFS_ROOT}"
    EXPECT "Malformed early option 'loglevel'"
           "WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set."
           "Run /sbin/init as init process")
ovrin_boot_check(startup.quiet
    ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "quiet ${RAMFS_ROOT}"
    EXPECT "Kernel panic - not syncing: No working init found."
    UNEXPECTED "Run /sbin/init as init process" "mem auto-init")
# "panic=1": the panic restarts the board after a second, which ends the
# run with status 0 (the time limit would give 124).
ovrin_boot_check(startup.panic_reboots
    ARGS --time-limit 3 --bootargs "console=ttyS0 panic=1 ${RAMFS_ROOT}"
    EXPECT "No working init found." "Rebooting in 1 seconds..")
# An initrd ending in a boot-configuration block: a size word that does
# not fit inside the initrd is refused.
set(BOOTCONFIG_BAD ${CMAKE_BINARY_DIR}/initrd-bootconfig-oversized.bin)
execute_process(COMMAND printf "archive-archive-key=value\\n\\360\\377\\377\\377\\0\\0\\0\\0#BOOTCONFIG\\n"
    OUTPUT_FILE ${BOOTCONFIG_BAD})
ovrin_boot_check(startup.bootconfig_oversized
    ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${BOOTCONFIG_BAD} --bootargs "${RAMFS_ROOT}"
    EXPECT "bootconfig size -16 is greater than initrd size 46" "No working init found.")
set(BOOTCONFIG_GOOD ${CMAKE_BINARY_DIR}/initrd-bootconfig.bin)
execute_process(COMMAND printf "archive-archive-key=value\\n\\012\\0\\0\\0\\0\\0\\0\\0#BOOTCONFIG\\n\\0\\0"
    OUTPUT_FILE ${BOOTCONFIG_GOOD})
ovrin_boot_check(startup.bootconfig_fits
    ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${BOOTCONFIG_GOOD} --bootargs "${RAMFS_ROOT}"
    EXPECT "No working init found."
    UNEXPECTED "bootconfig size")
