# The VST3 client answers a host's state stream it cannot read (no bytes) with kResultFalse,
# which the framework's own hosting never looks at: such a restore passed without a word. It
# now writes the plug-in's one line for a state refused whole, saying why.
set(KV_PATCH_FILE "VST3/juce_VST3_Wrapper.cpp")

set(KV_PATCH_ANCHOR [==[
            if (readFromUnknownStream (state))
                return kResultTrue;
        }

        return kResultFalse;
]==])

set(KV_PATCH_REPLACEMENT [==[
            if (readFromUnknownStream (state))
                return kResultTrue;
        }

        Logger::writeToLog ("[PluginState] The saved state was refused, nothing of it was restored: "
                            "the host's state stream holds no bytes that could be read");
        return kResultFalse;
]==])
