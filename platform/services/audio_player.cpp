#include "platform/services/audio_player.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace services {

namespace {

// The decoder's library state is made once per process (the call is a no-op in current
// versions, but older ones require it before the first handle).
void initialiseDecoder() {
    static const int once = mpg123_init();
    (void)once;
}

// How much of the stream a decoder is fed at a time.
constexpr size_t kFeedBytes = 16 * 1024;
// Decoding that starts at a seek point before the position asked for runs through this many
// samples (ten frames of the longest kind) first: a frame of layer III may take its data from the
// frames before it, and the synthesis carries a frame's history.
constexpr int64_t kPrerollSamples = 10 * 1152;

}  // namespace

struct AudioPlayer::Decoder {
    mpg123_handle* handle = nullptr;
    uint64_t feedAt = 0;
    uint64_t feedEnd = 0;
    // Samples (per channel) still to drop before the position asked for, and where the next one
    // handed out is.
    int64_t skip = 0;
    int64_t next = 0;
    bool ended = false;
    std::vector<uint8_t> chunk;
    // Up to a window of samples from where the decoding is (a frame's more at most); none at the
    // end of the sound.
    std::vector<int16_t> window(const MP3Bytes& bytes, const AudioFormat& format);
    ~Decoder() {
        if (handle) mpg123_delete(handle);
    }
};

std::shared_ptr<AudioPlayer> AudioPlayer::opened(std::shared_ptr<const MP3Bytes> bytes) {
    MP3Index index;
    auto probe = walkMP3Frames(*bytes, &index);
    return std::shared_ptr<AudioPlayer>(new AudioPlayer(std::move(bytes), probe, std::move(index)));
}

AudioPlayer::AudioPlayer(std::shared_ptr<const MP3Bytes> bytes, MP3Probe probe, MP3Index index)
    : bytes_(std::move(bytes)), probe_(probe), index_(std::move(index)) {}

foundation::Result<std::shared_ptr<AudioPlayer>> AudioPlayer::withContentsOfFile(const std::filesystem::path& path) {
    auto bytes = MP3Bytes::ofFile(path);
    if (!bytes) return bytes.error();
    return opened(std::move(bytes.value()));
}

std::shared_ptr<AudioPlayer> AudioPlayer::withData(std::span<const uint8_t> bytes) {
    return opened(MP3Bytes::copyOf(bytes));
}

AudioPlayer::~AudioPlayer() {
    if (auto output = AudioOutput::shared()) output->stop(this);
}

