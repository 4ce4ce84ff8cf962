# kv_patch_events_module(PATCHES <patch.cmake> ...)
#
# Our changes to the framework's juce_events module, applied like those to its VST3 client
# (cmake/PatchPluginClient.cmake, whose kv_apply_text_patch this uses): the module is copied
# into the build tree at configure time, the patches are applied to the copy, and the
# juce_events target compiles the copy's module source instead of the system one. Every
# target that compiles juce_events (the plug-in's shared code, kv_host, the tests) then gets
# the patched copy; the module's headers are not changed, so code that includes them from the
# system folder sees the same declarations.
#
# Patch files have the same form as the VST3 client's: KV_PATCH_FILE (relative to the
# module), KV_PATCH_ANCHOR (exactly once in that file, LF line ends), KV_PATCH_REPLACEMENT.
# Patching a header is refused: the other modules would still see the system one.
function(kv_patch_events_module)
    cmake_parse_arguments(ARG "" "" "PATCHES" ${ARGN})

    get_target_property(module_base juce::juce_events INTERFACE_JUCE_MODULE_PATH)
    set(module_dir "${module_base}/juce_events")
    set(copy_base "${CMAKE_BINARY_DIR}/juce-patched")
    set(copy_dir "${copy_base}/juce_events")

    if(NOT EXISTS "${module_dir}/juce_events.cpp")
        message(FATAL_ERROR "kv_patch_events_module: no juce_events.cpp under ${module_dir}")
    endif()

    # Collect every patch per file, in the order given.
    set(patched_files "")
    foreach(patch IN LISTS ARG_PATCHES)
        unset(KV_PATCH_FILE)
        unset(KV_PATCH_ANCHOR)
        unset(KV_PATCH_REPLACEMENT)
        include("${patch}")
        if(NOT DEFINED KV_PATCH_FILE OR NOT DEFINED KV_PATCH_ANCHOR OR NOT DEFINED KV_PATCH_REPLACEMENT)
            message(FATAL_ERROR "kv_patch_events_module: ${patch} must set KV_PATCH_FILE, KV_PATCH_ANCHOR and KV_PATCH_REPLACEMENT")
        endif()
        if(KV_PATCH_FILE MATCHES "\\.h(pp)?$")
            message(FATAL_ERROR "kv_patch_events_module: ${patch} changes a header (${KV_PATCH_FILE}); "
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

    # The copy keeps the module's layout, so juce_events.cpp's relative includes resolve inside
    # it. file(COPY) keeps time stamps and skips files that already match; the patched files are
    # left out of it (copying the originals over them would touch them at every configure and
    # force a rebuild of everything that compiles the module).
    set(excluded "")
    foreach(file IN LISTS patched_files)
        get_filename_component(name "${file}" NAME)
        list(APPEND excluded PATTERN "${name}" EXCLUDE)
    endforeach()
    file(COPY "${module_dir}" DESTINATION "${copy_base}" ${excluded})

    # Write each patched file only when its text changed.
    foreach(file IN LISTS patched_files)
        string(MAKE_C_IDENTIFIER "${file}" key)
        file(WRITE "${copy_dir}/${file}.kv-new" "${text_${key}}")
        file(COPY_FILE "${copy_dir}/${file}.kv-new" "${copy_dir}/${file}" ONLY_IF_DIFFERENT)
        file(REMOVE "${copy_dir}/${file}.kv-new")
    endforeach()

    # Point the framework's juce_events target at the copy's module source.
    get_target_property(sources juce_events INTERFACE_SOURCES)
    set(original "${module_dir}/juce_events.cpp")
    if(NOT original IN_LIST sources)
        message(FATAL_ERROR "kv_patch_events_module: juce_events does not compile ${original}")
    endif()
    set(patched_sources "")
    foreach(source IN LISTS sources)
        if(source STREQUAL original)
            set(source "${copy_dir}/juce_events.cpp")
        endif()
        list(APPEND patched_sources "${source}")
    endforeach()
    set_target_properties(juce_events PROPERTIES INTERFACE_SOURCES "${patched_sources}")
endfunction()
