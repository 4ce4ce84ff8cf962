# The VST3 client reads its private data (a small value tree: the bypass flag) from the
# trailer of a restored state with the framework's value-tree reader, which trusts the
# counts inside it: a property count of 2^31-1 in a 32-byte tree makes it read two billion
# empty properties (about 100 s), a child count of that size reserves 16 GB, an array count
# loops as long. The size of the private data is bounded already (bound-private-state-size);
# this checks what is inside before the reader sees it: the bytes must be exactly one value
# tree as the framework writes it, every count no larger than the bytes left after it (each
# item takes at least one byte), names printable ASCII, strings ASCII, nesting at most 16
# deep, and nothing left over. A trailer that is not such a tree makes the whole state
# unusable: nothing is restored, as when its size is wrong; so does a trailer with no state of
# the plug-in before it. Each refusal writes the plug-in's one line saying why.
set(KV_PATCH_FILE "VST3/juce_VST3_Wrapper.cpp")

set(KV_PATCH_ANCHOR [==[
                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));
]==])

set(KV_PATCH_REPLACEMENT [==[
                // One whole value tree in the framework's binary form, or the state is refused.
                struct KvPrivateDataCheck
                {
                    const uint8* p;
                    const uint8* end;

                    size_t left() const noexcept { return (size_t) (end - p); }

                    // OutputStream::writeCompressedInt: a size byte (top bit: negative), then up to
                    // four little-endian bytes. Negative counts are never written.
                    bool count (uint32& result) noexcept
                    {
                        if (left() < 1)
                            return false;
                        const auto sizeByte = *p++;
                        const auto numBytes = (size_t) (sizeByte & 0x7f);
                        if ((sizeByte & 0x80) != 0 || numBytes > 4 || left() < numBytes)
                            return false;
                        result = 0;
                        for (size_t i = 0; i < numBytes; ++i)
                            result |= (uint32) p[i] << (8 * i);
                        p += numBytes;
                        return result <= left();
                    }

                    bool name() noexcept
                    {
                        const auto* start = p;
                        while (p < end && *p > 0x20 && *p < 0x7f)
                            ++p;
                        return p > start && p < end && *p++ == 0;
                    }

                    bool payloadIs (const uint8* valueEnd, size_t size) noexcept
                    {
                        if ((size_t) (valueEnd - p) != size)
                            return false;
                        p = valueEnd;
                        return true;
                    }

                    bool value (int depth) noexcept
                    {
                        uint32 numBytes = 0;
                        if (depth > 16 || ! count (numBytes))
                            return false;
                        if (numBytes == 0)
                            return true; // void
                        // The marker and its payload, read as the framework reads them; the
                        // payload must fill the size the value claims, no more and no less.
                        const auto* valueEnd = p + numBytes;
                        switch (*p++)
                        {
                            case 1:  return payloadIs (valueEnd, 4);         // int
                            case 2:  case 3: case 9: break;                  // true, false, undefined
                            case 4:  case 6: return payloadIs (valueEnd, 8); // double, int64
                            case 8:  p = valueEnd; break;      // binary
                            case 5:                            // string: ASCII, ending in its zero
                                for (; p < valueEnd; ++p)
                                    if (*p > 0x7f || (*p == 0) != (p + 1 == valueEnd))
                                        return false;
                                break;
                            case 7:                            // array
                            {
                                uint32 items = 0;
                                if (! count (items))
                                    return false;
                                for (uint32 i = 0; i < items; ++i)
                                    if (p >= valueEnd || ! value (depth + 1))
                                        return false;
                                break;
                            }
                            default: return false;
                        }
                        return p == valueEnd;
                    }

                    bool tree (int depth) noexcept
                    {
                        uint32 properties = 0, children = 0;
                        if (depth > 16 || ! name() || ! count (properties))
                            return false;
                        for (uint32 i = 0; i < properties; ++i)
                            if (! name() || ! value (depth + 1))
                                return false;
                        if (! count (children))
                            return false;
                        for (uint32 i = 0; i < children; ++i)
                            if (! tree (depth + 1))
                                return false;
                        return true;
                    }
                };

                // The plug-in's own state comes first; a trailer without it is no state.
                if (size <= sizeof (uint64))
                {
                    Logger::writeToLog ("[PluginState] The saved state was refused, nothing of it was restored: "
                                        "it holds the framework's trailer but no state of the plug-in");
                    return;
                }

                if (privateDataSize > 0)
                {
                    const auto* privateData = reinterpret_cast<const uint8*> (buffer + size);
                    KvPrivateDataCheck check { privateData, privateData + privateDataSize };
                    if (! check.tree (0) || check.p != check.end)
                    {
                        // The line the plug-in writes for every state it refuses whole.
                        Logger::writeToLog ("[PluginState] The saved state was refused, nothing of it was restored: "
                                            "the framework's private data in its trailer (" + String (privateDataSize)
                                            + " bytes) is not one value tree as the framework writes it (at byte "
                                            + String ((int64) (check.p - privateData)) + ")");
                        return;
                    }

                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));
                }
]==])
