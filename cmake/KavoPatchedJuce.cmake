# The VST3 is built from a copy of the distribution's juce_audio_plugin_client module, patched in
# the build folder: the installed wrapper lets the first of several windows that share a host run
# loop detach the others as it closes, and tells the host of changes from inside the host's own
# calls, where Ardour 7.3 loading a preset holds the lock that the notice waits for. The patched one
# tells it after those calls have returned, and that parameter values changed only when one did
# (patches/juce-vst3-wrapper.patch says more). The test host's JUCE compiles a patched copy of
# juce_gui_extra: the installed XEmbedComponent, with which JUCE's hosting embeds a plug-in's
# window, posts messages that outlive it (patches/juce-xembed-posted-resize.patch). The plug-in's
# JUCE compiles a patched copy of juce_gui_basics: the installed ComponentPeer, as its window gains
# the focus, takes it from the component that a click into the window gave it to
# (patches/juce-peer-focus-gain.patch). The system's files are never touched.
#
# Configuring checks each patch against the installed file: where it is in already, the module is
# used as installed; where it no longer applies, configuring stops and says so, as it does when the
# patch program is missing. A change to a patch or to an installed module configures again.

set(KAVO_JUCE_VST3_PATCH "${PROJECT_SOURCE_DIR}/patches/juce-vst3-wrapper.patch")
set(KAVO_JUCE_XEMBED_PATCH "${PROJECT_SOURCE_DIR}/patches/juce-xembed-posted-resize.patch")
set(KAVO_JUCE_FOCUS_PATCH "${PROJECT_SOURCE_DIR}/patches/juce-peer-focus-gain.patch")

# kavo_find_patch_program(<what needs it>): sets KAVO_PATCH_PROGRAM, or stops configuring with a
# message that names what needs it.
function(kavo_find_patch_program needed_by)
    # find_program keeps a path found by an earlier configuration without looking again: one that
    # has gone since is searched for anew, so a removed program is not taken for a changed module.
    if(KAVO_PATCH_PROGRAM AND NOT EXISTS "${KAVO_PATCH_PROGRAM}")
        set(gone_patch_program "${KAVO_PATCH_PROGRAM}")
        unset(KAVO_PATCH_PROGRAM CACHE)
    endif()

    find_program(KAVO_PATCH_PROGRAM patch)

    if(NOT KAVO_PATCH_PROGRAM)
        if(gone_patch_program)
            set(where " (${gone_patch_program} is gone)")
        endif()

        message(FATAL_ERROR
            "The patch program is missing${where}: ${needed_by}. Install it (apt-get install patch, or "
            "scripts/install-deps) and configure again.")
    endif()
endfunction()

# kavo_patch_is_in(<file> <patch> <result variable>): true where the installed file has the patch's
# change already. Stops configuring when the patch program does not run.
function(kavo_patch_is_in file patch result)
    # Taken back out cleanly only where it is in already.
    execute_process(
        COMMAND "${KAVO_PATCH_PROGRAM}" --dry-run --reverse --force --silent --fuzz=0 "${file}" "${patch}"
        RESULT_VARIABLE reverse_result
        OUTPUT_QUIET ERROR_QUIET)

    # A program that does not run gives a message instead of an exit code.
    if(NOT reverse_result MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${KAVO_PATCH_PROGRAM} does not run (${reverse_result}). Install the patch "
                            "program (apt-get install patch, or scripts/install-deps) and configure again.")
    endif()

    if(reverse_result EQUAL 0)
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

# kavo_module_patch_needed(<module> <file in module> <patch> <needed by> <prefix>): finds the patch
# program (<needed by> names what needs it), sets <prefix>_module to the installed module's folder
# and <prefix>_file to the file, has a change to the patch or the module configure again, and sets
# <prefix>_needed to false where the installed file has the patch's change already.
function(kavo_module_patch_needed module relative patch needed_by prefix)
    kavo_find_patch_program("${needed_by}")

    get_target_property(modules_folder juce::${module} INTERFACE_JUCE_MODULE_PATH)
    set(folder "${modules_folder}/${module}")

    file(GLOB_RECURSE module_files LIST_DIRECTORIES FALSE "${folder}/*")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}" ${module_files})

    kavo_patch_is_in("${folder}/${relative}" "${patch}" patched_already)

    set(${prefix}_module "${folder}" PARENT_SCOPE)
    set(${prefix}_file "${folder}/${relative}" PARENT_SCOPE)

    if(patched_already)
        set(${prefix}_needed FALSE PARENT_SCOPE)
    else()
        set(${prefix}_needed TRUE PARENT_SCOPE)
    endif()
