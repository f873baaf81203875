# Kernel C: the drivers and the board kernel's glue are compiled freestanding
# against the board kernel's own headers (board/kernel/include): no libc, no
# floating point (-mgeneral-regs-only), warnings as errors.
#
# kvt_kernel_c(<target>)
#   Gives a C target the kernel compile flags.
# kvt_add_kernel_module(<name> SOURCES <files...>)
#   A module linked into the board process: static library <name>_module,
#   compiled with KBUILD_MODNAME=<name>. Each source is also compiled for the
#   board's 32-bit ABI at build time, and a 64-bit division (a call to the
#   compiler's __udivdi3 and friends, which the board's kernel lacks) fails
#   the build.
set(KVT_KERNEL_INCLUDE ${CMAKE_SOURCE_DIR}/board/kernel/include)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE KVT_CC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(KVT_KERNEL_CFLAGS -std=gnu11 -nostdinc -isystem ${KVT_CC_INCLUDE} -ffreestanding -fno-builtin
  -mgeneral-regs-only -D__KERNEL__ -Wall -Wextra -Werror)

function(kvt_kernel_c target)
  target_compile_options(${target} PRIVATE ${KVT_KERNEL_CFLAGS})
  target_include_directories(${target} BEFORE PRIVATE ${KVT_KERNEL_INCLUDE})
endfunction()

function(kvt_add_kernel_module name)
  cmake_parse_arguments(M "" "" "SOURCES" ${ARGN})
  add_library(${name}_module STATIC ${M_SOURCES})
  kvt_kernel_c(${name}_module)
  target_compile_definitions(${name}_module PRIVATE KBUILD_MODNAME=${name})
  target_link_libraries(${name}_module PUBLIC kvt_board_kernel)

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_abi32.stamp)
  set(abs_sources)
  foreach(src ${M_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND abs_sources ${abs})
  endforeach()
  set(flags ${KVT_KERNEL_CFLAGS} -DKBUILD_MODNAME=${name} -I${KVT_KERNEL_INCLUDE}
    -I${CMAKE_SOURCE_DIR}/kvtlib/common -I${CMAKE_SOURCE_DIR}/tsudev -I${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE ";" "|" flags "${flags}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND sh ${CMAKE_SOURCE_DIR}/board/kernel/check_abi32.sh ${CMAKE_C_COMPILER} ${stamp} "${flags}"
      ${abs_sources}
    DEPENDS ${abs_sources} ${CMAKE_SOURCE_DIR}/board/kernel/check_abi32.sh
    VERBATIM
    COMMENT "Checking ${name} for the board's 32-bit ABI")
  add_custom_target(${name}_abi32 ALL DEPENDS ${stamp})
endfunction()
