# Packs the initramfs of the test boots from the user programs the target
# build made: /init (the runner, usr/init/init.c), every test program as
# /bin/NAME, /etc/usertests naming them for the runner, /sbin/modprobe (a
# recorder, usr/init/modprobe.c), the test SPI loopback module, the test
# dynamic clock and the test TCP upper-layer protocols as
# /opt/tests/spi_loopback.ko, mt_clock.ko and mt_ulp.ko (the spidev,
# timeadj and tcp_ulp programs load them), the delivered link kinds as
# /lib/modules/dummy.ko and veth.ko (the link programs load them), the
# delivered socket diagnostics' handlers as /lib/modules/NAME.ko (the
# sock_diag programs load them, since the recorder loads nothing), the
# packet family and the vlan module as /lib/modules/af_packet.ko and
# 8021q.ko (the packet and vlan_ioctl programs load them), and
# the directories
# and console node a system starts with; a "newc" archive, gzip-compressed
# when OUT ends in ".gz".  The modules go in without their debugging
# sections, which would only lengthen every test boot's unpacking.  The
# test boots take the archive uncompressed: inflating its 3.7 MB took
# some 55 M instructions of each boot (13.5 a byte in the library's
# inflate), more than all the kernel's own start-up and unpacking, while
# the busybox boots still go through the compressed path.
#
#   cmake -DMKCPIO=<ovrin-mkcpio> -DGZIP=<gzip> -DOBJCOPY=<arm objcopy>
#         -DUSR=<target build>/usr
#         "-DPROGRAMS=a;b" -DOUT=<file.cpio[.gz]> -P pack_initramfs.cmake
foreach(v MKCPIO GZIP OBJCOPY USR PROGRAMS OUT)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "pack_initramfs: ${v} is not set")
    endif()
endforeach()

set(list "# the test boots' initramfs: made by tests/boot/pack_initramfs.cmake\n")
foreach(d bin dev etc proc sys tmp)
    string(APPEND list "dir ${d} 755 0\n")
endforeach()
string(APPEND list "nod dev/console 20600 5 1\n")
string(APPEND list "copy init 755 ${USR}/init\n")
# The module loader of the test boots, a recorder.
string(APPEND list "dir sbin 755 0\n")
string(APPEND list "copy sbin/modprobe 755 ${USR}/modprobe\n")
string(APPEND list "dir opt 755 0\ndir opt/tests 755 0\n")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
foreach(m spi_loopback mt_clock mt_ulp)
    execute_process(COMMAND ${OBJCOPY} --strip-debug ${USR}/../modules/tests/${m}.ko ${dir}/${m}.ko
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pack_initramfs: stripping ${m}.ko failed (${rc})")
    endif()
    string(APPEND list "copy opt/tests/${m}.ko 644 ${dir}/${m}.ko\n")
endforeach()
string(APPEND list "dir lib 755 0\ndir lib/modules 755 0\n")
foreach(m dummy veth inet_diag tcp_diag udp_diag raw_diag unix_diag af_packet 8021q)
    execute_process(COMMAND ${OBJCOPY} --strip-debug ${USR}/../modules/${m}.ko ${dir}/${m}.ko
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pack_initramfs: stripping ${m}.ko failed (${rc})")
    endif()
    string(APPEND list "copy lib/modules/${m}.ko 644 ${dir}/${m}.ko\n")
endforeach()
foreach(p ${PROGRAMS})
    string(APPEND list "copy bin/${p} 755 ${USR}/${p}\n")
endforeach()
string(REPLACE ";" "," names "${PROGRAMS}")
string(APPEND list "file etc/usertests 644 0 9000 1 ${names}\n")
string(APPEND list "trailer\n")

string(REGEX REPLACE "\\.gz$" "" cpio ${OUT})
file(WRITE ${cpio}.list "${list}")
execute_process(COMMAND ${MKCPIO} ${cpio}.list ${cpio} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pack_initramfs: ovrin-mkcpio failed (${rc})")
endif()
if(cpio STREQUAL OUT)
    return()
endif()
# -n: no name or time in the header, so the same programs give the same bytes.
execute_process(COMMAND ${GZIP} -9 -n -f ${cpio} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pack_initramfs: gzip failed (${rc})")
endif()
