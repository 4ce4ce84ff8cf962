# kv_patch_gui_extra_module(PATCHES <patch.cmake> ...)
#
# Our changes to the framework's juce_gui_extra module, applied like those to juce_events
# (cmake/PatchEventsModule.cmake): the module is copied into the build tree at configure time,
# the patches are applied to the copy, and the juce_gui_extra target compiles the copy's module
# source instead of the system one. Every target that compiles juce_gui_extra (the plug-in's
# shared code, kv_host, the tests) then gets the patched copy; headers may not be patched.
#
# Patch files have the same form as the VST3 client's (cmake/PatchPluginClient.cmake):
# KV_PATCH_FILE, KV_PATCH_ANCHOR (exactly once in that file), KV_PATCH_REPLACEMENT.
function(kv_patch_gui_extra_module)
    cmake_parse_arguments(ARG "" "" "PATCHES" ${ARGN})

    get_target_property(module_base juce::juce_gui_extra INTERFACE_JUCE_MODULE_PATH)
    set(module_dir "${module_base}/juce_gui_extra")
    set(copy_dir "${CMAKE_BINARY_DIR}/juce-patched/juce_gui_extra")

    if(NOT EXISTS "${module_dir}/juce_gui_extra.cpp")
        message(FATAL_ERROR "kv_patch_gui_extra_module: no juce_gui_extra.cpp under ${module_dir}")
    endif()

    kv_copy_patched_module(kv_patch_gui_extra_module juce_gui_extra "${module_dir}" SOURCES_ONLY PATCHES ${ARG_PATCHES})

    kv_replace_interface_source(kv_patch_gui_extra_module juce_gui_extra
                                "${module_dir}/juce_gui_extra.cpp" "${copy_dir}/juce_gui_extra.cpp")
endfunction()
