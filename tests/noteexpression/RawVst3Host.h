#pragma once

// A minimal VST3 host without JUCE: loads a bundle with dlopen, creates its component and edit
// controller, connects them, and processes blocks with a host-made event list. Enough to send
// what JUCE's own hosting cannot: note ids and note-expression values.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstnoteexpression.h>

#include <string>
#include <vector>

namespace rawhost
{
/** The host's event list: a plain vector of events. */
class EventList : public Steinberg::Vst::IEventList
{
public:
    Steinberg::int32 PLUGIN_API getEventCount() override { return (Steinberg::int32) events.size(); }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void**) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    void addNoteOn (Steinberg::int32 noteId, Steinberg::int16 pitch, float velocity = 1.0f, Steinberg::int32 offset = 0);
    void addNoteOff (Steinberg::int32 noteId, Steinberg::int16 pitch, Steinberg::int32 offset = 0);
    void addNoteExpression (Steinberg::int32 noteId, Steinberg::uint32 typeId, double value, Steinberg::int32 offset = 0);

    std::vector<Steinberg::Vst::Event> events;
};

/** The host application object handed to the plug-in. */
class HostApplication : public Steinberg::Vst::IHostApplication
{
public:
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** obj) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void**) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

/** One loaded module with one instance of its audio module class. */
class Plugin
{
public:
    Plugin() = default;
    ~Plugin();

    /** Loads the bundle's module and creates, initialises and connects the instance;
        false with `error` set when any step fails. */
    bool load (const std::string& bundlePath, std::string& error);

    /** Stereo output, event input, offline 32-bit processing at the rate, then active. */
    bool startProcessing (double sampleRate, int maxBlockSize, std::string& error);

    /** One block: the events given (may be empty) and numSamples of stereo output. */
    bool process (EventList& events, int numSamples, std::vector<float>& left, std::vector<float>& right);

    /** Asks the edit controller for an interface (added reference: release it). */
    Steinberg::tresult queryController (const Steinberg::TUID iid, void** obj);

    /** Releases the component and the edit controller (the plug-in instance goes), keeping the
        module loaded, so objects the host still holds can be used and released. */
    void destroyInstance();

    /** destroyInstance, then ModuleExit and dlclose. */
    void unload();

private:
    void* library = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection = nullptr;
    bool active = false;
    HostApplication host;
};

/** A text as the SDK's 16-bit string. */
std::u16string toU16 (const std::string& text);
std::string fromString128 (const Steinberg::Vst::TChar* text);
} // namespace rawhost
