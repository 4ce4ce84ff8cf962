/*
 * Hosts one VST3 plug-in without a framework, so tests can send it note ids and note-expression
 * values. Plugin::load opens the bundle's Linux module and takes its factory. It creates the first
 * audio module class and that class's edit controller, initialises both with the shared
 * HostApplication, and connects them. Call startProcessing after load and before any process call.
 * Each process call then hands the plug-in one caller-filled EventList and two output buffers.
 * destroyInstance and unload undo these steps in reverse; EventList and HostApplication do not
 * count references, so the caller keeps them alive.
 */
#include "RawVst3Host.h"

#include <cstring>
#include <dlfcn.h>

using namespace Steinberg;

namespace rawhost
{
//==============================================================================
tresult PLUGIN_API EventList::getEvent (int32 index, Vst::Event& e)
{
    // A negative or past-the-end index returns kInvalidArgument and leaves `e` unchanged.
    if (index < 0 || index >= (int32) events.size())
        return kInvalidArgument;
    e = events[(size_t) index];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent (Vst::Event& e)
{
    // Events are not sorted, so the plug-in reads them in the order they were added, whatever
    // their sampleOffset.
    events.push_back (e);
    return kResultOk;
}

tresult PLUGIN_API EventList::queryInterface (const TUID iid, void** obj)
{
    // Only IEventList and FUnknown are answered, and no reference is added: lifetime stays with
    // the host.
    if (FUnknownPrivate::iidEqual (iid, Vst::IEventList::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

void EventList::addNoteOn (int32 noteId, int16 pitch, float velocity, int32 offset)
{
    // Value-initialised, so fields not set below, such as tuning and length, are zero.
    Vst::Event e {};
    e.type = Vst::Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.noteOn.channel = 0;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    e.noteOn.noteId = noteId;
    events.push_back (e);
}

void EventList::addNoteOff (int32 noteId, int16 pitch, int32 offset)
{
    Vst::Event e {};
    e.type = Vst::Event::kNoteOffEvent;
    e.sampleOffset = offset;
    e.noteOff.channel = 0;
    e.noteOff.pitch = pitch;
    e.noteOff.noteId = noteId;
    events.push_back (e);
}

void EventList::addNoteExpression (int32 noteId, uint32 typeId, double value, int32 offset)
{
    Vst::Event e {};
    e.type = Vst::Event::kNoteExpressionValueEvent;
    e.sampleOffset = offset;
    // The noteId must be one a note-on used, so the plug-in can tie the value to that sounding
    // note.
    e.noteExpressionValue.noteId = noteId;
    e.noteExpressionValue.typeId = typeId;
    e.noteExpressionValue.value = value;
    events.push_back (e);
}

//==============================================================================
tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
{
    const auto text = toU16 ("K-Vessik raw test host");
    // The copy includes the terminating zero; String128 holds 128 units, so the name must stay
    // under 128 characters.
    std::memcpy (name, text.c_str(), (text.size() + 1) * sizeof (char16_t));
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
{
    *obj = nullptr;
    // The host makes no objects for the plug-in; any request gets kResultFalse.
    return kResultFalse;
}

tresult PLUGIN_API HostApplication::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

//==============================================================================
Plugin::~Plugin()
{
    unload();
}

bool Plugin::load (const std::string& bundlePath, std::string& error)
{
    // For example, "/x/Foo.vst3" gives name "Foo.vst3" and module
    // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so". A path with no '/' is used whole, because npos +
    // 1 is 0.
    const std::string name = bundlePath.substr (bundlePath.find_last_of ('/') + 1);
    const std::string module = bundlePath + "/Contents/x86_64-linux/" + name.substr (0, name.rfind (".vst3")) + ".so";

    // RTLD_NOW resolves every symbol now, so an unresolved one fails here rather than during
    // processing.
    library = ::dlopen (module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        error = std::string ("dlopen: ") + ::dlerror();
        return false;
    }

    using EntryFn = bool (*) (void*);
    using FactoryFn = IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFn> (::dlsym (library, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFn> (::dlsym (library, "GetPluginFactory"));
    // ModuleEntry must succeed before the factory is fetched. The library stays open on these
    // early returns, and unload closes it later.
    if (entry == nullptr || getFactory == nullptr || ! entry (library))
    {
        error = "no ModuleEntry/GetPluginFactory, or ModuleEntry failed";
        return false;
    }

    factory = getFactory();
    if (factory == nullptr)
    {
        error = "GetPluginFactory returned null";
        return false;
    }

    IPluginFactory3* factory3 = nullptr;
    // The query added a reference, which is released once the host context is set.
    if (factory->queryInterface (IPluginFactory3::iid, (void**) &factory3) == kResultOk && factory3 != nullptr)
    {
        factory3->setHostContext (&host);
        factory3->release();
    }

    TUID classId {};
    bool found = false;
    // The loop stops at the first audio module class; any later ones are ignored.
    for (int32 i = 0; i < factory->countClasses() && ! found; ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (classId, info.cid, sizeof (TUID));
            found = true;
        }
    }
    if (! found)
    {
        error = "no audio module class";
        return false;
    }

    if (factory->createInstance (classId, Vst::IComponent::iid, (void**) &component) != kResultOk || component == nullptr
        || component->initialize (&host) != kResultOk)
    {
        error = "component not created or not initialised";
        return false;
    }

    // The processor is the component seen through another interface. It holds its own reference,
    // which destroyInstance releases separately.
    if (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != kResultOk || processor == nullptr)
    {
        error = "component has no IAudioProcessor";
        return false;
    }

    TUID controllerId {};
    // The controller is made from the class id the component names, from the same factory.
    if (component->getControllerClassId (controllerId) != kResultOk
        || factory->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller) != kResultOk
        || controller == nullptr || controller->initialize (&host) != kResultOk)
    {
        error = "edit controller not created or not initialised";
        return false;
    }

    // Without the connection the controller does not know its processor.
    component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentConnection);
    controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerConnection);
    // If only one query succeeded, its reference stays in its member until destroyInstance
    // releases it.
    if (componentConnection == nullptr || controllerConnection == nullptr)
    {
        error = "no connection points";
        return false;
    }
    componentConnection->connect (controllerConnection);
    controllerConnection->connect (componentConnection);
    return true;
}

bool Plugin::startProcessing (double sampleRate, int maxBlockSize, std::string& error)
{
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    // Asks for no inputs and one stereo output bus.
    if (processor->setBusArrangements (nullptr, 0, &stereo, 1) != kResultOk)
    {
        error = "stereo output refused";
        return false;
    }

    // Fields in order: process mode, sample size, maximum block size, sample rate.
    Vst::ProcessSetup setup { Vst::kOffline, Vst::kSample32, maxBlockSize, sampleRate };
    if (processor->setupProcessing (setup) != kResultOk)
    {
        error = "setupProcessing failed";
        return false;
    }

    // Buses are activated before setActive; their results are not checked.
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    component->activateBus (Vst::kEvent, Vst::kInput, 0, true);
    if (component->setActive (true) != kResultOk)
    {
        error = "setActive failed";
        return false;
    }
    // active is set only after setActive succeeded, so destroyInstance turns processing and
    // activation off only in that case.
    active = true;
    processor->setProcessing (true);
    return true;
}

bool Plugin::process (EventList& events, int numSamples, std::vector<float>& left, std::vector<float>& right)
{
    // Resizing and zeroing every block means a plug-in that writes nothing leaves silence.
    // numSamples should not exceed the maxBlockSize given to startProcessing.
    left.assign ((size_t) numSamples, 0.0f);
    right.assign ((size_t) numSamples, 0.0f);
    // These pointers live on the stack and are valid only during this call.
    float* channels[2] { left.data(), right.data() };

    Vst::AudioBusBuffers output {};
    output.numChannels = 2;
    output.channelBuffers32 = channels;

    // Parameter changes, process context and output events stay null.
    Vst::ProcessData data {};
    data.processMode = Vst::kOffline;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 0;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &events;
    return processor->process (data) == kResultOk;
}

tresult Plugin::queryController (const TUID iid, void** obj)
{
    // Before a successful load the controller is null, so the result is kNoInterface and `obj` is
    // not written.
    return controller != nullptr ? controller->queryInterface (iid, obj) : kNoInterface;
}

void Plugin::destroyInstance()
{
    // Processing stops before deactivation, the reverse of startProcessing.
    if (processor != nullptr && active)
        processor->setProcessing (false);
    if (component != nullptr && active)
        component->setActive (false);
    active = false;

    // Disconnecting before release means neither side keeps a pointer to a released peer.
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }
    for (auto** connection : { &componentConnection, &controllerConnection })
        if (*connection != nullptr)
        {
            (*connection)->release();
            *connection = nullptr;
        }

    // Each object is terminated before its last reference is released, the controller before the
    // component.
    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
        controller = nullptr;
    }
    // The processor is only released, not terminated, because terminating the component covers it.
    if (processor != nullptr)
    {
        processor->release();
        processor = nullptr;
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
        component = nullptr;
    }
}

void Plugin::unload()
{
    // A second call finds every member null and does nothing, so the destructor may follow an
    // explicit unload.
    destroyInstance();

    if (factory != nullptr)
    {
        factory->release();
        factory = nullptr;
    }
    if (library != nullptr)
    {
        // ModuleExit is optional and runs before dlclose, while the module's code is still mapped.
        if (auto exitFn = reinterpret_cast<bool (*)()> (::dlsym (library, "ModuleExit")))
            exitFn();
        ::dlclose (library);
        library = nullptr;
    }
}

//==============================================================================
std::u16string toU16 (const std::string& text)
{
    // Each byte is widened to one code unit, so only ASCII converts correctly.
    return std::u16string (text.begin(), text.end());
}

std::string fromString128 (const Vst::TChar* text)
{
    std::string out;
    // Stops at 128 units or a zero, whichever comes first; any unit at or above 0x80 becomes '?'.
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        out += text[i] < 0x80 ? (char) text[i] : '?';
    return out;
}
} // namespace rawhost
