# kv_patch_events_module(PATCHES <patch.cmake> ...)
#
# Our changes to the framework's juce_events module, applied like those to its VST3 client
# (cmake/PatchPluginClient.cmake, whose kv_copy_patched_module this uses): the module is copied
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
    set(copy_dir "${CMAKE_BINARY_DIR}/juce-patched/juce_events")

    if(NOT EXISTS "${module_dir}/juce_events.cpp")
        message(FATAL_ERROR "kv_patch_events_module: no juce_events.cpp under ${module_dir}")
    endif()

    kv_copy_patched_module(kv_patch_events_module juce_events "${module_dir}" SOURCES_ONLY PATCHES ${ARG_PATCHES})

    # Point the framework's juce_events target at the copy's module source.
    kv_replace_interface_source(kv_patch_events_module juce_events
                                "${module_dir}/juce_events.cpp" "${copy_dir}/juce_events.cpp")
endfunction()
