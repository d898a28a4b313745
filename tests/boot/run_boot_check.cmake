# Boots the kernel Image on ovrin-sim and checks what the boot entry prints.
#
#   cmake -DSIM=<ovrin-sim> -DIMAGE=<Image> "-DARGS=a;b" "-DEXPECT=text;text"
#         [-DUNEXPECTED=text;text] [-DSTATUS=0] [-DCRLF=ON] [-DSILENT=ON]
#         ["-DSAME_AS=a|b" -DSAME_REGEX=<regex> [-DSAME_IMAGE=<Image>]] ["-DIN_ORDER=text;text"]
#         ["-DEXPECT_STDERR=text;text"] [-DUART1=text] -P run_boot_check.cmake
#
# Every EXPECT text must appear on the console, no UNEXPECTED text may;
# every EXPECT_STDERR text must appear in the simulator's own reports;
# UART1: exactly this text comes out of the second UART;
# the IN_ORDER texts must appear one after the other in that order.
# CRLF: every line feed on the console comes right after a carriage return.
# SILENT: nothing at all appears on the console.
# SAME_AS: a second run with those arguments (and the image SAME_IMAGE, when
# given) must print the same match of SAME_REGEX as the first.
if(NOT DEFINED STATUS)
    set(STATUS 0)
endif()
# The unit-test image's runs take a case filter from the environment
# (OVTEST_FILTER=suite.case ctest -R unit.sim), and a seed that shuffles
# the suites' order (OVTEST_SEED=N repeats an order; OVTEST_SEED=random
# draws a fresh one; unset or 0: the order as written).  The seed is
# printed, so that a failing order can be repeated.
if(UNIT_FILTER_FROM_ENV)
    set(unit_args "")
    if(NOT "$ENV{OVTEST_FILTER}" STREQUAL "")
        set(unit_args "ovtest=$ENV{OVTEST_FILTER} ")
    endif()
    set(seed "$ENV{OVTEST_SEED}")
    if(seed STREQUAL "random")
        string(RANDOM LENGTH 1 ALPHABET 123456789 seed)
        string(RANDOM LENGTH 8 ALPHABET 0123456789 seed_rest)
        string(APPEND seed ${seed_rest})
    elseif(NOT seed MATCHES "^[0-9]+$")
        set(seed 0)
    endif()
    message("unit cases shuffled by seed ${seed} (OVTEST_SEED=${seed} repeats the order)")
    list(APPEND ARGS --bootargs "${unit_args}ovtest_seed=${seed}")
endif()

# CMake drops carriage returns from text it reads, so the raw console is
# also kept as hexadecimal bytes for the line-end check.
function(boot out_var hex_var)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/boot-console-${name_hint}.txt)
    execute_process(COMMAND ${SIM} --no-stdin ${ARGN} ${IMAGE}
        RESULT_VARIABLE rc OUTPUT_FILE ${file} ERROR_VARIABLE err)
    file(READ ${file} out)
    file(READ ${file} hex HEX)
    file(REMOVE ${file})
    message("${out}")
    message("${err}")
    if(NOT rc STREQUAL "${STATUS}")
        message(FATAL_ERROR "ovrin-sim exited with ${rc}, expected ${STATUS}")
    endif()
    set(${out_var} "${out}" PARENT_SCOPE)
    set(${hex_var} "${hex}" PARENT_SCOPE)
    set(boot_stderr "${err}" PARENT_SCOPE)
endfunction()

string(RANDOM LENGTH 8 name_hint)
if(DEFINED UART1)
    set(uart1_file ${CMAKE_CURRENT_BINARY_DIR}/boot-uart1-${name_hint}.txt)
    list(APPEND ARGS --uart1-out ${uart1_file})
endif()
boot(out hex ${ARGS})
if(DEFINED UART1)
    file(READ ${uart1_file} uart1_out)
    file(REMOVE ${uart1_file})
    if(NOT uart1_out STREQUAL UART1)
        message(FATAL_ERROR "UART1 sent \"${uart1_out}\", expected \"${UART1}\"")
    endif()
endif()
foreach(text IN LISTS EXPECT)
    string(FIND "${out}" "${text}" pos)
    if(pos EQUAL -1)
        message(FATAL_ERROR "missing from the console: \"${text}\"")
    endif()
endforeach()
foreach(text IN LISTS EXPECT_STDERR)
    string(FIND "${boot_stderr}" "${text}" pos)
    if(pos EQUAL -1)
        message(FATAL_ERROR "missing from the simulator's reports: \"${text}\"")
    endif()
endforeach()
if(SILENT AND NOT out STREQUAL "")
    message(FATAL_ERROR "the console was expected to stay silent")
endif()
set(from 0)
foreach(text IN LISTS IN_ORDER)
    string(SUBSTRING "${out}" ${from} -1 rest)
    string(FIND "${rest}" "${text}" pos)
    if(pos EQUAL -1)
        message(FATAL_ERROR "not on the console after the texts before it: \"${text}\"")
    endif()
    string(LENGTH "${text}" len)
    math(EXPR from "${from} + ${pos} + ${len}")
endforeach()
# UNEXPECTED_BUT, a regular expression, names what the UNEXPECTED texts
# may meet: its matches are taken out before they are looked for.
set(checked "${out}")
if(DEFINED UNEXPECTED_BUT)
    string(REGEX REPLACE "${UNEXPECTED_BUT}" "" checked "${out}")
endif()
foreach(text IN LISTS UNEXPECTED)
    string(FIND "${checked}" "${text}" pos)
    if(NOT pos EQUAL -1)
        message(FATAL_ERROR "unexpected on the console: \"${text}\"")
    endif()
endforeach()
if(CRLF)
    string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
    if(NOT bytes MATCHES " 0d 0a")
        message(FATAL_ERROR "no CR LF line ends on the console")
    endif()
    if(bytes MATCHES "(^|( [^0].| 0[^d])) 0a")
        message(FATAL_ERROR "a line feed without its carriage return")
    endif()
endif()
if(DEFINED SAME_AS)
    string(REGEX MATCH "${SAME_REGEX}" first "${out}")
    string(REPLACE "|" ";" same_args "${SAME_AS}")
    if(DEFINED SAME_IMAGE)
        set(IMAGE ${SAME_IMAGE})
    endif()
    boot(ref ref_hex ${same_args})
    string(REGEX MATCH "${SAME_REGEX}" second "${ref}")
    if(first STREQUAL "" OR NOT first STREQUAL second)
        message(FATAL_ERROR "\"${first}\" differs from the reference run's \"${second}\"")
    endif()
endif()
