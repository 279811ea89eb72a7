# Layers: one target per layer or family, each compiled against an include
# root of its own that holds only what it may see.
#
# tarsk_layer(<name> <STATIC|SHARED|MODULE|OBJECT|INTERFACE|EXECUTABLE>
#             [FOLDERS <dir>...]   sources of these folders (not recursive); the
#                                  folders are what higher layers may include
#             [HEADERS <file>...]  when given, the only headers higher layers
#                                  may include (a library's interface)
#             [FILES <file>...]    further sources, not offered to anyone
#             [EXCLUDE <file>...]  sources of FOLDERS left out
#             [USES <layer>...]    lower layers it includes and calls (linked PRIVATE)
#             [LIBS <lib>...]      outside libraries it links (PRIVATE)
#             [EXPORTS <map>]      version script: only the names listed leave it
#             [ARCHIVE <name>])    an OBJECT layer's objects also as a static
#                                  archive (built on demand) for the tests
#
# The tests of an area (the first part of the layer's first folder: tests/
# <area>/) link what the area's layers offer them, as their lines say: a
# STATIC or SHARED layer itself, an OBJECT layer its ARCHIVE; a MODULE is
# loaded by name and offers nothing to link. What a layer uses comes along.
#
# The include root of a layer, build/layers/<name>/, mirrors the repository
# with links to its own folders and to what its USES offer, so the usual
# root-relative includes ("shared/text/text_util.h") keep working and a header
# of any other layer is simply not there. Layers are declared lowest first;
# tarsk_check_layers() at the end fails the configuration when a source or
# header is in no layer.

set(TARSK_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
set(TARSK_LAYER_AREAS platform codec outside shared smpp gateway centre config)
set_property(GLOBAL PROPERTY TARSK_LAYERS "")
set_property(GLOBAL PROPERTY TARSK_LAYER_SOURCES "")
file(REMOVE_RECURSE ${TARSK_LAYER_ROOTS})

# Sources of a folder (not recursive).
function(tarsk_sources out dir)
  file(GLOB _s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  set(${out} ${_s} PARENT_SCOPE)
endfunction()

# Fills root with links to the repository paths in seen; a file is left out
# when a folder above it is linked already.
function(_tarsk_make_root root seen)
  file(MAKE_DIRECTORY ${root})
  foreach(p ${seen})
    set(_covered FALSE)
    foreach(q ${seen})
      if(NOT p STREQUAL q AND p MATCHES "^${q}/")
        set(_covered TRUE)
      endif()
    endforeach()
    if(NOT _covered)
      get_filename_component(_dir ${root}/${p} DIRECTORY)
      file(MAKE_DIRECTORY ${_dir})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${p} ${root}/${p} SYMBOLIC)
    endif()
  endforeach()
endfunction()

function(tarsk_layer name kind)
  cmake_parse_arguments(PARSE_ARGV 2 L "" "EXPORTS;ARCHIVE" "FOLDERS;HEADERS;FILES;EXCLUDE;USES;LIBS")
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarsk_layer(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()

  # What it offers higher layers: its HEADERS when listed, else its folders.
  # What it sees: its own folders and headers, what its uses offer and what
  # those offers need in turn.
  set(_offers ${L_HEADERS})
  if(NOT L_HEADERS AND NOT kind STREQUAL "EXECUTABLE")
    set(_offers ${L_FOLDERS})
  endif()
  set(_visible ${_offers})
  set(_seen ${L_FOLDERS} ${L_HEADERS})
  foreach(u ${L_USES})
    get_property(_known GLOBAL PROPERTY TARSK_LAYER_${u}_VISIBLE SET)
    if(NOT _known)
      message(FATAL_ERROR "tarsk_layer(${name}): ${u} is not a layer declared before it")
    endif()
    get_property(_v GLOBAL PROPERTY TARSK_LAYER_${u}_VISIBLE)
    list(APPEND _seen ${_v})
    list(APPEND _visible ${_v})
  endforeach()
  list(REMOVE_DUPLICATES _seen)
  list(REMOVE_DUPLICATES _visible)
  set_property(GLOBAL PROPERTY TARSK_LAYER_${name}_SEES ${_seen})
  set_property(GLOBAL PROPERTY TARSK_LAYER_${name}_VISIBLE ${_visible})
  set_property(GLOBAL PROPERTY TARSK_LAYER_${name}_OFFERS ${_offers})
  set_property(GLOBAL PROPERTY TARSK_LAYER_${name}_USES ${L_USES})
  set_property(GLOBAL PROPERTY TARSK_LAYER_${name}_OWN ${L_FOLDERS} ${L_FILES})
  set_property(GLOBAL APPEND PROPERTY TARSK_LAYERS ${name})

  set(_srcs)
  foreach(d ${L_FOLDERS})
    tarsk_sources(_s ${d})
    list(APPEND _srcs ${_s})
  endforeach()
  foreach(x ${L_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_SOURCE_DIR}/${x})
  endforeach()
  foreach(f ${L_FILES})
    list(APPEND _srcs ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TARSK_LAYER_SOURCES ${_srcs})
  set_property(GLOBAL PROPERTY TARSK_LAYER_${name}_PROBE_SOURCE "")

  if(kind STREQUAL "INTERFACE")
    add_library(${name} INTERFACE)
    return()
  endif()
  # A layer whose code is not written yet still gets its target.
  if(NOT _srcs)
    set(_srcs ${CMAKE_BINARY_DIR}/stubs/${name}_stub.cpp)
    file(WRITE ${_srcs} "// nothing built here yet\nnamespace { [[maybe_unused]] int tarsk_stub_${name}; }\n")
  endif()
  # The layer test compiles its probes with the command of one of these.
  list(SORT _srcs)
  list(GET _srcs 0 _first)
  set_property(GLOBAL PROPERTY TARSK_LAYER_${name}_PROBE_SOURCE "${_first}")
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${name} ${_srcs})
  else()
    add_library(${name} ${kind} ${_srcs})
  endif()
  _tarsk_make_root(${TARSK_LAYER_ROOTS}/${name} "${_seen}")
  target_include_directories(${name} PRIVATE ${TARSK_LAYER_ROOTS}/${name})
  target_link_libraries(${name} PRIVATE ${L_USES} ${L_LIBS})
  # A library names every library it needs: nothing is left for the program
  # that loads it to supply.
  if(kind MATCHES "^(SHARED|MODULE)$")
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  if(L_EXPORTS)
    target_link_options(${name} PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/${L_EXPORTS} -Wl,--exclude-libs,ALL)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/${L_EXPORTS})
  endif()
  # Layers of one area (the first part of the folder) are linked as a set by
  # the programs and tests of that area.
  if(kind MATCHES "^(STATIC|OBJECT)$" AND L_FOLDERS)
    list(GET L_FOLDERS 0 _f)
    string(REGEX MATCH "^[^/]+" _area ${_f})
    set_property(GLOBAL APPEND PROPERTY TARSK_AREA_${_area} ${name})
  endif()
  if(L_ARCHIVE)
    add_library(${L_ARCHIVE} STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${name}>)
    target_link_libraries(${L_ARCHIVE} PRIVATE ${L_USES} ${L_LIBS})
  endif()
  if(L_FOLDERS)
    list(GET L_FOLDERS 0 _f)
    string(REGEX MATCH "^[^/]+" _area ${_f})
    if(kind MATCHES "^(STATIC|SHARED)$")
      set_property(GLOBAL APPEND PROPERTY TARSK_TEST_LINKS_${_area} ${name})
    elseif(L_ARCHIVE)
      set_property(GLOBAL APPEND PROPERTY TARSK_TEST_LINKS_${_area} ${L_ARCHIVE})
    endif()
  endif()
