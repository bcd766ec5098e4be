# Checks of the shipped image, its packaging and its budgets, run by CTest after the build.
set(CHECKS ${CMAKE_CURRENT_SOURCE_DIR})
platform_board(${PLATFORM_DEFAULT_BOARD} FILE_GUID DEFAULT_FILE_GUID)
set(IMAGE ${IMAGE_DIR}/${PLATFORM_DEFAULT_IMAGE}.efi)
set(VOLUME ${IMAGE_DIR}/${PLATFORM_DEFAULT_IMAGE}.fv)
set(FILE_NAMING --file-guid ${DEFAULT_FILE_GUID} --name ${PLATFORM_DEFAULT_IMAGE})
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
          --package ${PACKAGE_TOOL} ${FILE_NAMING} ${volume_base_check})
add_test(NAME volume.contents
  COMMAND ${PYTHON} ${CHECKS}/check_volume.py ${VOLUME} --image ${IMAGE}
          --guids ${GUID_TABLE} ${FILE_NAMING} ${UEFIEXTRACT_OPTION} ${volume_base_check})
# Packaged to run in place at the top of the 4 GiB space, as a boot-block volume would be.
add_test(NAME volume.execute_in_place
  COMMAND ${PYTHON} ${CHECKS}/check_volume.py --package-at 0xFFFF0000
          --image ${IMAGE} --guids ${GUID_TABLE} ${FILE_NAMING} ${UEFIEXTRACT_OPTION})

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
add_test(NAME budget.stack_depth COMMAND ${STACK_BUDGET_COMMAND})

# Every other board's image: the same checks of its layout, entry point and relocations,
# its size against its registration's budget, its entry's deepest stack, and its figures in
# docs/image.md (skipped until the image_figures target has written a new board's first).
set(BOARD_BUDGET_COMMANDS)
set(BOARD_FIGURES_COMMANDS)
set(BOARD_IMAGE_TARGETS)
foreach(board IN LISTS PLATFORM_BOARDS)
  if(board STREQUAL PLATFORM_DEFAULT_BOARD)
    continue()
  endif()
  platform_board(${board} IMAGE board_image)
  platform_board(${board} ENTRY board_entry)
  platform_board(${board} IMAGE_BUDGET board_budget)
  set(board_efi ${IMAGE_DIR}/${board_image}.efi)
  add_test(NAME image_${board}.layout COMMAND ${PYTHON} ${CHECKS}/check_image.py layout ${board_efi})
  add_test(NAME image_${board}.entry_point
    COMMAND ${PYTHON} ${CHECKS}/check_image.py entry ${board_efi}
            --map ${IMAGE_DIR}/${board_image}.map --symbol ${board_entry})
  add_test(NAME image_${board}.relocations
    COMMAND ${PYTHON} ${CHECKS}/check_image.py relocations ${board_efi}
            --objects ${IMAGE_DIR}/${board_image}.objects.txt --objdump ${IMAGE_OBJDUMP}
            --map ${IMAGE_DIR}/${board_image}.map)
  set(size_command ${PYTHON} ${CHECKS}/check_image.py size ${board_efi}
    --budget ${board_budget} --goal ${board_budget})
  set(stack_command ${PYTHON} ${CHECKS}/stack_depth.py
    --objects ${IMAGE_DIR}/${board_image}.objects.txt --source-root ${CMAKE_SOURCE_DIR}
    --budget ${PLATFORM_STACK_BUDGET} --entry ${board_entry})
  set(figures_command ${PYTHON} ${CHECKS}/image_figures.py --board ${board}
    --image ${board_efi} --object ${IMAGE_DIR}/objects/${board_image}.module.o
    --objects ${IMAGE_DIR}/${board_image}.objects.txt --map ${IMAGE_DIR}/${board_image}.map
    --source-root ${CMAKE_SOURCE_DIR} --size-budget ${board_budget} --size-goal ${board_budget}
    --stack-budget ${PLATFORM_STACK_BUDGET} --entry ${board_entry}
    --doc ${CMAKE_SOURCE_DIR}/docs/image.md --nm ${IMAGE_NM})
  add_test(NAME budget_${board}.image_size COMMAND ${size_command})
  add_test(NAME budget_${board}.stack_depth COMMAND ${stack_command})
  add_test(NAME budget_${board}.documented_figures COMMAND ${figures_command})
  set_tests_properties(budget_${board}.documented_figures PROPERTIES SKIP_RETURN_CODE 77)
  list(APPEND BOARD_BUDGET_COMMANDS COMMAND ${size_command} COMMAND ${stack_command})
  list(APPEND BOARD_FIGURES_COMMANDS COMMAND ${figures_command} --write)
  list(APPEND BOARD_IMAGE_TARGETS platform_image_${board})
endforeach()
add_custom_target(image_figures COMMAND ${FIGURES_COMMAND} --write ${BOARD_FIGURES_COMMANDS}
  DEPENDS platform_image ${BOARD_IMAGE_TARGETS} VERBATIM)

# The same figures on demand, both images' size and stack, then the q35 run's stack
# figures beside the static ones: the painted marks (which also hold the harness's service
# frames) and the module's own frames (budget.stack_on_q35 checks those). Those come from
# the q35 run's log, so the report is run after the q35 tests (scripts/test runs it after
# ctest); without the log it fails and says so. Any figure over its budget fails it too.
add_custom_target(budget_report
  COMMAND ${SIZE_BUDGET_COMMAND}
  COMMAND ${STACK_BUDGET_COMMAND}
  COMMAND ${PYTHON} ${CHECKS}/check_painted_stack.py --log ${CMAKE_BINARY_DIR}/qemu/q35.log
          --objects ${IMAGE_DIR}/PlatformPei.objects.txt --source-root ${CMAKE_SOURCE_DIR}
  ${BOARD_BUDGET_COMMANDS}
  DEPENDS platform_image ${BOARD_IMAGE_TARGETS}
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
GUID_TABLE=${GUID_TABLE};FILE_GUID=${DEFAULT_FILE_GUID};FILE_NAME=${PLATFORM_DEFAULT_IMAGE};\
UEFIEXTRACT=$<IF:$<BOOL:${UEFIEXTRACT}>,${UEFIEXTRACT},UEFIExtract>")