void AudioPlayer::soundFromLocked(dispatch::Seconds position) {
    decoder_.reset();
    auto output = AudioOutput::shared();
    if (!output || !probe_.format || index_.points.empty()) return;
    initialiseDecoder();
    const AudioFormat format = *probe_.format;
    const int64_t sample =
        std::clamp<int64_t>(std::llround(position * static_cast<double>(format.sampleRate)), 0, index_.samples);
    // The last seek point far enough before the position for the decoding to settle.
    const int64_t settled = std::max<int64_t>(0, sample - kPrerollSamples);
    auto point = std::upper_bound(index_.points.begin(), index_.points.end(), settled,
                                  [](int64_t s, const MP3SeekPoint& p) { return s < p.sample; });
    if (point != index_.points.begin()) --point;
    auto decoder = std::make_unique<Decoder>();
    int error = MPG123_OK;
    decoder->handle = mpg123_new(nullptr, &error);
    if (!decoder->handle ||
        mpg123_param(decoder->handle, MPG123_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC, 0) != MPG123_OK ||
        mpg123_format_none(decoder->handle) != MPG123_OK ||
        mpg123_format(decoder->handle, format.sampleRate, format.channels == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(decoder->handle) != MPG123_OK)
        return;
    decoder->feedAt = point->offset;
    decoder->feedEnd = index_.end;
    decoder->next = point->sample;
    decoder->skip = sample - point->sample;
    decoder_ = std::move(decoder);
    handedUntil_ = sample;
    feedLocked(true);
}

std::vector<int16_t> AudioPlayer::Decoder::window(const MP3Bytes& bytes, const AudioFormat& format) {
    const auto channels = static_cast<size_t>(format.channels);
    const size_t wanted = static_cast<size_t>(kWindowSeconds * static_cast<double>(format.sampleRate)) * channels;
    std::vector<int16_t> out;
    out.reserve(wanted + 1152 * channels);
    while (out.size() < wanted && !ended) {
        off_t frame = 0;
        unsigned char* audio = nullptr;
        size_t length = 0;
        const int status = mpg123_decode_frame(handle, &frame, &audio, &length);
        if (status == MPG123_NEW_FORMAT) continue;
        if (status == MPG123_OK) {
            const auto* first = reinterpret_cast<const int16_t*>(audio);
            const size_t count = length / sizeof(int16_t) / channels;
            const size_t dropped = std::min(count, static_cast<size_t>(skip));
            skip -= static_cast<int64_t>(dropped);
            next += static_cast<int64_t>(count);
            out.insert(out.end(), first + dropped * channels, first + count * channels);
            continue;
        }
        if (status == MPG123_NEED_MORE && feedAt < feedEnd) {
            chunk.resize(static_cast<size_t>(std::min<uint64_t>(kFeedBytes, feedEnd - feedAt)));
            const size_t got = bytes.read(feedAt, chunk);
            feedAt += got;
            if (got == 0 || mpg123_feed(handle, chunk.data(), got) != MPG123_OK) ended = true;
            continue;
        }
        // All of the sound fed and decoded, or the decoder refused the stream here.
        ended = true;
    }
    return out;
}

void AudioPlayer::feedLocked(bool first) {
    auto output = AudioOutput::shared();
    if (!decoder_ || !output) return;
    const AudioFormat format = *probe_.format;
    // A play starts with two windows, so the output is a window ahead from the first.
    for (int i = 0; i < (first ? 2 : 1); ++i) {
        auto samples = std::make_shared<std::vector<int16_t>>(decoder_->window(*bytes_, format));
        if (samples->empty()) break;
        const PCMSound sound{samples, format.sampleRate, format.channels};
        if (first && i == 0)
            output->start(this, sound, 0);
        else
            output->append(this, sound);
        handedUntil_ += static_cast<int64_t>(sound.frames());
    }
    if (decoder_->ended) {
        decoder_.reset();
        return;
    }
    // The next window goes out when the output has one left.
    const double handed = static_cast<double>(handedUntil_) / static_cast<double>(format.sampleRate);
    const double due = std::max(0.0, handed - kWindowSeconds - positionLocked(dispatch::clock().now()));
    std::weak_ptr<AudioPlayer> weakSelf = weak_from_this();
    dispatch::Queue::main()->after(due, [weakSelf, generation = generation_] {
        if (auto self = weakSelf.lock()) self->feed(generation);
    });
}

void AudioPlayer::feed(uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (!playing_ || generation != generation_) return;
    feedLocked(false);
}

void AudioPlayer::silenceLocked() {
    decoder_.reset();
    if (auto output = AudioOutput::shared()) output->stop(this);
}

void AudioPlayer::setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

dispatch::Seconds AudioPlayer::positionLocked(dispatch::Seconds now) const {
    if (!playing_) return position_;
    return std::clamp(position_ + (now - startedAt_), 0.0, probe_.seconds);
}

void AudioPlayer::scheduleEndLocked(dispatch::Seconds now) {
    const uint64_t generation = ++generation_;
    startedAt_ = now;
    std::weak_ptr<AudioPlayer> weakSelf = weak_from_this();
    dispatch::Queue::main()->after(std::max(0.0, probe_.seconds - position_), [weakSelf, generation] {
        if (auto self = weakSelf.lock()) self->reachEnd(generation);
    });
}

bool AudioPlayer::play() {
    if (!probe_.format) return false;
    std::lock_guard lock(mutex_);
    if (playing_) return true;
    // A sound at its end starts again from the beginning.
    if (position_ >= probe_.seconds) position_ = 0;
    playing_ = true;
    scheduleEndLocked(dispatch::clock().now());
    soundFromLocked(position_);
    return true;
}

void AudioPlayer::pause() {
    std::lock_guard lock(mutex_);
    if (!playing_) return;
    position_ = positionLocked(dispatch::clock().now());
    playing_ = false;
    ++generation_;
    silenceLocked();
}

void AudioPlayer::stop() { pause(); }

bool AudioPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

dispatch::Seconds AudioPlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    return positionLocked(dispatch::clock().now());
}

void AudioPlayer::setCurrentTime(dispatch::Seconds seconds) {
    std::lock_guard lock(mutex_);
    position_ = std::clamp(seconds, 0.0, probe_.seconds);
    if (playing_) {
        scheduleEndLocked(dispatch::clock().now());
        soundFromLocked(position_);
    }
}

void AudioPlayer::reachEnd(uint64_t generation) {
    std::shared_ptr<AudioPlayerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (!playing_ || generation != generation_) return;
        playing_ = false;
        position_ = probe_.seconds;
        ++generation_;
        delegate = delegate_.lock();
        silenceLocked();
    }
    if (delegate) delegate->audioPlayerDidFinishPlaying(*this, !probe_.broken);
}

}  // namespace services
