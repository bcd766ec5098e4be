# The outside-core runs: a PEI core that we did not write, taken at build time from the
# installed production firmware package, dispatches the module and our companion PEIMs on
# q35. Included by qemu/CMakeLists.txt, whose run and foundation definitions it uses.
set(OUTSIDE_CORE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/outside-core)
set(OUTSIDE_CORE_PACKAGE_IMAGE /usr/share/OVMF/OVMF32_CODE_4M.secboot.fd CACHE FILEPATH
  "The production firmware image (from scripts/setup's firmware package) whose PEI core the outside-core runs use")
set(OUTSIDE_CORE_PACKAGE_VARIABLES /usr/share/OVMF/OVMF32_VARS_4M.fd CACHE FILEPATH
  "The variable store that goes with OUTSIDE_CORE_PACKAGE_IMAGE")
foreach(package_file IN ITEMS ${OUTSIDE_CORE_PACKAGE_IMAGE} ${OUTSIDE_CORE_PACKAGE_VARIABLES})
  if(NOT EXISTS ${package_file})
    message(FATAL_ERROR "${package_file} is missing: the outside-core runs need the firmware "
                        "package that scripts/setup installs")
  endif()
endforeach()
set(OUTSIDE_CORE_ROM_SIZE 0x40000)
math(EXPR outside_core_rom_base "0x100000000 - ${OUTSIDE_CORE_ROM_SIZE}" OUTPUT_FORMAT HEXADECIMAL)

# The core's image, out of the package's compressed PEI volume.
set(OUTSIDE_CORE_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/PeiCore.efi)
add_custom_command(
  OUTPUT ${OUTSIDE_CORE_IMAGE}
  COMMAND ${IMAGE_PYTHON} -B ${OUTSIDE_CORE_DIR}/extract_core.py
          --firmware ${OUTSIDE_CORE_PACKAGE_IMAGE} --out ${OUTSIDE_CORE_IMAGE}
  DEPENDS ${OUTSIDE_CORE_PACKAGE_IMAGE} ${OUTSIDE_CORE_DIR}/extract_core.py
          ${OUTSIDE_CORE_DIR}/package_volume.py
  COMMENT "Taking the PEI core out of ${OUTSIDE_CORE_PACKAGE_IMAGE}")

