# Loadable modules: each module's sources compiled with the kernel's flags
# (and -DMODULE, its name in OVRIN_MODULE_NAME, -fno-common, no static
# constructors), partly linked with the module script
# (cmake/module/module.lds) together with its record
# (cmake/module/this_module.cpp), then finished by ovrin-modfinish against
# the symbol versions of the image and of the modules it imports from
# (tools/build/module_finish.h).  The files land in <target build>/modules
# as NAME.ko, with NAME.exports (its own exports, for the modules built
# against it).
#
# The delivered modules are the folders below: a folder with sources is a
# module named after it, built in-tree.  The test modules (never
# delivered) are declared in tests/modules/modules.cmake.

set(OVRIN_MODULE_LDS ${KSRC}/cmake/module/module.lds)
set(OVRIN_MODULE_RECORD ${KSRC}/cmake/module/this_module.cpp)
set(OVRIN_MODULES_OUT ${CMAKE_BINARY_DIR}/modules)
file(MAKE_DIRECTORY ${OVRIN_MODULES_OUT})

# ovrin_module(name SOURCES file... [INTREE] [IMPORTS module...]
#              [VERSIONS file] [IMPORT_ORDER file] [FINISH ovrin-modfinish option...]
#              [OUTPUT dir])
# VERSIONS replaces the image's symbol versions (a module built against
# another kernel); IMPORTS names modules (built here, in the same OUTPUT)
# whose exports it uses; IMPORT_ORDER lists its imports in the order of
# its version records (the build fails when the code imports others).
function(ovrin_module name)
    cmake_parse_arguments(M "INTREE" "VERSIONS;OUTPUT;IMPORT_ORDER" "SOURCES;IMPORTS;FINISH" ${ARGN})
    if(NOT M_VERSIONS)
        set(M_VERSIONS ${OVRIN_SYMBOL_VERSIONS})
    endif()
    if(NOT M_OUTPUT)
        set(M_OUTPUT ${OVRIN_MODULES_OUT})
    endif()
    add_library(module-${name} OBJECT ${M_SOURCES} ${OVRIN_MODULE_RECORD})
    target_include_directories(module-${name} PRIVATE ${OVRIN_INCLUDES})
    target_compile_definitions(module-${name} PRIVATE __KERNEL__ MODULE OVRIN_MODULE_NAME="${name}")
    target_compile_options(module-${name} PRIVATE
        ${OVRIN_COMMON_FLAGS}
        $<$<COMPILE_LANGUAGE:CXX>:${OVRIN_CXX_FLAGS}>
        $<$<COMPILE_LANGUAGE:CXX,C>:${OVRIN_TRACE_FLAGS}>
        $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLY__>)

    set(partial ${CMAKE_CURRENT_BINARY_DIR}/module-${name}.partial.o)
    add_custom_command(OUTPUT ${partial}
        COMMAND ${CMAKE_C_COMPILER} ${OVRIN_ARCH_FLAGS} -nostdlib -r -Wl,-T,${OVRIN_MODULE_LDS}
                -o ${partial} $<TARGET_OBJECTS:module-${name}>
        DEPENDS module-${name} $<TARGET_OBJECTS:module-${name}> ${OVRIN_MODULE_LDS}
        COMMAND_EXPAND_LISTS
        COMMENT "Linking the objects of module ${name}"
        VERBATIM)

    set(versions --versions ${M_VERSIONS})
    set(deps ${M_VERSIONS} vmovrin)
    foreach(imp ${M_IMPORTS})
        list(APPEND versions --versions ${M_OUTPUT}/${imp}.exports)
        list(APPEND deps ${M_OUTPUT}/${imp}.exports)
    endforeach()
    set(flags "")
    if(M_INTREE)
        list(APPEND flags --intree)
    endif()
    if(M_IMPORT_ORDER)
        list(APPEND flags --import-order ${M_IMPORT_ORDER})
        list(APPEND deps ${M_IMPORT_ORDER})
    endif()
    add_custom_command(OUTPUT ${M_OUTPUT}/${name}.ko ${M_OUTPUT}/${name}.exports
        COMMAND ${OVRIN_MODFINISH} --name ${name} ${flags} ${versions} ${M_FINISH}
                --exports ${M_OUTPUT}/${name}.exports ${partial} ${M_OUTPUT}/${name}.ko
        DEPENDS ${partial} ${OVRIN_MODFINISH} ${deps}
        COMMENT "Finishing module ${name}"
        VERBATIM)
    add_custom_target(module-${name}-ko ALL DEPENDS ${M_OUTPUT}/${name}.ko)
endfunction()

# A copy of the image's symbol versions with one symbol's CRC changed:
# what a module built for another kernel carries.
function(ovrin_changed_versions out symbol)
    add_custom_command(OUTPUT ${out}
        COMMAND sh -c "sed 's/^\\(${symbol} 0x\\)........ /\\1deadbeef /' ${OVRIN_SYMBOL_VERSIONS} > ${out}"
        DEPENDS vmovrin ${OVRIN_SYMBOL_VERSIONS}
        COMMENT "Changing the CRC of ${symbol} in a copy of the symbol versions"
        VERBATIM)
endfunction()

# The delivered modules, each with the list of its imports in the order
# of its version records (the folder's "imports") and, in its "depends",
# the delivered modules whose exports it uses, one a line.
set(OVRIN_DELIVERED_MODULES "")
foreach(dir ${OVRIN_DELIVERED_MODULE_DIRS})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${KSRC}/${dir}/*.c ${KSRC}/${dir}/*.cpp ${KSRC}/${dir}/*.S)
    if(srcs)
        get_filename_component(mod ${dir} NAME)
        set(OVRIN_MODULE_SOURCES_${mod} ${srcs})
        set(OVRIN_MODULE_IMPORTS_${mod} ${KSRC}/${dir}/imports)
        set(deps "")
        if(EXISTS ${KSRC}/${dir}/depends)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KSRC}/${dir}/depends)
            file(STRINGS ${KSRC}/${dir}/depends deps REGEX "^[a-z0-9_]+$")
        endif()
        ovrin_module(${mod} SOURCES ${srcs} INTREE IMPORT_ORDER ${KSRC}/${dir}/imports IMPORTS ${deps})
        list(APPEND OVRIN_DELIVERED_MODULES ${mod})
    endif()
endforeach()

include(${KSRC}/tests/modules/modules.cmake)
