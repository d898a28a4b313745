# The target build: vmovrin, Image, System.map, the bare-metal test images
# (unit tests, benchmarks) and the simulator's check programs, all compiled
# with the kernel's own flags.
#
# Sources are found by directory: every .c, .cpp and .S below the kernel's
# source roots belongs to the image, except the loadable modules' folders.
# Adding a file to the right folder is all it takes to build it.

set(CMAKE_EXECUTABLE_SUFFIX "")
set(KSRC ${CMAKE_SOURCE_DIR})
set(GEN ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${GEN})

set(OVRIN_ARCH_FLAGS
    -march=armv5te -marm -mabi=aapcs -fno-short-enums -mfloat-abi=soft)
# GCC notes, for every call that passes a structure with 64-bit members by
# value, that GCC 7.1 changed how such arguments travel (an ABI note about
# compilers no part of this build uses, hundreds of lines a build): the
# kernel's and the user programs' flags leave it out.  Real warnings stay
# errors; check.no_psabi_notes holds the build to that.
set(OVRIN_NO_PSABI_NOTES -Wno-psabi)
set(OVRIN_COMMON_FLAGS
    ${OVRIN_ARCH_FLAGS}
    -ffreestanding -nostdlib -nostdinc
    -fno-strict-aliasing -fno-common -fno-stack-protector
    -fno-delete-null-pointer-checks -fno-pic
    -fno-tree-loop-distribute-patterns
    -funwind-tables
    -O2 -g
    -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
    -Wmissing-declarations -Wredundant-decls
    ${OVRIN_NO_PSABI_NOTES})
# Nothing the build makes may depend on where the tree or the build sits:
# source paths (the file names WARN and BUG sites record, the debug
# information's) are taken relative to the source root, and the build
# folder is "." (the debug information's working folder, generated
# sources).  The later map wins where the build folder lies inside the
# source tree.  The assembler writes the debug information of .S files
# itself and takes the maps separately.  gdb run from the source root finds
# the sources.  A compiler cache that shares objects between trees (ccache
# with a base folder) hands the compiler the sources' paths relative to
# the build folder, which the source root's relative form maps as well.
set(OVRIN_PREFIX_MAP_FLAGS
    -ffile-prefix-map=${KSRC}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}=.
    $<$<COMPILE_LANGUAGE:ASM>:-Wa,--debug-prefix-map=${KSRC}/=>
    $<$<COMPILE_LANGUAGE:ASM>:-Wa,--debug-prefix-map=${CMAKE_BINARY_DIR}=.>)
file(RELATIVE_PATH OVRIN_KSRC_FROM_BUILD ${CMAKE_BINARY_DIR} ${KSRC})
string(REGEX REPLACE "/$" "" OVRIN_KSRC_FROM_BUILD "${OVRIN_KSRC_FROM_BUILD}")
if(OVRIN_KSRC_FROM_BUILD MATCHES "^\\.\\.")
    list(APPEND OVRIN_PREFIX_MAP_FLAGS -ffile-prefix-map=${OVRIN_KSRC_FROM_BUILD}/=
        $<$<COMPILE_LANGUAGE:ASM>:-Wa,--debug-prefix-map=${OVRIN_KSRC_FROM_BUILD}/=>)
endif()
list(APPEND OVRIN_COMMON_FLAGS ${OVRIN_PREFIX_MAP_FLAGS})
set(OVRIN_CXX_FLAGS
    -std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit -fno-asynchronous-unwind-tables)
# Every traceable function gets the profiling prologue: push {lr}; bl __gnu_mcount_nc.
set(OVRIN_TRACE_FLAGS -pg)