# Our SEC and the companions' code: the ROM's start-up, memory map and sleep steps, the
# shared foundation objects and checks, and the files here.
file(GLOB OUTSIDE_CORE_SOURCES CONFIGURE_DEPENDS ${OUTSIDE_CORE_DIR}/*.cpp ${OUTSIDE_CORE_DIR}/*.S)
q35_add_run(q35_outside_core_firmware outside-core-firmware.elf
  ${CMAKE_CURRENT_SOURCE_DIR}/rom/rom.ld ${OUTSIDE_CORE_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/rom/ResetVector.S ${CMAKE_CURRENT_SOURCE_DIR}/rom/FwCfg.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rom/RomMemoryMap.cpp ${CMAKE_CURRENT_SOURCE_DIR}/rom/Sleep.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rom/Caching.cpp)
target_link_options(q35_outside_core_firmware PRIVATE
  -Wl,--defsym=kRomBase=${outside_core_rom_base})

# outside_core_add_rom(<rom file name> <PE32 image> <board> <image target> [MODULE_FIRST])
function(outside_core_add_rom rom image board image_target)
  cmake_parse_arguments(ROM "MODULE_FIRST" "" "" ${ARGN})
  set(order)
  if(ROM_MODULE_FIRST)
    set(order --module-first)
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${rom})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${IMAGE_PYTHON} -B ${OUTSIDE_CORE_DIR}/make_outside_core_rom.py
            --firmware $<TARGET_FILE:q35_outside_core_firmware> --core ${OUTSIDE_CORE_IMAGE}
            --peim ${image} --board ${board} ${order} --size ${OUTSIDE_CORE_ROM_SIZE}
            --out ${output}
    DEPENDS q35_outside_core_firmware ${OUTSIDE_CORE_IMAGE} ${image} ${image_target}
            ${OUTSIDE_CORE_DIR}/make_outside_core_rom.py ${CMAKE_CURRENT_SOURCE_DIR}/make_rom.py
            ${CMAKE_SOURCE_DIR}/target/ffs.py ${CMAKE_SOURCE_DIR}/target/pecoff.py
            ${CMAKE_SOURCE_DIR}/target/package.py
    COMMENT "Building the outside-core ROM ${rom}")
  string(MAKE_C_IDENTIFIER "q35_rom_${rom}" rom_target)
  add_custom_target(${rom_target} ALL DEPENDS ${output})
endfunction()

set(outside_core_default_image ${CMAKE_BINARY_DIR}/target/PlatformPei.efi)
set(outside_core_q35_image ${CMAKE_BINARY_DIR}/target/PlatformPeiQ35.efi)
outside_core_add_rom(PlatformPei-outside-core.rom ${outside_core_default_image} default
  platform_image)
outside_core_add_rom(PlatformPeiQ35-outside-core.rom ${outside_core_q35_image} q35
  platform_image_q35)
outside_core_add_rom(PlatformPei-outside-core-module-first.rom ${outside_core_default_image}
  default platform_image MODULE_FIRST)

# outside_core_add_test(<name> <rom> <board> [driver options]): one QEMU run, cold boot, S3
# and wake, judged by the driver. The stall checks time against the host's clock: alone.
function(outside_core_add_test name rom board)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} -B ${OUTSIDE_CORE_DIR}/run_outside_core.py
            --rom ${CMAKE_CURRENT_BINARY_DIR}/${rom} --board ${board} ${ARGN}
            --peisim $<TARGET_FILE:peisim> --work ${CMAKE_CURRENT_BINARY_DIR}/outside-core
            --name ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endfunction()

# Both boards under TCG and KVM (skipped where /dev/kvm does not open), RAM above 4 GiB
# (6G) and all of it below (2G), and the module placed before its dependency's producer.
# The TCG runs record QEMU's access trace and replay it on peisim, except the 2G run: its
# stretches are the 6G run's but for the memory map, whose cache plan it compares.
outside_core_add_test(q35.outside_core PlatformPei-outside-core.rom default --memory 6G)
outside_core_add_test(q35.outside_core.2G PlatformPei-outside-core.rom default --memory 2G
  --no-replay)
outside_core_add_test(q35.outside_core_kvm PlatformPei-outside-core.rom default --accel kvm)
outside_core_add_test(q35.outside_core_board_q35 PlatformPeiQ35-outside-core.rom q35)
outside_core_add_test(q35.outside_core_board_q35_kvm PlatformPeiQ35-outside-core.rom q35
  --accel kvm)
outside_core_add_test(q35.outside_core_module_first PlatformPei-outside-core-module-first.rom
  default --module-first)

# The coexistence run: the module and our companion PEIM inserted into the package's own PEI
# volume, dispatched through that firmware's whole PEI phase (TCG with SMM). The companion
# is a PE32 of its own (coexistence/Coexistence.cpp and the shared foundation objects),
# linked by ld's PE emulation to run in place where the package's SEC puts the volume in RAM.
set(COEXISTENCE_DIR ${OUTSIDE_CORE_DIR}/coexistence)
add_library(q35_coexistence_companion OBJECT ${COEXISTENCE_DIR}/Coexistence.cpp)
q35_compile_freestanding(q35_coexistence_companion)
# libgcc's 64-bit divisions as plain objects: ld's PE output links ELF objects but finds
# nothing in an ELF archive.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
  OUTPUT_VARIABLE coexistence_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(coexistence_libgcc_dir ${CMAKE_CURRENT_BINARY_DIR}/coexistence-libgcc)
set(coexistence_libgcc_members _udivdi3.o _divdi3.o _udivmoddi4.o _umoddi3.o _moddi3.o)
list(TRANSFORM coexistence_libgcc_members PREPEND ${coexistence_libgcc_dir}/
  OUTPUT_VARIABLE coexistence_libgcc_objects)
add_custom_command(
  OUTPUT ${coexistence_libgcc_objects}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${coexistence_libgcc_dir}
  COMMAND ${CMAKE_COMMAND} -E chdir ${coexistence_libgcc_dir}
          ${CMAKE_AR} x ${coexistence_libgcc} ${coexistence_libgcc_members}
  DEPENDS ${coexistence_libgcc}
  COMMENT "Taking libgcc's 64-bit divisions out for the companion's PE link")
set(COEXISTENCE_COMPANION ${CMAKE_CURRENT_BINARY_DIR}/CoexistenceCompanion.efi)
add_custom_command(
  OUTPUT ${COEXISTENCE_COMPANION}
  COMMAND ${IMAGE_LD} -m i386pe -s -T ${COEXISTENCE_DIR}/companion.ld -nostdlib
          --entry=CoexistenceCompanionEntry --subsystem 11 --image-base 0
          --section-alignment 0x1000 --file-alignment 0x1000 --enable-reloc-section
          --no-insert-timestamp --disable-auto-import --disable-runtime-pseudo-reloc
          -o ${COEXISTENCE_COMPANION} $<TARGET_OBJECTS:q35_coexistence_companion>
          $<TARGET_OBJECTS:q35_foundation> ${coexistence_libgcc_objects}
  DEPENDS q35_coexistence_companion q35_foundation
          $<TARGET_OBJECTS:q35_coexistence_companion> $<TARGET_OBJECTS:q35_foundation>
          ${COEXISTENCE_DIR}/companion.ld ${coexistence_libgcc_objects}
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Linking the coexistence companion PEIM")
set(COEXISTENCE_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/PlatformPei-coexistence.fd)
add_custom_command(
  OUTPUT ${COEXISTENCE_IMAGE}
  COMMAND ${IMAGE_PYTHON} -B ${COEXISTENCE_DIR}/make_coexistence_image.py
          --firmware ${OUTSIDE_CORE_PACKAGE_IMAGE} --companion ${COEXISTENCE_COMPANION}
          --peim ${outside_core_default_image} --out ${COEXISTENCE_IMAGE}
  DEPENDS ${OUTSIDE_CORE_PACKAGE_IMAGE} ${COEXISTENCE_COMPANION} ${outside_core_default_image}
          platform_image ${COEXISTENCE_DIR}/make_coexistence_image.py
          ${OUTSIDE_CORE_DIR}/make_outside_core_rom.py ${OUTSIDE_CORE_DIR}/package_volume.py
          ${CMAKE_SOURCE_DIR}/target/ffs.py ${CMAKE_SOURCE_DIR}/target/pecoff.py
  COMMENT "Building the coexistence image: the module inside the package's PEI volume")
add_custom_target(q35_coexistence_image ALL DEPENDS ${COEXISTENCE_IMAGE})
outside_core_add_test(q35.outside_core_coexistence PlatformPei-coexistence.fd default
  --coexistence ${OUTSIDE_CORE_PACKAGE_VARIABLES} --memory 2G)

# The tools' refusals and the drivers' verdicts on made-up inputs.
add_test(NAME q35.outside_core_tools
  COMMAND ${IMAGE_PYTHON} -B -m unittest -v test_outside_core_tools
  WORKING_DIRECTORY ${OUTSIDE_CORE_DIR})
set_tests_properties(q35.outside_core_tools PROPERTIES TIMEOUT 300
  ENVIRONMENT "FIRMWARE=$<TARGET_FILE:q35_outside_core_firmware>;CORE=${OUTSIDE_CORE_IMAGE};IMAGE=${outside_core_default_image};COMPANION=${COEXISTENCE_COMPANION};PACKAGE_IMAGE=${OUTSIDE_CORE_PACKAGE_IMAGE};PEISIM=$<TARGET_FILE:peisim>")
