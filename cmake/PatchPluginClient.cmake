# kv_patch_plugin_client(PATCHES <patch.cmake> ...)
#
# JUCE comes from the system and is never edited in place or copied into the repository.
# Our few changes to its VST3 client are applied to a copy of the juce_audio_plugin_client
# module made here, at configure time, in the build tree; the plug-in's VST3 target then
# compiles the copy's wrapper instead of the system one.
#
# Each patch file sets:
#   KV_PATCH_FILE         the file inside the module it changes (e.g. VST3/juce_VST3_Wrapper.cpp)
#   KV_PATCH_ANCHOR       text that must occur exactly once in that file (LF line ends)
#   KV_PATCH_REPLACEMENT  what the anchor becomes (repeat the anchor in it to insert around it)
# A missing or repeated anchor stops the configure step: a framework update that moved the
# code must be looked at, not patched blindly.
# kv_apply_text_patch(<text variable> <anchor> <replacement> <patch name> <file name>)
# Replaces the one occurrence of the anchor in the text; stops the configure step when the
# anchor is missing or occurs more than once.
function(kv_apply_text_patch text_var anchor replacement patch_name file_name)
    set(text "${${text_var}}")
    string(FIND "${text}" "${anchor}" first)
    string(FIND "${text}" "${anchor}" last REVERSE)
    if(first EQUAL -1)
        message(FATAL_ERROR "kv_patch_plugin_client: the anchor of ${patch_name} is not in "
                            "${file_name}; the framework changed, so review the patch")
    endif()
    if(NOT first EQUAL last)
        message(FATAL_ERROR "kv_patch_plugin_client: the anchor of ${patch_name} occurs more than once in "
                            "${file_name}; make it unique")
    endif()
    string(REPLACE "${anchor}" "${replacement}" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# kv_copy_patched_module(<caller> <module name> <module folder> [SOURCES_ONLY]
#                        [EXCLUDE <file name> ...] PATCHES <patch.cmake> ...)
# Copies the module into ${CMAKE_BINARY_DIR}/juce-patched/<module name> and applies the patches
# to the copy. Files named after EXCLUDE are left out of the copy for the caller to write.
# With SOURCES_ONLY a patch of a header is refused (other modules include the system one).
# <caller> names the function in error messages.
function(kv_copy_patched_module caller module_name module_dir)
    cmake_parse_arguments(ARG "SOURCES_ONLY" "" "EXCLUDE;PATCHES" ${ARGN})
    set(copy_base "${CMAKE_BINARY_DIR}/juce-patched")
    set(copy_dir "${copy_base}/${module_name}")

    # Collect every patch per file, in the order given.
    set(patched_files "")
    foreach(patch IN LISTS ARG_PATCHES)
        unset(KV_PATCH_FILE)
        unset(KV_PATCH_ANCHOR)
        unset(KV_PATCH_REPLACEMENT)
        include("${patch}")
        if(NOT DEFINED KV_PATCH_FILE OR NOT DEFINED KV_PATCH_ANCHOR OR NOT DEFINED KV_PATCH_REPLACEMENT)
            message(FATAL_ERROR "${caller}: ${patch} must set KV_PATCH_FILE, KV_PATCH_ANCHOR and KV_PATCH_REPLACEMENT")
        endif()
        if(ARG_SOURCES_ONLY AND KV_PATCH_FILE MATCHES "\\.h(pp)?$")
            message(FATAL_ERROR "${caller}: ${patch} changes a header (${KV_PATCH_FILE}); "
                                "other modules include the system one, so only sources may be patched")
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}" "${module_dir}/${KV_PATCH_FILE}")

        string(MAKE_C_IDENTIFIER "${KV_PATCH_FILE}" key)
        if(NOT KV_PATCH_FILE IN_LIST patched_files)
            list(APPEND patched_files "${KV_PATCH_FILE}")
            file(READ "${module_dir}/${KV_PATCH_FILE}" text)
            string(REPLACE "\r\n" "\n" text "${text}")
            set(text_${key} "${text}")
        endif()

        set(text "${text_${key}}")
        kv_apply_text_patch(text "${KV_PATCH_ANCHOR}" "${KV_PATCH_REPLACEMENT}" "${patch}" "${module_dir}/${KV_PATCH_FILE}")
        set(text_${key} "${text}")
    endforeach()

    # The copy keeps the module's layout, so its relative includes resolve inside it.
    # file(COPY) skips files whose time stamps already match; the files written below are left
    # out of it (copying the originals over them would give them a new time stamp at every
    # configure, and everything that compiles them would be rebuilt each time).
    set(excluded "")
    foreach(file IN LISTS ARG_EXCLUDE patched_files)
        get_filename_component(name "${file}" NAME)
        list(APPEND excluded PATTERN "${name}" EXCLUDE)
    endforeach()
    file(COPY "${module_dir}" DESTINATION "${copy_base}" ${excluded})

    # Write each patched file only when its text changed, so unchanged ones are not rebuilt.
    foreach(file IN LISTS patched_files)
        string(MAKE_C_IDENTIFIER "${file}" key)
        file(WRITE "${copy_dir}/${file}.kv-new" "${text_${key}}")
        file(COPY_FILE "${copy_dir}/${file}.kv-new" "${copy_dir}/${file}" ONLY_IF_DIFFERENT)
        file(REMOVE "${copy_dir}/${file}.kv-new")
    endforeach()
