# One static library per layer, built from every .cpp in its folders under src/ (by default src/<Layer>).
#
# Headers are included as <Folder/Header.h>. Each layer publishes an include root that holds only its own folders,
# so a layer sees the headers of the layers it links and no others: including a header of a higher layer fails to
# compile.
function(rillvane_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS "${name}")
  endif()
  string(REPLACE "/" "_" target "${name}")
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  set(sources "")
  foreach(folder ${ARG_DIRS})
    set(dir "${PROJECT_SOURCE_DIR}/src/${folder}")
    # Globbed even when missing, so that a folder made later joins the build without a new configure.
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    if(NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    list(APPEND sources ${found})
    # A folder inside one already linked (RillvaneUI/Add inside RillvaneUI) is visible through that link.
    if(NOT EXISTS "${root}/${folder}")
      get_filename_component(parent "${root}/${folder}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(CREATE_LINK "${dir}" "${root}/${folder}" SYMBOLIC)
    endif()
  endforeach()
  if(NOT sources)
    message(STATUS "Layer ${name} has no sources yet")
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# One test executable per layer from every .cpp in tests/<Layer> (and its other folders), registered with CTest
# test by test under the layer's label (the library's name: System, …, RillvaneLinux, RillvaneShell, RillvaneUI, Rillvane), so that
# `ctest -L '^RillvaneEngine$'` runs one layer's tests.
function(rillvane_tests name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS "${name}")
  endif()
  set(sources "")
  foreach(folder ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  string(REPLACE "/" "_" target "${name}")
  if(NOT sources OR NOT TARGET ${target})
    return()
  endif()
  add_executable(${target}Tests ${sources})
  target_link_libraries(${target}Tests PRIVATE ${ARG_LIBS} RillvaneTestSupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}Tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "RILLVANE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data" LABELS "${target}")
endfunction()