# The target's libraries are Debian's armel builds, fetched and unpacked by
# scripts/setup, one folder each under the cache: libfdt (device tree;
# its headers are used with our own libfdt_env.h in include/libfdt, which
# comes first on the include path), zlib, zstd and liblzma
# (decompression; their headers only in lib/decompress) and libgcrypt,
# of which the link takes only the integer arithmetic (lib/mpi.cpp
# declares what it calls and provides what that code needs of its host).
set(OVRIN_ARMEL_CACHE /var/cache/ovrin CACHE PATH "Unpacked armel library packages")
set(OVRIN_LIBFDT_DIR ${OVRIN_ARMEL_CACHE}/libfdt-armel)
# The archive sits in the package's multiarch library folder.
function(ovrin_armel_lib out dir archive)
    file(GLOB lib ${OVRIN_ARMEL_CACHE}/${dir}/usr/lib/*/${archive})
    if(NOT lib)
        message(FATAL_ERROR "${archive} is missing under ${OVRIN_ARMEL_CACHE}/${dir}: run scripts/setup as root")
    endif()
    set(${out} ${lib} PARENT_SCOPE)
endfunction()
ovrin_armel_lib(OVRIN_LIBFDT libfdt-armel libfdt.a)
ovrin_armel_lib(OVRIN_LIBZ zlib-armel libz.a)
ovrin_armel_lib(OVRIN_LIBZSTD zstd-armel libzstd.a)
ovrin_armel_lib(OVRIN_LIBLZMA lzma-armel liblzma.a)
ovrin_armel_lib(OVRIN_LIBGCRYPT gcrypt-armel libgcrypt.a)
set(OVRIN_DECOMPRESS_INCLUDES ${KSRC}/lib/decompress/std
    ${OVRIN_ARMEL_CACHE}/zlib-armel/usr/include ${OVRIN_ARMEL_CACHE}/zstd-armel/usr/include
    ${OVRIN_ARMEL_CACHE}/lzma-armel/usr/include)

set(OVRIN_INCLUDES ${KSRC}/include ${KSRC}/arch/arm/include
    ${KSRC}/include/libfdt ${OVRIN_LIBFDT_DIR}/usr/include)

# Each source's module name, as its debug message sites report it: the
# file's name without extension, dashes made underscores.
function(ovrin_module_names)
    foreach(src ${ARGN})
        if(src MATCHES "\\.(c|cpp)$")
            get_filename_component(stem ${src} NAME_WE)
            string(REPLACE "-" "_" stem "${stem}")
            set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS "OVRIN_MODNAME=\"${stem}\"")
        endif()
    endforeach()
endfunction()

function(ovrin_kernel_objects name)
    set(srcs ${ARGN})
    if(NOT srcs)
        # An area with no code yet still makes a (empty) object set.
        set(srcs ${CMAKE_BINARY_DIR}/generated/empty-${name}.cpp)
        file(WRITE ${srcs} "// ${name}: no sources yet\n")
    endif()
    add_library(${name} OBJECT ${srcs})
    ovrin_module_names(${srcs})
    target_include_directories(${name} PRIVATE ${OVRIN_INCLUDES})
    target_compile_definitions(${name} PRIVATE __KERNEL__)
    target_compile_options(${name} PRIVATE
        ${OVRIN_COMMON_FLAGS}
        $<$<COMPILE_LANGUAGE:CXX>:${OVRIN_CXX_FLAGS}>
        $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLY__>)
    # The tracing code itself is never traced: the function tracer's
    # callback and the record writers it calls have no call sites.
    set(traced ${srcs})
    list(FILTER traced EXCLUDE REGEX "/kernel/trace/|\\.S$")
    if(traced)
        set_property(SOURCE ${traced} APPEND PROPERTY COMPILE_OPTIONS ${OVRIN_TRACE_FLAGS})
    endif()
endfunction()

# Sources of one area, found by directory.
function(ovrin_glob out)
    set(files "")
    foreach(dir ${ARGN})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            ${KSRC}/${dir}/*.c ${KSRC}/${dir}/*.cpp ${KSRC}/${dir}/*.S)
        list(APPEND files ${found})
    endforeach()
    # Loadable modules never go into the image (they are not built yet), nor
    # do the test images' own families.
    list(FILTER files EXCLUDE REGEX "/drivers/net/dummy/|/drivers/net/veth/|/net/8021q/8021q/|/drivers/thermal/heatprobe/|/net/ipv4/(inet|tcp|udp|raw)_diag/|/net/unix/unix_diag/|/net/packet/af_packet/|/tests/fixtures/sockfam/|/tests/fixtures/block/|/tests/fixtures/netsim/|/tests/fixtures/xfrm/|/tests/fixtures/tc/|/tests/fixtures/netfilter/|/tests/fixtures/mdio/|/tests/fixtures/fs/|/tests/fixtures/devlink/|/tests/fixtures/(gpio|leds|nvmem|pci|power|rtc|thermal)/|\\.lds\\.S$")
    set(${out} ${files} PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${CMAKE_C_COMPILER} ${OVRIN_ARCH_FLAGS} -print-libgcc-file-name
    OUTPUT_VARIABLE OVRIN_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

# Linker scripts are preprocessed so that they can share the table layout.
function(ovrin_linker_script out src)
    get_filename_component(base ${src} NAME_WE)
    set(lds ${CMAKE_BINARY_DIR}/${base}.lds)
    add_custom_command(OUTPUT ${lds}
        COMMAND ${CMAKE_C_COMPILER} -E -P -x c -undef -D__ASSEMBLY__ -D__LINKER_SCRIPT__
                -I ${KSRC}/include -I ${KSRC}/arch/arm/include ${src} -o ${lds}
        DEPENDS ${src} ${KSRC}/arch/arm/include/asm/tables.lds.h
        COMMENT "Preprocessing ${base}.lds")
    add_custom_target(${base}-lds DEPENDS ${lds})
    set(${out} ${lds} PARENT_SCOPE)
endfunction()

function(ovrin_link target lds)
    target_link_options(${target} PRIVATE
        ${OVRIN_ARCH_FLAGS} -nostdlib -static -Wl,--build-id=sha1
        -Wl,-T,${lds} -Wl,-Map,$<TARGET_FILE:${target}>.map
        -Wl,--no-undefined -Wl,--fatal-warnings -Wl,--no-warn-rwx-segments -Wl,--no-enum-size-warning
        -Wl,--no-wchar-size-warning -Wl,-z,noexecstack)
    # libfdt is position-independent: its global data is reached through a
    # GOT, which the linker scripts keep in .data.
    # The decompression libraries are position-independent too.  liblzma's
    # CRC-32 table is the library's slice-by-8 table of the reflected
    # polynomial, word for word the kernel's own (lib/crc32.cpp): the name
    # is bound to that, so that the library's copy stays out of the image.
    target_link_options(${target} PRIVATE -Wl,--defsym=lzma_crc32_table=crc32table_le)
    target_link_libraries(${target} PRIVATE ${OVRIN_LIBZ} ${OVRIN_LIBZSTD} ${OVRIN_LIBLZMA}
        ${OVRIN_LIBGCRYPT} ${OVRIN_LIBFDT} ${OVRIN_LIBGCC})
    get_filename_component(base ${lds} NAME_WE)
    add_dependencies(${target} ${base}-lds)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${lds})
endfunction()

# ---------------------------------------------------------------------------
# Objects.  Generic code (the library and every subsystem outside the
# processor's entry and start-up code) is linked into both the kernel image
# and the unit-test images; the architecture's entry, start-up and machine
# code only into the kernel image.
ovrin_glob(OVRIN_GENERIC_SOURCES
    lib arch/arm/lib kernel mm fs ipc block security crypto certs drivers net io_uring)
ovrin_glob(OVRIN_STUB_SOURCES stubs)
ovrin_glob(OVRIN_ARCH_SOURCES
    arch/arm/kernel arch/arm/mm arch/arm/vfp arch/arm/mach-mvebu
    arch/arm/mach-orion5x arch/arm/plat-orion init)
# The test disks (tests/fixtures/block) and the test network device
# (tests/fixtures/netsim) never go into the delivered image: the unit and
# benchmark images and the block test image carry them.
set(OVRIN_BLOCK_FIXTURE ${KSRC}/tests/fixtures/block/memdisk.cpp ${KSRC}/tests/fixtures/block/memdisk_scsi.cpp
    ${KSRC}/tests/fixtures/block/memxport.cpp)
set(OVRIN_NETSIM_FIXTURE ${KSRC}/tests/fixtures/netsim/netsim.cpp ${KSRC}/tests/fixtures/netsim/netsim_ethtool.cpp
    ${KSRC}/tests/fixtures/netsim/netsim_dcb.cpp
    ${KSRC}/tests/fixtures/netsim/tcp_peer.cpp)
# The test MDIO bus driver over the simulated SMI register likewise.
set(OVRIN_MDIO_FIXTURE ${KSRC}/tests/fixtures/mdio/smi_mdio.cpp ${KSRC}/tests/fixtures/mdio/cable_phy.cpp)
# The traffic-control kinds of the tests (tests/fixtures/tc) likewise.
file(GLOB OVRIN_TC_FIXTURE CONFIGURE_DEPENDS ${KSRC}/tests/fixtures/tc/*.cpp)
# The netfilter test queue handler and logger (tests/fixtures/netfilter)
# likewise.
file(GLOB OVRIN_NF_FIXTURE CONFIGURE_DEPENDS ${KSRC}/tests/fixtures/netfilter/*.cpp)
# The test file systems (tests/fixtures/fs) likewise: unit and benchmark
# images only.
file(GLOB OVRIN_FS_FIXTURE CONFIGURE_DEPENDS ${KSRC}/tests/fixtures/fs/*.cpp)
# The test devlink instance (tests/fixtures/devlink) likewise.
file(GLOB OVRIN_DEVLINK_FIXTURE CONFIGURE_DEPENDS ${KSRC}/tests/fixtures/devlink/*.cpp)
# The drivers of the devices only the boot tests' device trees describe,
# and of the simulator's PCI test endpoint (the GPIO consumer and LED, the
# test NVMEM, the regulator consumer and test battery, the test RTC, the
# thermal sensor and cooler), likewise: the block test image carries them
# for the boot tests that use them.
set(OVRIN_DEVICE_FIXTURE "")
foreach(dir gpio leds nvmem pci power rtc thermal)
    file(GLOB found CONFIGURE_DEPENDS ${KSRC}/tests/fixtures/${dir}/*.cpp)
    list(APPEND OVRIN_DEVICE_FIXTURE ${found})
endforeach()

# Every header in one translation unit: an interface declared in two
# headers, or a type defined twice, fails the build (-Wredundant-decls).
file(GLOB_RECURSE OVRIN_HEADERS CONFIGURE_DEPENDS
    ${KSRC}/include/ovrin/*.h ${KSRC}/arch/arm/include/*.h ${KSRC}/arch/arm/kernel/*.h
    ${KSRC}/arch/arm/mm/*.h ${KSRC}/init/*.h ${KSRC}/kernel/*.h ${KSRC}/mm/*.h ${KSRC}/lib/*.h
    ${KSRC}/drivers/*.h ${KSRC}/stubs/*.h)
# Assembly-only headers, and the call list, which its includer expands.
list(FILTER OVRIN_HEADERS EXCLUDE REGEX "/(assembler|tables\\.lds|entry-header|calls)\\.h$")
list(SORT OVRIN_HEADERS)
set(OVRIN_ALL_HEADERS "")
foreach(h ${OVRIN_HEADERS})
    string(APPEND OVRIN_ALL_HEADERS "#include \"${h}\"\n")
endforeach()
file(CONFIGURE OUTPUT ${GEN}/all_headers.cpp CONTENT "${OVRIN_ALL_HEADERS}")
ovrin_kernel_objects(kheaders ${GEN}/all_headers.cpp)

# Kernel code is compiled for size (-Os), but for its hot paths, listed in
# cmake/speed-optimised.txt and compiled for speed (-O2): what the boards
# load must leave room in their kernel partition for every subsystem still
# to come (docs/performance.md, "Size").  Entries are folders or files under
# the source root; the tests' own code is never listed and keeps -O2.
file(STRINGS ${KSRC}/cmake/speed-optimised.txt OVRIN_SPEED_LINES REGEX "^[^#]")
# A line is "PATH" or "PATH inline" (the compiler's own inlining kept).
set(OVRIN_SPEED_OPTIMISED "")
set(OVRIN_SPEED_INLINED "")
foreach(line ${OVRIN_SPEED_LINES})
    if(line MATCHES "^([^ ]+) inline$")
        if(IS_DIRECTORY ${KSRC}/${CMAKE_MATCH_1})
            message(FATAL_ERROR "cmake/speed-optimised.txt marks the folder ${CMAKE_MATCH_1} inline: only files can be")
        endif()
        list(APPEND OVRIN_SPEED_OPTIMISED ${CMAKE_MATCH_1})
        list(APPEND OVRIN_SPEED_INLINED ${KSRC}/${CMAKE_MATCH_1})
    else()
        list(APPEND OVRIN_SPEED_OPTIMISED ${line})
    endif()
endforeach()
# A change to the list reconfigures, so the moved files are rebuilt.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KSRC}/cmake/speed-optimised.txt)
set(OVRIN_SPEED_OPTIMISED_SOURCES "")
foreach(entry ${OVRIN_SPEED_OPTIMISED})
    if(IS_DIRECTORY ${KSRC}/${entry})
        ovrin_glob(found ${entry})
    elseif(EXISTS ${KSRC}/${entry})
        set(found ${KSRC}/${entry})
    else()
        message(FATAL_ERROR "cmake/speed-optimised.txt names ${entry}, which does not exist")
    endif()
    list(APPEND OVRIN_SPEED_OPTIMISED_SOURCES ${found})
endforeach()
set(OVRIN_SIZE_OPTIMISED_SOURCES ${OVRIN_GENERIC_SOURCES} ${OVRIN_STUB_SOURCES} ${OVRIN_ARCH_SOURCES})
list(REMOVE_ITEM OVRIN_SIZE_OPTIMISED_SOURCES ${OVRIN_SPEED_OPTIMISED_SOURCES})
# Assembly is not affected; the option comes after the common -O2 and wins.
# Nor is that code scheduled after register allocation: its instructions
# stay in the order the compiler chose them, so the same sequences repeat
# from function to function and the uImage's lzma stream packs them
# tighter (the same code, 38 KB less in the uImage: docs/performance.md,
# "Size").
list(FILTER OVRIN_SIZE_OPTIMISED_SOURCES EXCLUDE REGEX "\\.S$")
set_property(SOURCE ${OVRIN_SIZE_OPTIMISED_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -Os -fno-schedule-insns2)
# The hot files inline only what is declared inline or called once, not
# whatever else the compiler finds worth it; those marked "inline" in
# cmake/speed-optimised.txt keep the compiler's own choice.
set(OVRIN_SPEED_LIMITED_SOURCES ${OVRIN_SPEED_OPTIMISED_SOURCES})
if(OVRIN_SPEED_INLINED)
    list(REMOVE_ITEM OVRIN_SPEED_LIMITED_SOURCES ${OVRIN_SPEED_INLINED})
endif()
list(FILTER OVRIN_SPEED_LIMITED_SOURCES EXCLUDE REGEX "\\.S$")
set_property(SOURCE ${OVRIN_SPEED_LIMITED_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -fno-inline-functions)

ovrin_kernel_objects(klib ${OVRIN_GENERIC_SOURCES})
# Each function and object in a section of its own, so that the kernel
# image's link drops what nothing refers to (--gc-sections, below).
# The decompression front ends see the libraries' headers, which need a
# few standard headers of their own.
file(GLOB OVRIN_DECOMPRESS_SOURCES CONFIGURE_DEPENDS ${KSRC}/lib/decompress/*.cpp)
set_source_files_properties(${OVRIN_DECOMPRESS_SOURCES}
    PROPERTIES INCLUDE_DIRECTORIES "${OVRIN_DECOMPRESS_INCLUDES}")
# AppArmor keeps each loaded policy stream deflated and inflates it for
# its raw_data files.
set_source_files_properties(${KSRC}/security/apparmor/policy_compress.cpp ${KSRC}/security/apparmor/aafs.cpp
    PROPERTIES INCLUDE_DIRECTORIES "${OVRIN_DECOMPRESS_INCLUDES}")
ovrin_kernel_objects(kstubs ${OVRIN_STUB_SOURCES})
ovrin_kernel_objects(kcore ${OVRIN_ARCH_SOURCES})
foreach(t klib kstubs kcore)
    target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:-ffunction-sections -fdata-sections>)
endforeach()
# The version banner's build time is the sources' time (cmake/build_time.cmake),
# checked at every build.
add_custom_target(build-time
    COMMAND ${CMAKE_COMMAND} -DSRC=${KSRC} -DOUT=${GEN}/build_time.h -P ${KSRC}/cmake/build_time.cmake
    BYPRODUCTS ${GEN}/build_time.h
    COMMENT "Checking the sources' time for the version banner")
set_source_files_properties(${KSRC}/init/version.cpp PROPERTIES INCLUDE_DIRECTORIES ${GEN})
add_dependencies(kcore build-time)
set(OVRIN_IMAGE_OBJECTS
    $<TARGET_OBJECTS:kcore> $<TARGET_OBJECTS:klib> $<TARGET_OBJECTS:kstubs>)

# ---------------------------------------------------------------------------
# Images that carry tables made from their own link (the kernel symbol
# table; for vmovrin also the profiling call sites) are linked three times:
# the first link, with empty tables, gives the symbols; the second carries
# the tables made from the first, which moves the start-up text behind
# them; the third carries the tables made from the second, the same size,
# so nothing moves any more (the checks after the link make sure).
file(WRITE ${GEN}/tables-empty.S "/* First link: no profiling call sites yet. */\n")
add_custom_command(OUTPUT ${GEN}/kallsyms-empty.S
    COMMAND ${OVRIN_KALLSYMS} --empty ${GEN}/kallsyms-empty.S
    DEPENDS ${OVRIN_KALLSYMS}
    COMMENT "Making the first link's empty symbol table")
add_custom_command(OUTPUT ${GEN}/ksymtab-empty.S
    COMMAND ${OVRIN_KSYMTAB} --empty ${GEN}/ksymtab-empty.S
    DEPENDS ${OVRIN_KSYMTAB}
    COMMENT "Making the first link's empty export tables")

# ovrin_image_with_tables(name LDS script OBJECTS obj... [MCOUNT] [VERSIONS file]
#                         [LINK_OPTIONS opt...]):
# the final link is the target `name`; each pass is `name`.stageN.  Every
# image carries its exported symbols' tables (tools/build/export_table.h);
# VERSIONS names the symbol-versions file written from the final link.
function(ovrin_image_with_tables name)
    cmake_parse_arguments(I "MCOUNT" "LDS;VERSIONS" "OBJECTS;LINK_OPTIONS" ${ARGN})
    set(tables ${GEN}/kallsyms-empty.S ${GEN}/ksymtab-empty.S)
    if(I_MCOUNT)
        list(APPEND tables ${GEN}/tables-empty.S)
    endif()
    # More passes: each pass's tables can differ in size from the one it
    # was linked with (a symbol the selection keeps or drops by where it
    # lands) and move the page-aligned start-up code behind them.  A
    # symbol table is never made smaller than the one its pass was linked
    # with, so the sizes only grow and settle; the fourth pass takes up
    # what the third still moved.
    foreach(pass 1 2 3 4)
        set(stage ${name}.stage${pass})
        add_executable(${stage} ${tables})
        target_sources(${stage} PRIVATE ${I_OBJECTS})
        ovrin_link(${stage} ${I_LDS})
        target_link_options(${stage} PRIVATE ${I_LINK_OPTIONS})
        list(GET tables 0 linked_kallsyms)
        set(tables ${GEN}/${stage}-kallsyms.S ${GEN}/${stage}-ksymtab.S)
        add_custom_command(OUTPUT ${GEN}/${stage}-kallsyms.S
            COMMAND ${OVRIN_KALLSYMS} --emit $<TARGET_FILE:${stage}> ${GEN}/${stage}-kallsyms.S ${linked_kallsyms}
            DEPENDS ${stage} ${OVRIN_KALLSYMS} ${linked_kallsyms}
            COMMENT "Making the symbol table of ${stage}")
        add_custom_command(OUTPUT ${GEN}/${stage}-ksymtab.S
            COMMAND ${OVRIN_KSYMTAB} --emit $<TARGET_FILE:${stage}> ${GEN}/${stage}-ksymtab.S
            DEPENDS ${stage} ${OVRIN_KSYMTAB}
            COMMENT "Making the export tables of ${stage}")
        if(I_MCOUNT)
            list(APPEND tables ${GEN}/${stage}-mcount.S)
            add_custom_command(OUTPUT ${GEN}/${stage}-mcount.S
                COMMAND ${OVRIN_MCOUNT_TABLE} --emit $<TARGET_FILE:${stage}> ${GEN}/${stage}-mcount.S
                DEPENDS ${stage} ${OVRIN_MCOUNT_TABLE}
                COMMENT "Gathering the profiling call sites of ${stage}")
        endif()
    endforeach()
    add_executable(${name} ${tables})
    target_sources(${name} PRIVATE ${I_OBJECTS})
    ovrin_link(${name} ${I_LDS})
    target_link_options(${name} PRIVATE ${I_LINK_OPTIONS})
    # The exception table is sorted in the image, then the generated
    # tables are checked against the image they went into.
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${OVRIN_SORTEXTABLE} $<TARGET_FILE:${name}>
        COMMAND ${OVRIN_KALLSYMS} --verify $<TARGET_FILE:${name}>
        COMMAND ${OVRIN_KSYMTAB} --verify $<TARGET_FILE:${name}> ${I_VERSIONS}
        BYPRODUCTS ${I_VERSIONS}
        VERBATIM)
    if(I_MCOUNT)
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${OVRIN_MCOUNT_TABLE} --verify $<TARGET_FILE:${name}>
            VERBATIM)
    endif()
