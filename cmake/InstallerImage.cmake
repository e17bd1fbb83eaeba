# The installer image, zpt-spu. Its file is copied into every patch, so its
# size is the floor of what a publisher ships. It is the same engine, front
# end and platform code as the builder links, built a second time for it:
# without exceptions and run-time type information (nothing in it throws or
# asks for a type), with every function and datum in a section of its own
# so that the linker drops what the installer never calls, and with the code
# off the hot paths built for size. On Linux (x86-64 and ARM64) it is linked
# against the project's own run-time code (src/platform/linux_runtime/), a
# few hundred lines that make the system calls the platform layer asks for,
# instead of a C library's start-up, locale and stdio. On Windows the same
# holds with src/platform/windows_runtime/ over the system's KERNEL32.dll
# alone.

option(ZPT_STATIC_INSTALLER "Link the installer image fully static" ON)

# The decoder's loops are built at -O2 whatever the build type says: -O3's
# unrolled copies would take the image past its size limit.
set(ZPT_IMAGE_HOT_SOURCES
  src/engine/block_decoder.cpp)
set(ZPT_IMAGE_SOURCES ${ZPT_MODULE_SOURCES} ${ZPT_PLATFORM_SOURCES} ${ZPT_ENGINE_SOURCES}
  ${ZPT_FRONT_SOURCES} src/front/main.cpp)
set(ZPT_IMAGE_COLD_SOURCES ${ZPT_IMAGE_SOURCES})
list(REMOVE_ITEM ZPT_IMAGE_COLD_SOURCES ${ZPT_IMAGE_HOT_SOURCES})

# Link-time optimisation: across the whole image, the code that the
# installer's paths never reach is dropped and what one caller alone calls
# is folded into it. Each function keeps the optimisation it was compiled
# with, so the decoder's loops stay as fast.
set(ZPT_IMAGE_FLAGS -flto -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections
  -fno-stack-protector -fno-ident)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  # Atomic operations inline, as every ARMv8 processor runs them, rather
  # than helpers that ask the C library which instructions the processor has.
  list(APPEND ZPT_IMAGE_FLAGS -mno-outline-atomics)
endif()
if(WIN32)
  # Data in sections of its own lands in the file on Windows even when it
  # starts as zeros (the compiler names such sections as initialised
  # data), which would write the 256 KiB buffer that sums files and every
  # table computed at start into every patch. Left together, zeros stay in
  # the one section the loader makes out of nothing.
  list(APPEND ZPT_IMAGE_FLAGS -fno-data-sections)
  # The cross linker (Debian's binutils-mingw-w64 2.40) crashes on the
  # image's code generated at link time, so Windows builds each file's code
  # when it is compiled.
  list(APPEND ZPT_IMAGE_FLAGS -fno-lto)
endif()
# Cold code at the smallest size.
set(ZPT_IMAGE_SIZE_FLAGS $<$<NOT:$<CONFIG:Debug>>:-Oz>)
set(ZPT_IMAGE_SPEED_FLAGS $<$<NOT:$<CONFIG:Debug>>:-O2>)

# Our own run-time code serves 64-bit x86 and ARM Linux and 64-bit Windows;
# elsewhere (32-bit builds) the image links the system's C library
# statically.
set(ZPT_LINUX_RUNTIME OFF)
if(NOT WIN32 AND NOT ZPT_SANITIZE AND ZPT_STATIC_INSTALLER AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|aarch64|arm64)$"
   AND NOT CMAKE_CXX_FLAGS MATCHES "-m32")
  set(ZPT_LINUX_RUNTIME ON)
endif()

# zpt-spu-dynamic is the builder's build of the installer linked against the
# shared C library, for tests that preload a fault shim where the image has
# no fault hooks of its own; it is never shipped.
if(NOT WIN32)
  add_executable(zpt-spu-dynamic EXCLUDE_FROM_ALL src/front/main.cpp)
  target_link_libraries(zpt-spu-dynamic PRIVATE zpt_front)
endif()

if(ZPT_SANITIZE)
  # A sanitized installer is the builder's code with the sanitizers' run
  # time beneath it.
  add_executable(zpt-spu src/front/main.cpp)
  target_link_libraries(zpt-spu PRIVATE zpt_front)
  return()