endfunction()

# What the tests of an area link (see above), lowest first.
function(tarsk_area_test_links out area)
  get_property(_l GLOBAL PROPERTY TARSK_TEST_LINKS_${area})
  set(${out} ${_l} PARENT_SCOPE)
endfunction()

# The layers of an area (see above), lowest first.
function(tarsk_area_layers out area)
  get_property(_l GLOBAL PROPERTY TARSK_AREA_${area})
  set(${out} ${_l} PARENT_SCOPE)
endfunction()

# Fails when a source or header of the product folders is in no layer, and
# writes the table the layer test reads: one line per layer,
# name|include root|what it offers|what it sees|one of its sources|its uses|its own
# folders and files.
function(tarsk_check_layers)
  get_property(_layers GLOBAL PROPERTY TARSK_LAYERS)
  get_property(_built GLOBAL PROPERTY TARSK_LAYER_SOURCES)
  set(_offered)
  set(_table)
  foreach(l ${_layers})
    get_property(_o GLOBAL PROPERTY TARSK_LAYER_${l}_OFFERS)
    get_property(_s GLOBAL PROPERTY TARSK_LAYER_${l}_SEES)
    get_property(_p GLOBAL PROPERTY TARSK_LAYER_${l}_PROBE_SOURCE)
    get_property(_u GLOBAL PROPERTY TARSK_LAYER_${l}_USES)
    get_property(_w GLOBAL PROPERTY TARSK_LAYER_${l}_OWN)
    list(APPEND _offered ${_o})
    string(APPEND _table "${l}|${TARSK_LAYER_ROOTS}/${l}|${_o}|${_s}|${_p}|${_u}|${_w}\n")
  endforeach()
  file(WRITE ${TARSK_LAYER_ROOTS}/layers.txt "${_table}")

  set(_globs)
  foreach(a ${TARSK_LAYER_AREAS})
    list(APPEND _globs ${CMAKE_SOURCE_DIR}/${a}/*.cpp ${CMAKE_SOURCE_DIR}/${a}/*.c ${CMAKE_SOURCE_DIR}/${a}/*.h)
  endforeach()
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${_globs})
  set(_lost)
  foreach(f ${_all})
    if(f MATCHES "\\.h$")
      set(_in FALSE)
      foreach(o ${_offered})
        if(f STREQUAL o OR f MATCHES "^${o}/[^/]+$")
          set(_in TRUE)
        endif()
      endforeach()
      # A header no one may include is fine beside the sources it serves.
      get_filename_component(_d ${f} DIRECTORY)
      file(GLOB _beside ${CMAKE_SOURCE_DIR}/${_d}/*.cpp ${CMAKE_SOURCE_DIR}/${_d}/*.c)
      foreach(s ${_beside})
        if(s IN_LIST _built)
          set(_in TRUE)
        endif()
      endforeach()
    else()
      set(_in FALSE)
      if(${CMAKE_SOURCE_DIR}/${f} IN_LIST _built)
        set(_in TRUE)
      endif()
    endif()
    if(NOT _in)
      list(APPEND _lost ${f})
    endif()
  endforeach()
  if(_lost)
    list(JOIN _lost "\n  " _text)
    message(FATAL_ERROR "In no build target (add the folder to a layer in CMakeLists.txt):\n  ${_text}")
  endif()
endfunction()
