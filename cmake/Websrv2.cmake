# Target helpers shared by every folder of the project.
#
#   websrv2_library(<name> [DIRS <dir>...] [SOURCES <file>...] [LINK <lib>...])
#       A static library of the module from the .cpp files of the current folder
#       (or of the listed folders, or only the listed files). It is linked whole
#       into libwebsrv2.so and can be linked alone by unit tests.
#   websrv2_module_entry(<source>...)
#       Sources that belong only to the shared library (the module's exported
#       records and its own operator new/delete and exit list), never to tests.
#   websrv2_unit_test(<area> [LINK <lib>...])
#       A GoogleTest executable unit_<area> from the .cpp files of the current folder.

set_property(GLOBAL PROPERTY WEBSRV2_MODULE_LIBS "")
set_property(GLOBAL PROPERTY WEBSRV2_ENTRY_SOURCES "")

set(WEBSRV2_EXTERNAL_LIBS ssl crypto z minizip CACHE INTERNAL "")

function(websrv2_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;SOURCES;LINK" ${ARGN})
    if(NOT ARG_DIRS AND NOT ARG_SOURCES)
        set(ARG_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set(sources "")
    foreach(src ${ARG_SOURCES})
        if(NOT IS_ABSOLUTE ${src})
            set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
        endif()
        list(APPEND sources ${src})
    endforeach()
    foreach(dir ${ARG_DIRS})
        if(NOT IS_ABSOLUTE ${dir})
            set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
        endif()
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        # Headers only so far: keep the target so others can link it already.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_LINK})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    # Without unique symbols the runtime can really unload the module, and its
    # exit list runs while the runtime is still there.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
    set_property(GLOBAL APPEND PROPERTY WEBSRV2_MODULE_LIBS ${name})
endfunction()

function(websrv2_module_entry)
    foreach(src ${ARGN})
        if(NOT IS_ABSOLUTE ${src})
            set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
        endif()
        set_property(GLOBAL APPEND PROPERTY WEBSRV2_ENTRY_SOURCES ${src})
    endforeach()
endfunction()

function(websrv2_finish_module)
    get_property(libs GLOBAL PROPERTY WEBSRV2_MODULE_LIBS)
    get_property(entry GLOBAL PROPERTY WEBSRV2_ENTRY_SOURCES)
    if(NOT entry)
        set(entry ${CMAKE_BINARY_DIR}/websrv2_empty.cpp)
        file(WRITE ${entry} "// no module entry yet\n")
    endif()
    add_library(websrv2 SHARED ${entry})
    target_include_directories(websrv2 PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(websrv2 PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    # The runtime sees only the exported records and init_module; everything
    # else (operator new/delete, the exit list) binds inside the module.
    set(map ${PROJECT_SOURCE_DIR}/cmake/websrv2-module.map)
    target_link_options(websrv2 PRIVATE -Wl,--version-script=${map})
    set_target_properties(websrv2 PROPERTIES LINK_DEPENDS ${map})
    if(libs)
        # Every object of every library goes in whole (its registrations and
        # tables are reached by name only). Objects rather than whole archives:
        # libraries that link each other would otherwise arrive twice.
        foreach(lib ${libs})
            target_sources(websrv2 PRIVATE $<TARGET_OBJECTS:${lib}>)
        endforeach()
        target_link_libraries(websrv2 PRIVATE ${libs})
    endif()
    target_link_libraries(websrv2 PRIVATE ${WEBSRV2_EXTERNAL_LIBS})
    set_target_properties(websrv2 PROPERTIES OUTPUT_NAME websrv2)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        websrv2_place_hot_functions(websrv2 ${PROJECT_SOURCE_DIR}/cmake/websrv2-hot.txt)
    endif()
endfunction()

# The functions of the list (scripts/hot-functions writes it: those that start-up
# and serving run) go together ahead of the rest of the code, so that a running
# server touches few pages of code and the rest stays on disk. A linker script
# inserted into the default one: the listed sections are taken first.
function(websrv2_place_hot_functions target list)
    if(NOT EXISTS ${list})
        return()
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
    file(STRINGS ${list} functions)
    set(script "SECTIONS\n{\n  .text.hot.websrv2 :\n  {\n")
    foreach(function ${functions})
        # With the copies the optimiser specialises (name.constprop.0, name.isra.0, ...).
        string(APPEND script "    *(.text.${function} .text.${function}.*)\n")
        # A complete-object constructor or destructor (C1, D1) is an alias of
        # the base-object one (C2, D2), whose section holds the code.
        string(REGEX REPLACE "([CD])1E" "\\12E" base ${function})
        if(NOT base STREQUAL function)
            string(APPEND script "    *(.text.${base} .text.${base}.*)\n")
        endif()
    endforeach()
    # Static constructors and the C runtime's start code run at every load: beside the rest.
    string(APPEND script "    *(.text.startup .text.startup.*)\n    *crtbeginS.o(.text)\n  }\n}\nINSERT BEFORE .text;\n")
    set(out ${CMAKE_BINARY_DIR}/${target}-hot.ld)
    file(WRITE ${out}.new "${script}")
    file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
    target_link_options(${target} PRIVATE -Wl,-T,${out})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${out})
endfunction()

function(websrv2_unit_test area)
    cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(target unit_${area})
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
        WEBSRV2_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        WEBSRV2_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${area}."
        PROPERTIES LABELS unit)
endfunction()
