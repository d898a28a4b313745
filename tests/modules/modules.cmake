# The module loader's test modules (never delivered), the malformed module
# images of its checks (ovrin-badmodules), and the programs that load them
# (usr/modules), packed into the initramfs modules.cpio: the programs
# under /bin, the modules under /lib/modules, the images under
# /lib/modules/bad.  Included by cmake/modules.cmake.

set(MT ${KSRC}/tests/modules)
set(MT_OUT ${OVRIN_MODULES_OUT}/tests)
file(MAKE_DIRECTORY ${MT_OUT} ${MT_OUT}/bad)

ovrin_module(mt_basic SOURCES ${MT}/mt_basic/mt_basic.cpp OUTPUT ${MT_OUT})
ovrin_module(mt_user SOURCES ${MT}/mt_user/mt_user.cpp IMPORTS mt_basic OUTPUT ${MT_OUT})
ovrin_module(mt_user2 SOURCES ${MT}/mt_user/mt_user.cpp IMPORTS mt_basic OUTPUT ${MT_OUT})
ovrin_module(mt_slow SOURCES ${MT}/mt_slow/mt_slow.cpp OUTPUT ${MT_OUT})
ovrin_module(mt_waiter SOURCES ${MT}/mt_waiter/mt_waiter.cpp IMPORTS mt_slow OUTPUT ${MT_OUT})
ovrin_module(mt_perm SOURCES ${MT}/mt_perm/mt_perm.cpp OUTPUT ${MT_OUT})
ovrin_module(mt_dup SOURCES ${MT}/mt_dup/mt_dup.cpp OUTPUT ${MT_OUT})
ovrin_module(mt_probe SOURCES ${MT}/mt_probe/mt_probe.cpp OUTPUT ${MT_OUT})
ovrin_module(mt_keys SOURCES ${MT}/mt_keys/mt_keys.cpp OUTPUT ${MT_OUT})
# A misc device, an anonymous file and two debug files of the module's
# own, kept open while it is removed (usr/modules/modfiles.c).
ovrin_module(mt_file SOURCES ${MT}/mt_file/mt_file.cpp OUTPUT ${MT_OUT})
# The SPI loopback controller with a device for /dev/spidevB.0: the test
# initramfs and the Debian image carry it (/opt/tests) for usr/tests/spidev.c
# and spi-tools.
ovrin_module(spi_loopback SOURCES ${MT}/spi_loopback/spi_loopback.cpp OUTPUT ${MT_OUT})
# A trace export that counts what it is handed (usr/modules/modevents.c).
ovrin_module(mt_export SOURCES ${MT}/mt_export/mt_export.cpp OUTPUT ${MT_OUT})
# A dynamic clock behind /dev/testclock0 for usr/tests/timeadj.c.
ovrin_module(mt_clock SOURCES ${MT}/mt_clock/mt_clock.cpp OUTPUT ${MT_OUT})
# The fuzzer's planted fault behind three ioctls (fuzz.planted, tests/tests.cmake).
ovrin_module(mt_deep SOURCES ${MT}/mt_deep/mt_deep.cpp OUTPUT ${MT_OUT})
# Two TCP upper-layer protocols, one that clones itself into a
# listener's children, for usr/tests/tcp_ulp.c.
ovrin_module(mt_ulp SOURCES ${MT}/mt_ulp/mt_ulp.cpp OUTPUT ${MT_OUT})
# One plain module under several names: as it is, in-tree, from staging,
# without version magic, with another kernel's magic, and built against
# versions where one symbol's CRC, or the module record's, differs.
ovrin_module(mt_plain SOURCES ${MT}/mt_plain/mt_plain.cpp OUTPUT ${MT_OUT})
ovrin_module(mt_intree SOURCES ${MT}/mt_plain/mt_plain.cpp INTREE OUTPUT ${MT_OUT})
ovrin_module(mt_staging SOURCES ${MT}/mt_plain/mt_plain.cpp FINISH --tag staging=Y OUTPUT ${MT_OUT})
ovrin_module(mt_novermagic SOURCES ${MT}/mt_plain/mt_plain.cpp FINISH --no-vermagic OUTPUT ${MT_OUT})
ovrin_module(mt_badmagic SOURCES ${MT}/mt_plain/mt_plain.cpp FINISH --vermagic "4.19.0 SMP mod_unload ARMv7 "
    OUTPUT ${MT_OUT})
ovrin_changed_versions(${MT_OUT}/versions-printk printk)
ovrin_module(mt_crc SOURCES ${MT}/mt_plain/mt_plain.cpp VERSIONS ${MT_OUT}/versions-printk OUTPUT ${MT_OUT})
ovrin_changed_versions(${MT_OUT}/versions-module_layout module_layout)
ovrin_module(mt_layout SOURCES ${MT}/mt_plain/mt_plain.cpp VERSIONS ${MT_OUT}/versions-module_layout
    OUTPUT ${MT_OUT})
