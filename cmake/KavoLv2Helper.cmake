# JUCE's LV2 post-build step loads the plug-in and constructs a processor to write the bundle's
# Turtle files. Our processor creates its data folder and log under HOME, so the helper runs
# with HOME pointing into the build folder instead of the builder's own home.
set(KAVO_LV2_HELPER_HOME "${CMAKE_BINARY_DIR}/lv2-helper-home")
get_target_property(KAVO_JUCE_PLUGIN_CLIENT_PATH juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
add_executable(juce_lv2_helper "${CMAKE_CURRENT_LIST_DIR}/Lv2HelperWithHome.cpp")
target_compile_definitions(juce_lv2_helper PRIVATE
    KAVO_LV2_HELPER_HOME="${KAVO_LV2_HELPER_HOME}"
    KAVO_LV2_DUMP_PROGRAM="${KAVO_JUCE_PLUGIN_CLIENT_PATH}/juce_audio_plugin_client/LV2/juce_LV2TurtleDumpProgram.cpp")
target_compile_features(juce_lv2_helper PRIVATE cxx_std_17)
target_link_libraries(juce_lv2_helper PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
