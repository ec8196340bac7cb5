#include "QuarnAI/AudioEngine/PortAudioDevice.h"

#include <portaudio.h>

#include <algorithm>
#include <string>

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
    if (input) callbacks->capture(static_cast<const float*>(input), uint32_t(frames));
    return paContinue;
}

[[noreturn]] void throwPortAudio(PaError error) {
    throw QuarnError(std::string("오디오 장치를 열지 못했다: ") + Pa_GetErrorText(error));
}

void closeStream(void*& stream) {
    if (!stream) return;
    auto* pa = static_cast<PaStream*>(stream);
    Pa_StopStream(pa);
    Pa_CloseStream(pa);
    stream = nullptr;
}

} // namespace

PortAudioDevice::PortAudioDevice() {
    initialized_ = Pa_Initialize() == paNoError;
}

PortAudioDevice::~PortAudioDevice() {
    std::lock_guard lock(lock_);
    closeStream(output_);
    closeStream(input_);
    if (initialized_) Pa_Terminate();
}

bool PortAudioDevice::hasOutput() const {
    return initialized_ && Pa_GetDefaultOutputDevice() != paNoDevice;
}

AudioFormat PortAudioDevice::inputFormat() const {
    AudioFormat none{AudioFormat::CommonFormat::float32, 0, 1, false};
    if (!initialized_) return none;
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return none;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxInputChannels < 1) return none;
    auto channels = uint32_t(std::min(info->maxInputChannels, 2));
    return AudioFormat{AudioFormat::CommonFormat::float32, info->defaultSampleRate, channels, false};
}

void PortAudioDevice::startOutput(double sampleRate, uint32_t channels, Render render) {
    std::lock_guard lock(lock_);
    closeStream(output_);
    if (!initialized_) throwPortAudio(paNotInitialized);
    callbacks_.render = std::move(render);
    PaStream* stream = nullptr;
    PaError error = Pa_OpenDefaultStream(&stream, 0, int(channels), paFloat32, sampleRate,
                                         paFramesPerBufferUnspecified, renderPortAudio, &callbacks_);
    if (error != paNoError) throwPortAudio(error);
    if ((error = Pa_StartStream(stream)) != paNoError) {
        Pa_CloseStream(stream);
        throwPortAudio(error);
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
    PaError error = Pa_OpenDefaultStream(&stream, int(format.channels), 0, paFloat32, format.sampleRate,
                                         paFramesPerBufferUnspecified, capturePortAudio, &callbacks_);
    if (error != paNoError) throwPortAudio(error);
    if ((error = Pa_StartStream(stream)) != paNoError) {
        Pa_CloseStream(stream);
        throwPortAudio(error);
    }
    input_ = stream;
}

void PortAudioDevice::stopInput() {
    std::lock_guard lock(lock_);
    closeStream(input_);
}

} // namespace quarn
