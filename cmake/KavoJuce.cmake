# The JUCE modules, compiled once into a static library that the system's code, the plug-in,
# the tests and the benchmarks all link. Usage requirements (include paths, module flags) are
# forwarded to every consumer so they see the same configuration.

set(KAVO_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_opengl
    juce::juce_audio_basics
    juce::juce_audio_formats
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

function(kavo_add_juce_library name)
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE
            ${KAVO_JUCE_MODULES}
        PUBLIC
            juce::juce_recommended_config_flags
            PkgConfig::KAVO_SYSTEM_LIBS
            Threads::Threads
            ${CMAKE_DL_LIBS})
    target_compile_definitions(${name}
        PUBLIC
            ${KAVO_JUCE_DEFINITIONS}
            ${ARGN}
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
endfunction()

kavo_add_juce_library(kavo_juce)

# The framework's FLAC reader shifts negative samples left (well defined only from C++20 on);
# without this the sanitizer build stops at the first FLAC file it reads.
# It also compares and copies empty memory blocks through memcmp/memcpy with null pointers, and
# its WAV reader turns unknown channel-mask bits into out-of-range channel-type enum values.
if(KAVO_SANITIZE OR KAVO_FUZZ)
    target_compile_options(kavo_juce PRIVATE -fno-sanitize=shift-base,nonnull-attribute,enum)
endif()
