// Runs JUCE's LV2 Turtle dump program with HOME set to a folder inside the build tree.
#include <cstdlib>
#include <sys/stat.h>

#define main juceLv2TurtleDumpMain
#include KAVO_LV2_DUMP_PROGRAM
#undef main

int main (int argc, const char** argv)
{
    ::mkdir (KAVO_LV2_HELPER_HOME, 0755);
    ::setenv ("HOME", KAVO_LV2_HELPER_HOME, 1);
    return juceLv2TurtleDumpMain (argc, argv);
}