endfunction()

# kavo_write_patched(<installed file> <patch> <patched file> <what to check>...): writes the
# installed file with the patch applied; stops configuring, saying what to check, where it does not
# apply.
function(kavo_write_patched file patch patched what_to_check)
    get_filename_component(patched_folder "${patched}" DIRECTORY)
    file(REMOVE "${patched}")
    file(MAKE_DIRECTORY "${patched_folder}")

    execute_process(
        COMMAND "${KAVO_PATCH_PROGRAM}" --forward --batch --fuzz=0 --reject-file=- --no-backup-if-mismatch
                --output=${patched} "${file}" "${patch}"
        RESULT_VARIABLE patch_result
        OUTPUT_VARIABLE patch_output
        ERROR_VARIABLE patch_output)

    if(NOT patch_result EQUAL 0)
        # The text may come in several arguments, as message() takes it. Each is read whole from
        # ARGV<n>: the list ARGN would split one at its semicolons and drop them.
        set(hint "${what_to_check}")

        if(ARGC GREATER 4)
            math(EXPR last "${ARGC} - 1")

            foreach(index RANGE 4 ${last})
                string(APPEND hint "${ARGV${index}}")
            endforeach()
        endif()
        file(RELATIVE_PATH patch_name "${PROJECT_SOURCE_DIR}" "${patch}")
        message(FATAL_ERROR
            "${patch_name} does not apply to ${file} (JUCE ${JUCE_VERSION}):\n"
            "${patch_output}\n"
            "${hint}")
    endif()
endfunction()

# kavo_use_patched_vst3_wrapper(<plug-in target>): builds <plug-in target>_VST3 from the patched
# copy. The run loops are Linux's (and the BSDs'); elsewhere it does nothing.
function(kavo_use_patched_vst3_wrapper plugin_target)
    if(NOT TARGET ${plugin_target}_VST3 OR NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_SYSTEM_NAME MATCHES "BSD"))
        return()
    endif()

    kavo_module_patch_needed(juce_audio_plugin_client "VST3/juce_VST3_Wrapper.cpp" "${KAVO_JUCE_VST3_PATCH}"
        "the VST3 is built from JUCE's wrapper patched with patches/juce-vst3-wrapper.patch" wrapper)
    set(module "${wrapper_module}")
    set(wrapper "${wrapper_file}")

    if(NOT wrapper_needed)
        message(STATUS "JUCE's VST3 wrapper has the host run loop and restart changes already: built as installed")
        return()
    endif()

    set(copy_root "${CMAKE_BINARY_DIR}/juce_patched")
    set(patched "${CMAKE_BINARY_DIR}/juce_patched_wrapper/juce_VST3_Wrapper.cpp")
    kavo_write_patched("${wrapper}" "${KAVO_JUCE_VST3_PATCH}" "${patched}"
        "The installed wrapper has changed. Check whether it still detaches every window of a shared "
        "host run loop when one closes, leaves its message thread stopped after the last, and calls "
        "the host's restartComponent from inside the host's own calls (setState, setComponentState); "
        "then update the patch to what is still needed, or drop the patch and this step.")

    # Files that did not change keep their times, so a new configuration rebuilds nothing.
    file(COPY "${module}" DESTINATION "${copy_root}" PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE)
    file(COPY_FILE "${patched}" "${copy_root}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp" ONLY_IF_DIFFERENT)

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    set(copied_sources)

    foreach(source IN LISTS sources)
        string(REPLACE "${module}/" "${copy_root}/juce_audio_plugin_client/" source "${source}")
        list(APPEND copied_sources "${source}")
    endforeach()

    set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${copied_sources}")

    # The wrapper reaches the module's headers by relative path and by <juce_audio_plugin_client/...>:
    # both must find the copy, or the module's headers are read twice.
    target_include_directories(${plugin_target}_VST3 BEFORE PRIVATE "${copy_root}")

    message(STATUS "JUCE's VST3 wrapper: built from ${copy_root}/juce_audio_plugin_client, patched with ${KAVO_JUCE_VST3_PATCH}")
endfunction()

