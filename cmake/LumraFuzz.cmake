# libFuzzer targets are built with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) whatever compiler builds the rest, and each runs
# for a bounded time as a ctest test.
#
#   lumra_add_fuzz_target(NAME name SOURCES a.cpp b.cpp
#                         [INCLUDES dir...] [SYSTEM_INCLUDES dir...]
#                         [DEFINES NAME=value...] [LIBS -lfoo...] [DICT file]
#                         [SECONDS 30])
# LUMRA_FUZZ_SECONDS, when set, is the run time of every target instead.
find_program(LUMRA_CLANGXX NAMES clang++ clang++-14)
set(LUMRA_FUZZ_SECONDS "" CACHE STRING
    "Run time of every fuzz target as a ctest test, in seconds (empty: each target's SECONDS)")

function(lumra_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;SECONDS;DICT" "SOURCES;INCLUDES;SYSTEM_INCLUDES;DEFINES;LIBS" ${ARGN})
  if(NOT LUMRA_FUZZ OR NOT LUMRA_CLANGXX)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  if(LUMRA_FUZZ_SECONDS)
    set(F_SECONDS ${LUMRA_FUZZ_SECONDS})
  endif()
  set(out ${CMAKE_BINARY_DIR}/fuzz/${F_NAME})
  set(incs)
  foreach(dir ${F_INCLUDES})
    list(APPEND incs -I${dir})
  endforeach()
  foreach(dir ${F_SYSTEM_INCLUDES})
    list(APPEND incs -isystem ${dir})
  endforeach()
  set(defs)
  foreach(def ${F_DEFINES})
    list(APPEND defs -D${def})
  endforeach()
  set(srcs)
  foreach(src ${F_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${LUMRA_CLANGXX} -std=c++17 -g -O1 -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -DLUMRA_FUZZ_BUILD ${defs} ${incs} ${srcs} ${F_LIBS} -o ${out}
    DEPENDS ${srcs}
    COMMENT "clang libFuzzer target ${F_NAME}"
    VERBATIM)
  add_custom_target(${F_NAME} ALL DEPENDS ${out})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}.corpus)
  set(dict)
  if(F_DICT)
    get_filename_component(dict_file ${F_DICT} ABSOLUTE)
    set(dict -dict=${dict_file})
  endif()
  add_test(NAME fuzz.${F_NAME}
           COMMAND ${out} -max_total_time=${F_SECONDS} -max_len=4096 -rss_limit_mb=2048 ${dict}
                   ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}.corpus)
  set_tests_properties(fuzz.${F_NAME} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()
