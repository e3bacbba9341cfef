// The audio file player as the app meets it: opened on a file (or bytes), it reports a format
// only when the bytes hold MPEG audio frames, and its duration from a walk over the frame headers
// (sound_frames.h), before anything is decoded. It plays on the process clock: `currentTime` moves
// with the clock while playing and the end of the sound is a delayed block of the main queue, which
// tells the delegate whether the whole stream played (success) or playback stopped where the stream
// broke (failure). The sound is decoded as it plays (libmpg123), a window of it at a time from the
// position played, and handed to the device's audio output (audio_output.h) a little ahead of the
// clock, so that a player holds a few windows of samples and the file open, whatever the sound's
// length; it is silenced on a pause, a stop, the end or when the player goes, and without an
// output nothing is decoded or heard. Every operation may be called from any thread; the delegate
// hears the end on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/value.h"
#include "platform/services/audio_output.h"
#include "platform/services/sound_frames.h"

namespace services {

class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    // The sound reached its end (successfully) or the point where its stream broke (not).
    virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) = 0;
};

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    // An error only for a file that cannot be read; a file that is not audio opens a player
    // without a format, which does not play.
    static foundation::Result<std::shared_ptr<AudioPlayer>> withContentsOfFile(const std::filesystem::path& path);
    static std::shared_ptr<AudioPlayer> withData(std::span<const uint8_t> bytes);

    const std::optional<AudioFormat>& format() const { return probe_.format; }
    dispatch::Seconds duration() const { return probe_.seconds; }

    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate);
    // True when the sound can play (it has a format).
    bool prepareToPlay() const { return probe_.format.has_value(); }
    // Starts or resumes from currentTime; false (and nothing changes) without a format.
    bool play();
    // Both hold the position where the sound is now.
    void pause();
    void stop();
    bool isPlaying() const;
    dispatch::Seconds currentTime() const;
    // Clamped to 0 ... duration; a playing sound goes on from there.
    void setCurrentTime(dispatch::Seconds seconds);
    // The seconds of sound decoded and handed to the output at a time; the output is kept at
    // least one window ahead of the position.
    static constexpr double kWindowSeconds = 1.0;
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

private:
    struct Decoder;
    AudioPlayer(std::shared_ptr<const MP3Bytes> bytes, MP3Probe probe, MP3Index index);
    static std::shared_ptr<AudioPlayer> opened(std::shared_ptr<const MP3Bytes> bytes);
    void soundFromLocked(dispatch::Seconds position) HX_REQUIRES(mutex_);
    // Hands the output the next window and schedules the one after it.
    void feedLocked(bool first) HX_REQUIRES(mutex_);
    void feed(uint64_t generation);
    void silenceLocked() HX_REQUIRES(mutex_);
    dispatch::Seconds positionLocked(dispatch::Seconds now) const HX_REQUIRES(mutex_);
    void scheduleEndLocked(dispatch::Seconds now) HX_REQUIRES(mutex_);
    void reachEnd(uint64_t generation);

    const std::shared_ptr<const MP3Bytes> bytes_;
    const MP3Probe probe_;
    const MP3Index index_;
    mutable foundation::Mutex mutex_;
    // While sound plays to an output: where the decoding is, and the sample (per channel) where
    // what the output was handed ends.
    std::unique_ptr<Decoder> decoder_ HX_GUARDED_BY(mutex_);
    int64_t handedUntil_ HX_GUARDED_BY(mutex_) = 0;
    std::weak_ptr<AudioPlayerDelegate> delegate_ HX_GUARDED_BY(mutex_);
    bool playing_ HX_GUARDED_BY(mutex_) = false;
    // While playing: the position at `startedAt` on the clock; else the position itself.
    dispatch::Seconds position_ HX_GUARDED_BY(mutex_) = 0;
    dispatch::Seconds startedAt_ HX_GUARDED_BY(mutex_) = 0;
    // Moves on at every play, stop and seek, so an end scheduled before is recognised as stale.
    uint64_t generation_ HX_GUARDED_BY(mutex_) = 0;
};

}  // namespace services
