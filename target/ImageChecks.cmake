# Checks of the shipped image, its packaging and its budgets, run by CTest after the build.
set(CHECKS ${CMAKE_CURRENT_SOURCE_DIR})
set(IMAGE ${IMAGE_DIR}/PlatformPei.efi)
set(VOLUME ${IMAGE_DIR}/PlatformPei.fv)
set(GUID_TABLE ${CMAKE_SOURCE_DIR}/module/interface/Guids.cpp)
set(UEFIEXTRACT_OPTION --uefiextract $<IF:$<BOOL:${UEFIEXTRACT}>,${UEFIEXTRACT},UEFIExtract>)

# The primitives, built alone with the image's flags so that their code can be read.
set(PROBE_DIR ${IMAGE_DIR}/probes)
file(MAKE_DIRECTORY ${PROBE_DIR})
add_custom_command(
  OUTPUT ${PROBE_DIR}/PrimitiveProbes.o
  COMMAND ${IMAGE_CXX} ${IMAGE_CXX_FLAGS} -MD -MF ${PROBE_DIR}/PrimitiveProbes.d
          -c ${CHECKS}/PrimitiveProbes.cpp -o ${PROBE_DIR}/PrimitiveProbes.o
  DEPENDS ${CHECKS}/PrimitiveProbes.cpp
  DEPFILE ${PROBE_DIR}/PrimitiveProbes.d
  COMMENT "Compiling the primitive probes with the image's flags"
  VERBATIM)
add_custom_target(primitive_probes ALL DEPENDS ${PROBE_DIR}/PrimitiveProbes.o)

add_test(NAME image.primitives
  COMMAND ${PYTHON} ${CHECKS}/check_primitives.py ${PROBE_DIR}/PrimitiveProbes.o
          --objdump ${IMAGE_OBJDUMP})
add_test(NAME image.layout COMMAND ${PYTHON} ${CHECKS}/check_image.py layout ${IMAGE})
add_test(NAME image.entry_point
  COMMAND ${PYTHON} ${CHECKS}/check_image.py entry ${IMAGE}
          --map ${IMAGE_DIR}/PlatformPei.map)
add_test(NAME image.relocations
  COMMAND ${PYTHON} ${CHECKS}/check_image.py relocations ${IMAGE}
          --objects ${IMAGE_DIR}/PlatformPei.objects.txt --objdump ${IMAGE_OBJDUMP}
          --map ${IMAGE_DIR}/PlatformPei.map)

set(volume_base_check)
if(PLATFORM_VOLUME_BASE)
  set(volume_base_check --volume-base ${PLATFORM_VOLUME_BASE})
endif()
add_test(NAME image.reproducible
  COMMAND ${PYTHON} ${CHECKS}/check_reproducible.py
          --rebuild ${IMAGE_DIR}/rebuild-image.sh --image ${IMAGE} --fv ${VOLUME}
          --package ${PACKAGE_TOOL} ${volume_base_check})
add_test(NAME volume.contents
  COMMAND ${PYTHON} ${CHECKS}/check_volume.py ${VOLUME} --image ${IMAGE}
          --guids ${GUID_TABLE} ${UEFIEXTRACT_OPTION} ${volume_base_check})
# Packaged to run in place at the top of the 4 GiB space, as a boot-block volume would be.
add_test(NAME volume.execute_in_place
  COMMAND ${PYTHON} ${CHECKS}/check_volume.py --package-at 0xFFFF0000
          --image ${IMAGE} --guids ${GUID_TABLE} ${UEFIEXTRACT_OPTION})

set(SIZE_BUDGET_COMMAND ${PYTHON} ${CHECKS}/check_image.py size ${IMAGE}
  --budget ${PLATFORM_IMAGE_SIZE_BUDGET} --goal ${PLATFORM_IMAGE_SIZE_GOAL})
set(STACK_ENTRIES
  --entry PlatformPeimEntry --entry MemoryDiscoveredNotify --entry PlatformStall
  --entry PlatformBaseMemoryTest --entry GetTopOfLowUsableMemory --entry PlatformResetSystem
  --entry GetFixedValue)
set(STACK_BUDGET_COMMAND ${PYTHON} ${CHECKS}/stack_depth.py
  --objects ${IMAGE_DIR}/PlatformPei.objects.txt --source-root ${CMAKE_SOURCE_DIR}
  --budget ${PLATFORM_STACK_BUDGET} ${STACK_ENTRIES})