endfunction()

# ---------------------------------------------------------------------------
# vmovrin, with its symbol table and profiling call sites.
ovrin_linker_script(VMOVRIN_LDS ${KSRC}/arch/arm/kernel/vmovrin.lds.S)
# The symbol versions modules are built against (cmake/modules.cmake).
set(OVRIN_SYMBOL_VERSIONS ${CMAKE_BINARY_DIR}/symbol-versions)
# Code and data nothing refers to are left out: the roots are the entry
# point and the tables the linker script keeps (exported symbols, start-up
# and link-time tables), so an exported function stays for modules.
ovrin_image_with_tables(vmovrin LDS ${VMOVRIN_LDS} OBJECTS ${OVRIN_IMAGE_OBJECTS} MCOUNT
    VERSIONS ${OVRIN_SYMBOL_VERSIONS} LINK_OPTIONS -Wl,--gc-sections)
# Named as by-products, so that rules outside this target (the kexec test
# image's archive) can depend on the files.
add_custom_command(TARGET vmovrin POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:vmovrin> ${CMAKE_BINARY_DIR}/Image
    COMMAND ${CMAKE_NM} -n $<TARGET_FILE:vmovrin> > ${CMAKE_BINARY_DIR}/System.map
    BYPRODUCTS ${CMAKE_BINARY_DIR}/Image ${CMAKE_BINARY_DIR}/System.map
    COMMENT "Making Image and System.map"
    VERBATIM)

