# Cross toolchain for the firmware: Debian's arm-none-eabi GCC, ARM7TDMI (ARMv4T).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(VELMORA_ARM_GXX arm-none-eabi-g++)
if(NOT VELMORA_ARM_GXX)
  message(FATAL_ERROR "arm-none-eabi-g++ not found: run scripts/setup-deps "
                      "(Debian packages gcc-arm-none-eabi, libstdc++-arm-none-eabi-newlib)")
endif()

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# C and C++ compile to Thumb code, which is smaller and cheaper to fetch from the 16-bit flash;
# functions that must be ARM say so (hw/ramcode.h). Assembly sources are ARM (they say .arm);
# everything interworks.
set(VELMORA_CPU_FLAGS "-mcpu=arm7tdmi -mthumb -mthumb-interwork")
set(CMAKE_C_FLAGS_INIT "${VELMORA_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VELMORA_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=arm7tdmi -marm -mthumb-interwork")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
