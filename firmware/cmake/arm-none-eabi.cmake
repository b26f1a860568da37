# Cross toolchain for the firmware core: Cortex-A9, ARM state, VFPv3 with the
# hard-float calling convention, Debian's arm-none-eabi GCC. Nothing of the
# host's C or C++ library is linked: the image is freestanding.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the firmware")

# The compiler checks cannot link a program without our linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(FW_CPU_FLAGS "-mcpu=cortex-a9 -marm -mfpu=vfpv3 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${FW_CPU_FLAGS} -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT
  "${FW_CPU_FLAGS} -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${FW_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