# The block test image, for boot tests only (never delivered): vmovrin's
# objects with the test disks, the test network device and their start-up
# self-tests, the test MDIO bus with the cable-testing PHY driver, the
# devlink test instance, the traffic-control test kinds,
# the verity and quota test file systems, the page-dump self-test, the
# faults of the simulator's checks' boot tests, and a built-in test CA.
ovrin_kernel_objects(kblocktest ${OVRIN_BLOCK_FIXTURE} ${KSRC}/tests/fixtures/block/memdisk_boottest.cpp
    ${OVRIN_NETSIM_FIXTURE} ${KSRC}/tests/fixtures/netsim/netsim_boottest.cpp
    ${OVRIN_MDIO_FIXTURE} ${KSRC}/tests/fixtures/mdio/boot/cable_phy_boot.cpp
    ${OVRIN_DEVLINK_FIXTURE} ${KSRC}/tests/fixtures/devlink/boot/devlink_boot.cpp
    ${KSRC}/tests/fixtures/devlink/boot/devlink_obj_boot.cpp
    ${OVRIN_TC_FIXTURE} ${KSRC}/tests/fixtures/tc/boot/tc_test_boot.cpp
    ${KSRC}/tests/fixtures/xfrm/xfrm_test.cpp
    ${KSRC}/tests/fixtures/fs/verfs.cpp ${KSRC}/tests/fixtures/fs/verfs_mount.cpp
    ${KSRC}/tests/fixtures/fs/quotafs.cpp ${KSRC}/tests/fixtures/fs/quotafs_mount.cpp
    ${KSRC}/tests/fixtures/mm/pagedump_boottest.cpp ${KSRC}/tests/fixtures/mm/simcheck_boottest.cpp
    ${KSRC}/tests/fixtures/keys/builtin_ca.cpp)
