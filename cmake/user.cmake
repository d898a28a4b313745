# User programs: static ARM EABI executables built with the kernel's target
# flags against the project's own system-call interface headers
# (include/uapi) and user library (usr/lib, usr/include), never a C
# library's.  Each usr/tests/NAME.c is the test program NAME; all of them go
# into the test initramfs usr/tests.cpio, and Debian's busybox-static, when
# scripts/setup could fetch it, into usr/busybox.cpio.  Outputs land in
# <target build>/usr.

set(OVRIN_USER_OUT ${CMAKE_BINARY_DIR}/usr)
file(MAKE_DIRECTORY ${OVRIN_USER_OUT})
set(OVRIN_USER_INCLUDES ${KSRC}/usr/include ${KSRC}/include/uapi)
set(OVRIN_USER_BASE_FLAGS
    ${OVRIN_ARCH_FLAGS}
    -ffreestanding -nostdlib -nostdinc -fno-pic -fno-stack-protector -fno-common
    -fno-tree-loop-distribute-patterns -fno-toplevel-reorder
    -O2 -g -Wall -Wextra -Werror -Wno-missing-field-initializers ${OVRIN_NO_PSABI_NOTES})
set(OVRIN_USER_FLAGS
    ${OVRIN_USER_BASE_FLAGS} ${OVRIN_PREFIX_MAP_FLAGS}
    $<$<COMPILE_LANGUAGE:C>:-std=gnu11>
    $<$<COMPILE_LANGUAGE:CXX>:-std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics>)
# Text from the linker's usual start (0x8000, inside the user range), every
# segment page-aligned in the file as exec maps it, and a stack that is not
# executable.
set(OVRIN_USER_LINK_FLAGS
    ${OVRIN_ARCH_FLAGS} -nostdlib -static -Wl,-e,_start -Wl,-z,max-page-size=4096
    -Wl,-z,noexecstack -Wl,--build-id=none -Wl,--fatal-warnings -Wl,--no-warn-rwx-segments
    -Wl,--no-enum-size-warning -Wl,--no-wchar-size-warning)

function(ovrin_user_target name)
    target_include_directories(${name} PRIVATE ${OVRIN_USER_INCLUDES})
    target_compile_options(${name} PRIVATE ${OVRIN_USER_FLAGS})
endfunction()

