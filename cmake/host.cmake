# The host build: the firmware's modules against the hw/ host backend, the virtual board,
# the host tools and every test.
find_package(GTest REQUIRED)
enable_testing()
include(GoogleTest)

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

# The firmware modules, compiled for the host against the recording test bus.
file(GLOB VELMORA_HW_HOST CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hw/host/*.cpp)
add_library(velmora_fw_host STATIC ${VELMORA_FW_SOURCES} ${VELMORA_HW_HOST})
add_dependencies(velmora_fw_host velmora_revision)
target_include_directories(velmora_fw_host PUBLIC ${CMAKE_SOURCE_DIR} ${VELMORA_GEN_DIR})
target_compile_definitions(velmora_fw_host PUBLIC VELMORA_HOST=1)
target_compile_options(velmora_fw_host PUBLIC ${VELMORA_SAN_FLAGS}
  PRIVATE ${VELMORA_WARNINGS} -fno-builtin)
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
target_compile_options(unit_tests PRIVATE ${VELMORA_WARNINGS})
target_compile_definitions(unit_tests PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(unit_tests PRIVATE velmora_fw_host velmora_tiffs_image GTest::gtest GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# Checks of the built image's layout contract.
file(GLOB VELMORA_IMAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/image/*.cpp)
if(VELMORA_IMAGE_TESTS)
  add_executable(image_tests ${VELMORA_IMAGE_TESTS})
  target_compile_options(image_tests PRIVATE ${VELMORA_WARNINGS})
  target_include_directories(image_tests PRIVATE ${CMAKE_SOURCE_DIR} ${VELMORA_GEN_DIR})
  target_compile_definitions(image_tests PRIVATE
    VELMORA_FIRMWARE_ELF="${VELMORA_ARM_BUILD}/velmora.elf"
    VELMORA_FIRMWARE_BIN="${VELMORA_ARM_BUILD}/velmora.bin")
  target_link_libraries(image_tests PRIVATE velmora_elf GTest::gtest GTest::gtest_main)
  add_dependencies(image_tests velmora_revision)
  gtest_discover_tests(image_tests DISCOVERY_TIMEOUT 60)
endif()

# System tests: the real image on the virtual board.
file(GLOB VELMORA_SYSTEM_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/system/*.cpp)
if(VELMORA_SYSTEM_TESTS AND TARGET velmora_emulator)
  add_executable(system_tests ${VELMORA_SYSTEM_TESTS})
  target_compile_options(system_tests PRIVATE ${VELMORA_WARNINGS})
  target_include_directories(system_tests PRIVATE ${CMAKE_SOURCE_DIR} ${VELMORA_GEN_DIR})
  target_compile_definitions(system_tests PRIVATE
    VELMORA_FIRMWARE_ELF="${VELMORA_ARM_BUILD}/velmora.elf"
    VELMORA_TEST_IMAGES="${VELMORA_ARM_BUILD}/test-images"
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMORA_TEST_CACHE="${CMAKE_BINARY_DIR}/test-cache"
    VELMORA_EMU_BIN="$<TARGET_FILE:velmora-emu>"
    VELMORA_TIFFS_BIN="$<TARGET_FILE:velmora-tiffs>")
  target_link_libraries(system_tests PRIVATE velmora_fast_malloc velmora_emulator velmora_frontend
    velmora_view
    GTest::gtest
    GTest::gtest_main)
  add_dependencies(system_tests velmora_revision velmora-emu velmora-tiffs)
  gtest_discover_tests(system_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endif()

# Benchmarks on the virtual board (make bench): one program per tests/bench/*.cpp, in bench/.
file(GLOB VELMORA_BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/bench/*.cpp)
if(VELMORA_BENCHES AND TARGET velmora_emulator)
  foreach(src IN LISTS VELMORA_BENCHES)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
    target_compile_definitions(${name} PRIVATE VELMORA_FIRMWARE_ELF="${VELMORA_ARM_BUILD}/velmora.elf"
      VELMORA_EMU_BIN="$<TARGET_FILE:velmora-emu>")
    target_link_libraries(${name} PRIVATE velmora_fast_malloc velmora_emulator)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    add_dependencies(${name} velmora-emu)
  endforeach()
endif()
