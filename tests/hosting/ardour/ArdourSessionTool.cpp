// The parts of the Ardour test that are easier in C++ than in a shell:
//
//   ardour_session_tool set-state --session DIR/NAME.ardour --format vst3|lv2 --plugin NAME-OR-URI
//                                 (--state-bin FILE | --state-xml FILE)
//       Replaces the plug-in's saved state in a session that Ardour wrote, so that the next load
//       hands the plug-in exactly these bytes. --state-xml takes a ValueTree as XML and stores it
//       as ValueTree::writeToStream would. VST3 state lives as a chunk in the .ardour file, LV2
//       state in the session's plugins/<id>/<state-dir>/state.ttl.
//
//   ardour_session_tool check-render --length SECONDS --notes SPEC [--level] [options] WAV...
//       Checks the per-channel WAVs Ardour rendered or recorded (their first sample at the session's
//       start): right rate and length, no NaN or infinity, and with --level that each note window
//       sounds and the gaps between them are near silence.
//       SPEC is "start:length:pitch:velocity,..." in seconds, as given to make-session.lua.
//       Options: --rate HZ (48000), --onset S (0.05), --release S (0.25), --note-db DB (-40),
//       --quiet-db DB (-60), --onset-error S (with --level: each note's first sample above the
//       note level must lie within S of the note's start; the host compensates the latency).
//
//   ardour_session_tool write-silence --seconds S [--rate HZ] FILE
//       Writes a silent stereo 16-bit WAV (44100 Hz unless given): a sample that a plug-in can
//       select and that plays nothing.
//
// Exit status: 0 passed, 1 a check failed, 2 bad arguments or unreadable input.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

namespace
{

constexpr int checkFailed = 1;
constexpr int usageError = 2;

struct Arguments
{
    std::map<juce::String, juce::String> options;
    juce::StringArray flags;
    juce::StringArray positional;

    juce::String get (const juce::String& name, const juce::String& fallback = {}) const
    {
        auto found = options.find (name);
        return found != options.end() ? found->second : fallback;
    }

    bool has (const juce::String& name) const { return flags.contains (name) || options.count (name) > 0; }
};

Arguments parse (int argc, char** argv, const juce::StringArray& flagNames)
{
    Arguments result;

    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));

        if (arg.startsWith ("--") && flagNames.contains (arg))
            result.flags.add (arg);
        else if (arg.startsWith ("--") && i + 1 < argc)
            result.options[arg] = juce::String (juce::CharPointer_UTF8 (argv[++i]));
        else
            result.positional.add (arg);
    }

    return result;
}

int fail (const juce::String& message, int status)
{
    std::cerr << "ardour_session_tool: " << message << std::endl;
    return status;
}

// ---------------------------------------------------------------------------------------------
// set-state

bool readState (const Arguments& args, juce::MemoryBlock& state, juce::String& error)
{
    if (args.has ("--state-bin"))
    {
        const juce::File file (args.get ("--state-bin"));

        if (! file.loadFileAsData (state))
        {
            error = "cannot read " + file.getFullPathName();
            return false;
        }

        return true;
    }

    if (args.has ("--state-xml"))
    {
        const juce::File file (args.get ("--state-xml"));
        auto xml = juce::parseXML (file);

        if (xml == nullptr)
        {
            error = "cannot parse " + file.getFullPathName();
            return false;
        }

        auto tree = juce::ValueTree::fromXml (*xml);

        if (! tree.isValid())
        {
            error = file.getFullPathName() + " is not a ValueTree";
            return false;
        }

        juce::MemoryOutputStream out (state, false);
        tree.writeToStream (out);
        return true;
    }

    error = "give --state-bin or --state-xml";
    return false;
}