# The checker of the delivered modules, and a copy of heatprobe built
# against versions where a symbol it imports has another CRC.
ovrin_module(mt_check SOURCES ${MT}/mt_check/mt_check.cpp OUTPUT ${MT_OUT})
ovrin_changed_versions(${MT_OUT}/versions-thermal thermal_zone_device_register)
ovrin_module(heatprobe_crc SOURCES ${OVRIN_MODULE_SOURCES_heatprobe} VERSIONS ${MT_OUT}/versions-thermal
    IMPORT_ORDER ${OVRIN_MODULE_IMPORTS_heatprobe} OUTPUT ${MT_OUT})
set(OVRIN_TEST_MODULES mt_basic mt_user mt_user2 mt_slow mt_waiter mt_perm mt_dup mt_probe mt_keys mt_plain
    mt_intree mt_staging mt_novermagic mt_badmagic mt_crc mt_layout mt_check heatprobe_crc mt_export mt_file)

# The malformed images (usr/modules/modules.c expects each one's refusal).
set(OVRIN_BAD_MODULES good short notelf exec shstrndx section_past_end section_name section_name_unallocated
    symbol_section symbol_name record_name modinfo_unterminated rela reloc_symbol reloc_offset no_plt huge_bss
    odd_alignment no_symbols common magic_release magic_release_unversioned layout_crc livepatch blacklisted
    null_modinfo null_versions null_record null_strtab symtab_over_headers reloc_symtab strtab_record reloc_name
    symbol_reserved reloc_nobits bug_table_unloaded pv_table_unloaded strtab_self two_symtabs
    edge_good edge_reloc_end_1 edge_reloc_end_2 edge_reloc_end_3 edge_symbol_name edge_section_name edge_shstrndx
    edge_reloc_strtab edge_end_in_headers edge_start_in_headers edge_text_at_headers)
set(bad_files "")
foreach(b ${OVRIN_BAD_MODULES})
    list(APPEND bad_files ${MT_OUT}/bad/${b}.ko)
endforeach()
add_custom_command(OUTPUT ${bad_files}
    COMMAND ${OVRIN_BADMODULES} ${MT_OUT}/bad ${OVRIN_SYMBOL_VERSIONS}
    DEPENDS vmovrin ${OVRIN_BADMODULES}
    COMMENT "Making the malformed module images"
    VERBATIM)

# The programs (in usr/modtests of the target build: they belong to this
# initramfs alone), and their initramfs.
set(programs modules modforce nomodule modoops delivered heatnoreg modevents modfiles modftrace)
foreach(p ${programs})
    ovrin_user_program(${p} SOURCES ${KSRC}/usr/modules/${p}.c ${KSRC}/usr/modules/modlib.c)
    set_target_properties(user-${p} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/modtests)
endforeach()
set(lines "dir lib 755 0" "dir lib/modules 755 0" "dir lib/modules/bad 755 0")
set(files "")
foreach(m ${OVRIN_TEST_MODULES})
    list(APPEND lines "copy lib/modules/${m}.ko 644 ${MT_OUT}/${m}.ko")
    list(APPEND files ${MT_OUT}/${m}.ko)
endforeach()
foreach(b ${OVRIN_BAD_MODULES})
    list(APPEND lines "copy lib/modules/bad/${b}.ko 644 ${MT_OUT}/bad/${b}.ko")
endforeach()
foreach(m ${OVRIN_DELIVERED_MODULES})
    list(APPEND lines "copy lib/modules/${m}.ko 644 ${OVRIN_MODULES_OUT}/${m}.ko")
    list(APPEND files ${OVRIN_MODULES_OUT}/${m}.ko)
endforeach()
ovrin_user_initramfs(modules PROGRAMS ${programs} LINES ${lines} DEPENDS ${files} ${bad_files})

# The fuzzer with the planted fault's module (fuzz.planted, tests/tests.cmake).
ovrin_user_initramfs(fuzz-planted PROGRAMS fz-exit INIT fuzz
    LINES "dir lib 755 0" "dir lib/modules 755 0" "copy lib/modules/mt_deep.ko 644 ${MT_OUT}/mt_deep.ko"
    DEPENDS ${MT_OUT}/mt_deep.ko)

# The loader's benchmark: modbench as /init, with the modules it loads.
ovrin_user_program(modbench SOURCES ${KSRC}/usr/modules/modbench.c ${KSRC}/usr/modules/modlib.c)
set_target_properties(user-modbench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/bench)
ovrin_user_initramfs(modbench INIT modbench
    LINES "dir lib 755 0" "dir lib/modules 755 0" "copy lib/modules/mt_plain.ko 644 ${MT_OUT}/mt_plain.ko"
          "copy lib/modules/mt_check.ko 644 ${MT_OUT}/mt_check.ko"
          "copy lib/modules/dummy.ko 644 ${OVRIN_MODULES_OUT}/dummy.ko"
          "copy lib/modules/heatprobe.ko 644 ${OVRIN_MODULES_OUT}/heatprobe.ko"
    DEPENDS ${MT_OUT}/mt_plain.ko ${MT_OUT}/mt_check.ko ${OVRIN_MODULES_OUT}/dummy.ko ${OVRIN_MODULES_OUT}/heatprobe.ko)
