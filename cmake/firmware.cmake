# The cross build: velmora.elf and velmora.bin, plus the small test images of the
# virtual board's system tests.
# -fno-ipa-modref: with what it learns of the memory a call touches, GCC 14 keeps more values
# live across calls in the formatter and the box drawing, which Thumb code pays for in spills:
# 168 bytes of flash with GCC 14, 8 with GCC 12.
set(VELMORA_FW_CXX_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -fno-common -Os -fno-inline-functions-called-once -fno-jump-tables
  -fno-tree-loop-distribute-patterns -fno-ipa-modref -g -ffunction-sections -fdata-sections)
set(VELMORA_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/board/compal_e88/velmora.ld)

file(GLOB VELMORA_FW_ASM CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/board/compal_e88/*.S)
# The target backend of the hardware seam (the host build has its own, in hw/host/).
file(GLOB VELMORA_HW_TARGET CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hw/target/*.cpp)

add_executable(velmora.elf ${VELMORA_FW_SOURCES} ${VELMORA_HW_TARGET} ${VELMORA_FW_ASM})
add_dependencies(velmora.elf velmora_revision)
target_include_directories(velmora.elf PRIVATE ${CMAKE_SOURCE_DIR} ${VELMORA_GEN_DIR})
target_compile_definitions(velmora.elf PRIVATE VELMORA_TARGET=1)
target_compile_options(velmora.elf PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${VELMORA_FW_CXX_FLAGS} ${VELMORA_WARNINGS}>
  $<$<COMPILE_LANGUAGE:ASM>:-x assembler-with-cpp -g>)
target_link_options(velmora.elf PRIVATE
  -nostartfiles -nostdlib -Wl,--gc-sections -Wl,-T,${VELMORA_LINKER_SCRIPT}
  -Wl,-Map,${CMAKE_BINARY_DIR}/velmora.map -Wl,--no-warn-rwx-segments)
# Runtime support only: block copy/fill/compare from newlib, division helpers from libgcc.
target_link_libraries(velmora.elf PRIVATE -Wl,--start-group c gcc -Wl,--end-group)
set_target_properties(velmora.elf PROPERTIES LINK_DEPENDS ${VELMORA_LINKER_SCRIPT})

add_custom_command(TARGET velmora.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:velmora.elf> ${CMAKE_BINARY_DIR}/velmora.bin
  BYPRODUCTS ${CMAKE_BINARY_DIR}/velmora.bin
  COMMENT "velmora.bin (flash image from 0x2000)")

# Small bare-metal images for the virtual board's system tests: one .S file each,
# linked with the shared test image script.
file(GLOB VELMORA_TEST_IMAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/system/images/*.S)
foreach(src IN LISTS VELMORA_TEST_IMAGES)
  get_filename_component(name ${src} NAME_WE)
  add_executable(test-${name}.elf ${src})
  target_compile_options(test-${name}.elf PRIVATE -x assembler-with-cpp)
  target_include_directories(test-${name}.elf PRIVATE ${CMAKE_SOURCE_DIR}/tests/system/images)
  target_link_options(test-${name}.elf PRIVATE -nostartfiles -nostdlib
    -Wl,-T,${CMAKE_SOURCE_DIR}/tests/system/images/test_image.ld -Wl,--no-warn-rwx-segments)
  set_target_properties(test-${name}.elf PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-images OUTPUT_NAME ${name}.elf
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/system/images/test_image.ld)
endforeach()
# The images of the profile and coverage tests carry line tables; the others have none.
foreach(image shares bus_error)
  target_compile_options(test-${image}.elf PRIVATE -g)
endforeach()
