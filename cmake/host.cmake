# The host build: the firmware's modules against the hw/ host backend, the virtual board,
# the host tools and every test.
find_package(GTest REQUIRED)
enable_testing()

set(VELMORA_ARM_BUILD "${CMAKE_SOURCE_DIR}/build/arm" CACHE PATH "the cross build tree")
option(VELMORA_SANITIZE "build the firmware's host code and unit tests with ASan and UBSan" ON)
if(VELMORA_SANITIZE)
  set(VELMORA_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
else()
  set(VELMORA_SAN_FLAGS)
endif()
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
# The virtual board and the host programs are built as the build type says (-O2: the board is
# the hot loop of every system test). The test programs and the firmware's modules built for
# them are built at -Og: they compile in less than half the time, stay debuggable, and the
# sanitizers find at -Og what they find at -O2.
set(VELMORA_TEST_OPT -Og)

# The test programs' objects include GoogleTest through a precompiled header of their own
# (built with the program's flags). .clangd keeps clangd from reading GCC's .gch file.
function(velmora_test_program target)
  target_compile_options(${target} PRIVATE ${VELMORA_TEST_OPT} ${VELMORA_WARNINGS})
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
endfunction()

# Registers a GoogleTest program's tests with ctest, from its own list once it is linked
# (cmake/gtest_entries.cmake): one entry a test, or with PER_SUITE one a suite, named
# PREFIX.SUITE, for a program whose start-up costs more than its tests (the sanitizers'). The
# tests named after SLOW are labelled "slow" (ctest -LE slow leaves them out) and start first.
function(velmora_add_gtests target)
  cmake_parse_arguments(arg "PER_SUITE" "PREFIX;TIMEOUT" "SLOW" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  string(REPLACE ";" "," slow "${arg_SLOW}")
  set(entries ${CMAKE_CURRENT_BINARY_DIR}/${target}_entries.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOUTPUT=${entries}
            -DPER_SUITE=${arg_PER_SUITE} -DPREFIX=${arg_PREFIX} -DSLOW=${slow}
            -DTIMEOUT=${arg_TIMEOUT} -P ${CMAKE_SOURCE_DIR}/cmake/gtest_entries.cmake
    BYPRODUCTS ${entries}
    VERBATIM)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include}
    "if(EXISTS [=[${entries}]=])\n"
    "  include([=[${entries}]=])\n"
    "else()\n"
    "  add_test([=[${target}_NOT_BUILT]=] [=[${target}_NOT_BUILT]=])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# The firmware modules, compiled for the host against the recording test bus.
file(GLOB VELMORA_HW_HOST CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hw/host/*.cpp)
add_library(velmora_fw_host STATIC ${VELMORA_FW_SOURCES} ${VELMORA_HW_HOST})
add_dependencies(velmora_fw_host velmora_revision)
target_include_directories(velmora_fw_host PUBLIC ${CMAKE_SOURCE_DIR} ${VELMORA_GEN_DIR})
target_compile_definitions(velmora_fw_host PUBLIC VELMORA_HOST=1)
target_compile_options(velmora_fw_host PUBLIC ${VELMORA_SAN_FLAGS}
  PRIVATE ${VELMORA_TEST_OPT} ${VELMORA_WARNINGS} -fno-builtin)
target_link_options(velmora_fw_host PUBLIC ${VELMORA_SAN_FLAGS})

# The virtual board and the host tools.
if(EXISTS ${CMAKE_SOURCE_DIR}/emulator/CMakeLists.txt)
  add_subdirectory(emulator)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_subdirectory(tools)
endif()

# Unit tests of firmware modules.
file(GLOB VELMORA_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${VELMORA_UNIT_TESTS})
velmora_test_program(unit_tests)
target_compile_definitions(unit_tests PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(unit_tests PRIVATE velmora_fw_host velmora_tiffs_image GTest::gtest GTest::gtest_main)
velmora_add_gtests(unit_tests PER_SUITE PREFIX unit)

# Checks of the built image's layout contract.
file(GLOB VELMORA_IMAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/image/*.cpp)
if(VELMORA_IMAGE_TESTS)
  add_executable(image_tests ${VELMORA_IMAGE_TESTS})
  target_compile_options(image_tests PRIVATE ${VELMORA_TEST_OPT} ${VELMORA_WARNINGS})
  target_include_directories(image_tests PRIVATE ${CMAKE_SOURCE_DIR} ${VELMORA_GEN_DIR})
  target_compile_definitions(image_tests PRIVATE
    VELMORA_FIRMWARE_ELF="${VELMORA_ARM_BUILD}/velmora.elf"
    VELMORA_FIRMWARE_BIN="${VELMORA_ARM_BUILD}/velmora.bin")
  target_link_libraries(image_tests PRIVATE velmora_elf GTest::gtest GTest::gtest_main)
  add_dependencies(image_tests velmora_revision)
  velmora_add_gtests(image_tests)
endif()

# System tests: the real image on the virtual board.
file(GLOB VELMORA_SYSTEM_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/system/*.cpp)
if(VELMORA_SYSTEM_TESTS AND TARGET velmora_emulator)
  add_executable(system_tests ${VELMORA_SYSTEM_TESTS})
  velmora_test_program(system_tests)
  target_include_directories(system_tests PRIVATE ${CMAKE_SOURCE_DIR} ${VELMORA_GEN_DIR})
  target_compile_definitions(system_tests PRIVATE
    VELMORA_FIRMWARE_ELF="${VELMORA_ARM_BUILD}/velmora.elf"
    VELMORA_TEST_IMAGES="${VELMORA_ARM_BUILD}/test-images"
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMORA_EMU_BIN="$<TARGET_FILE:velmora-emu>")
  target_link_libraries(system_tests PRIVATE velmora_fast_malloc velmora_emulator velmora_frontend
    velmora_view
    GTest::gtest
    GTest::gtest_main)
  add_dependencies(system_tests velmora_revision velmora-emu)
  velmora_add_gtests(system_tests SLOW
    Link.AFloodAtFullLineRateIsSurvivedAndTheDropsAreReported
    Link.AThousandMixedAndMalformedFramesLeaveThePhoneAnswering
    I2cLcdBoard.EveryOffsetAndWidthThroughTheProcessorRunsOnOrStopsWithABusError
    Battery.AChargerPluggedAndUnpluggedAtEveryPointOfACycleLeavesThePhoneReporting
    TerminalViewOnAPty.SwitchingThePhoneOffIsShownThenLeftOnAKey)
endif()

# Benchmarks on the virtual board (make bench): one program per tests/bench/*.cpp, in bench/.
file(GLOB VELMORA_BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/bench/*.cpp)
if(VELMORA_BENCHES AND TARGET velmora_emulator)
  foreach(src IN LISTS VELMORA_BENCHES)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
    target_compile_definitions(${name} PRIVATE VELMORA_FIRMWARE_ELF="${VELMORA_ARM_BUILD}/velmora.elf")
    target_link_libraries(${name} PRIVATE velmora_fast_malloc velmora_emulator)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endif()