// Ardour's VST3 chunk has the layout of a .vstpreset file: "VST3", version, the 32-character class
// id, the offset of the chunk list, the component state, then a list naming where it lies.
juce::MemoryBlock makeVst3Chunk (const juce::MemoryBlock& oldChunk, const juce::MemoryBlock& state)
{
    constexpr size_t headerSize = 4 + 4 + 32 + 8;

    juce::MemoryOutputStream out;
    out.write (oldChunk.getData(), 4 + 4 + 32); // keeps the class id Ardour saw
    out.writeInt64 ((juce::int64) (headerSize + state.getSize()));
    out.write (state.getData(), state.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 ((juce::int64) headerSize);
    out.writeInt64 ((juce::int64) state.getSize());
    return out.getMemoryBlock();
}

int setVst3State (const juce::File& sessionFile, juce::XmlElement& session, const juce::String& plugin,
                  const juce::MemoryBlock& state)
{
    auto text = sessionFile.loadFileAsString();
    int replaced = 0;

    for (auto* routes : session.getChildWithTagNameIterator ("Routes"))
        for (auto* route : routes->getChildWithTagNameIterator ("Route"))
            for (auto* processor : route->getChildWithTagNameIterator ("Processor"))
            {
                if (processor->getStringAttribute ("type") != "vst3"
                    || (processor->getStringAttribute ("name") != plugin
                        && processor->getStringAttribute ("unique-id") != plugin))
                    continue;

                auto* chunkElement = processor->getChildByName ("vst3") != nullptr
                                         ? processor->getChildByName ("vst3")->getChildByName ("chunk")
                                         : nullptr;

                if (chunkElement == nullptr)
                    return fail ("the VST3 processor has no saved chunk", usageError);

                const auto oldText = chunkElement->getAllSubText().trim();
                juce::MemoryOutputStream oldChunk;

                if (! juce::Base64::convertFromBase64 (oldChunk, oldText) || oldChunk.getDataSize() < 48
                    || std::memcmp (oldChunk.getData(), "VST3", 4) != 0)
                    return fail ("the saved VST3 chunk has an unknown layout", usageError);

                const auto chunk = makeVst3Chunk (oldChunk.getMemoryBlock(), state);
                const auto newText = juce::Base64::toBase64 (chunk.getData(), chunk.getSize());

                // Replaced as text so that the rest of Ardour's file stays byte for byte.
                const auto before = "<chunk>" + oldText + "</chunk>";

                if (! text.contains (before))
                    return fail ("cannot find the chunk's text in the session file", usageError);

                text = text.replace (before, "<chunk>" + newText + "</chunk>");
                ++replaced;
            }

    if (replaced == 0)
        return fail ("no VST3 processor named " + plugin + " in the session", usageError);

    if (! sessionFile.replaceWithText (text, false, false, "\n"))
        return fail ("cannot write " + sessionFile.getFullPathName(), usageError);

    std::cout << "set the state of " << replaced << " VST3 processor(s) (" << state.getSize() << " bytes)" << std::endl;
    return 0;
}

int setLv2State (const juce::File& sessionFile, juce::XmlElement& session, const juce::String& plugin,
                 const juce::MemoryBlock& state)
{
    int replaced = 0;

    for (auto* routes : session.getChildWithTagNameIterator ("Routes"))
        for (auto* route : routes->getChildWithTagNameIterator ("Route"))
            for (auto* processor : route->getChildWithTagNameIterator ("Processor"))
            {
                if (processor->getStringAttribute ("type") != "lv2"
                    || (processor->getStringAttribute ("name") != plugin
                        && processor->getStringAttribute ("unique-id") != plugin))
                    continue;

                auto* lv2 = processor->getChildByName ("lv2");
                const auto stateDir = lv2 != nullptr ? lv2->getStringAttribute ("state-dir") : juce::String();

                if (stateDir.isEmpty())
                    return fail ("the LV2 processor has no saved state folder", usageError);

                const auto ttl = sessionFile.getParentDirectory()
                                     .getChildFile ("plugins")
                                     .getChildFile (processor->getStringAttribute ("id"))
                                     .getChildFile (stateDir)
                                     .getChildFile ("state.ttl");
                auto text = ttl.loadFileAsString();

                // JUCE's LV2 wrapper keeps the whole state as one string property in its own
                // base64 flavour; that alphabet needs no escaping inside a Turtle literal.
                const auto key = text.indexOf (":StateString>");
                const auto open = key >= 0 ? text.indexOf (key, "\"") : -1;
                const auto close = open >= 0 ? text.indexOf (open + 1, "\"") : -1;

                if (close < 0)
                    return fail ("no state string in " + ttl.getFullPathName(), usageError);

                text = text.substring (0, open + 1) + state.toBase64Encoding() + text.substring (close);

                if (! ttl.replaceWithText (text, false, false, "\n"))
                    return fail ("cannot write " + ttl.getFullPathName(), usageError);

                ++replaced;
            }

    if (replaced == 0)
        return fail ("no LV2 processor " + plugin + " in the session", usageError);

    std::cout << "set the state of " << replaced << " LV2 processor(s) (" << state.getSize() << " bytes)" << std::endl;
    return 0;
}

int setState (const Arguments& args)
{
    const juce::File sessionFile (args.get ("--session"));
    const auto format = args.get ("--format");
    const auto plugin = args.get ("--plugin");

    if (! sessionFile.existsAsFile() || (format != "vst3" && format != "lv2") || plugin.isEmpty())
        return fail ("set-state needs --session FILE --format vst3|lv2 --plugin NAME-OR-URI", usageError);

    juce::MemoryBlock state;
    juce::String error;

    if (! readState (args, state, error))
        return fail (error, usageError);

    auto session = juce::parseXML (sessionFile);

    if (session == nullptr)
        return fail ("cannot parse " + sessionFile.getFullPathName(), usageError);

    return format == "vst3" ? setVst3State (sessionFile, *session, plugin, state)
                            : setLv2State (sessionFile, *session, plugin, state);
}

// ---------------------------------------------------------------------------------------------
// check-render

struct Note
{
    double start = 0, length = 0;
    int pitch = 0;
};

bool parseNotes (const juce::String& spec, std::vector<Note>& notes)
{
    for (auto item : juce::StringArray::fromTokens (spec, ",", {}))
    {
        auto fields = juce::StringArray::fromTokens (item.trim(), ":", {});

        if (fields.size() != 4)
            return false;

        notes.push_back ({ fields[0].getDoubleValue(), fields[1].getDoubleValue(), fields[2].getIntValue() });
    }

    return ! notes.empty();
}

double toDecibels (double rms) { return rms > 0 ? 20.0 * std::log10 (rms) : -1000.0; }

juce::String formatDecibels (double db) { return db <= -999.0 ? juce::String ("-inf") : juce::String (db, 1); }

int checkRender (const Arguments& args)
{
    const auto rate = args.get ("--rate", "48000").getDoubleValue();
    const auto lengthSeconds = args.get ("--length").getDoubleValue();
    const auto onset = args.get ("--onset", "0.05").getDoubleValue();
    const auto release = args.get ("--release", "0.25").getDoubleValue();
    const auto noteDb = args.get ("--note-db", "-40").getDoubleValue();
    const auto quietDb = args.get ("--quiet-db", "-60").getDoubleValue();
    const bool checkLevel = args.has ("--level");
    const bool checkOnset = args.has ("--onset-error");
    const auto onsetError = args.get ("--onset-error").getDoubleValue();

    std::vector<Note> notes;

    if (lengthSeconds <= 0 || args.positional.isEmpty() || ! parseNotes (args.get ("--notes"), notes))
        return fail ("check-render needs --length SECONDS --notes SPEC and WAV files", usageError);

    const auto expectedSamples = (juce::int64) std::floor (lengthSeconds * rate);
    std::vector<std::vector<float>> channels;
    bool ok = true;

    juce::WavAudioFormat wav;

    for (auto& path : args.positional)
    {
        const juce::File file (path);
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
            return fail ("cannot read " + path + " as WAV", usageError);

        if (std::abs (reader->sampleRate - rate) > 0.5 || reader->lengthInSamples < expectedSamples)
        {
            std::cout << "FAIL " << file.getFileName() << ": " << reader->sampleRate << " Hz, "
                      << reader->lengthInSamples << " samples; expected " << rate << " Hz and at least "
                      << expectedSamples << std::endl;
            ok = false;
            continue;
        }

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* data = buffer.getReadPointer (c);
            int bad = 0, firstBad = -1;
            double peak = 0, sum = 0;

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                if (! std::isfinite (data[i]))
                {
                    if (bad++ == 0)
                        firstBad = i;
                    continue;
                }

                peak = std::max (peak, (double) std::abs (data[i]));
                sum += (double) data[i] * data[i];
            }

            std::cout << file.getFileName() << " channel " << c << ": " << buffer.getNumSamples() << " samples, peak "
                      << formatDecibels (toDecibels (peak)) << " dBFS, rms "
                      << formatDecibels (toDecibels (std::sqrt (sum / std::max (1, buffer.getNumSamples())))) << " dBFS"
                      << std::endl;

            if (bad > 0)
            {
                std::cout << "FAIL " << file.getFileName() << ": " << bad << " NaN or infinite samples, the first at "
                          << firstBad << std::endl;
                ok = false;
            }

            channels.emplace_back (data, data + buffer.getNumSamples());
        }
    }

    if (ok && checkLevel)
    {
        // Mean square over every channel of the render, in a window given in seconds.
        auto level = [&] (double from, double to)
        {
            const auto first = std::max<juce::int64> (0, (juce::int64) std::floor (from * rate));
            const auto last = std::min<juce::int64> (expectedSamples, (juce::int64) std::floor (to * rate));
            double sum = 0;
            juce::int64 count = 0;

            for (auto& channel : channels)
                for (auto i = first; i < last; ++i, ++count)
                    sum += (double) channel[(size_t) i] * channel[(size_t) i];

            return count > 0 ? toDecibels (std::sqrt (sum / (double) count)) : -1000.0;
        };

        std::sort (notes.begin(), notes.end(), [] (auto& a, auto& b) { return a.start < b.start; });

        // Sounding: from just after each note starts to its end (the onset margin absorbs a
        // latency the plug-in reports a little off).
        for (auto& note : notes)
        {
            const auto db = level (note.start + onset, note.start + note.length);
            const bool sounds = db >= noteDb;
            std::cout << (sounds ? "ok   " : "FAIL ") << "note " << note.pitch << " " << note.start + onset << "-"
                      << note.start + note.length << " s: " << formatDecibels (db) << " dBFS (needs >= " << noteDb
                      << ")" << std::endl;
            ok = ok && sounds;
        }

        // Onsets: where each note first rises above the note level, searched from the end of the
        // note before it (and its release).
        if (checkOnset)
        {
            const auto threshold = std::pow (10.0, noteDb / 20.0);
            double searchFrom = 0;

            for (auto& note : notes)
            {
                const auto first = (juce::int64) std::floor (std::max (searchFrom, note.start - 0.25) * rate);
                const auto last = std::min<juce::int64> (expectedSamples, (juce::int64) std::floor ((note.start + note.length) * rate));
                juce::int64 onset = -1;

                for (auto i = first; i < last && onset < 0; ++i)
                    for (auto& channel : channels)
                        if (std::abs (channel[(size_t) i]) > threshold)
                            onset = i;

                const auto error = onset < 0 ? 1000.0 : (double) onset / rate - note.start;
                const bool onTime = std::abs (error) <= onsetError;
                std::cout << (onTime ? "ok   " : "FAIL ") << "note " << note.pitch << " starts "
                          << juce::String (error * 1000.0, 2) << " ms from " << note.start << " s (needs within "
                          << onsetError * 1000.0 << " ms)" << std::endl;
                ok = ok && onTime;
                searchFrom = note.start + note.length + release;
            }
        }

        // Quiet: before the first note and between notes, leaving room for each note's release.
        double quietFrom = 0;

        for (size_t i = 0; i <= notes.size(); ++i)
        {
            const auto quietTo = i < notes.size() ? notes[i].start : lengthSeconds;

            if (quietTo - quietFrom > 0.02)
            {
                const auto db = level (quietFrom, quietTo);
                const bool quiet = db <= quietDb;
                std::cout << (quiet ? "ok   " : "FAIL ") << "gap " << quietFrom << "-" << quietTo
                          << " s: " << formatDecibels (db) << " dBFS (needs <= " << quietDb << ")" << std::endl;
                ok = ok && quiet;
            }

            if (i < notes.size())
                quietFrom = std::max (quietFrom, notes[i].start + notes[i].length + release);
        }
    }

    std::cout << (ok ? "render check passed" : "render check FAILED") << std::endl;
    return ok ? 0 : checkFailed;
}

// ---------------------------------------------------------------------------------------------
// write-silence

int writeSilence (const Arguments& args)
{
    const auto seconds = args.get ("--seconds").getDoubleValue();
    const auto rate = args.get ("--rate", "44100").getDoubleValue();

    if (seconds <= 0 || rate <= 0 || args.positional.size() != 1)
        return fail ("write-silence needs --seconds S and one FILE", usageError);

    const juce::File file (args.positional[0]);
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return fail ("cannot write " + file.getFullPathName(), usageError);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));

    if (writer == nullptr)
        return fail ("cannot write a WAV to " + file.getFullPathName(), usageError);

    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> silence (2, (int) std::ceil (seconds * rate));
    silence.clear();
    return writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples()) ? 0 : usageError;
}

} // namespace

int main (int argc, char** argv)
{
    const juce::String command = argc > 1 ? juce::String (argv[1]) : juce::String();

    if (command == "set-state")
        return setState (parse (argc, argv, {}));

    if (command == "check-render")
        return checkRender (parse (argc, argv, { "--level" }));

    if (command == "write-silence")
        return writeSilence (parse (argc, argv, {}));

    return fail ("usage: ardour_session_tool set-state|check-render|write-silence [options] (see the source)", usageError);
}
