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
