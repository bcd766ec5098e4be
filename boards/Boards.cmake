# Boards are found, not listed: every folder under boards/ (and under each folder that
# BOARD_ROOT names) that holds a board.json is a board. The registration is declarative:
#
#   {
#     "name": "q35",                       the name peisim, the tests and the q35 runs use
#     "summary": "QEMU's q35 machine: ...", one line for `peisim boards`
#     "image": "PlatformPeiQ35",           the image's file names and its firmware file's name
#     "entry": "PlatformPeimEntryQ35",     the entry point, the image's one external name
#     "hooks": "mQ35BoardHooks",           the board's PLATFORM_HOOKS table
#     "sources": ["Q35Board.cpp", "Q35Entry.cpp"],   beside board.json
#     "tests": ["Q35BoardTest.cpp"],       host tests, beside board.json
#     "file_guid": "130af832-4c3a-4c35-a88d-1b8b3c6688f5",
#     "image_budget": 3360,                bytes: the image's size rounded up to 16
#     "devices": {"gpio_block": false, "superio": []}
#   }
#
# "superio" lists the chips' index ports ("0x2E", "0x4E"). A board whose "sources" is empty
# is the module's own hook set (module/core/DefaultHooks.cpp); any other board's image is
# built with its own sources in place of that file.
#
# After platform_find_boards(), PLATFORM_BOARDS holds the names in order (the module's own
# set first, then by name), and platform_board(<name> <KEY> <variable>) reads one value:
# DIR, SUMMARY, IMAGE, ENTRY, HOOKS, SOURCES (absolute), TESTS (absolute), FILE_GUID,
# IMAGE_BUDGET, GPIO_BLOCK (ON/OFF), SUPERIO (a list of ports), REGISTRATION (the file).

set(PLATFORM_BOARD_KEYS name summary image entry hooks sources tests file_guid image_budget
                        devices)

function(platform_board name key variable)
  get_property(value GLOBAL PROPERTY PLATFORM_BOARD_${name}_${key})
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

function(_platform_board_fail file text)
  message(FATAL_ERROR "${file}: ${text}")
endfunction()

# A string member; empty when the key is absent and `optional` is given.
function(_platform_board_string json file key variable)
  string(JSON type ERROR_VARIABLE error TYPE "${json}" ${key})
  if(error)
    if(ARGN STREQUAL "optional")
      set(${variable} "" PARENT_SCOPE)
      return()
    endif()
    _platform_board_fail(${file} "no \"${key}\"")
  endif()
  if(NOT type STREQUAL "STRING")
    _platform_board_fail(${file} "\"${key}\": expected a string, got ${type}")
  endif()
  string(JSON value GET "${json}" ${key})
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# A list of strings; empty when absent.
function(_platform_board_strings json file variable)
  string(JSON type ERROR_VARIABLE error TYPE "${json}" ${ARGN})
  set(values)
  if(NOT error)
    list(JOIN ARGN "." where)
    if(NOT type STREQUAL "ARRAY")
      _platform_board_fail(${file} "\"${where}\": expected a list of strings, got ${type}")
    endif()
    string(JSON count LENGTH "${json}" ${ARGN})
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON item_type TYPE "${json}" ${ARGN} ${i})
        if(NOT item_type STREQUAL "STRING")
          _platform_board_fail(${file} "\"${where}\"[${i}]: expected a string, got ${item_type}")
        endif()
        string(JSON item GET "${json}" ${ARGN} ${i})
        list(APPEND values "${item}")
      endforeach()
    endif()
  endif()
  set(${variable} "${values}" PARENT_SCOPE)
endfunction()