endif()

add_library(zpt_image_hot OBJECT ${ZPT_IMAGE_HOT_SOURCES})
add_library(zpt_image_cold OBJECT ${ZPT_IMAGE_COLD_SOURCES})
foreach(part zpt_image_hot zpt_image_cold)
  target_include_directories(${part} PRIVATE src)
  target_compile_options(${part} PRIVATE ${ZPT_IMAGE_FLAGS})
endforeach()
target_compile_options(zpt_image_hot PRIVATE ${ZPT_IMAGE_SPEED_FLAGS})
target_compile_options(zpt_image_cold PRIVATE ${ZPT_IMAGE_SIZE_FLAGS})

set(ZPT_IMAGE_OBJECTS $<TARGET_OBJECTS:zpt_image_hot> $<TARGET_OBJECTS:zpt_image_cold>)

if(ZPT_LINUX_RUNTIME)
  set(ZPT_RUNTIME_SOURCES
    src/platform/linux_runtime/byte_calls.cpp
    src/platform/linux_runtime/cxx_entry_points.cpp
    src/platform/linux_runtime/cxx_support.cpp
    src/platform/linux_runtime/file_calls.cpp
    src/platform/linux_runtime/folder_listing.cpp
    src/platform/linux_runtime/memory.cpp
    src/platform/linux_runtime/process_calls.cpp
    src/platform/linux_runtime/start.cpp)
  add_library(zpt_linux_runtime OBJECT ${ZPT_RUNTIME_SOURCES})
  target_include_directories(zpt_linux_runtime PRIVATE src)
  # -ffreestanding: the byte routines are what memcpy and memset calls
  # would reach, so the compiler must not make such calls of their loops.
  target_compile_options(zpt_linux_runtime PRIVATE ${ZPT_IMAGE_FLAGS} ${ZPT_IMAGE_SIZE_FLAGS}
    -fno-lto -ffreestanding $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
  list(APPEND ZPT_IMAGE_OBJECTS $<TARGET_OBJECTS:zpt_linux_runtime>)
  # Fully static and still position-independent: the start-up code applies
  # the image's relocations itself (packed as DT_RELR where the linker can:
  # binutils 2.40 packs them for x86-64 only), so its addresses differ from
  # run to run.
  set(ZPT_IMAGE_LINK_OPTIONS -static-pie -nostdlib -Wl,-z,noseparate-code -Wl,--gc-sections
    -Wl,--build-id=none -Wl,-z,noexecstack -Wl,--hash-style=gnu
    $<$<NOT:$<CONFIG:Debug>>:-s>)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    list(APPEND ZPT_IMAGE_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
  endif()
  # No read-only part after relocation (RELRO): the linker would pad the
  # file so that the part ends on a page boundary (up to 4 KiB on x86-64,
  # up to 64 KiB on ARM64, whose systems may run 64 KiB pages), a tenth of
  # the image or more. What stays writable is the image's few tables of
  # addresses (its classes' tables of virtual functions), as in every static
  # program before such parts existed.
  list(APPEND ZPT_IMAGE_LINK_OPTIONS -Wl,-z,norelro)
  set(ZPT_IMAGE_LINK_LIBRARIES gcc)
elseif(WIN32)
  # No C run time and no C++ library: the image's own start-up, memory and
  # byte routines, the system's KERNEL32.dll, and from the compiler's own
  # library only its stack probe and bit count.
  add_library(zpt_windows_runtime OBJECT
    src/platform/linux_runtime/byte_calls.cpp
    src/platform/linux_runtime/cxx_entry_points.cpp
    src/platform/windows_runtime/command_line.cpp
    src/platform/windows_runtime/cxx_support.cpp
    src/platform/windows_runtime/memory.cpp
    src/platform/windows_runtime/start.cpp
    src/platform/windows_runtime/wide_string_calls.cpp)
  target_include_directories(zpt_windows_runtime PRIVATE src)
  # -ffreestanding: the byte routines are what memcpy and memset calls
  # would reach, so the compiler must not make such calls of their loops.
  target_compile_options(zpt_windows_runtime PRIVATE ${ZPT_IMAGE_FLAGS} ${ZPT_IMAGE_SIZE_FLAGS}
    -fno-lto -ffreestanding -fno-tree-loop-distribute-patterns)
  list(APPEND ZPT_IMAGE_OBJECTS $<TARGET_OBJECTS:zpt_windows_runtime>)
  set(ZPT_IMAGE_LINK_OPTIONS -static -nostdlib -Wl,--entry=zptStartProcess -Wl,--gc-sections
    $<$<NOT:$<CONFIG:Debug>>:-s>)
  set(ZPT_IMAGE_LINK_LIBRARIES kernel32 gcc)
elseif(ZPT_STATIC_INSTALLER)
  # A C library linked statically: a program linked against a current one
  # dynamically needs its newest symbol versions (the start-up code alone
  # asks for 2.34), so it would not start on older systems.
  set(ZPT_IMAGE_LINK_OPTIONS -static-pie -Wl,--gc-sections $<$<NOT:$<CONFIG:Debug>>:-s>)
  set(ZPT_IMAGE_LINK_LIBRARIES)
else()
  set(ZPT_IMAGE_LINK_OPTIONS -static-libstdc++ -static-libgcc -Wl,--gc-sections
    $<$<NOT:$<CONFIG:Debug>>:-s>)
  set(ZPT_IMAGE_LINK_LIBRARIES)
endif()

# The image's code is generated when it is linked, in one piece.
list(PREPEND ZPT_IMAGE_LINK_OPTIONS ${ZPT_IMAGE_FLAGS} ${ZPT_IMAGE_SPEED_FLAGS}
  -flto-partition=one)

add_executable(zpt-spu ${ZPT_IMAGE_OBJECTS})
target_link_options(zpt-spu PRIVATE ${ZPT_IMAGE_LINK_OPTIONS})
target_link_libraries(zpt-spu PRIVATE ${ZPT_IMAGE_LINK_LIBRARIES})
if(ZPT_LINUX_RUNTIME)
  # The build fails when the image grows past its limit (a Debug image,
  # unstripped and unoptimised, has none) or takes a relocation that the
  # start-up code does not apply; it prints the image's size.
  add_custom_command(TARGET zpt-spu POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ZPT_IMAGE_LIMIT=$<IF:$<CONFIG:Debug>,0,65536>
      bash ${PROJECT_SOURCE_DIR}/tools/check-installer-image.sh $<TARGET_FILE:zpt-spu>
    VERBATIM)
endif()

# zpt-spu-faults is the shipped image's code with fault hooks in front of its
# system calls, for the fault tests; it is never shipped. On Linux the hooks
# stand in by the linker's --wrap, so every other byte of code is the
# image's own; on Windows a build of the platform layer with hooks stands in
# for the library's.
if(ZPT_LINUX_RUNTIME)
  set(ZPT_FAULT_HOOKED_CALLS open64 openat64 syscall write copy_file_range pread64 fsync close
    renameat linkat unlinkat futimens utimensat fchmod fchown)
  set(ZPT_FAULT_WRAPS)
  foreach(call ${ZPT_FAULT_HOOKED_CALLS})
    list(APPEND ZPT_FAULT_WRAPS -Wl,--wrap=${call})
  endforeach()
  add_executable(zpt-spu-faults EXCLUDE_FROM_ALL ${ZPT_IMAGE_OBJECTS}
    tests/robustness/fault_shim.cpp)
  target_compile_definitions(zpt-spu-faults PRIVATE ZPT_FAULT_HOOKS_LINKED=1)
  target_compile_options(zpt-spu-faults PRIVATE ${ZPT_IMAGE_FLAGS} -ffreestanding)
  target_link_options(zpt-spu-faults PRIVATE ${ZPT_IMAGE_LINK_OPTIONS} ${ZPT_FAULT_WRAPS})
  target_link_libraries(zpt-spu-faults PRIVATE ${ZPT_IMAGE_LINK_LIBRARIES})
elseif(WIN32)
  add_executable(zpt-spu-faults EXCLUDE_FROM_ALL src/front/main.cpp
    tests/robustness/windows_fault_platform.cpp tests/robustness/windows_fault_hooks.cpp)
  target_include_directories(zpt-spu-faults PRIVATE tests)
  target_link_libraries(zpt-spu-faults PRIVATE zpt_front)
  target_link_options(zpt-spu-faults PRIVATE -static)
endif()