# The entry (crt0 and the C start-up) goes into every program as objects;
# the rest is an archive, from which a program takes what it uses (the
# test runner's main only when the program has no main of its own).
add_library(ovrin-user-rt OBJECT ${KSRC}/usr/lib/crt0.S ${KSRC}/usr/lib/start.c)
ovrin_user_target(ovrin-user-rt)
file(GLOB OVRIN_USER_LIB_SOURCES CONFIGURE_DEPENDS ${KSRC}/usr/lib/*.c)
list(REMOVE_ITEM OVRIN_USER_LIB_SOURCES ${KSRC}/usr/lib/start.c)
add_library(ovrin-user STATIC ${OVRIN_USER_LIB_SOURCES})
ovrin_user_target(ovrin-user)

# Every interface header in one C translation unit, as user programs
# compile them: C++ only syntax, or two headers that define one name two
# ways, fails the build.
file(GLOB OVRIN_UAPI_HEADERS CONFIGURE_DEPENDS ${KSRC}/include/uapi/ovrin/*.h)
list(SORT OVRIN_UAPI_HEADERS)
set(OVRIN_ALL_UAPI "")
foreach(h ${OVRIN_UAPI_HEADERS})
    get_filename_component(base ${h} NAME)
    string(APPEND OVRIN_ALL_UAPI "#include <ovrin/${base}>\n")
endforeach()
file(CONFIGURE OUTPUT ${GEN}/all_uapi_headers.c CONTENT "${OVRIN_ALL_UAPI}")
add_library(ovrin-uapi-headers OBJECT ${GEN}/all_uapi_headers.c)
ovrin_user_target(ovrin-uapi-headers)
target_compile_options(ovrin-uapi-headers PRIVATE -Wpedantic)

# ovrin_user_program(name SOURCES file...): the static executable
# <target build>/usr/name.
function(ovrin_user_program name)
    cmake_parse_arguments(P "" "" "SOURCES" ${ARGN})
    add_executable(user-${name} ${P_SOURCES} $<TARGET_OBJECTS:ovrin-user-rt>)
    ovrin_user_target(user-${name})
    set_target_properties(user-${name} PROPERTIES OUTPUT_NAME ${name}
        RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT})
    target_link_options(user-${name} PRIVATE ${OVRIN_USER_LINK_FLAGS})
    target_link_libraries(user-${name} PRIVATE ovrin-user ${OVRIN_LIBGCC})
    # The program file keeps its symbols but not its debug sections, which
    # the initramfs would otherwise unpack at every boot (most of each
    # file); gdb finds them in NAME.debug through the debug link.
    add_custom_command(TARGET user-${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:user-${name}> $<TARGET_FILE:user-${name}>.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:user-${name}>.debug
                $<TARGET_FILE:user-${name}>)
endfunction()

# ovrin_user_initramfs(name [PROGRAMS prog...] [INIT prog] [LIST file...]
#                      [LINES line...] [DEPENDS file...]):
# the newc archive <target build>/usr/name.cpio with the directories a
# system starts with, /dev/console, each program as /bin/PROG, INIT also as
# /init, then the ovrin-mkcpio entry lines of the LIST files and of LINES
# (whose host files DEPENDS names).
function(ovrin_user_initramfs name)
    cmake_parse_arguments(R "" "INIT" "PROGRAMS;LIST;LINES;DEPENDS" ${ARGN})
    set(entries "# ${name}: made by ovrin_user_initramfs (cmake/user.cmake)\n")
    foreach(d bin dev proc sys tmp)
        string(APPEND entries "dir ${d} 755 0\n")
    endforeach()
    string(APPEND entries "nod dev/console 20600 5 1\n")
    set(deps ${R_LIST} ${R_DEPENDS})
    foreach(p ${R_PROGRAMS})
        string(APPEND entries "copy bin/${p} 755 $<TARGET_FILE:user-${p}>\n")
        list(APPEND deps user-${p})
    endforeach()
    if(R_INIT)
        string(APPEND entries "copy init 755 $<TARGET_FILE:user-${R_INIT}>\n")
        list(APPEND deps user-${R_INIT})
    endif()
    foreach(s ${R_LIST})
        file(READ ${s} extra)
        string(APPEND entries "${extra}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${s})
    endforeach()
    foreach(l ${R_LINES})
        string(APPEND entries "${l}\n")
    endforeach()
    string(APPEND entries "trailer\n")
    set(list_file ${OVRIN_USER_OUT}/${name}.list)
    file(GENERATE OUTPUT ${list_file} CONTENT "${entries}")
    add_custom_command(OUTPUT ${OVRIN_USER_OUT}/${name}.cpio
        COMMAND ${OVRIN_MKCPIO} ${list_file} ${OVRIN_USER_OUT}/${name}.cpio
        DEPENDS ${list_file} ${deps} ${OVRIN_MKCPIO}
        COMMENT "Packing the initramfs ${name}.cpio"
        VERBATIM)
    add_custom_target(initramfs-${name} ALL DEPENDS ${OVRIN_USER_OUT}/${name}.cpio)
endfunction()

# One's own C programs (`make program`) are built against a C library:
# Debian's picolibc for bare-metal ARM (picolibc-arm-none-eabi, its own
# headers and archive, never a kernel's), with the project's system-call
# glue (usr/libc): read, write, open, sbrk, exit, getpid, kill,
# gettimeofday, the standard streams ... over the kernel's calls.  The
# glue's kernel half (usr/libc/sys_*.c) is built like the call library,
# against the kernel's interface headers alone; the rest, and the
# programs, against picolibc's, with the library's own enum size (the
# compiler's default for bare-metal ARM, where the kernel's interface
# takes -fno-short-enums).
set(OVRIN_PICOLIBC /usr/lib/picolibc/arm-none-eabi)
set(OVRIN_LIBC_ARCH_FLAGS ${OVRIN_ARCH_FLAGS})
list(REMOVE_ITEM OVRIN_LIBC_ARCH_FLAGS -fno-short-enums)
execute_process(COMMAND ${CMAKE_C_COMPILER} ${OVRIN_LIBC_ARCH_FLAGS} -print-multi-directory
    OUTPUT_VARIABLE OVRIN_LIBC_MULTILIB OUTPUT_STRIP_TRAILING_WHITESPACE)
set(OVRIN_LIBC_ARCHIVE ${OVRIN_PICOLIBC}/lib/${OVRIN_LIBC_MULTILIB}/libc.a)
# The library's headers and thread-local model, as its compiler specs
# would give them; the specs themselves are not used, as their link
# would take the library's bare-metal memory map and start-up.
set(OVRIN_LIBC_COMPILE_FLAGS ${OVRIN_LIBC_ARCH_FLAGS} -isystem ${OVRIN_PICOLIBC}/include -ftls-model=local-exec
    -fno-pic -fno-stack-protector -O2 -g -Wall -Wextra ${OVRIN_NO_PSABI_NOTES} -std=gnu11)
if(EXISTS ${OVRIN_LIBC_ARCHIVE})
    file(GLOB OVRIN_LIBC_SYS_SOURCES CONFIGURE_DEPENDS ${KSRC}/usr/libc/sys_*.c)
    file(GLOB OVRIN_LIBC_SOURCES CONFIGURE_DEPENDS ${KSRC}/usr/libc/*.c ${KSRC}/usr/libc/*.S)
    list(REMOVE_ITEM OVRIN_LIBC_SOURCES ${OVRIN_LIBC_SYS_SOURCES})
    add_library(ovrin-libc-sys STATIC ${OVRIN_LIBC_SYS_SOURCES})
    ovrin_user_target(ovrin-libc-sys)
    add_library(ovrin-libc STATIC ${OVRIN_LIBC_SOURCES})
    target_include_directories(ovrin-libc PRIVATE ${OVRIN_USER_INCLUDES})
    target_compile_options(ovrin-libc PRIVATE ${OVRIN_LIBC_COMPILE_FLAGS} -Werror ${OVRIN_PREFIX_MAP_FLAGS})
    # The entry is the call library's crt0, which hands the stack to the
    # glue's user_start_main (usr/libc/start.c).
    add_library(ovrin-libc-rt OBJECT ${KSRC}/usr/lib/crt0.S)
    ovrin_user_target(ovrin-libc-rt)
    string(JOIN " " user_cc_link ${OVRIN_USER_LINK_FLAGS})
    set(OVRIN_LIBC_LINK "$<JOIN:$<TARGET_OBJECTS:ovrin-libc-rt>, > -Wl,--start-group $<TARGET_FILE:ovrin-libc> \
$<TARGET_FILE:ovrin-libc-sys> ${OVRIN_LIBC_ARCHIVE} ${OVRIN_LIBGCC} -Wl,--end-group ${KSRC}/usr/libc/tls.ld ${user_cc_link}")

    # user-cc SOURCE... -o PROGRAM: one's own C program built against the
    # C library, for `make run EXTRA=DIR`; `make program SRC=FILE` runs
    # it.  Warnings are not errors there.  It lives in the target build's
    # own folder: the checks of <target build>/usr take every file there
    # for a program.
    string(JOIN " " user_cc_compile ${CMAKE_C_COMPILER} ${OVRIN_LIBC_COMPILE_FLAGS})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/user-cc CONTENT "#!/bin/sh
# Made by cmake/user.cmake: cross-builds a C program against the C library
# (Debian's picolibc) and the project's system-call glue (usr/libc).
#   user-cc SOURCE... -o PROGRAM
exec ${user_cc_compile} \"\$@\" ${OVRIN_LIBC_LINK}
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_target(user-cc)
    add_dependencies(user-cc ovrin-libc ovrin-libc-sys ovrin-libc-rt)
else()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/user-cc CONTENT "#!/bin/sh
echo 'user-cc: the C library is missing: ${OVRIN_LIBC_ARCHIVE} (scripts/setup installs picolibc-arm-none-eabi)' >&2
exit 1
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_target(user-cc)
endif()

# The system-call fuzzer and its runtime (cmake/fuzz.cmake).
include(${KSRC}/cmake/fuzz.cmake)

# The test programs, one per file, all in the test initramfs; a program
# the fuzzer's reducer wrote (fuzz_*.c) links the fuzzer's runtime.
file(GLOB OVRIN_USER_TESTS CONFIGURE_DEPENDS ${KSRC}/usr/tests/*.c)
set(OVRIN_USER_TEST_NAMES "")
foreach(src ${OVRIN_USER_TESTS})
    get_filename_component(prog ${src} NAME_WE)
    ovrin_user_program(${prog} SOURCES ${src})
    if(prog MATCHES "^fuzz_")
        target_link_libraries(user-${prog} PRIVATE ovrin-fuzz-rt)
    endif()
    list(APPEND OVRIN_USER_TEST_NAMES ${prog})
endforeach()
# The call-chain test walks its own frames: it keeps a frame record
# (caller's fp, sp and return address below each frame pointer).
set_source_files_properties(${KSRC}/usr/tests/perf_ring.c PROPERTIES
    COMPILE_OPTIONS "-fno-omit-frame-pointer;-mapcs-frame")
# The first program of the test boots (usr/init/init.c), which runs the
# test programs in turn: here as /bin/init, and tests/tests.cmake packs it
# as /init with them at test time.
ovrin_user_program(init SOURCES ${KSRC}/usr/init/init.c)
# The module loader the kernel's module requests run: a recorder
# (usr/init/modprobe.c), as /sbin/modprobe.
ovrin_user_program(modprobe SOURCES ${KSRC}/usr/init/modprobe.c)
# A restart with a long command (usr/init/restart_command.c), run alone by
# its boot test: it ends the run.
ovrin_user_program(restart_command SOURCES ${KSRC}/usr/init/restart_command.c)
# The kexec boot tests' process 1 (usr/init/kexec_boot.c), in the
# initramfs kexec.cpio with the kernel image it loads as /boot/Image (and
# among the test programs' files, never run by /init).
ovrin_user_program(kexec_boot SOURCES ${KSRC}/usr/init/kexec_boot.c)
ovrin_user_initramfs(kexec INIT kexec_boot
    LINES "dir boot 755 0" "copy boot/Image 644 ${CMAKE_BINARY_DIR}/Image"
    DEPENDS ${CMAKE_BINARY_DIR}/Image)
# The test SPI loopback module, the test dynamic clock and the test TCP
# upper-layer protocols (tests/modules), never delivered: the spidev,
# timeadj and tcp_ulp programs load them from /opt/tests.
set(OVRIN_SPI_LOOPBACK_KO ${CMAKE_BINARY_DIR}/modules/tests/spi_loopback.ko)
set(OVRIN_TEST_CLOCK_KO ${CMAKE_BINARY_DIR}/modules/tests/mt_clock.ko)
set(OVRIN_TEST_ULP_KO ${CMAKE_BINARY_DIR}/modules/tests/mt_ulp.ko)
ovrin_user_initramfs(tests PROGRAMS ${OVRIN_USER_TEST_NAMES} init modprobe restart_command kexec_boot fuzz fz-exit
    LINES "dir sbin 755 0" "copy sbin/modprobe 755 $<TARGET_FILE:user-modprobe>" ${OVRIN_DELIVERED_MODULE_LINES}
          "dir opt 755 0" "dir opt/tests 755 0" "copy opt/tests/spi_loopback.ko 644 ${OVRIN_SPI_LOOPBACK_KO}"
          "copy opt/tests/mt_clock.ko 644 ${OVRIN_TEST_CLOCK_KO}" "copy opt/tests/mt_ulp.ko 644 ${OVRIN_TEST_ULP_KO}"
    DEPENDS ${OVRIN_DELIVERED_MODULE_FILES} ${OVRIN_SPI_LOOPBACK_KO} ${OVRIN_TEST_CLOCK_KO} ${OVRIN_TEST_ULP_KO})

# The user benchmarks (usr/bench, tests/bench/run-user-bench): ubench as
# /init, with the program its fork-and-exec phase runs, in the initramfs
# bench.cpio.  The programs live in usr/bench, as they belong to no test
# initramfs.  ubench is its runner (ubench.c) and its phases, in files
# named for what they measure.
set(bench_sources ubench ubench_process ubench_pipe ubench_dev ubench_mm ubench_uring ubench_ipc
    ubench_net ubench_sysctl ubench_bpf ubench_keys ubench_events ubench_stdio)
list(TRANSFORM bench_sources PREPEND ${KSRC}/usr/bench/)
list(TRANSFORM bench_sources APPEND .c)
ovrin_user_program(ubench SOURCES ${bench_sources})
ovrin_user_program(nop SOURCES ${KSRC}/usr/bench/nop.c)
foreach(prog ubench nop)
    set_target_properties(user-${prog} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/bench)
endforeach()
# Debian's busybox-static (armel), unpacked by scripts/setup.
file(GLOB OVRIN_BUSYBOX CONFIGURE_DEPENDS ${OVRIN_ARMEL_CACHE}/busybox-armel/bin/busybox
    ${OVRIN_ARMEL_CACHE}/busybox-armel/usr/bin/busybox)
if(OVRIN_BUSYBOX)
    list(GET OVRIN_BUSYBOX 0 OVRIN_BUSYBOX)
endif()
# The C-library programs the pipe phases run (usr/bench/ubench_stdio.c):
# busybox as /bin/busybox, when setup could fetch it.
if(OVRIN_BUSYBOX)
    ovrin_user_initramfs(bench PROGRAMS nop INIT ubench LINES "copy bin/busybox 755 ${OVRIN_BUSYBOX}"
        DEPENDS ${OVRIN_BUSYBOX})
else()
    ovrin_user_initramfs(bench PROGRAMS nop INIT ubench)
endif()

# The busybox image: the binary as /bin/busybox with a link for every
# applet in usr/busybox-applets.txt, and the delivered modules under
# /lib/modules.
if(OVRIN_BUSYBOX)
    file(STRINGS ${KSRC}/usr/busybox-applets.txt applets REGEX "^[^#]")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KSRC}/usr/busybox-applets.txt)
    # A maker of System V objects for the checks to list (usr/busybox).
    # It belongs to no test initramfs, so it lives apart from the tests.
    ovrin_user_program(ipcobjects SOURCES ${KSRC}/usr/busybox/ipcobjects.c)
    set_target_properties(user-ipcobjects PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/busybox)
    # A UDP echo for the network checks (/etc/netchecks).
    ovrin_user_program(udpecho SOURCES ${KSRC}/usr/busybox/udpecho.c)
    set_target_properties(user-udpecho PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/busybox)
    # /init starts a shell on ttyS0; /etc/checks, /etc/netchecks,
    # /etc/fwdchecks, /etc/xfrmchecks, /etc/blockchecks, /etc/partchecks, /etc/ioctlchecks,
    # /etc/queuechecks and /etc/iomaxchecks are the scripted boot tests; /etc/passwd and /etc/group name root and an unprivileged
    # user for su.
    set(lines "copy bin/ipcobjects 755 $<TARGET_FILE:user-ipcobjects>" "copy bin/udpecho 755 $<TARGET_FILE:user-udpecho>" "dir sbin 755 0" "dir usr 755 0" "dir usr/bin 755 0" "dir usr/sbin 755 0" "dir etc 755 0"
        "dir root 700 0" "nod dev/ttyS0 20600 4 64" "nod dev/null 20666 1 3"
        "copy bin/busybox 755 ${OVRIN_BUSYBOX}" "copy init 755 ${KSRC}/usr/busybox/init"
        "copy etc/checks 755 ${KSRC}/usr/busybox/checks" "copy etc/netchecks 755 ${KSRC}/usr/busybox/netchecks"
        "copy etc/fwdchecks 755 ${KSRC}/usr/busybox/fwdchecks"
        "copy etc/xfrmchecks 755 ${KSRC}/usr/busybox/xfrmchecks"
        "copy etc/blockchecks 755 ${KSRC}/usr/busybox/blockchecks"
        "copy etc/partchecks 755 ${KSRC}/usr/busybox/partchecks"
        "copy etc/ioctlchecks 755 ${KSRC}/usr/busybox/ioctlchecks"
        "copy etc/queuechecks 755 ${KSRC}/usr/busybox/queuechecks"
        "copy etc/iomaxchecks 755 ${KSRC}/usr/busybox/iomaxchecks"
        "copy etc/passwd 644 ${KSRC}/usr/busybox/passwd" "copy etc/group 644 ${KSRC}/usr/busybox/group")
    foreach(a ${applets})
        list(APPEND lines "slink ${a} /bin/busybox")
    endforeach()
    ovrin_user_initramfs(busybox LINES ${lines} ${OVRIN_DELIVERED_MODULE_LINES}
        DEPENDS ${OVRIN_BUSYBOX} ${KSRC}/usr/busybox/init ${KSRC}/usr/busybox/checks ${KSRC}/usr/busybox/netchecks
            ${KSRC}/usr/busybox/fwdchecks ${KSRC}/usr/busybox/xfrmchecks ${KSRC}/usr/busybox/blockchecks ${KSRC}/usr/busybox/partchecks
            ${KSRC}/usr/busybox/ioctlchecks ${KSRC}/usr/busybox/queuechecks ${KSRC}/usr/busybox/iomaxchecks
            ${KSRC}/usr/busybox/passwd ${KSRC}/usr/busybox/group
            ${OVRIN_DELIVERED_MODULE_FILES} user-ipcobjects user-udpecho)
    # As a boot loader gets it: gzip-compressed.
    find_program(OVRIN_GZIP gzip REQUIRED)
    add_custom_command(OUTPUT ${OVRIN_USER_OUT}/busybox.cpio.gz
        COMMAND ${OVRIN_GZIP} -9 -n -c ${OVRIN_USER_OUT}/busybox.cpio > ${OVRIN_USER_OUT}/busybox.cpio.gz
        DEPENDS ${OVRIN_USER_OUT}/busybox.cpio
        COMMENT "Compressing the initramfs busybox.cpio"
        VERBATIM)
    add_custom_target(initramfs-busybox-gz ALL DEPENDS ${OVRIN_USER_OUT}/busybox.cpio.gz)
else()
    # No image left over from a build that had it.
    file(REMOVE ${OVRIN_USER_OUT}/busybox.cpio ${OVRIN_USER_OUT}/busybox.cpio.gz ${OVRIN_USER_OUT}/busybox.list)
    message(STATUS "busybox-static (armel) is not under ${OVRIN_ARMEL_CACHE}/busybox-armel: "
        "the busybox initramfs is not built (scripts/setup fetches it)")
endif()

# The Debian userland image debian.cpio: Debian 12's armel programs and
# the libraries they need (usr/debian/packages, resolved into
# packages.resolved), unpacked by scripts/setup into a staging root, with
# the project's own /init (usr/debian/init.c), the files of usr/debian/etc,
# the links the packages' scripts would have made, the delivered modules
# under /lib/modules, and the test programs under /opt/tests (the user
# benchmarks under /opt/bench).  Built only when the staging root holds
# exactly the resolved list.  The archive stays uncompressed: the 512 MiB
# its boots give the board (the Makefile's ROOT_RAM_debian, DEBIAN_RAM in
# tests/cmake/boot_debian.cmake; 256 MiB no longer hold the archive and
# its unpacked files together) leave room to spare, and inflating a
# compressed one would cost ten times the rest of the boot
# (docs/performance.md).
ovrin_user_program(debian-init SOURCES ${KSRC}/usr/debian/init.c)
set_target_properties(user-debian-init PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/debian)
# reboot, poweroff and halt (usr/debian/reboot.c): the image has no init
# system to ask.
ovrin_user_program(debian-reboot SOURCES ${KSRC}/usr/debian/reboot.c)
set_target_properties(user-debian-reboot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/debian)
set(OVRIN_DEBIAN_ROOT ${OVRIN_ARMEL_CACHE}/debian-armel CACHE PATH "Unpacked Debian image packages")
set(OVRIN_DEBIAN_RESOLVED ${KSRC}/usr/debian/packages.resolved)
file(GLOB OVRIN_DEBIAN_STAMP CONFIGURE_DEPENDS ${OVRIN_DEBIAN_ROOT}/.packages)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OVRIN_DEBIAN_RESOLVED})
set(OVRIN_DEBIAN_OK FALSE)
if(OVRIN_DEBIAN_STAMP)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OVRIN_DEBIAN_STAMP})
    file(READ ${OVRIN_DEBIAN_STAMP} staged)
    file(READ ${OVRIN_DEBIAN_RESOLVED} wanted)
    if(staged STREQUAL wanted)
        set(OVRIN_DEBIAN_OK TRUE)
    endif()
endif()
if(OVRIN_DEBIAN_OK)
    file(GLOB_RECURSE etc_files CONFIGURE_DEPENDS ${KSRC}/usr/debian/etc/*)
    file(GLOB test_scripts CONFIGURE_DEPENDS ${KSRC}/usr/debian/tests/*)
    set(overlay "")
    foreach(d "dev 755 0" "proc 555 0" "sys 555 0" "run 755 0" "tmp 1777 0" "root 700 0" "home 755 0"
            "home/user 700 0 1000 1000" "opt 755 0" "opt/tests 755 0" "opt/bench 755 0"
            "var 755 0" "var/spool 755 0" "var/spool/cron 755 0" "var/spool/cron/crontabs 1730 0")
        string(APPEND overlay "dir ${d}\n")
    endforeach()
    string(APPEND overlay "nod dev/console 20600 5 1\nnod dev/ttyS0 20600 4 64\nnod dev/null 20666 1 3\n")
    string(APPEND overlay "copy init 755 $<TARGET_FILE:user-debian-init>\n")
    set(deps user-debian-init ${etc_files} ${test_scripts})
    foreach(f ${etc_files})
        file(RELATIVE_PATH rel ${KSRC}/usr/debian/etc ${f})
        # The shadow file is root's alone, as on any Debian system.
        set(mode 644)
        if(rel STREQUAL "shadow")
            set(mode 640)
        endif()
        string(APPEND overlay "copy etc/${rel} ${mode} ${f}\n")
    endforeach()
    # The delivered modules, as in the busybox image; reboot and its
    # other names.
    foreach(l ${OVRIN_DELIVERED_MODULE_LINES} "copy sbin/reboot 755 $<TARGET_FILE:user-debian-reboot>"
            "slink sbin/poweroff reboot" "slink sbin/halt reboot")
        string(APPEND overlay "${l}\n")
    endforeach()
    list(APPEND deps ${OVRIN_DELIVERED_MODULE_FILES} user-debian-reboot)
    # What the packages' scripts would have made: the shells, awk, nc and
    # which through their alternatives, the mount table (and, above, cron's
    # spool of crontabs).
    foreach(l "bin/sh dash" "usr/bin/awk mawk" "bin/nc nc.openbsd" "usr/bin/pager /bin/less"
            "usr/bin/which which.debianutils" "etc/mtab ../proc/self/mounts" "var/run /run")
        string(APPEND overlay "slink ${l}\n")
    endforeach()
    foreach(p ${OVRIN_USER_TEST_NAMES})
        string(APPEND overlay "copy opt/tests/${p} 755 $<TARGET_FILE:user-${p}>\n")
        list(APPEND deps user-${p})
    endforeach()
    # Certificates for keyctl padd (tests/fixtures/keys).
    foreach(cert ca leaf other)
        string(APPEND overlay "copy opt/tests/${cert}.der 644 ${KSRC}/tests/fixtures/keys/${cert}.der\n")
        list(APPEND deps ${KSRC}/tests/fixtures/keys/${cert}.der)
    endforeach()
    string(APPEND overlay "copy opt/tests/spi_loopback.ko 644 ${OVRIN_SPI_LOOPBACK_KO}\n")
    string(APPEND overlay "copy opt/tests/mt_clock.ko 644 ${OVRIN_TEST_CLOCK_KO}\n")
    list(APPEND deps ${OVRIN_SPI_LOOPBACK_KO} ${OVRIN_TEST_CLOCK_KO})
    foreach(f ${test_scripts})
        get_filename_component(base ${f} NAME)
        string(APPEND overlay "copy opt/tests/${base} 755 ${f}\n")
    endforeach()
    # The console's terminfo entry, "ovrin" (the TERM the kernel gives
    # process 1), compiled from its source by the host's tic.
    find_program(OVRIN_TIC tic REQUIRED)
    set(terminfo ${OVRIN_USER_OUT}/debian/terminfo)
    add_custom_command(OUTPUT ${terminfo}/o/ovrin
        COMMAND ${CMAKE_COMMAND} -E make_directory ${terminfo}
        COMMAND ${OVRIN_TIC} -o ${terminfo} ${KSRC}/usr/debian/ovrin.terminfo
        DEPENDS ${KSRC}/usr/debian/ovrin.terminfo
        COMMENT "Compiling the console's terminfo entry"
        VERBATIM)
    add_custom_target(debian-terminfo DEPENDS ${terminfo}/o/ovrin)
    string(APPEND overlay "dir etc 755 0\ndir etc/terminfo 755 0\ndir etc/terminfo/o 755 0\n")
    string(APPEND overlay "copy etc/terminfo/o/ovrin 644 ${terminfo}/o/ovrin\n")
    list(APPEND deps ${terminfo}/o/ovrin)
    # The kernel itself, for kexec to load.
    string(APPEND overlay "dir boot 755 0\ncopy boot/Image 644 ${CMAKE_BINARY_DIR}/Image\n")
    list(APPEND deps ${CMAKE_BINARY_DIR}/Image)
    foreach(p ubench nop)
        string(APPEND overlay "copy opt/bench/${p} 755 $<TARGET_FILE:user-${p}>\n")
        list(APPEND deps user-${p})
    endforeach()
    file(GENERATE OUTPUT ${OVRIN_USER_OUT}/debian.overlay CONTENT "${overlay}")
    add_custom_command(OUTPUT ${OVRIN_USER_OUT}/debian.list
        COMMAND sh -c "${KSRC}/usr/debian/mklist ${OVRIN_DEBIAN_ROOT} ${OVRIN_USER_OUT}/debian.overlay > ${OVRIN_USER_OUT}/debian.list.new"
        COMMAND ${CMAKE_COMMAND} -E rename ${OVRIN_USER_OUT}/debian.list.new ${OVRIN_USER_OUT}/debian.list
        DEPENDS ${OVRIN_USER_OUT}/debian.overlay ${OVRIN_DEBIAN_STAMP} ${KSRC}/usr/debian/mklist ${deps}
        COMMENT "Listing the Debian image"
        VERBATIM)
    add_custom_command(OUTPUT ${OVRIN_USER_OUT}/debian.cpio
        COMMAND ${OVRIN_MKCPIO} ${OVRIN_USER_OUT}/debian.list ${OVRIN_USER_OUT}/debian.cpio
        DEPENDS ${OVRIN_USER_OUT}/debian.list ${OVRIN_MKCPIO}
        COMMENT "Packing the Debian image debian.cpio"
        VERBATIM)
    add_custom_target(initramfs-debian ALL DEPENDS ${OVRIN_USER_OUT}/debian.cpio)
    # The same image with the real projects' test suites the realsuite
    # tests run (tests/realsuite), which no other boot needs to unpack.
    add_custom_command(OUTPUT ${OVRIN_USER_OUT}/debian-realsuite.list
        COMMAND sh -c "${KSRC}/usr/debian/mklist ${OVRIN_DEBIAN_ROOT} ${OVRIN_USER_OUT}/debian.overlay suites > ${OVRIN_USER_OUT}/debian-realsuite.list.new"
        COMMAND ${CMAKE_COMMAND} -E rename ${OVRIN_USER_OUT}/debian-realsuite.list.new ${OVRIN_USER_OUT}/debian-realsuite.list
        DEPENDS ${OVRIN_USER_OUT}/debian.overlay ${OVRIN_DEBIAN_STAMP} ${KSRC}/usr/debian/mklist ${deps}
        COMMENT "Listing the Debian image with the real test suites"
        VERBATIM)
    add_custom_command(OUTPUT ${OVRIN_USER_OUT}/debian-realsuite.cpio
        COMMAND ${OVRIN_MKCPIO} ${OVRIN_USER_OUT}/debian-realsuite.list ${OVRIN_USER_OUT}/debian-realsuite.cpio
        DEPENDS ${OVRIN_USER_OUT}/debian-realsuite.list ${OVRIN_MKCPIO}
        COMMENT "Packing the Debian image with the real test suites debian-realsuite.cpio"
        VERBATIM)
    add_custom_target(initramfs-debian-realsuite ALL DEPENDS ${OVRIN_USER_OUT}/debian-realsuite.cpio)
    # No compressed image left over from an older build.
    file(REMOVE ${OVRIN_USER_OUT}/debian.cpio.gz)
else()
    file(REMOVE ${OVRIN_USER_OUT}/debian.cpio ${OVRIN_USER_OUT}/debian.cpio.gz ${OVRIN_USER_OUT}/debian.list)
    message(STATUS "The Debian armel packages of usr/debian/packages.resolved are not all under "
        "${OVRIN_DEBIAN_ROOT}: the Debian image and its tests are left out (scripts/setup fetches them)")
endif()

# The exec test program once more, linked at 1 GiB, above the memory the
# unit-test image maps one to one for itself: that image runs it with the
# MMU on, from a test file system (tests/unit/fs/exec_programs.S).  It
# lives apart, in usr/unit, as it belongs to no initramfs.
ovrin_user_program(exec-high SOURCES ${KSRC}/usr/tests/exec.c)
set_target_properties(user-exec-high PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/unit)
target_link_options(user-exec-high PRIVATE -Wl,-Ttext-segment=0x40000000)
add_dependencies(unittest-cases user-exec-high)
add_dependencies(bench-cases user-exec-high)
set_source_files_properties(${KSRC}/tests/unit/fs/exec_programs.S ${KSRC}/tests/bench/exec_programs.S
    PROPERTIES OBJECT_DEPENDS ${OVRIN_USER_OUT}/unit/exec-high INCLUDE_DIRECTORIES ${OVRIN_USER_OUT}/unit)

# The sockets test program, linked high the same way: the unit-test image
# runs it with the test family registered (tests/unit/net/socket_programs.S).
ovrin_user_program(sockets-high SOURCES ${KSRC}/usr/tests/sockets.c)
set_target_properties(user-sockets-high PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OVRIN_USER_OUT}/unit)
target_link_options(user-sockets-high PRIVATE -Wl,-Ttext-segment=0x40000000)
add_dependencies(unittest-cases user-sockets-high)
set_source_files_properties(${KSRC}/tests/unit/net/socket_programs.S
    PROPERTIES OBJECT_DEPENDS ${OVRIN_USER_OUT}/unit/sockets-high INCLUDE_DIRECTORIES ${OVRIN_USER_OUT}/unit)