endfunction()

# kv_replace_interface_source(<caller> <target> <original source> <replacement source>)
# Makes the framework's module target compile the replacement in place of the original.
function(kv_replace_interface_source caller target original replacement)
    get_target_property(sources ${target} INTERFACE_SOURCES)
    if(NOT original IN_LIST sources)
        message(FATAL_ERROR "${caller}: ${target} does not compile ${original}")
    endif()
    set(patched_sources "")
    foreach(source IN LISTS sources)
        if(source STREQUAL original)
            set(source "${replacement}")
        endif()
        list(APPEND patched_sources "${source}")
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${patched_sources}")
endfunction()

function(kv_patch_plugin_client)
    cmake_parse_arguments(ARG "" "" "PATCHES" ${ARGN})

    get_target_property(module_base juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(module_dir "${module_base}/juce_audio_plugin_client")
    set(copy_dir "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client")

    if(NOT EXISTS "${module_dir}/VST3/juce_VST3_Wrapper.cpp")
        message(FATAL_ERROR "kv_patch_plugin_client: no VST3 wrapper under ${module_dir}")
    endif()

    kv_copy_patched_module(kv_patch_plugin_client juce_audio_plugin_client "${module_dir}"
                           EXCLUDE "juce_audio_plugin_client_VST3.cpp" PATCHES ${ARG_PATCHES})

    # The VST3 entry of the copy: our declarations first, then the (patched) wrapper.
    file(WRITE "${copy_dir}/juce_audio_plugin_client_VST3.cpp.kv-new"
        "// Generated by cmake/PatchPluginClient.cmake: the VST3 client with K-Vessik's changes.\n"
        "#include \"plugin/NoteEventForwarding.h\"\n"
        "#include \"VST3/juce_VST3_Wrapper.cpp\"\n")
    file(COPY_FILE "${copy_dir}/juce_audio_plugin_client_VST3.cpp.kv-new"
                   "${copy_dir}/juce_audio_plugin_client_VST3.cpp" ONLY_IF_DIFFERENT)
    file(REMOVE "${copy_dir}/juce_audio_plugin_client_VST3.cpp.kv-new")

    # Point the framework's VST3 client target at the copy's entry.
    kv_replace_interface_source(kv_patch_plugin_client juce_audio_plugin_client_VST3
                                "${module_dir}/juce_audio_plugin_client_VST3.cpp"
                                "${copy_dir}/juce_audio_plugin_client_VST3.cpp")
endfunction()
