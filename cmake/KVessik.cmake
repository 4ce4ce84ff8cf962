# kv_add_subsystem(<name> SOURCES ...)
# An object library compiled with the plug-in's JUCE configuration and linked
# into the plug-in's shared code, so JUCE itself is compiled only once.
function(kv_add_subsystem name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    add_library(${name} OBJECT ${ARG_SOURCES})
    # Only the VST3 entry points leave the module; our own symbols stay inside it.
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name} PUBLIC
        ${PROJECT_SOURCE_DIR}
        $<TARGET_PROPERTY:KVessik,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PUBLIC $<TARGET_PROPERTY:KVessik,COMPILE_DEFINITIONS>)
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:KVessik,COMPILE_OPTIONS>)
    target_link_libraries(${name} PRIVATE juce::juce_recommended_warning_flags)
    target_sources(KVessik PRIVATE $<TARGET_OBJECTS:${name}>)
    target_include_directories(KVessik PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# kv_add_test(<name> SOURCES ... [LABELS ...])
# A GoogleTest executable linked against the plug-in's shared code (our code
# plus one copy of JUCE); every test case is registered with CTest.
function(kv_add_test name)
    cmake_parse_arguments(ARG "NO_DISCOVERY" "" "SOURCES;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    target_link_libraries(${name} PRIVATE KVessik GTest::gtest PkgConfig::KV_AUDIO_LIBS)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
        $<TARGET_PROPERTY:KVessik,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:KVessik,COMPILE_DEFINITIONS>)
    target_compile_definitions(${name} PRIVATE
        KV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
        KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(NOT ARG_NO_DISCOVERY)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# kv_add_host_test(<name> SOURCES ... [DEFINITIONS ...] [DEPENDS ...] [LIBRARIES ...])
# A GoogleTest executable that loads the built bundle through the kv_host library
# (JUCE's VST3 hosting) instead of linking the plug-in's code. KV_VST3_BUNDLE names
# the bundle; the executable is built after it.
function(kv_add_host_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEFINITIONS;DEPENDS;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    target_link_libraries(${name} PRIVATE kv_host GTest::gtest ${ARG_LIBRARIES})
    target_include_directories(${name} PRIVATE
        ${PROJECT_SOURCE_DIR}
        ${PROJECT_SOURCE_DIR}/tests
        $<TARGET_PROPERTY:kv_host,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE
        $<TARGET_PROPERTY:kv_host,COMPILE_DEFINITIONS>
        KV_VST3_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:KVessik_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        ${ARG_DEFINITIONS})
    add_dependencies(${name} KVessik_VST3 ${ARG_DEPENDS})
endfunction()
