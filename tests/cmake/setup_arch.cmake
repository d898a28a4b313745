# ---------------------------------------------------------------------------
# setup_arch on the simulator: the machine choice, memory banks, command
# line, processor record and the final page-table entries, as the
# "boottest" option reports them.
if(TARGET ovrin-sim)
    # Final entries common to both boards: kernel text and data RWX sections
    # over the first MiB, low memory RW sections, the debug UART as a device
    # page, the vectors (user read-only page) and the stubs page, and the
    # persistent-kmap and fixmap second-level tables (kernel domain).
    set(COMMON_MAPS
        "boottest: map text 0xc0008000: pmd=0000041e"
        "boottest: map lowmem-end 0xcfffffff: pmd=0ff0041e"
        "boottest: map uart 0xfe012000: pmd=0fffc851 pte=f1012653 hw=f1012552"
        "boottest: map vectors 0xffff0000: pmd=0fffbc71 pte=0fffe1cf hw=0fffeaae"
        "boottest: map stubs 0xffff1000: pmd=0fffbc71 pte=0ffff0cf hw=0ffff00e"
        "boottest: map pkmap 0xbfe00000: pmd=0fffa811"
        "boottest: map fixmap 0xffc80000: pmd=0fff9811"
        "boottest: map user 0x00008000: pmd=00000000"
        "boottest: map guard 0xd0000000: pmd=00000000"
        "boottest: map guard-end 0xd07fffff: pmd=00000000")
    ovrin_boot_check(setup.kirkwood
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "console=ttyS0 root=/dev/sda2 ${RAMFS_ROOT} boottest"
        EXPECT "Booting Ovrin on physical CPU 0x0"
               "CPU: Feroceon 88FR131 [56251311] revision 1 (ARMv5TE), cr=00053177"
               "CPU: VIVT data cache, VIVT instruction cache"
               "OF: fdt: Machine model: Ovrin simulated Kirkwood board"
               "Memory policy: Data cache writeback"
               "boottest: machine \"Marvell Kirkwood (Flattened Device Tree)\" nr=0xffffffff"
               "boottest: bank 0: 0x00000000-0x0fffffff\n"
               "boottest: command line: \"console=ttyS0 root=/dev/sda2 rootfstype=ramfs boottest\""
               "boottest: lowmem limit 0x10000000 high_memory 0xd0000000 vmalloc 0xd0800000-0xff800000 max_low_pfn 0x10000 max_pfn 0x10000"
               "boottest: atags copy 0 bytes"
               # A device-tree boot has no list to export in /proc/atags.
               "No ATAGs?\n"
               # The allocators', printk's and io-wq's CPU hot-plug steps.
               "boottest: hot-plug state 11 slub:dead\n"
               "boottest: hot-plug state 26 printk:dead\n"
               "boottest: hot-plug state 30 mm/page_alloc:dead\n"
               " io-wq/online\n"
               " printk:online\n"
               "processor\t: 0\nmodel name\t: Feroceon 88FR131 rev 1 (v5l)\nBogoMIPS\t: 1200.00\nFeatures\t: swp half thumb fastmult edsp \nCPU implementer\t: 0x56\nCPU architecture: 5TE\nCPU variant\t: 0x2\nCPU part\t: 0x131\nCPU revision\t: 1\n\nHardware\t: Marvell Kirkwood (Flattened Device Tree)\nRevision\t: 0000\nSerial\t\t: 0000000000000000\n"
               ${COMMON_MAPS}
               # The boot data stays readable, read-only (AP 00 with S set).
               "boottest: map bootdata 0xff800000: pmd=07f0001e"
               # No board mapping of the SoC registers on this machine.
               "boottest: map io 0xfec00000: pmd=00000000"
               # Boot memory to the page allocator, then the start-up sections.
               ", 0 of them high memory\n"
               "Freeing unused kernel memory: "
               # Freed start-up code is poisoned with an undefined instruction.
               "pages after the start-up sections, first word 0xe7fddef0"
               # The static I/O areas are the vmalloc layer's, never given out.
               "boottest: static vm 0xfe012000-0xfe012fff map, held by vmalloc"
               "boottest: static vm 0xfee00000-0xfeffffff hole, held by vmalloc"
               # The machine set-up brings the L2 up: the boot loader left it off.
               "Feroceon L2: Enabling L2\n"
               "Feroceon L2: Cache support initialised.\n"
               "Setting up static identity map for 0x"
        UNEXPECTED "Machine:" "BUG:" "Ignoring" "Firmware Bug")
    # A boot loader that left the L2 on: the kernel reports it and keeps the
    # L2 as it found it, running with it from the first instruction.
    ovrin_boot_check(setup.l2_left_on
        ARGS ${UNTIL_PANIC} --time-limit 1 --l2-on --bootargs "boottest"
        IN_ORDER "Feroceon L2: Disabling L2 prefetch.\n"
                 "[Firmware Bug]: Feroceon L2: bootloader left the L2 cache on!\n"
                 "Feroceon L2: Cache support initialised.\n"
                 "end Kernel panic"
        UNEXPECTED "Enabling L2" "BUG:" "Unable to handle" "Oops")
    # An Orion5x board by machine number: ATAG memory and command line, and
    # the board's static I/O maps.  The debug UART page stays mapped too,
    # though the board maps its own I/O.
    ovrin_boot_check(setup.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "console=ttyS0,115200 boottest"
        EXPECT "CPU: Feroceon [41069260] revision 0 (ARMv5TEJ)"
               "Machine: HP Media Vault mv2120"
               "boottest: machine \"HP Media Vault mv2120\" nr=0x0000069d"
               "boottest: bank 0: 0x00000000-0x0fffffff\n"
               "boottest: command line: \"console=ttyS0,115200 boottest\""
               "boottest: atags copy 84 bytes"
               "CPU architecture: 5TEJ\nCPU variant\t: 0x0\nCPU part\t: 0x926\nCPU revision\t: 0\n"
               "Hardware\t: HP Media Vault mv2120\n"
               ${COMMON_MAPS}
               "boottest: map io 0xfec00000: pmd=f1000452"
               "boottest: map pcicfg 0xfd000000: pmd=f0000452"
               "boottest: map bootdata 0xff800000: pmd=0000001e"
               # The internal registers end on an odd MiB: the other half
               # of their pair is kept free.
               "boottest: static vm 0xfec00000-0xfecfffff map, held by vmalloc\n"
               "boottest: static vm 0xfed00000-0xfedfffff hole, held by vmalloc\n"
               # The static areas are the vmalloc layer's, never given out.
               "boottest: static vm 0xfd000000-0xfdffffff map, held by vmalloc"
        UNEXPECTED "OF: fdt" "BUG:" "Feroceon L2")
    # "mem" options replace what the boot data reported, on either path.
    ovrin_boot_check(setup.mem_option_dt
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "mem=64M mem=32M@0x08000000 boottest printk.time=0"
        EXPECT "boottest: bank 0: 0x00000000-0x03ffffff\nboottest: bank 1: 0x08000000-0x09ffffff\nboottest: command line"
               "lowmem limit 0x0a000000"
               # The descriptors of the 64 MiB between the banks go to the
               # page allocator.
               "boottest: descriptors of holes: 128 pages, 0 of them reserved")
    # A size reaching past 2^64: the bank is cut at the end of the 32-bit
    # space, not wrapped to a small end.  The simulated board has no RAM
    # there, so the boot cannot go on once a start-up allocation takes a
    # high page (the atomic DMA pool's bitmap, kept away by coherent_pool=0,
    # or any vmalloc area): the banks and the 255 high pages are read from
    # what memory set-up prints before the page allocator gives out any.
    ovrin_boot_check(setup.mem_option_past_2_64
        ARGS ${UNTIL_PANIC} --time-limit 2 --bootargs "mem=256M mem=0xffffffffffffffff@0xfff00000 coherent_pool=0 printk.time=0"
        EXPECT "Truncating memory at 0xfff00000 to fit in 32-bit physical address space\n"
               "  node   0: [mem 0x0000000000000000-0x000000000fffffff]\n"
               "  node   0: [mem 0x00000000fff00000-0x00000000ffffefff]\n"
               ", 1020K highmem)\n")
    # Memory ending in the middle of a first-level pair: the zone and the
    # memory the kernel reports are 63 MiB, the start-up allocations stay
    # in memory that is mapped while the pair is rebuilt, and the guard gap
    # above the end of memory stays empty.
    ovrin_boot_check(setup.mem_option_odd_mib
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "mem=63M boottest"
        EXPECT "Normal   [mem 0x0000000000000000-0x0000000003efffff]\n"
               "K/64512K available ("
               "boottest: bank 0: 0x00000000-0x03efffff\n"
               "lowmem limit 0x03f00000 high_memory 0xc3f00000 vmalloc 0xc4000000-0xff800000"
               "boottest: map lowmem-end 0xc3efffff: pmd=03e0041e"
               "boottest: map guard 0xc3f00000: pmd=00000000"
               "boottest: map guard-end 0xc3ffffff: pmd=00000000"
               "end Kernel panic"
        UNEXPECTED "Unable to handle" "BUG:")
    ovrin_boot_check(setup.mem_option_atags
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "mem=96M boottest"
        EXPECT "boottest: bank 0: 0x00000000-0x05ffffff\n" "boottest: command line: \"mem=96M boottest\""
        UNEXPECTED "boottest: bank 1")
    # The standard resources: every RAM bank is "System RAM", the kernel's
    # code and data nest in the bank that holds them ("boottest" prints the
    # trees as /proc/ioports and /proc/iomem would); the only port range is
    # the PCIe host's, beside its memory aperture.
    ovrin_boot_check(resources.kirkwood_two_banks
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "mem=64M mem=32M@0x08000000 boottest"
        IN_ORDER "boottest: ioports 00001000-000effff : PCI I/O\n"
                 "boottest: iomem 00000000-03ffffff : System RAM\n"
                 "boottest: iomem   00008000-" " : Kernel code\n"
                 "boottest: iomem   00" " : Kernel data\n"
                 "boottest: iomem 08000000-09ffffff : System RAM\n"
                 "boottest: iomem e0000000-efffffff : PCI MEM\n"
        UNEXPECTED "Video RAM")
    ovrin_boot_check(resources.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --bootargs "mem=96M boottest"
        IN_ORDER "boottest: iomem 00000000-05ffffff : System RAM\n"
                 "boottest: iomem   00008000-" " : Kernel code\n"
                 "boottest: iomem   00" " : Kernel data\n"
        UNEXPECTED "boottest: ioports" "Video RAM")
    # The write-buffer check of start-up, on both boards: a page written
    # through one bufferable alias and read back through the other reads
    # what was written last, so shared writable aliases stay bufferable.
    foreach(board kirkwood mv2120)
        ovrin_boot_check(setup.write_buffer.${board}
            ARGS ${UNTIL_PANIC} --time-limit 1 --board ${board}
            EXPECT "CPU: Testing write buffer coherency: ok\n"
            UNEXPECTED "write buffer coherency: failed")
    endforeach()
    # Addresses print as symbols: start-up text (laid out behind the
    # symbol table itself), core text, the vectors page (after its image),
    # and nothing between text and start-up text; names find addresses.
    foreach(board kirkwood mv2120)
        ovrin_boot_check(symbols.${board}
            ARGS ${UNTIL_PANIC} --time-limit 1 --board ${board} --bootargs "boottest"
            EXPECT "boottest: symbol init start_kernel+0x4/0x" "boottest: symbol text panic+0x8/0x"
                   "boottest: symbol vectors __vectors_start+0x4/0x20\n" "boottest: symbol none 0xc0"
                   "boottest: symbol lookup start_kernel found\n")
    endforeach()
    # Every profiling call site of the image holds the no-operation after
    # start-up, each recorded, in ceil(sites / 341) pages; a function's
    # first byte finds its site.
    ovrin_boot_check(ftrace.sites
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "boottest"
        EXPECT "ftrace: allocating " " entries in " "ftrace: allocated " " pages with "
               "boottest: ftrace every site nop yes (" "boottest: ftrace pages as counted\n"
               "boottest: ftrace location of a function found, past its site 0\n"
        UNEXPECTED "ftrace bug")
    # 1 GiB: low memory ends at the default vmalloc limit (768 MiB), the
    # rest is high memory.
    ovrin_boot_check(setup.highmem
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram 1G --bootargs "boottest"
        EXPECT "HighMem  [mem 0x0000000030000000-0x000000003fffffff]"
               "boottest: lowmem limit 0x30000000 high_memory 0xf0000000 vmalloc 0xf0800000-0xff800000 max_low_pfn 0x30000 max_pfn 0x40000"
               # Every high page is free: none is reserved up there.
               ", 65536 of them high memory\n"
               # Nothing is mapped in the guard gap above low memory.
               "boottest: map guard 0xf0000000: pmd=00000000"
               "boottest: map guard-end 0xf07fffff: pmd=00000000"
               # vmalloc's pages come from high memory, cleared through an
               # atomic map.
               "boottest: vmalloc of 64 pages: 64 high, 0 bytes not cleared"
        UNEXPECTED "Unable to handle")
    # The device tree's reserved memory never reaches the page allocator.
    ovrin_boot_check(setup.reserved_memory
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb ${RESERVED_MEMORY_DTB} --bootargs "boottest"
        EXPECT "boottest: reserved-memory fixed@4000000 0x04000000+0x00100000: mapped, 0 pages with the page allocator"
               "boottest: reserved-memory nomap@5000000 0x05000000+0x00100000: no-map, 0 pages with the page allocator"
               "boottest: reserved-memory pool 0x06300000+0x00100000: mapped, 0 pages with the page allocator"
        UNEXPECTED "BUG:" "Unable to handle")
    # Pages cleared when freed instead: high ones too.
    ovrin_boot_check(setup.highmem_init_on_free
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram 1G --bootargs "init_on_free=1 boottest"
        EXPECT "boottest: vmalloc of 64 pages: 64 high, 0 bytes not cleared"
        UNEXPECTED "Unable to handle")
    ovrin_boot_check(setup.vmalloc_option
        ARGS ${UNTIL_PANIC} --time-limit 1 --ram 1G --bootargs "vmalloc=512M boottest"
        EXPECT "boottest: lowmem limit 0x1f800000 high_memory 0xdf800000 vmalloc 0xe0000000-0xff800000"
              )
    # Another policy changes the cache bits of every kernel mapping.
    ovrin_boot_check(setup.writethrough_policy
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "cachepolicy=writethrough boottest"
        EXPECT "Memory policy: Data cache writethrough"
               "boottest: map text 0xc0008000: pmd=0000041a"
               "boottest: map vectors 0xffff0000: pmd=0fffbc71 pte=0fffe1cb hw=0fffeaaa")
    ovrin_boot_check(setup.bad_cache_policy
        ARGS ${UNTIL_PANIC} --time-limit 1 --bootargs "cachepolicy=fast boottest"
        EXPECT "ERROR: unknown or unsupported cache policy" "Memory policy: Data cache writeback"
              )
    # Neither a device tree nor a known machine number: the machine table
    # on the debug UART, then a hang.
    ovrin_boot_check(setup.unknown_machine STATUS 124
        ARGS --time-limit 0.05 --no-dtb --machine 9999
        EXPECT "\nError: invalid dtb and unrecognized/unsupported machine ID\n"
               "  r1=0x0000270f, r2=0x00000000\n"
               "Available machine support:\n" "ID (hex)\tNAME\n"
               "ffffffff\tGeneric DT based system\n" "ffffffff\tMarvell Kirkwood (Flattened Device Tree)\n"
               "0000054e\tMarvell Orion-2 Development Board\n" "0000069d\tHP Media Vault mv2120\n"
               "00000766\tMarvell Orion-1-90 AP GE Reference Design\n"
               "ffffffff\tMarvell Orion5x (Flattened Device Tree)\n"
               "\nPlease check your kernel config and/or bootloader.\n"
        UNEXPECTED "boottest: machine")
    # An ATAG list with an unknown machine number: the first bytes of the
    # boot data are shown too.
    ovrin_boot_check(setup.unknown_machine_with_atags STATUS 124
        ARGS --time-limit 0.05 --board mv2120 --machine 9999
        EXPECT "  r1=0x0000270f, r2=0x00000100\n"
               "  r2[]=05 00 00 00 01 00 41 54 00 00 00 00 00 10 00 00\n"
               "\nPlease check your kernel config and/or bootloader.\n"
        UNEXPECTED "boottest: machine")
    # Other boards by number: one without the memory-tag repair, and the
    # TS-78xx whose FPGA map lies in the boot-data window, outside the
    # vmalloc space (reported, and made anyway).
    ovrin_boot_check(setup.orion2_board
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --machine 1358 --bootargs "boottest"
        EXPECT "Machine: Marvell Orion-2 Development Board" "boottest: map io 0xfec00000: pmd=f1000452")
    ovrin_boot_check(setup.ts78xx_fpga_map
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --machine 1652 --bootargs "boottest"
        EXPECT "Machine: Technologic Systems TS-78xx SBC"
               "BUG: mapping for 0xe8000000 at 0xff900000 out of vmalloc space")
    # Every Orion5x board by its machine number, on the simulated Orion5x
    # board with the SoC it carries: its set-up's lines, its multi-purpose
    # pin registers as the set-up left them, its flash, LED and button
    # devices, and the PCI hosts it brings up (the 88F5182's root complex
    # is found only through its configuration window: read through the
    # registers, with the link down, it is not there; the 88F5281 has no
    # window).  Fields: machine, simulator
    # options, MPP registers, "^"-separated texts expected, texts not
    # expected ("-": none).
    file(WRITE ${CMAKE_BINARY_DIR}/qnap-nas-config.txt "00:11:32:aa:bb:0c\n")
    set(QNAP_FLASH "--flash^${CMAKE_BINARY_DIR}/qnap-nas-config.txt@0x700400")
    set(ORION5X_BOARDS
        "1358|--pcie-id^0x5281^--pcie-rev^6|00222203 44000000 00000000|platform physmap-flash.0 mem f4000000-f407ffff^platform physmap-flash.1 mem fc000000-fdffffff^platform orion_nand mem fa800000-fa8003ff^PCI host bridge to bus 0000:01|Applying Orion-1^pci 0000:00:00.0"
        "1508|-|00000003 55550000 00000000|platform physmap-flash.0 mem fc000000-fcffffff^platform leds-gpio^Applying Orion-1/Orion-NAS PCIe config read transaction workaround^pci 0000:00:00.0: [11ab:5182] type 00 class 0x058000^PCI host bridge to bus 0000:01|preinit failed"
        "1585|-|44000003 55550000 00000000|platform physmap-flash.0 mem f4000000-f403ffff^platform orion_nand mem fc000000-fc1fffff|PCI host bridge"
        "1509|-|44000003 55550000 00000000|platform orion_nand^PCI host bridge to bus 0000:00|PCI host bridge to bus 0000:01"
        "1584|-|44440000 00000000 00000000|platform physmap-flash.0 mem f4000000-f403ffff^PCI host bridge to bus 0000:01|failed"
        "2005|-|00000003 00000000 00000050|ls_hgl_init: finished^platform gpio-keys^platform leds-gpio|PCI host bridge"
        "1565|${QNAP_FLASH}|00000003 55550000 00000500|tsx09: found ethernet mac address 00:11:32:aa:bb:0c^platform physmap-flash.0 mem f4000000-f47fffff^platform gpio-keys^PCI host bridge to bus 0000:01|failed"
        "1601|${QNAP_FLASH}|00000003 00000000 00000000|tsx09: found ethernet mac address 00:11:32:aa:bb:0c^platform physmap-flash.0 mem ff800000-ffffffff^platform gpio-keys^platform leds-gpio^PCI host bridge to bus 0000:01|failed"
        "1633|-|00000003 11110010 00001111|platform physmap-flash.0 mem f4000000-f47fffff^platform leds-gpio^platform gpio-keys^PCI host bridge to bus 0000:01|-"
        "1652|-|00000003 00000000 00000000|ts78xx_setup: FPGA magic=0x00b480, rev=0x01^platform rtc-m48t86 mem e8000808-e8000808 mem e800080c-e800080c^platform gen_nand mem e8000804-e8000807^platform timeriomem_rng mem e8000044-e8000047|PCI host bridge"
        "1693|-|00000003 55550000 00005550|platform physmap-flash.0 mem f4000000-f407ffff^platform gpio-keys^platform leds-gpio|PCI host bridge"
        "2342|-|00000003 55000000 00005555|net2big: power up SATA hard disks^net2big: Flash writing is not yet supported.^platform physmap-flash.0 mem fff80000-ffffffff^platform leds-gpio^platform gpio-keys|PCI host bridge"
        "1801|-|00000003 11110010 00001111|platform physmap-flash.0 mem f4000000-f47fffff^PCI host bridge to bus 0000:01|-"
        "1812|--pcie-id^0x5181^--pcie-rev^9|55000003 11110000 00001111|platform physmap-flash.0 mem ff000000-ffffffff^PCI host bridge to bus 0000:01|unavailable"
        "1818|--pcie-id^0x5181^--pcie-rev^9|55000003 11110000 00001111|platform physmap-flash.0 mem ff800000-ffffffff^PCI host bridge to bus 0000:01|unavailable"
        "1894|--pcie-id^0x6183^--pcie-rev^3|00000000 00000000 00000000|PCI host bridge to bus 0000:00|PCI host bridge to bus 0000:01")
    foreach(row ${ORION5X_BOARDS})
        string(REPLACE "|" ";" row "${row}")
        list(GET row 0 nr)
        list(GET row 1 sim_args)
        list(GET row 2 mpp)
        list(GET row 3 expect)
        list(GET row 4 unexpected)
        foreach(field sim_args unexpected)
            if(${field} STREQUAL "-")
                set(${field} "")
            endif()
        endforeach()
        string(REPLACE "^" ";" sim_args "${sim_args}")
        string(REPLACE "^" ";" expect "${expect}")
        string(REPLACE "^" ";" unexpected "${unexpected}")
        ovrin_boot_check(machine.orion5x_board.${nr}
            ARGS ${UNTIL_PANIC} --time-limit 2 --board mv2120 --machine ${nr} ${sim_args}
                 --bootargs "console=ttyS0 boottest ${RAMFS_ROOT}"
            EXPECT "boottest: mpp ${mpp}\n" ${expect}
            UNEXPECTED "WARNING" "Oops" "Internal error" "receive failed" ${unexpected})
    endforeach()
    # And each of them to the busybox shell, its devices registered.
    if(busybox_bin)
        foreach(row ${ORION5X_BOARDS})
            string(REPLACE "|" ";" row "${row}")
            list(GET row 0 nr)
            list(GET row 1 sim_args)
            if(sim_args STREQUAL "-")
                set(sim_args "")
            endif()
            string(REPLACE "^" ";" sim_args "${sim_args}")
            ovrin_boot_check(busybox.shell.orion5x.${nr}
                ARGS --board mv2120 --machine ${nr} ${sim_args} --time-limit 30
                     --initrd ${OVRIN_TARGET_OUT}/usr/busybox.cpio.gz --bootargs "console=ttyS0,115200"
                     --send-on "/ # " "echo devices-$(ls /sys/bus/platform/devices | wc -l)-shell-$((40+2))\\n"
                     --exit-on "-shell-42"
                IN_ORDER "Run /init as init process" "-shell-42"
                UNEXPECTED "WARNING" "Oops" "Internal error" "devices-0-")
        endforeach()
    endif()
    # Power-off on each kind of board: a GPIO line (mv2120), a restart
    # (LS-HGL), the Buffalo microcontroller, which acknowledges the three
    # commands (01 35 00 ca first), and the QNAP 'A' to UART1.
    ovrin_boot_check(machine.orion5x_power_off.1693
        ARGS --time-limit 2 --board mv2120 --machine 1693 --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        EXPECT "mv2120_power_off: triggering power-off...\n"
        EXPECT_STDERR "the board was powered off (GPIO power-off line)")
    ovrin_boot_check(machine.orion5x_power_off.2005
        ARGS --time-limit 2 --board mv2120 --machine 2005 --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        EXPECT "ls_hgl_init: finished"
        EXPECT_STDERR "the board was reset")
    ovrin_boot_check(machine.orion5x_power_off.1509
        ARGS --time-limit 2 --board mv2120 --machine 1509 --micon
             --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        EXPECT "kurobox_pro_power_off: triggering power-off...\n"
        UNEXPECTED ">kurobox_pro_power_off" "receive failed" "NAK"
        EXPECT_STDERR "the board was powered off (power microcontroller)")
    # The microcontroller's retries: a command it does not answer is
    # followed by the resynchronisation and sent again, a garbled answer
    # is reported and the command sent again; three bad answers give up
    # and the board stays on.
    ovrin_boot_check(machine.orion5x_power_off.1509_retries
        ARGS --time-limit 2 --board mv2120 --machine 1509 --micon-mute 1 --micon-bad 1
             --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        IN_ORDER "kurobox_pro_power_off: triggering power-off...\n"
                 ">kurobox_pro_power_off: receive failed.\n"
                 ">kurobox_pro_power_off: Checksum Error : Received data[01, 35, 00, cb]\n"
                 ">kurobox_pro_power_off: Error : NAK or Illegal Data Received\n"
        EXPECT_STDERR "the board was powered off (power microcontroller)")
    ovrin_boot_check(machine.orion5x_power_off.1509_gives_up
        ARGS ${UNTIL_PANIC} --time-limit 2 --board mv2120 --machine 1509 --micon-bad 3
             --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        IN_ORDER "kurobox_pro_power_off: triggering power-off...\n"
                 ">kurobox_pro_power_off: Error : NAK or Illegal Data Received\n"
                 ">kurobox_pro_power_off: Error : NAK or Illegal Data Received\n"
                 ">kurobox_pro_power_off: Error : NAK or Illegal Data Received\n"
                 "end Kernel panic"
        UNEXPECTED "receive failed")
    # An 88F5182 board whose MBus windows are all taken (the Orion-2
    # board's four device-bus windows) cannot open the configuration
    # window: its reads stay on the registers instead of aborting.
    ovrin_boot_check(machine.orion5x_no_config_window
        ARGS ${UNTIL_PANIC} --time-limit 2 --board mv2120 --machine 1358 --bootargs "console=ttyS0 ${RAMFS_ROOT}"
        IN_ORDER "Applying Orion-1/Orion-NAS PCIe config read transaction workaround"
                 "PCIe: no configuration window (-12), reading through the registers"
                 "PCI host bridge to bus 0000:01" "end Kernel panic"
        UNEXPECTED "Unhandled fault" "Internal error")
    ovrin_boot_check(machine.orion5x_power_off.1565
        ARGS ${UNTIL_PANIC} --time-limit 2 --board mv2120 --machine 1565
             --bootargs "console=ttyS0 boottest powertest ${RAMFS_ROOT}"
        EXPECT "qnap_tsx09_power_off: triggering power-off...\n"
        UART1 "A")
    # Without boot data, a board with an ATAG offset still reads its list
    # from RAM + 0x100.
    ovrin_boot_check(setup.atags_at_offset
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --r2 0 --bootargs "from=offset boottest"
        EXPECT "__atags_pointer=0x00000000" "Machine: HP Media Vault mv2120"
               "boottest: command line: \"from=offset boottest\"")
    # A device tree whose root matches no board boots as the generic machine.
    file(READ ${CMAKE_SOURCE_DIR}/arch/arm/boot/dts/kirkwood-ovrin-sim.dts GENERIC_DTS)
    string(REPLACE "\"ovrin,kirkwood-sim\", \"marvell,kirkwood-88f6281\", \"marvell,kirkwood\""
           "\"acme,unknown-board\"" GENERIC_DTS "${GENERIC_DTS}")
    file(WRITE ${CMAKE_BINARY_DIR}/generic-board.dts "${GENERIC_DTS}")
    execute_process(COMMAND dtc -q -I dts -O dtb -o ${CMAKE_BINARY_DIR}/generic-board.dtb
        ${CMAKE_BINARY_DIR}/generic-board.dts)
    ovrin_boot_check(setup.generic_dt
        ARGS ${UNTIL_PANIC} --time-limit 1 --dtb ${CMAKE_BINARY_DIR}/generic-board.dtb --bootargs "boottest"
        EXPECT "boottest: machine \"Generic DT based system\" nr=0xffffffff")
    # An initrd outside the memory left by "mem" is dropped.
    ovrin_boot_check(setup.initrd_outside_memory
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${CMAKE_SOURCE_DIR}/tests/sim/bootcheck.S --initrd-addr 0x04000000
             --bootargs "mem=32M boottest"
        EXPECT "INITRD: 0x04000000+0x00002000 is not a memory region - disabling initrd"
        UNEXPECTED "boottest: initrd")
    ovrin_boot_check(setup.initrd
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${CMAKE_SOURCE_DIR}/tests/sim/bootcheck.S --initrd-addr 0x04000000 --bootargs "boottest ${RAMFS_ROOT}"
        EXPECT "boottest: initrd 0xc4000000-0xc40"
        # Not an archive: reported, released, and the boot goes on.
        IN_ORDER "Trying to unpack rootfs image as initramfs..."
                 "Initramfs unpacking failed: invalid magic at start of compressed archive"
                 "Freeing initrd memory: 8K" "No working init found."
        UNEXPECTED "disabling initrd")
    # A gzip-compressed initramfs unpacks without a complaint (the file
    # calls are stand-ins, so nothing is made), on both boards; with
    # "retain_initrd" its memory is kept.
    set(TREE_GZ ${CMAKE_BINARY_DIR}/target/generated/cpio/tree.cpio.gz)
    ovrin_boot_check(setup.initramfs_gzip
        ARGS ${UNTIL_PANIC} --time-limit 1 --initrd ${TREE_GZ} --initrd-addr 0x04000000 --bootargs "${RAMFS_ROOT}"
        IN_ORDER "Trying to unpack rootfs image as initramfs..." "Freeing initrd memory: 4K"
                 "No working init found."
        UNEXPECTED "Initramfs unpacking failed")
    ovrin_boot_check(setup.initramfs_retained.mv2120
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${TREE_GZ} --initrd-addr 0x00800000
             --bootargs "retain_initrd ${RAMFS_ROOT}"
        EXPECT "Trying to unpack rootfs image as initramfs..." "No working init found."
        UNEXPECTED "Initramfs unpacking failed" "Freeing initrd memory")
    # Crafted ATAG lists, handed over as the "initrd" so that r2 points at
    # them.  The walk stops at a size below 2 and at a tag running past the
    # 2 MiB boot-data window, instead of reading on.
    function(atag_list file)
        set(words "")
        foreach(w ${ARGN})
            foreach(shift 0 8 16 24)
                math(EXPR b "(${w} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
                string(REGEX REPLACE "^0x" "" b "${b}")
                string(LENGTH "${b}" n)
                if(n EQUAL 1)
                    set(b "0${b}")
                endif()
                string(APPEND words "${b}")
            endforeach()
        endforeach()
        file(WRITE ${file}.hex "${words}")
        execute_process(COMMAND xxd -r -p ${file}.hex ${file})
    endfunction()
    # Each list carries the command line "boottest" (a cmdline tag).  The
    # lists lie well above the kernel image, whose bss now reaches past
    # 5 MiB and would clear a list placed lower.
    set(ATAG_BOOTTEST 5 0x54410009 0x746f6f62 0x74736574 0)
    # core (no data), mem 64 MiB at 0, the command line, a size-1 tag, then
    # a mem tag that must never be seen.
    atag_list(${CMAKE_BINARY_DIR}/atags-size1.bin
        2 0x54410001 4 0x54410002 0x04000000 0 ${ATAG_BOOTTEST} 1 0x54410007 4 0x54410002 0x04000000 0x08000000 0 0)
    ovrin_boot_check(setup.atags_size_below_2
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-size1.bin
             --initrd-addr 0x00c00000 --r2 0x00c00000
        EXPECT "boottest: bank 0: 0x00000000-0x03ffffff\n"
        UNEXPECTED "bank 1")
    # core, mem 128 MiB, the command line, an unknown tag stretching to 8
    # bytes before the end of the 2 MiB boot-data window, and there a
    # revision tag claiming 64 bytes: its value would lie past 0x00afffff (unmapped at 0xffa00000).
    atag_list(${CMAKE_BINARY_DIR}/atags-at-window-end.bin
        2 0x54410001 4 0x54410002 0x08000000 0 ${ATAG_BOOTTEST} 0x7fff3 0x12345678)
    execute_process(COMMAND truncate -s 2097144 ${CMAKE_BINARY_DIR}/atags-at-window-end.bin)
    file(WRITE ${CMAKE_BINARY_DIR}/atags-window-tail.hex "1000000007004154")
    execute_process(COMMAND xxd -r -p ${CMAKE_BINARY_DIR}/atags-window-tail.hex ${CMAKE_BINARY_DIR}/atags-window-tail.bin)
    execute_process(COMMAND sh -c "cat ${CMAKE_BINARY_DIR}/atags-window-tail.bin >> ${CMAKE_BINARY_DIR}/atags-at-window-end.bin")
    ovrin_boot_check(setup.atags_unterminated_at_window_end
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-at-window-end.bin
             --initrd-addr 0x00900000 --r2 0x00900000
        EXPECT "__atags_pointer=0x00900000" "Ignoring unrecognised tag 0x12345678"
               "boottest: bank 0: 0x00000000-0x07ffffff\n"
        UNEXPECTED "boottest: bank 1")
    # The board's memory-tag repair: a bank off a page boundary is cleared
    # and then ignored as an unknown tag.
    atag_list(${CMAKE_BINARY_DIR}/atags-bad-bank.bin
        2 0x54410001 4 0x54410002 0x04000000 0 ${ATAG_BOOTTEST} 4 0x54410002 0x00100800 0x08000000 0 0)
    ovrin_boot_check(setup.atags_invalid_bank_cleared
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-bad-bank.bin
             --initrd-addr 0x00c00000 --r2 0x00c00000
        EXPECT "Clearing invalid memory bank 1026KB@0x08000000"
               "Ignoring unrecognised tag 0x00000000"
               "boottest: bank 0: 0x00000000-0x03ffffff\n"
        UNEXPECTED "boottest: bank 1")
    # An initrd tag whose size runs past the top of the address space is no
    # memory region, however small the wrapped size would be.
    atag_list(${CMAKE_BINARY_DIR}/atags-initrd-wraps.bin
        2 0x54410001 4 0x54410002 0x04000000 0 ${ATAG_BOOTTEST} 4 0x54420005 0x00800000 0xffffffff 0 0)
    ovrin_boot_check(setup.atags_initrd_size_wraps
        ARGS ${UNTIL_PANIC} --time-limit 1 --board mv2120 --initrd ${CMAKE_BINARY_DIR}/atags-initrd-wraps.bin
             --initrd-addr 0x00c00000 --r2 0x00c00000
        EXPECT "INITRD: 0x00800000+0xffffffff is not a memory region - disabling initrd"
        UNEXPECTED "boottest: initrd")
endif()
