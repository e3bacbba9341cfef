// An audio output that keeps what it is handed (starts, appended windows, stops) in place of a
// device, so a test reads the sound a player sent and when.
#pragma once

#include <mutex>
#include <vector>

#include "platform/services/audio_output.h"

namespace hxtest {

class RecordingAudioOutput : public services::AudioOutput {
public:
    struct Handed {
        const void* source = nullptr;
        enum Kind { Start, Append, Stop } kind = Start;
        services::PCMSound sound;
        size_t fromFrame = 0;
    };
    void start(const void* source, const services::PCMSound& sound, size_t fromFrame) override {
        std::lock_guard lock(mutex_);
        handed_.push_back({source, Handed::Start, sound, fromFrame});
    }
    void append(const void* source, const services::PCMSound& more) override {
        std::lock_guard lock(mutex_);
        handed_.push_back({source, Handed::Append, more, 0});
    }
    void stop(const void* source) override {
        std::lock_guard lock(mutex_);
        handed_.push_back({source, Handed::Stop, {}, 0});
    }
    std::vector<Handed> handed() const {
        std::lock_guard lock(mutex_);
        return handed_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        handed_.clear();
    }
    // The samples the source was handed since its last start (from the first frame it played),
    // whether it has stopped since or not.
    std::vector<int16_t> sinceStart(const void* source) const {
        std::lock_guard lock(mutex_);
        std::vector<int16_t> samples;
        for (const auto& h : handed_) {
            if (h.source != source || h.kind == Handed::Stop || !h.sound.samples) continue;
            if (h.kind == Handed::Start) samples.clear();
            const auto& all = *h.sound.samples;
            const auto from = static_cast<long>(h.fromFrame * static_cast<size_t>(h.sound.channels));
            samples.insert(samples.end(), all.begin() + from, all.end());
        }
        return samples;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Handed> handed_;
};

}  // namespace hxtest