set(FIGURES_COMMAND ${PYTHON} ${CHECKS}/image_figures.py
  --image ${IMAGE} --object ${IMAGE_DIR}/objects/PlatformPei.module.o
  --objects ${IMAGE_DIR}/PlatformPei.objects.txt --map ${IMAGE_DIR}/PlatformPei.map
  --source-root ${CMAKE_SOURCE_DIR} --size-budget ${PLATFORM_IMAGE_SIZE_BUDGET} --size-goal ${PLATFORM_IMAGE_SIZE_GOAL}
  --stack-budget ${PLATFORM_STACK_BUDGET} ${STACK_ENTRIES}
  --doc ${CMAKE_SOURCE_DIR}/docs/image.md --nm ${IMAGE_NM})
add_test(NAME budget.image_size COMMAND ${SIZE_BUDGET_COMMAND})
# docs/image.md gives the build's own figures: `cmake --build build --target image_figures`
# writes them there.
add_test(NAME budget.documented_figures COMMAND ${FIGURES_COMMAND})
add_custom_target(image_figures COMMAND ${FIGURES_COMMAND} --write DEPENDS platform_image VERBATIM)
add_test(NAME budget.stack_depth COMMAND ${STACK_BUDGET_COMMAND})

# The q35 board's image: the same checks of its layout, entry point and relocations, and
# its figures beside the main image's, against the same budgets.
set(Q35_IMAGE ${IMAGE_DIR}/PlatformPeiQ35.efi)
add_test(NAME image_q35.layout COMMAND ${PYTHON} ${CHECKS}/check_image.py layout ${Q35_IMAGE})
add_test(NAME image_q35.entry_point
  COMMAND ${PYTHON} ${CHECKS}/check_image.py entry ${Q35_IMAGE}
          --map ${IMAGE_DIR}/PlatformPeiQ35.map --symbol ${Q35_ENTRY})
add_test(NAME image_q35.relocations
  COMMAND ${PYTHON} ${CHECKS}/check_image.py relocations ${Q35_IMAGE}
          --objects ${IMAGE_DIR}/PlatformPeiQ35.objects.txt --objdump ${IMAGE_OBJDUMP})
set(Q35_SIZE_BUDGET_COMMAND ${PYTHON} ${CHECKS}/check_image.py size ${Q35_IMAGE}
  --budget ${PLATFORM_IMAGE_SIZE_BUDGET} --goal ${PLATFORM_IMAGE_SIZE_GOAL})
set(Q35_STACK_BUDGET_COMMAND ${PYTHON} ${CHECKS}/stack_depth.py
  --objects ${IMAGE_DIR}/PlatformPeiQ35.objects.txt --source-root ${CMAKE_SOURCE_DIR}
  --budget ${PLATFORM_STACK_BUDGET} --entry ${Q35_ENTRY})
add_test(NAME budget_q35.image_size COMMAND ${Q35_SIZE_BUDGET_COMMAND})
add_test(NAME budget_q35.stack_depth COMMAND ${Q35_STACK_BUDGET_COMMAND})

# The same figures on demand, both images' size and stack, then the q35 run's stack
# figures beside the static ones: the painted marks (which also hold the harness's service
# frames) and the module's own frames (budget.stack_on_q35 checks those). Those come from
# the q35 run's log, so the report is run after the q35 tests (scripts/test runs it after
# ctest); without the log it fails and says so. Any figure over its budget fails it too.
add_custom_target(budget_report
  COMMAND ${SIZE_BUDGET_COMMAND}
  COMMAND ${STACK_BUDGET_COMMAND}
  COMMAND ${Q35_SIZE_BUDGET_COMMAND}
  COMMAND ${Q35_STACK_BUDGET_COMMAND}
  COMMAND ${PYTHON} ${CHECKS}/check_painted_stack.py --log ${CMAKE_BINARY_DIR}/qemu/q35.log
          --objects ${IMAGE_DIR}/PlatformPei.objects.txt --source-root ${CMAKE_SOURCE_DIR}
  DEPENDS platform_image platform_image_q35
  VERBATIM)

# The checks themselves, shown to catch the faults they look for.
add_test(NAME image.checks_catch_faults
  COMMAND ${PYTHON} -m unittest -v test_checks
  WORKING_DIRECTORY ${CHECKS})
set_tests_properties(image.checks_catch_faults PROPERTIES ENVIRONMENT
  "IMAGE=${IMAGE};LINKED_IMAGE=${IMAGE_DIR}/PlatformPei.linked.efi;\
IMAGE_MAP=${IMAGE_DIR}/PlatformPei.map;\
IMAGE_OBJECTS=${IMAGE_DIR}/PlatformPei.objects.txt;PROBES=${PROBE_DIR}/PrimitiveProbes.o;\
OBJDUMP=${IMAGE_OBJDUMP};\
GUID_TABLE=${GUID_TABLE};UEFIEXTRACT=$<IF:$<BOOL:${UEFIEXTRACT}>,${UEFIEXTRACT},UEFIExtract>")

