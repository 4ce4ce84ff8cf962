# The VST3 client reads the size of its private data (the bypass value) from the end of a
# restored state and steps back by it without checking it against the state's length: a
# damaged or hostile state with a large size walks the pointer out of the block (sizes from
# 2^30 up crash, smaller ones read out of bounds). A size that does not fit inside the
# block's trailer makes the whole state unusable: nothing is restored. The private data is
# a small value tree (the bypass flag, some 40 bytes) that the framework reads recursively,
# so sizes above 4 KiB are refused too. A refusal writes the plug-in's one line saying why.
set(KV_PATCH_FILE "VST3/juce_VST3_Wrapper.cpp")

set(KV_PATCH_ANCHOR [==[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]==])

set(KV_PATCH_REPLACEMENT [==[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // The trailer is: 8 zero bytes, the private data, its size (8 bytes), the identifier.
                const auto trailerBytes = (uint64) jucePrivDataIdentifierSize + 2 * sizeof (uint64);
                if (size < trailerBytes || privateDataSize > size - trailerBytes || privateDataSize > 4096)
                {
                    // The line the plug-in writes for every state it refuses whole.
                    Logger::writeToLog ("[PluginState] The saved state was refused, nothing of it was restored: "
                                        "its trailer claims " + String (privateDataSize) + " bytes of the framework's private data, but "
                                        + (size < trailerBytes ? String ("the state is too short for a trailer")
                                                               : String (size - trailerBytes) + " are there and at most 4096 are taken"));
                    return;
                }

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]==])
