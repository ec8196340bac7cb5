/*
 * Plays and records through two independent PortAudio streams of interleaved floats. PortAudio
 * calls the two free functions below, which find the current Render and Capture through a pointer
 * to callbacks_. The mutex serialises opening and closing, while the callbacks run without it;
 * each start therefore closes the old stream before replacing its callback. A library that fails
 * to load does not fail construction but is reported by startOutput, whereas startInput quietly
 * does nothing when there is no input.
 */
#include "QuarnAI/AudioEngine/PortAudioDevice.h"

#include <algorithm>
#include <string>

#include "QuarnAI/AudioEngine/PortAudioLibrary.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

int renderPortAudio(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user) {
    auto* callbacks = static_cast<PortAudioDevice::Callbacks*>(user);
    callbacks->render(static_cast<float*>(output), uint32_t(frames));
    return paContinue;
}

int capturePortAudio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* callbacks = static_cast<PortAudioDevice::Callbacks*>(user);
    // A block without input data is skipped and the stream goes on.
    if (input) callbacks->capture(static_cast<const float*>(input), uint32_t(frames));
    return paContinue;
}

[[noreturn]] void throwPortAudio(const PortAudioLibrary& library, PaError error) {
    throw QuarnError(std::string("오디오 장치를 열지 못했다: ") + library.Pa_GetErrorText(error));
}

void closeStream(void*& stream) {
    if (!stream) return;
    // A stream was opened, so the library is loaded.
    const auto& library = PortAudioLibrary::get();
    auto* pa = static_cast<PaStream*>(stream);
    // Stopping waits for a callback in progress, so a caller must not hold a mutex that the
    // callback needs.
    library.Pa_StopStream(pa);
    library.Pa_CloseStream(pa);
    // Cleared so that closing again, as the destructor may do after a stop, has no effect.
    stream = nullptr;
}

} // namespace

PortAudioDevice::PortAudioDevice() {
    // Without the library the device is one without output, as when PortAudio finds no sound system;
    // starting it says why.
    try {
        library_ = &PortAudioLibrary::get();
    } catch (const QuarnError& error) {
        loadFailure_ = error.message;
        return;
    }
    // When this fails the library pointer stays set but the device reports no output and no input,
    // and startOutput throws.
    initialized_ = library_->Pa_Initialize() == paNoError;
}

PortAudioDevice::~PortAudioDevice() {
    std::lock_guard lock(lock_);
    closeStream(output_);
    closeStream(input_);
    // Only a successful initialisation is matched with a terminate, and only after both streams
    // are closed.
    if (initialized_) library_->Pa_Terminate();
}

bool PortAudioDevice::hasOutput() const {
    // initialized_ is true only when library_ is set, so testing it first also guards the pointer.
    return initialized_ && library_->Pa_GetDefaultOutputDevice() != paNoDevice;
}

// Takes no lock, because startInput calls it while holding lock_.
AudioFormat PortAudioDevice::inputFormat() const {
    AudioFormat none{AudioFormat::CommonFormat::float32, 0, 1, false};
    if (!initialized_) return none;
    PaDeviceIndex device = library_->Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return none;
    const PaDeviceInfo* info = library_->Pa_GetDeviceInfo(device);
    if (!info || info->maxInputChannels < 1) return none;
    // A device with eight input channels is opened with two, a mono one with one.
    auto channels = uint32_t(std::min(info->maxInputChannels, 2));
    return AudioFormat{AudioFormat::CommonFormat::float32, info->defaultSampleRate, channels, false};
}

void PortAudioDevice::startOutput(double sampleRate, uint32_t channels, Render render) {
    std::lock_guard lock(lock_);
    closeStream(output_);
    if (!library_) throw QuarnError(loadFailure_);
    if (!initialized_) throwPortAudio(*library_, paNotInitialized);
    callbacks_.render = std::move(render);
    PaStream* stream = nullptr;
    // The stream keeps the address of callbacks_, so the device has to stay in place while it is
    // open. The block size is left to PortAudio and may differ between calls.
    PaError error =
        library_->Pa_OpenDefaultStream(&stream, 0, int(channels), paFloat32, sampleRate,
                                       paFramesPerBufferUnspecified, renderPortAudio, &callbacks_);
    if (error != paNoError) throwPortAudio(*library_, error);
    if ((error = library_->Pa_StartStream(stream)) != paNoError) {
        // output_ is not set yet, so nothing else would close this stream.
        library_->Pa_CloseStream(stream);
        throwPortAudio(*library_, error);
    }
    output_ = stream;
}

void PortAudioDevice::stopOutput() {
    std::lock_guard lock(lock_);
    closeStream(output_);
}

void PortAudioDevice::startInput(Capture capture) {
    std::lock_guard lock(lock_);
    closeStream(input_);
    auto format = inputFormat();
    if (format.sampleRate <= 0) return;
    callbacks_.capture = std::move(capture);
    callbacks_.inputChannels = format.channels;
    PaStream* stream = nullptr;
    // Opened with the rate and channel count from inputFormat, the same ones the engine uses to
    // split the samples.
    PaError error =
        library_->Pa_OpenDefaultStream(&stream, int(format.channels), 0, paFloat32, format.sampleRate,
                                       paFramesPerBufferUnspecified, capturePortAudio, &callbacks_);
    if (error != paNoError) throwPortAudio(*library_, error);
    if ((error = library_->Pa_StartStream(stream)) != paNoError) {
        library_->Pa_CloseStream(stream);
        throwPortAudio(*library_, error);
    }
    // Stored only once started, so a non-null input_ means a stream that closeStream has to stop.
    input_ = stream;
}

void PortAudioDevice::stopInput() {
    std::lock_guard lock(lock_);
    closeStream(input_);
}

} // namespace quarn
