# The program's version source, rewritten on every build so that `vastrel --version`
# names the commit it was built from; compiling it again only when the text changed.
set(VASTREL_VERSION_SOURCE ${PROJECT_BINARY_DIR}/generated/app/modes/version.cpp)
add_custom_target(vastrel_version
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUTPUT=${VASTREL_VERSION_SOURCE}
    -DVERSION=${PROJECT_VERSION}
    -P ${CMAKE_CURRENT_LIST_DIR}/write_version.cmake
  BYPRODUCTS ${VASTREL_VERSION_SOURCE}
  COMMENT "Checking the version text"
  VERBATIM)
target_sources(vastrel_lib PRIVATE ${VASTREL_VERSION_SOURCE})
add_dependencies(vastrel_lib vastrel_version)
