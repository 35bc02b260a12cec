/*
 * Gives tests direct access to AppActions' internals through static functions, each taking the
 * controller and returning one of its members. Most return a reference, so a test can read or
 * change the live member. The ones that dereference a pointer member need that member to exist.
 * modelPointer returns a shared_ptr by value, so the caller shares ownership of the model.
 */
#pragma once
// The controller's own parts, for the tests that look behind its operations: its connections,
// its analysis and its library actions.

#include "app/AppActions.h"

namespace kavo::test
{

struct AppActionsTestAccess
{
    static LocalDataService& dataService (AppActions& actions) { return actions.localDataService; }
    static LocalSearchService& searchService (AppActions& actions) { return *actions.localSearchService; }
    static AnalysisDataService& analysisService (AppActions& actions) { return actions.analysisDataService; }
    static juce::TimeSliceThread& analysisThread (AppActions& actions) { return actions.analysisThread; }
    static AudioFileAnalyser& analyser (AppActions& actions) { return *actions.analyser; }
    static LibraryActions& libraryActions (AppActions& actions) { return *actions.libraryActions; }
    static std::shared_ptr<KavoModel> modelPointer (AppActions& actions) { return actions.model; }
    static Config& config (AppActions& actions) { return actions.config; }
    // Returned by reference so a test can set or clear the flag itself, not just read it.
    static bool& restorePending (AppActions& actions) { return actions.restorePending; }
    static LibraryCountsWatcher& countsWatcher (AppActions& actions) { return actions.libraryCountsWatcher; }
};

using Internals = AppActionsTestAccess;

} // namespace kavo::test
