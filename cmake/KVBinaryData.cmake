# The framework's juce_add_binary_data, made incremental.
#
# The framework writes its list of embedded files at every configure step, and remakes the
# embedded sources whenever that list's time stamp moves: every configure (each run of
# tools/test.sh starts with one) regenerated the page data, recompiled it and relinked the
# plug-in and everything linking it, while a changed page file was seen only after a
# configure. This wrapper keeps the list's time stamp when its content is unchanged and makes
# the embedded sources depend on the embedded files themselves. The framework's own function
# still does all the work (CMake keeps the overridden command as _juce_add_binary_data).
function(juce_add_binary_data target)
    cmake_parse_arguments(ARG "" "NAMESPACE;HEADER_NAME" "SOURCES" ${ARGN})

    # Where the framework keeps its list and writes the embedded sources.
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode")
    set(list_file "${folder}/input_file_list")
    set(kept_dir "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/kv-kept")

    unset(before)
    if(EXISTS "${list_file}")
        file(READ "${list_file}" before)
        file(COPY "${list_file}" DESTINATION "${kept_dir}") # file(COPY) keeps the time stamp
    endif()

    _juce_add_binary_data(${target} ${ARGN})

    if(NOT EXISTS "${list_file}")
        return() # not the layout this wrapper knows: the framework's behaviour stays
    endif()

    file(READ "${list_file}" after)
    if(DEFINED before AND before STREQUAL after)
        file(COPY "${kept_dir}/input_file_list" DESTINATION "${folder}")
    endif()

    # The first generated source stands for all of them (one command writes them all).
    add_custom_command(OUTPUT "${folder}/BinaryData1.cpp" APPEND DEPENDS ${ARG_SOURCES})
endfunction()