# kavo_compile_patched_module(<JUCE library> <module> <file in module> <patch> <needed by>
#                             <copy folder> <what to check>...): compiles the library's <module>
# from a copy in <copy folder> of the build folder, with <file in module> patched, in place of the
# installed module; does nothing where the installed file has the patch's change already. Sets
# KAVO_PATCHED_MODULE in the caller to the copy's folder, or to nothing.
function(kavo_compile_patched_module library module relative patch needed_by copy_folder what_to_check)
    set(KAVO_PATCHED_MODULE "" PARENT_SCOPE)
    kavo_module_patch_needed(${module} "${relative}" "${patch}" "${needed_by}" installed)

    if(NOT installed_needed)
        return()
    endif()

    set(copy_root "${CMAKE_BINARY_DIR}/${copy_folder}")
    get_filename_component(file_name "${relative}" NAME)
    set(patched "${CMAKE_BINARY_DIR}/${copy_folder}_file/${file_name}")
    set(hint "${what_to_check}")

    if(ARGC GREATER 7)
        math(EXPR last "${ARGC} - 1")

        foreach(index RANGE 7 ${last})
            string(APPEND hint "${ARGV${index}}")
        endforeach()
    endif()

    kavo_write_patched("${installed_file}" "${patch}" "${patched}" "${hint}")

    # Files that did not change keep their times, so a new configuration rebuilds nothing.
    file(COPY "${installed_module}" DESTINATION "${copy_root}" PATTERN "${file_name}" EXCLUDE)
    file(COPY_FILE "${patched}" "${copy_root}/${module}/${relative}" ONLY_IF_DIFFERENT)

    # The module's sources reach the library through the module targets it links; in the library's
    # folder they are left out, and the copy's are compiled instead. The copy's sources include
    # its own files by relative path and the other modules as installed.
    get_target_property(library_folder ${library} SOURCE_DIR)
    get_target_property(sources ${module} INTERFACE_JUCE_MODULE_SOURCES)

    foreach(source IN LISTS sources)
        set_source_files_properties("${source}" DIRECTORY "${library_folder}" PROPERTIES HEADER_FILE_ONLY TRUE)
        string(REPLACE "${installed_module}/" "${copy_root}/${module}/" copied "${source}")
        target_sources(${library} PRIVATE "${copied}")
    endforeach()

    set(KAVO_PATCHED_MODULE "${copy_root}/${module}" PARENT_SCOPE)
endfunction()

# kavo_use_patched_xembed(<JUCE library>): compiles the library's juce_gui_extra from the patched
# copy in place of the installed module. Made for a library of kavo_add_juce_library that a host
# program links; the plug-ins never embed a window. Linux's (and the BSDs') only.
function(kavo_use_patched_xembed library)
    if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_SYSTEM_NAME MATCHES "BSD"))
        return()
    endif()

    # Apart from the VST3's copy, whose folder that target searches for headers first.
    kavo_compile_patched_module(${library} juce_gui_extra "native/juce_linux_XEmbedComponent.cpp"
        "${KAVO_JUCE_XEMBED_PATCH}" "the test host's JUCE is built with patches/juce-xembed-posted-resize.patch"
        juce_patched_host
        "The installed XEmbedComponent has changed. Check whether the message it posts for a "
        "ConfigureNotify of its embedded window still reaches it after it is deleted; then update "
        "the patch to it, or drop the patch and this step.")

    if(KAVO_PATCHED_MODULE)
        message(STATUS "JUCE's XEmbedComponent: ${library} built from ${KAVO_PATCHED_MODULE}, patched with ${KAVO_JUCE_XEMBED_PATCH}")
    else()
        message(STATUS "JUCE's XEmbedComponent checks that it is still there: ${library} built as installed")
    endif()
endfunction()

# kavo_use_patched_focus_gain(<JUCE library>): compiles the library's juce_gui_basics from the
# patched copy in place of the installed module: a window that gains the focus leaves it with the
# component that took it meanwhile. Made for the plug-in's library of kavo_add_juce_library.
function(kavo_use_patched_focus_gain library)
    if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_SYSTEM_NAME MATCHES "BSD"))
        return()
    endif()

    kavo_compile_patched_module(${library} juce_gui_basics "windows/juce_ComponentPeer.cpp"
        "${KAVO_JUCE_FOCUS_PATCH}" "the plug-in's JUCE is built with patches/juce-peer-focus-gain.patch"
        juce_patched_app
        "The installed ComponentPeer has changed. Check whether a window that gains the focus still "
        "gives it to the component focused before the window lost it, also where a click into the "
        "window has given it to another component meanwhile; then update the patch to it, or drop "
        "the patch and this step.")

    if(KAVO_PATCHED_MODULE)
        message(STATUS "JUCE's ComponentPeer: ${library} built from ${KAVO_PATCHED_MODULE}, patched with ${KAVO_JUCE_FOCUS_PATCH}")
    else()
        message(STATUS "JUCE's ComponentPeer leaves the focus where a click put it: ${library} built as installed")
    endif()
endfunction()
