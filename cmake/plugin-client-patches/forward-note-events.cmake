# The VST3 client turns the host's event list into MIDI and drops note ids and note
# expression. Before it does, hand every note-on, note-off and note-expression value to the
# processor's note-expression extension (plugin/NoteExpression.h), under the same condition
# (event bus on, an event list given). This runs on the audio thread inside the same process
# call, after the block's parameter changes, also in calls that only flush parameters.
set(KV_PATCH_FILE "VST3/juce_VST3_Wrapper.cpp")

set(KV_PATCH_ANCHOR [==[
        if (data.inputParameterChanges != nullptr)
            processParameterChanges (*data.inputParameterChanges);

       #if JucePlugin_WantsMidiInput
        if (isMidiInputBusEnabled && data.inputEvents != nullptr)
            MidiEventList::toMidiBuffer (midiBuffer, *data.inputEvents);
       #endif
]==])

set(KV_PATCH_REPLACEMENT [==[
        if (data.inputParameterChanges != nullptr)
            processParameterChanges (*data.inputParameterChanges);

       #if JucePlugin_WantsMidiInput
        if (isMidiInputBusEnabled && data.inputEvents != nullptr)
            if (auto* kvSink = dynamic_cast<Kestrune::NoteExpression::NoteEventSink*> (pluginInstance))
                if (auto* kvTarget = kvSink->getNoteEventTarget())
                    Kestrune::NoteExpression::forwardNoteEvents<Vst::Event> (*data.inputEvents, *kvTarget);

        if (isMidiInputBusEnabled && data.inputEvents != nullptr)
            MidiEventList::toMidiBuffer (midiBuffer, *data.inputEvents);
       #endif
]==])