# A boot-test kernel: vmovrin's objects with a fixture library's, linked as
# vmovrin-NAME and flattened to Image-NAME.
function(ovrin_test_kernel name fixtures)
    ovrin_image_with_tables(vmovrin-${name} LDS ${VMOVRIN_LDS}
        OBJECTS ${OVRIN_IMAGE_OBJECTS} $<TARGET_OBJECTS:${fixtures}> MCOUNT LINK_OPTIONS -Wl,--gc-sections)
    add_custom_command(TARGET vmovrin-${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:vmovrin-${name}> ${CMAKE_BINARY_DIR}/Image-${name}
        COMMENT "Making Image-${name}"
        VERBATIM)
endfunction()
ovrin_test_kernel(blocktest kblocktest)

# The device test image, for boot tests only (never delivered): vmovrin's
# objects with the drivers of the devices the boot tests' trees describe
# and of the simulator's PCI test endpoint, nothing else, so that a boot
# test of those devices sees the delivered kernel's other devices.
ovrin_kernel_objects(kdevtest ${OVRIN_DEVICE_FIXTURE})
ovrin_test_kernel(devtest kdevtest)

# What the boards' boot loader loads: the Image compressed in a legacy
# image (uImage), and the same with the board's device tree appended
# (uImage.dtb), made by Debian's mkimage (tools/build/make-uimage).
find_program(MKIMAGE mkimage REQUIRED)
set(OVRIN_BOARD_DTB ${CMAKE_BINARY_DIR}/kirkwood-ovrin-sim.dtb)
add_custom_command(OUTPUT ${OVRIN_BOARD_DTB}
    COMMAND dtc -q -I dts -O dtb -o ${OVRIN_BOARD_DTB} ${KSRC}/arch/arm/boot/dts/kirkwood-ovrin-sim.dts
    DEPENDS ${KSRC}/arch/arm/boot/dts/kirkwood-ovrin-sim.dts
    COMMENT "Compiling kirkwood-ovrin-sim.dtb")
if(NOT OVRIN_BL_ABSOLUTE)
    message(FATAL_ERROR "OVRIN_BL_ABSOLUTE names no ovrin-bl-absolute: configure the kernel through the top-level build")
endif()
# The Image goes in with the calls of its code made absolute, which
# compresses some 7 % smaller; the kernel's entry turns them back
# (tools/build/bl_absolute.h).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/uImage ${CMAKE_BINARY_DIR}/uImage.dtb
    COMMAND ${OVRIN_BL_ABSOLUTE} ${CMAKE_BINARY_DIR}/Image ${CMAKE_BINARY_DIR}/System.map
            ${CMAKE_BINARY_DIR}/Image.stored
    COMMAND ${KSRC}/tools/build/make-uimage ${MKIMAGE} ${CMAKE_BINARY_DIR}/Image.stored ${OVRIN_BOARD_DTB}
            ${CMAKE_BINARY_DIR} ${GEN}/build_time.h
    DEPENDS vmovrin ${OVRIN_BOARD_DTB} ${KSRC}/tools/build/make-uimage ${OVRIN_BL_ABSOLUTE}
    COMMENT "Making uImage and uImage.dtb"
    VERBATIM)
add_custom_target(uimage ALL DEPENDS ${CMAKE_BINARY_DIR}/uImage ${CMAKE_BINARY_DIR}/uImage.dtb)

# ---------------------------------------------------------------------------
# The bare-metal test images, run with the MMU off under QEMU or the board
# simulator: the test runtime (framework, start-up, console, traps) with the
# generic code and either the unit tests or the benchmarks.
ovrin_glob(OVRIN_TESTRT_SOURCES tests/ovtest tests/unit/image)
# Architecture pieces every compiled function needs.
# (head-common.S carries the physical/virtual translation globals and their
# patch routine, proc-feroceon.S the processor's cache operations, highmem.cpp
# the atomic page maps, mem_types.cpp to ioremap.cpp the memory types, static
# mappings and device mappings, mmap.cpp the user free-area search, pgd.cpp
# and pageattr.cpp process tables and kernel page protections, the rest the
# TLB, page-copy and cache maintenance.)
list(APPEND OVRIN_TESTRT_SOURCES
    ${KSRC}/arch/arm/kernel/entry-ftrace.S ${KSRC}/arch/arm/kernel/unwind-pr.S
    ${KSRC}/arch/arm/kernel/head-common.S ${KSRC}/arch/arm/mm/proc-feroceon.S
    ${KSRC}/arch/arm/mm/highmem.cpp ${KSRC}/arch/arm/mm/tlb-v4wbi.cpp ${KSRC}/arch/arm/mm/flush.cpp
    ${KSRC}/arch/arm/mm/fault-armv.cpp ${KSRC}/arch/arm/mm/copypage-feroceon.cpp
    ${KSRC}/arch/arm/mm/copypage-feroceon.S ${KSRC}/arch/arm/mm/cache-feroceon-l2.cpp
    ${KSRC}/arch/arm/mm/mem_types.cpp ${KSRC}/arch/arm/mm/mapping.cpp ${KSRC}/arch/arm/mm/ioremap.cpp
    ${KSRC}/arch/arm/mm/mmap.cpp ${KSRC}/arch/arm/mm/pgd.cpp ${KSRC}/arch/arm/mm/pageattr.cpp
    ${KSRC}/arch/arm/mm/dma-mapping.cpp)
ovrin_kernel_objects(ktestrt ${OVRIN_TESTRT_SOURCES})
target_include_directories(ktestrt PRIVATE ${KSRC}/tests/ovtest ${KSRC})
ovrin_linker_script(UNIT_LDS ${KSRC}/tests/unit/image/unit.lds.S)

