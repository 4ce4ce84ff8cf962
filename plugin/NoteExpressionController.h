#pragma once

#include <pluginterfaces/vst/ivstnoteexpression.h>

#include <atomic>

namespace Kestrune::NoteExpression
{
/** The plug-in's INoteExpressionController: one expression, "Tuning" (type 2), normalised
    0..1 with 0.5 as no change, spanning -120..+120 semitones.

    Ordinary COM reference counting: created with one reference (the extension's), deleted by
    the release that drops the last one, so a host may keep it after the processor is gone.
    Holds no other changing state; every method may be called from any host thread. */
class Controller : public Steinberg::Vst::INoteExpressionController
{
public:
    Controller() = default;
    virtual ~Controller() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::int32 PLUGIN_API getNoteExpressionCount (Steinberg::int32 busIndex, Steinberg::int16 channel) override;
    Steinberg::tresult PLUGIN_API getNoteExpressionInfo (Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                         Steinberg::int32 noteExpressionIndex,
                                                         Steinberg::Vst::NoteExpressionTypeInfo& info) override;
    Steinberg::tresult PLUGIN_API getNoteExpressionStringByValue (Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                                  Steinberg::Vst::NoteExpressionTypeID id,
                                                                  Steinberg::Vst::NoteExpressionValue valueNormalized,
                                                                  Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getNoteExpressionValueByString (Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                                  Steinberg::Vst::NoteExpressionTypeID id,
                                                                  const Steinberg::Vst::TChar* string,
                                                                  Steinberg::Vst::NoteExpressionValue& valueNormalized) override;

    /** The current reference count (for diagnostics and tests). */
    Steinberg::uint32 getReferenceCount() const noexcept { return refCount.load(); }

    /** The normalised value of a text: its first number in semitones, read from at most 31
        ASCII characters (reading stops at the first character outside ASCII); nothing
        readable is 0 semitones. Never NaN. */
    static double parseTuningText (const Steinberg::Vst::TChar* text) noexcept;

private:
    std::atomic<Steinberg::uint32> refCount { 1 };
};
} // namespace Kestrune::NoteExpression
