# KV_SANITIZE: sanitizers every target of the project is compiled and linked with, as the
# compiler's -fsanitize= list (e.g. address,undefined); empty, the default, for none.
# Undefined behaviour then stops the program at its first report, as a failure should.
set(KV_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined (empty: none)")

# Every target defined in `dir` and below.
function(kv_collect_targets dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        kv_collect_targets("${sub}" sub_targets)
        list(APPEND targets ${sub_targets})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Applies KV_SANITIZE to every compiled target of the project. A target that already chooses
# a sanitizer of its own (a ThreadSanitizer variant cannot be mixed with AddressSanitizer)
# keeps its own choice.
function(kv_apply_sanitizers)
    if(NOT KV_SANITIZE)
        return()
    endif()

    set(flags "-fsanitize=${KV_SANITIZE}" -fno-omit-frame-pointer -g)
    if(KV_SANITIZE MATCHES "undefined")
        list(APPEND flags -fno-sanitize-recover=undefined)
    endif()

    kv_collect_targets("${PROJECT_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(own_options ${target} COMPILE_OPTIONS)
        if(own_options AND "${own_options}" MATCHES "-fsanitize=")
            continue()
        endif()
        target_compile_options(${target} PRIVATE ${flags})
        if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
            target_link_options(${target} PRIVATE "-fsanitize=${KV_SANITIZE}")
        endif()
    endforeach()
endfunction()

# kv_add_sanitized_test_builds(<name> <test prefix> SOURCES <file> ... LIBRARIES <lib> ...
#                              [DEFINITIONS <def> ...] [LINK_OPTIONS <opt> ...] [LABEL <label>]
#                              [TIMEOUT <seconds>])
# Builds the sources again as kv_tests_<name>_asan (AddressSanitizer + UndefinedBehaviorSanitizer)
# and kv_tests_<name>_tsan (ThreadSanitizer), with only the framework modules named in
# LIBRARIES compiled into them, and registers them as <test prefix>.AddressSanitizer and
# <test prefix>.ThreadSanitizer. A build with KV_SANITIZE already runs every test under its
# sanitizers; then only the ThreadSanitizer variant (which no other sanitizer can join) is added.
function(kv_add_sanitized_test_builds name test_prefix)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS;LINK_OPTIONS" ${ARGN})

    set(kinds asan tsan)
    if(KV_SANITIZE)
        set(kinds tsan)
    endif()

    foreach(kind IN LISTS kinds)
        set(target kv_tests_${name}_${kind})
        add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
        target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
        target_compile_definitions(${target} PRIVATE
            JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
            JUCE_STANDALONE_APPLICATION=1
            JUCE_USE_CURL=0
            JUCE_WEB_BROWSER=0
            JUCE_STRICT_REFCOUNTEDPOINTER=1
            ${ARG_DEFINITIONS})
        if(kind STREQUAL "asan")
            set(flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
        else()
            set(flags -fsanitize=thread)
        endif()
        target_compile_options(${target} PRIVATE ${flags} -g -O1)
        target_link_options(${target} PRIVATE ${flags} ${ARG_LINK_OPTIONS})
    endforeach()

    set(timeout "")
    if(ARG_TIMEOUT)
        set(timeout TIMEOUT ${ARG_TIMEOUT})
    endif()

    if(TARGET kv_tests_${name}_asan)
        add_test(NAME ${test_prefix}.AddressSanitizer COMMAND kv_tests_${name}_asan)
        set_tests_properties(${test_prefix}.AddressSanitizer PROPERTIES
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=66"
            LABELS "${ARG_LABEL};asan" ${timeout})
    endif()

    # ThreadSanitizer cannot map its shadow memory on kernels with a high mmap randomisation:
    # the test runs without address randomisation where the machine allows it.
    add_test(NAME ${test_prefix}.ThreadSanitizer
             COMMAND sh -c "if setarch \"$(uname -m)\" -R true 2>/dev/null; then exec setarch \"$(uname -m)\" -R \"$0\"; else exec \"$0\"; fi"
                     $<TARGET_FILE:kv_tests_${name}_tsan>)
    set_tests_properties(${test_prefix}.ThreadSanitizer PROPERTIES
        ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66"
        LABELS "${ARG_LABEL};tsan" ${timeout})
endfunction()