# ovrin_test_image(name DIRS dir... [EXTRA file...] [MCOUNT]): the cases under
# the folders, and the extra kernel sources those cases test.  MCOUNT gathers
# the image's profiling call sites, which start-up then turns into
# no-operations as the delivered kernel's does (tests/unit/image/platform.cpp).
function(ovrin_test_image name)
    cmake_parse_arguments(T "MCOUNT" "" "DIRS;EXTRA" ${ARGN})
    ovrin_glob(srcs ${T_DIRS})
    list(FILTER srcs EXCLUDE REGEX "/tests/unit/image/")
    list(APPEND srcs ${T_EXTRA})
    ovrin_kernel_objects(${name}-cases ${srcs})
    # The cases reach the stand-ins' test hooks as <stubs/...>.
    target_include_directories(${name}-cases PRIVATE ${KSRC}/tests/ovtest ${KSRC})
    # A file's cases go into the table, and so run, in the order written.
    # (Appended: kernel sources among them keep their own options.)
    set_property(SOURCE ${srcs} TARGET_DIRECTORY ${name}-cases APPEND PROPERTY
        COMPILE_OPTIONS -fno-toplevel-reorder)
    # The memory core's kernel TLB flushes and the pages a teardown's gather
    # releases pass through recorders (tests/unit/image/tlb_record.cpp) on
    # their way to the real ones, and device-tree register mappings, new
    # process tables and random bytes through hooks that tests may set.  The
    # initramfs unpacker's file calls
    # (filp_open, fput, kernel_write, and the owner, mode, size and time
    # changes of the files it wrote) pass through the unpacker tests' fake
    # (tests/unit/init/fs_fake.cpp; a sink in the benchmarks), which hands
    # every file not its own to the real call, and kernel-thread creations
    # through a recorder (tests/unit/image/kthread_record.cpp), the static
    # keys' site rewrites through a counter (tlb_record.cpp), and page-table
    # allocations of other files than their own through a gate a case may
    # close (tests/unit/image/pte_alloc_gate.cpp); in the image
    # with that fake, the start-up path operations the unpacker calls go to
    # it as well (tests call the real ones as __real_init_...).
    set(wraps -Wl,--wrap=flush_tlb_kernel_range -Wl,--wrap=free_pages_and_swap_cache
              -Wl,--wrap=of_iomap -Wl,--wrap=iounmap -Wl,--wrap=pgd_alloc -Wl,--wrap=get_random_bytes
              -Wl,--wrap=filp_open -Wl,--wrap=fput -Wl,--wrap=kernel_write
              -Wl,--wrap=vfs_fchown -Wl,--wrap=vfs_fchmod -Wl,--wrap=vfs_truncate -Wl,--wrap=vfs_utimes
              -Wl,--wrap=kthread_create_on_node -Wl,--wrap=__pte_alloc -Wl,--wrap=map_kernel_range
              -Wl,--wrap=arch_jump_label_transform
              -Wl,--wrap=ftrace_make_nop -Wl,--wrap=ftrace_make_call -Wl,--wrap=ftrace_modify_call)
    if(EXISTS ${KSRC}/${T_DIRS}/init/fs_fake.cpp)
        list(APPEND wraps -Wl,--wrap=init_mkdir -Wl,--wrap=init_mknod -Wl,--wrap=init_link
                          -Wl,--wrap=init_symlink -Wl,--wrap=init_unlink -Wl,--wrap=init_rmdir
                          -Wl,--wrap=init_chown -Wl,--wrap=init_chmod -Wl,--wrap=init_utimes
                          -Wl,--wrap=init_stat)
    endif()
    set(mcount "")
    if(T_MCOUNT)
        set(mcount MCOUNT)
    endif()
    ovrin_image_with_tables(${name}.elf LDS ${UNIT_LDS} ${mcount}
        OBJECTS $<TARGET_OBJECTS:ktestrt> $<TARGET_OBJECTS:${name}-cases> $<TARGET_OBJECTS:klib> $<TARGET_OBJECTS:kstubs>
        LINK_OPTIONS ${wraps})
    add_custom_command(TARGET ${name}.elf POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}.elf> ${CMAKE_BINARY_DIR}/${name}.bin
        COMMAND ${CMAKE_NM} -n $<TARGET_FILE:${name}.elf> > ${CMAKE_BINARY_DIR}/${name}.map
        VERBATIM)
endfunction()

# The exception entry, system calls, traps and aborts: the generic code's
# oops and fault paths end there, so both test images carry them (and the
# shared-register helper the drivers use).
set(OVRIN_ENTRY_SOURCES
    ${KSRC}/arch/arm/kernel/entry-armv.S ${KSRC}/arch/arm/kernel/entry-common.S
    ${KSRC}/arch/arm/kernel/traps.cpp ${KSRC}/arch/arm/kernel/regdump.cpp
    ${KSRC}/arch/arm/kernel/sys_arm.cpp ${KSRC}/arch/arm/kernel/syscall_table.cpp
    ${KSRC}/arch/arm/mm/fault.cpp
    ${KSRC}/arch/arm/mm/abort-ev5t.S ${KSRC}/arch/arm/mm/pabort-legacy.S
    ${KSRC}/arch/arm/kernel/process.cpp ${KSRC}/arch/arm/kernel/switch_to.S
    ${KSRC}/arch/arm/kernel/unwind.cpp ${KSRC}/arch/arm/kernel/stacktrace.cpp ${KSRC}/arch/arm/kernel/perf_callchain.cpp
    ${KSRC}/arch/arm/vfp/vfphw.S ${KSRC}/arch/arm/vfp/vfpmodule.cpp ${KSRC}/arch/arm/vfp/vfpsingle.cpp
    ${KSRC}/arch/arm/vfp/vfpdouble.cpp ${KSRC}/arch/arm/kernel/module.cpp ${KSRC}/arch/arm/kernel/module-plts.cpp ${KSRC}/arch/arm/kernel/ftrace.cpp
    ${KSRC}/arch/arm/kernel/insn.cpp ${KSRC}/arch/arm/kernel/patch.cpp ${KSRC}/arch/arm/kernel/machine_kexec.cpp
    ${KSRC}/arch/arm/kernel/relocate_kernel.S ${KSRC}/arch/arm/mm/alignment.cpp
    ${KSRC}/arch/arm/kernel/signal.cpp ${KSRC}/arch/arm/kernel/elf.cpp ${KSRC}/arch/arm/kernel/ptrace.cpp
    ${KSRC}/arch/arm/kernel/opcodes.cpp ${KSRC}/arch/arm/kernel/special_mappings.cpp
    ${KSRC}/arch/arm/kernel/perf_regs.cpp
    ${KSRC}/arch/arm/kernel/irq.cpp ${KSRC}/arch/arm/kernel/time.cpp ${KSRC}/arch/arm/kernel/cpuidle.cpp
    ${KSRC}/arch/arm/kernel/io.cpp ${KSRC}/arch/arm/kernel/exports.cpp ${KSRC}/arch/arm/kernel/bios32.cpp)
