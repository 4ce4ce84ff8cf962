# Run with cmake -DCASE=<applies|missing|repeated> -P: the framework patch mechanism replaces a
# unique anchor and stops loudly when the anchor is missing or repeated.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PatchPluginClient.cmake)

set(source "void process()\n{\n    convert (events);\n}\n")
set(anchor "    convert (events);\n")
set(replacement "    forward (events);\n    convert (events);\n")

if(CASE STREQUAL "applies")
    set(text "${source}")
    kv_apply_text_patch(text "${anchor}" "${replacement}" "example-patch" "example.cpp")
    if(NOT text STREQUAL "void process()\n{\n    forward (events);\n    convert (events);\n}\n")
        message(FATAL_ERROR "unexpected result: ${text}")
    endif()
    message(STATUS "patched as expected")
elseif(CASE STREQUAL "missing")
    set(text "void process()\n{\n    convertAll (events);\n}\n")
    kv_apply_text_patch(text "${anchor}" "${replacement}" "example-patch" "example.cpp")
elseif(CASE STREQUAL "repeated")
    set(text "${source}${source}")
    kv_apply_text_patch(text "${anchor}" "${replacement}" "example-patch" "example.cpp")
endif()
