# The JUCE modules, compiled into static libraries. Usage requirements (include paths, module
# flags) are forwarded to every consumer so they see the same configuration.
#
# Two sets: the engine's, which has no window module, and the plug-in's, which has them all. A
# program links exactly one of the two libraries: the engine's tests and fuzzers link the
# engine's set, so a window class reached from engine code fails to link. The engine's set
# holds juce_graphics (drawing, no windows) for the one colour a tag record carries.

set(KAVO_JUCE_ENGINE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_audio_basics
    juce::juce_audio_formats)

set(KAVO_JUCE_MODULES
    ${KAVO_JUCE_ENGINE_MODULES}
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_opengl
    juce::juce_audio_devices
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_analytics)

set(KAVO_JUCE_DEFINITIONS
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0)

# kavo_add_juce_library(<name> MODULES <module targets> [DEFINITIONS <extra definitions>])
# makes <name>, the compiled modules, and <name>_headers, their usage requirements alone, for a
# library that is compiled against the modules but leaves the choice of their objects to the
# program that links it.
function(kavo_add_juce_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "MODULES;DEFINITIONS")
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE
            ${ARG_MODULES}
        PUBLIC
            juce::juce_recommended_config_flags
            PkgConfig::KAVO_SYSTEM_LIBS
            Threads::Threads
            ${CMAKE_DL_LIBS})
    target_compile_definitions(${name}
        PUBLIC
            ${KAVO_JUCE_DEFINITIONS}
            ${ARG_DEFINITIONS}
        INTERFACE
            $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name}
        INTERFACE
            $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)

    # The framework's code keeps line tables only (backtraces still name file and line): its full
    # debug information, compiled for each library, costs a third of its compile time. Its use
    # of curl calls that newer curl deprecates is not ours to change.
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1> -Wno-deprecated-declarations)

    # The framework's FLAC reader shifts negative samples left (well defined only from C++20 on);
    # without this the sanitizer build stops at the first FLAC file it reads.
    # It also compares and copies empty memory blocks through memcmp/memcpy with null pointers, and
    # its WAV reader turns unknown channel-mask bits into out-of-range channel-type enum values.
    if(KAVO_SANITIZE OR KAVO_FUZZ)
        target_compile_options(${name} PRIVATE -fno-sanitize=shift-base,nonnull-attribute,enum)
    endif()

    add_library(${name}_headers INTERFACE)
    target_link_libraries(${name}_headers
        INTERFACE
            juce::juce_recommended_config_flags
            PkgConfig::KAVO_SYSTEM_LIBS
            Threads::Threads)
    target_compile_definitions(${name}_headers INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name}_headers INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
endfunction()

kavo_add_juce_library(kavo_juce_engine MODULES ${KAVO_JUCE_ENGINE_MODULES})
kavo_add_juce_library(kavo_juce MODULES ${KAVO_JUCE_MODULES})