function(_platform_read_board file)
  file(READ ${file} json)
  string(JSON type ERROR_VARIABLE error TYPE "${json}")
  if(error OR NOT type STREQUAL "OBJECT")
    _platform_board_fail(${file} "not a JSON object")
  endif()
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${json}" ${i})
    if(NOT key IN_LIST PLATFORM_BOARD_KEYS)
      _platform_board_fail(${file} "unknown key \"${key}\"")
    endif()
  endforeach()
  get_filename_component(dir ${file} DIRECTORY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})

  _platform_board_string("${json}" ${file} name name)
  if(NOT name MATCHES "^[a-z][a-z0-9_-]*$")
    _platform_board_fail(${file} "\"name\": \"${name}\" is not lower-case letters, digits, - and _")
  endif()
  get_property(known GLOBAL PROPERTY PLATFORM_BOARDS)
  if(name IN_LIST known)
    platform_board(${name} REGISTRATION other)
    _platform_board_fail(${file} "board \"${name}\" is registered already by ${other}")
  endif()
  _platform_board_string("${json}" ${file} summary summary)
  foreach(key IN ITEMS image entry hooks)
    _platform_board_string("${json}" ${file} ${key} ${key})
    if(NOT ${key} MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      _platform_board_fail(${file} "\"${key}\": \"${${key}}\" is not a C identifier")
    endif()
  endforeach()
  foreach(other IN LISTS known)
    platform_board(${other} IMAGE other_image)
    if(other_image STREQUAL image)
      _platform_board_fail(${file} "\"image\": ${image} is board ${other}'s image already")
    endif()
  endforeach()
  _platform_board_string("${json}" ${file} file_guid file_guid)
  set(hex4 "[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]")
  if(NOT file_guid MATCHES "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4}$")
    _platform_board_fail(${file} "\"file_guid\": \"${file_guid}\" is not a GUID (8-4-4-4-12 hex)")
  endif()
  string(TOLOWER ${file_guid} file_guid)
  string(JSON budget_type ERROR_VARIABLE error TYPE "${json}" image_budget)
  if(error OR NOT budget_type STREQUAL "NUMBER")
    _platform_board_fail(${file} "\"image_budget\": expected a number of bytes")
  endif()
  string(JSON image_budget GET "${json}" image_budget)
  if(NOT image_budget MATCHES "^[1-9][0-9]*$")
    _platform_board_fail(${file} "\"image_budget\": ${image_budget} is not a whole number of bytes")
  endif()

  _platform_board_strings("${json}" ${file} relative_sources sources)
  _platform_board_strings("${json}" ${file} relative_tests tests)
  foreach(kind IN ITEMS sources tests)
    set(${kind})
    foreach(relative IN LISTS relative_${kind})
      if(NOT EXISTS ${dir}/${relative})
        _platform_board_fail(${file} "\"${kind}\": ${relative} is not in ${dir}")
      endif()
      list(APPEND ${kind} ${dir}/${relative})
    endforeach()
  endforeach()

  string(JSON devices_type ERROR_VARIABLE error TYPE "${json}" devices)
  if(error OR NOT devices_type STREQUAL "OBJECT")
    _platform_board_fail(${file} "\"devices\": expected {\"gpio_block\": true or false, \"superio\": [ports]}")
  endif()
  string(JSON gpio_type ERROR_VARIABLE error TYPE "${json}" devices gpio_block)
  if(error OR NOT gpio_type STREQUAL "BOOLEAN")
    _platform_board_fail(${file} "\"devices.gpio_block\": expected true or false")
  endif()
  string(JSON gpio_block GET "${json}" devices gpio_block)
  _platform_board_strings("${json}" ${file} superio devices superio)
  foreach(port IN LISTS superio)
    if(NOT port MATCHES "^0x[0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?$")
      _platform_board_fail(${file} "\"devices.superio\": \"${port}\" is not a port (0x2E)")
    endif()
  endforeach()

  set_property(GLOBAL APPEND PROPERTY PLATFORM_BOARDS ${name})
  foreach(key IN ITEMS summary image entry hooks sources tests file_guid image_budget gpio_block
                       superio dir)
    string(TOUPPER ${key} upper)
    set_property(GLOBAL PROPERTY PLATFORM_BOARD_${name}_${upper} "${${key}}")
  endforeach()
  set_property(GLOBAL PROPERTY PLATFORM_BOARD_${name}_REGISTRATION ${file})
endfunction()

# Finds every registration under `root` and the folders of BOARD_ROOT, reads each once, and
# sets PLATFORM_BOARDS in the caller's scope.
function(platform_find_boards root)
  get_property(found GLOBAL PROPERTY PLATFORM_BOARDS_FOUND)
  if(NOT found)
    set(registrations)
    foreach(folder IN LISTS root BOARD_ROOT)
      if(NOT IS_DIRECTORY ${folder})
        message(FATAL_ERROR "BOARD_ROOT: ${folder} is not a folder")
      endif()
      file(GLOB_RECURSE in_folder CONFIGURE_DEPENDS ${folder}/board.json)
      list(SORT in_folder)
      list(APPEND registrations ${in_folder})
    endforeach()
    foreach(file IN LISTS registrations)
      _platform_read_board(${file})
    endforeach()
    # The module's own set first: it is the default everywhere a board is not named.
    get_property(names GLOBAL PROPERTY PLATFORM_BOARDS)
    set(ordered)
    foreach(name IN LISTS names)
      platform_board(${name} SOURCES sources)
      if(NOT sources)
        list(APPEND ordered ${name})
      endif()
    endforeach()
    list(LENGTH ordered module_sets)
    if(NOT module_sets EQUAL 1)
      message(FATAL_ERROR "boards: exactly one registration must name the module's own hook "
                          "set (no \"sources\"); found ${module_sets}: ${ordered}")
    endif()
    set(others ${names})
    list(REMOVE_ITEM others ${ordered})
    list(SORT others)
    list(APPEND ordered ${others})
    set_property(GLOBAL PROPERTY PLATFORM_BOARDS ${ordered})
    set_property(GLOBAL PROPERTY PLATFORM_BOARDS_FOUND ON)
  endif()
  get_property(names GLOBAL PROPERTY PLATFORM_BOARDS)
  set(PLATFORM_BOARDS ${names} PARENT_SCOPE)
endfunction()

# The sources of a board's image unit: every module source, with the board's own in place of
# the module's hook set when it has them.
function(platform_board_unit_sources name module_sources variable)
  platform_board(${name} SOURCES board_sources)
  set(sources ${module_sources})
  list(SORT sources)
  if(board_sources)
    list(FILTER sources EXCLUDE REGEX "/module/core/DefaultHooks\\.cpp$")
    list(APPEND sources ${board_sources})
  endif()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# Writes the one unit that a board's image is compiled from: an #include of each source and
# the entry point as the one external name. Sources outside the repository (BOARD_ROOT) are
# included by their absolute path.
function(platform_write_board_unit name module_sources unit what)
  platform_board_unit_sources(${name} "${module_sources}" sources)
  platform_board(${name} ENTRY entry)
  set(text "// Generated by the build from the board registrations: ${what} as one unit.\n")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    if(relative MATCHES "^\\.\\./")
      set(relative ${source})
    endif()
    string(APPEND text "#include \"${relative}\"\n")
  endforeach()
  string(APPEND text
    "\n// The one name the image exports: the Foundation calls it.\n"
    "extern \"C\" __attribute__((externally_visible)) EFI_STATUS EFIAPI ${entry}(\n"
    "    EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);\n")
  file(GENERATE OUTPUT ${unit} CONTENT "${text}")
endfunction()
