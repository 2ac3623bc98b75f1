# One static library per layer, built from every .cpp in src/<Layer>.
#
# Headers are included as <Layer/Header.h>. Each layer publishes an include root that holds only itself, so a layer
# sees the headers of the layers it links and no others: including a header of a higher layer fails to compile.
function(rillvane_layer name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  set(dir "${PROJECT_SOURCE_DIR}/src/${name}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    message(STATUS "Layer ${name} has no sources yet")
    return()
  endif()
  string(REPLACE "/" "_" target "${name}")
  add_library(${target} STATIC ${sources})
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  get_filename_component(parent "${root}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT EXISTS "${root}/${name}")
    file(CREATE_LINK "${dir}" "${root}/${name}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# One test executable per layer from every .cpp in tests/<Layer>, registered with CTest test by test.
function(rillvane_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp")
  string(REPLACE "/" "_" target "${name}")
  if(NOT sources OR NOT TARGET ${target})
    return()
  endif()
  add_executable(${target}Tests ${sources})
  target_link_libraries(${target}Tests PRIVATE ${ARG_LIBS} RillvaneTestSupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}Tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "RILLVANE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
