# kv_patch_framework_module(<module> PATCHES <patch.cmake> ...)
#
# Our changes to one of the framework's modules (juce_events, juce_gui_extra), applied like
# those to its VST3 client (cmake/PatchPluginClient.cmake, whose kv_copy_patched_module this
# uses): the module is copied into the build tree at configure time, the patches are applied to
# the copy, and the module's target compiles the copy's module source instead of the system
# one. Every target that compiles the module (the plug-in's shared code, kv_host, the tests)
# then gets the patched copy; the module's headers are not changed, so code that includes them
# from the system folder sees the same declarations.
#
# Patch files have the same form as the VST3 client's: KV_PATCH_FILE (relative to the
# module), KV_PATCH_ANCHOR (exactly once in that file, LF line ends), KV_PATCH_REPLACEMENT.
# Patching a header is refused: the other modules would still see the system one.
function(kv_patch_framework_module module)
    cmake_parse_arguments(ARG "" "" "PATCHES" ${ARGN})

    get_target_property(module_base juce::${module} INTERFACE_JUCE_MODULE_PATH)
    set(module_dir "${module_base}/${module}")
    set(copy_dir "${CMAKE_BINARY_DIR}/juce-patched/${module}")

    if(NOT EXISTS "${module_dir}/${module}.cpp")
        message(FATAL_ERROR "kv_patch_framework_module: no ${module}.cpp under ${module_dir}")
    endif()

    kv_copy_patched_module(kv_patch_framework_module ${module} "${module_dir}" SOURCES_ONLY PATCHES ${ARG_PATCHES})

    # Point the framework's target of the module at the copy's module source.
    kv_replace_interface_source(kv_patch_framework_module ${module}
                                "${module_dir}/${module}.cpp" "${copy_dir}/${module}.cpp")
endfunction()