# Test-only families, devices and disks both test images share (the test
# devices' drivers are the device test image's alone).
file(GLOB OVRIN_TEST_FIXTURES CONFIGURE_DEPENDS ${KSRC}/tests/fixtures/sockfam/*.cpp)
list(APPEND OVRIN_TEST_FIXTURES ${OVRIN_BLOCK_FIXTURE} ${OVRIN_NETSIM_FIXTURE} ${OVRIN_MDIO_FIXTURE} ${OVRIN_FS_FIXTURE}
    ${OVRIN_TC_FIXTURE} ${OVRIN_NF_FIXTURE} ${OVRIN_DEVLINK_FIXTURE})
ovrin_test_image(unittest DIRS tests/unit
    EXTRA ${OVRIN_TEST_FIXTURES} ${KSRC}/arch/arm/kernel/early_printk.cpp ${KSRC}/init/boot_options.cpp
          ${KSRC}/arch/arm/kernel/atags_parse.cpp ${KSRC}/arch/arm/kernel/atags_proc.cpp
          ${KSRC}/arch/arm/kernel/memory_banks.cpp ${KSRC}/arch/arm/kernel/early_print.cpp
          ${KSRC}/arch/arm/kernel/cpuinfo.cpp ${KSRC}/arch/arm/kernel/mcount_sites.cpp ${KSRC}/arch/arm/mach-orion5x/tag_fixup.cpp
          ${KSRC}/arch/arm/mach-orion5x/board-rd88f5182.cpp ${KSRC}/arch/arm/mach-orion5x/pci.cpp
          ${KSRC}/arch/arm/plat-orion/pcie.cpp
          ${KSRC}/arch/arm/plat-orion/mpp.cpp ${KSRC}/arch/arm/plat-orion/common.cpp
          ${KSRC}/arch/arm/plat-orion/gpio.cpp ${KSRC}/arch/arm/plat-orion/irq.cpp
          ${KSRC}/arch/arm/plat-orion/time.cpp
          ${KSRC}/arch/arm/mach-mvebu/system-controller.cpp
          ${KSRC}/arch/arm/mm/idmap.cpp
          ${KSRC}/arch/arm/kernel/devtree.cpp ${KSRC}/arch/arm/mach-mvebu/kirkwood.cpp
          ${KSRC}/init/calibrate.cpp ${KSRC}/init/bootconfig.cpp ${KSRC}/init/initcalls.cpp
          ${KSRC}/init/initrd.cpp ${KSRC}/init/do_mounts.cpp ${KSRC}/init/version.cpp ${KSRC}/init/initramfs.cpp
          ${KSRC}/init/initramfs_builtin.cpp ${OVRIN_ENTRY_SOURCES})
# The benchmarks run with the profiling call sites made no-operations at
# start-up, as in the delivered kernel: their figures are what it runs.
ovrin_test_image(bench DIRS tests/bench MCOUNT
    EXTRA ${OVRIN_TEST_FIXTURES} ${KSRC}/init/calibrate.cpp ${KSRC}/init/boot_options.cpp ${KSRC}/init/initrd.cpp ${KSRC}/init/do_mounts.cpp ${KSRC}/init/initcalls.cpp
          ${KSRC}/init/version.cpp ${KSRC}/init/initramfs.cpp
          ${KSRC}/tests/unit/mm/user_mm.cpp ${KSRC}/tests/unit/mm/scratch_node.cpp ${KSRC}/tests/unit/arch/arm/kernel/entry_user.S
          ${KSRC}/tests/unit/drivers/of/of_test.cpp ${KSRC}/tests/unit/drivers/of/dtbs.S
          ${OVRIN_ENTRY_SOURCES})

# --- Device-tree test blobs: every .dts under arch/arm/boot/dts and
# tests/unit/drivers/of compiled to a .dtb that tests/unit/drivers/of/dtbs.S
# includes (.incbin) as "dtbs/NAME.dtb"; the unit and benchmark images both
# link it.  The directory is part of the name because the assembler looks in
# its working directory first, where the delivered board tree of the same
# name is written by a rule this object does not wait for.
file(GLOB OVRIN_UNIT_DTS CONFIGURE_DEPENDS ${KSRC}/arch/arm/boot/dts/*.dts ${KSRC}/tests/unit/drivers/of/*.dts)
set(OVRIN_UNIT_DTBS "")
foreach(dts ${OVRIN_UNIT_DTS})
    get_filename_component(base ${dts} NAME_WE)
    set(dtb ${GEN}/dtbs/${base}.dtb)
    add_custom_command(OUTPUT ${dtb}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN}/dtbs
        COMMAND dtc -q -I dts -O dtb -o ${dtb} ${dts}
        DEPENDS ${dts}
        COMMENT "Compiling ${base}.dtb"
        VERBATIM)
    list(APPEND OVRIN_UNIT_DTBS ${dtb})
endforeach()
add_custom_target(unit-dtbs DEPENDS ${OVRIN_UNIT_DTBS})
add_dependencies(unittest-cases unit-dtbs build-time)
add_dependencies(bench-cases unit-dtbs build-time)
set_source_files_properties(${KSRC}/tests/unit/drivers/of/dtbs.S PROPERTIES
    OBJECT_DEPENDS "${OVRIN_UNIT_DTBS}" INCLUDE_DIRECTORIES ${GEN})
# --- End of the device-tree test blobs.

# ---------------------------------------------------------------------------
# Board simulator check programs (tests/sim/*.S): bare-metal programs that
# verify the simulator's boot-loader contract (bootcheck) and interrupt
# delivery (irqcheck), each made into an Image-like raw binary linked at
# RAM + 0x8000.  Run by the ctests in tests/tests.cmake.
foreach(prog bootcheck irqcheck)
    set(src ${KSRC}/tests/sim/${prog}.S)
    set(elf ${CMAKE_BINARY_DIR}/${prog}.elf)
    set(bin ${CMAKE_BINARY_DIR}/${prog}.bin)
    add_custom_command(OUTPUT ${bin}
        COMMAND ${CMAKE_C_COMPILER} ${OVRIN_ARCH_FLAGS} -nostdlib -static
                -Wl,-Ttext=0x8000 -Wl,-e,_start -Wl,--build-id=none -Wl,--no-warn-rwx-segments
                -o ${elf} ${src}
        COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${bin}
        DEPENDS ${src} ${KSRC}/tests/sim/uart_print.inc
        COMMENT "Building the simulator check program ${prog}.bin"
        VERBATIM)
    add_custom_target(${prog} ALL DEPENDS ${bin})
endforeach()
# End of the board simulator check programs.

# ---------------------------------------------------------------------------
# Initramfs fixtures: "newc" archives written by ovrin-mkcpio from the
# entry lists under tests/unit/init/cpio and tests/bench/cpio, each also
# compressed with gzip, xz (small dictionary), zstd and bzip2, for the .S
# files of the test images that include (.incbin) them by file name.
set(OVRIN_CPIO_DIR ${GEN}/cpio)
set(OVRIN_CPIO_FILES "")
function(ovrin_cpio_fixture list xzdict)
    get_filename_component(base ${list} NAME_WE)
    set(cpio ${OVRIN_CPIO_DIR}/${base}.cpio)
    add_custom_command(OUTPUT ${cpio} ${cpio}.gz ${cpio}.xz ${cpio}.zst ${cpio}.bz2
        COMMAND ${CMAKE_COMMAND} -E make_directory ${OVRIN_CPIO_DIR}
        COMMAND ${OVRIN_MKCPIO} ${list} ${cpio}
        COMMAND sh -c "gzip -9 -n -c ${cpio} > ${cpio}.gz"
        COMMAND sh -c "xz --check=crc32 --lzma2=dict=${xzdict} -c ${cpio} > ${cpio}.xz"
        COMMAND sh -c "zstd -q -19 -c ${cpio} > ${cpio}.zst"
        COMMAND sh -c "bzip2 -c ${cpio} > ${cpio}.bz2"
        DEPENDS ${list} ${OVRIN_MKCPIO}
        COMMENT "Making the initramfs fixture ${base}"
        VERBATIM)
    set(OVRIN_CPIO_FILES ${OVRIN_CPIO_FILES} ${cpio} ${cpio}.gz ${cpio}.xz ${cpio}.zst ${cpio}.bz2 PARENT_SCOPE)
endfunction()
file(GLOB OVRIN_UNIT_CPIO CONFIGURE_DEPENDS ${KSRC}/tests/unit/init/cpio/*.txt)
foreach(list ${OVRIN_UNIT_CPIO})
    ovrin_cpio_fixture(${list} 64KiB)
endforeach()
ovrin_cpio_fixture(${KSRC}/tests/bench/cpio/bench.txt 1MiB)
add_custom_target(cpio-fixtures DEPENDS ${OVRIN_CPIO_FILES})
add_dependencies(unittest-cases cpio-fixtures)
add_dependencies(bench-cases cpio-fixtures)
set_source_files_properties(${KSRC}/tests/unit/init/cpio_fixtures.S ${KSRC}/tests/bench/cpio_fixtures.S
    PROPERTIES OBJECT_DEPENDS "${OVRIN_CPIO_FILES}" INCLUDE_DIRECTORIES ${OVRIN_CPIO_DIR})
# End of the initramfs fixtures.

# The delivered modules (cmake/modules.cmake builds each folder's sources
# as the module of its name), which the user images carry under
# /lib/modules (cmake/user.cmake).
# The socket diagnostics' handlers are modules as on a distribution
# kernel: the core that loads them is in the image (net/core/sock_diag.cpp).
set(OVRIN_DELIVERED_MODULE_DIRS drivers/net/dummy drivers/net/veth net/8021q/8021q drivers/thermal/heatprobe net/ipv4/inet_diag net/ipv4/tcp_diag
    net/ipv4/udp_diag net/ipv4/raw_diag net/unix/unix_diag net/packet/af_packet)
# The images carry them without their debugging sections, as a
# distribution installs its modules (the build's modules/NAME.ko keep
# them): the sections only lengthen every image and its unpacking.
set(OVRIN_DELIVERED_MODULE_LINES "dir lib 755 0" "dir lib/modules 755 0")
set(OVRIN_DELIVERED_MODULE_FILES "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/modules/image)
foreach(dir ${OVRIN_DELIVERED_MODULE_DIRS})
    get_filename_component(mod ${dir} NAME)
    set(stripped ${CMAKE_BINARY_DIR}/modules/image/${mod}.ko)
    add_custom_command(OUTPUT ${stripped}
        COMMAND ${CMAKE_OBJCOPY} --strip-debug ${CMAKE_BINARY_DIR}/modules/${mod}.ko ${stripped}
        DEPENDS ${CMAKE_BINARY_DIR}/modules/${mod}.ko
        COMMENT "Stripping the delivered module ${mod} for the images"
        VERBATIM)
    list(APPEND OVRIN_DELIVERED_MODULE_LINES "copy lib/modules/${mod}.ko 644 ${stripped}")
    list(APPEND OVRIN_DELIVERED_MODULE_FILES ${stripped})
endforeach()
# modprobe's view of them: /lib/modules/<release>/ with a link to each and
# the dependency, alias and symbol files (text, and the indexes a C-library
# modprobe reads) that depmod makes from the modules themselves.  No module
# is built in as one, so the built-in lists are empty.
file(STRINGS ${KSRC}/init/version.cpp release_line REGEX "^#define OVRIN_RELEASE \"[^\"]+\"$")
string(REGEX REPLACE "^#define OVRIN_RELEASE \"([^\"]+)\"$" "\\1" OVRIN_RELEASE "${release_line}")
if(NOT OVRIN_RELEASE)
    message(FATAL_ERROR "no OVRIN_RELEASE in init/version.cpp")
endif()
find_program(OVRIN_DEPMOD depmod PATHS /usr/sbin /sbin REQUIRED)
set(depmod_root ${CMAKE_BINARY_DIR}/modules/depmod)
set(depmod_dir ${depmod_root}/lib/modules/${OVRIN_RELEASE})
set(depmod_files modules.dep modules.dep.bin modules.alias modules.alias.bin modules.symbols modules.symbols.bin
    modules.softdep modules.devname modules.builtin modules.builtin.bin modules.builtin.alias.bin
    modules.builtin.modinfo modules.order)
set(depmod_outputs "")
list(APPEND OVRIN_DELIVERED_MODULE_LINES "dir lib/modules/${OVRIN_RELEASE} 755 0")
foreach(f ${depmod_files})
    list(APPEND depmod_outputs ${depmod_dir}/${f})
    list(APPEND OVRIN_DELIVERED_MODULE_LINES "copy lib/modules/${OVRIN_RELEASE}/${f} 644 ${depmod_dir}/${f}")
endforeach()
set(depmod_order "")
foreach(ko ${OVRIN_DELIVERED_MODULE_FILES})
    get_filename_component(name ${ko} NAME)
    list(APPEND OVRIN_DELIVERED_MODULE_LINES "slink lib/modules/${OVRIN_RELEASE}/${name} ../${name}")
    string(APPEND depmod_order "${name}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/modules/modules.order.in "${depmod_order}")
add_custom_command(OUTPUT ${depmod_outputs}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${depmod_root}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${depmod_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${OVRIN_DELIVERED_MODULE_FILES} ${depmod_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/modules/modules.order.in ${depmod_dir}/modules.order
    COMMAND ${CMAKE_COMMAND} -E touch ${depmod_dir}/modules.builtin ${depmod_dir}/modules.builtin.modinfo
    COMMAND ${OVRIN_DEPMOD} -b ${depmod_root} ${OVRIN_RELEASE}
    DEPENDS ${OVRIN_DELIVERED_MODULE_FILES}
    COMMENT "Indexing the delivered modules for modprobe"
    VERBATIM)
list(APPEND OVRIN_DELIVERED_MODULE_FILES ${depmod_outputs})
include(${KSRC}/cmake/user.cmake)
include(${KSRC}/cmake/modules.cmake)

# What `make run` and `make debug` boot, and nothing else: the kernel as
# both boards' loaders take it (uImage.dtb, uImage, with Image and
# System.map on the way) and one user image (boot-busybox, boot-debian).
# An image whose packages scripts/setup could not fetch is left out; the
# Makefile then says so.
foreach(root busybox debian)
    add_custom_target(boot-${root})
    add_dependencies(boot-${root} uimage)
endforeach()
if(TARGET initramfs-busybox-gz)
    add_dependencies(boot-busybox initramfs-busybox-gz)
endif()
if(TARGET initramfs-debian)
    add_dependencies(boot-debian initramfs-debian)
endif()
