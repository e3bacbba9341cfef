// The frames of an MPEG audio stream (layers I-III, MPEG-1, 2 and 2.5) read without decoding: the
// bytes they are read from (a file, read a piece at a time, or bytes in memory), a frame header's
// fields, and a walk over the headers that answers the stream's format, length and where it breaks,
// holding no more than a frame's bytes at a time. The walk can also note where every few hundred
// frames begin, so that a player decodes from near any position without walking again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/foundation/error.h"

namespace services {

inline constexpr const char* kAudioPlayerErrorDomain = "HXAudioPlayerErrorDomain";
enum AudioPlayerErrorCode : int64_t { kAudioPlayerUnreadableFile = 1 };

struct AudioFormat {
    long sampleRate = 0;
    int channels = 0;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// What a walk over a whole MPEG audio stream found: its format (none when not one frame is
// found), the seconds its samples last (every sound frame counted, the encoder's padding
// included; an encoder's Xing/Info frame is no sound) and whether the stream broke before its end
// (junk where a frame should start, a last frame cut short).
struct MP3Probe {
    std::optional<AudioFormat> format;
    double seconds = 0;
    int64_t frames = 0;
    bool broken = false;
};

// Where a stream's bytes come from. Reads are positioned, so several readers may share one.
class MP3Bytes {
public:
    // A regular file, open for the life of the object (a file deleted meanwhile stays readable).
    // Anything else fails as reading it whole would.
    static foundation::Result<std::shared_ptr<const MP3Bytes>> ofFile(const std::filesystem::path& path);
    // A copy of the bytes.
    static std::shared_ptr<const MP3Bytes> copyOf(std::span<const uint8_t> bytes);
    // Bytes the caller keeps alive while this object is used.
    static MP3Bytes borrowing(std::span<const uint8_t> bytes);
    ~MP3Bytes();
    MP3Bytes(MP3Bytes&& other) noexcept;
    MP3Bytes(const MP3Bytes&) = delete;
    MP3Bytes& operator=(const MP3Bytes&) = delete;
    MP3Bytes& operator=(MP3Bytes&&) = delete;

    uint64_t size() const { return size_; }
    // Copies up to out.size() bytes from `offset`; answers how many (fewer only at the end, or
    // none when the file cannot be read there).
    size_t read(uint64_t offset, std::span<uint8_t> out) const;

private:
    MP3Bytes() = default;
    int fd_ = -1;
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> bytes_;
    uint64_t size_ = 0;
};

// One frame header's fields (the four bytes at a frame's start).
struct MP3FrameHeader {
    int version = 0;  // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG-2.5
    int layer = 0;    // 1, 2 or 3
    long sampleRate = 0;
    int channels = 0;
    bool crc = false;
    size_t length = 0;  // the whole frame's bytes, header included
    int samples = 0;    // the samples (per channel) the frame decodes to
    // The frame that carries an encoder's Xing/Info tag instead of sound has its tag here.
    size_t infoTagOffset() const;
    bool sameStream(const MP3FrameHeader& other) const {
        return version == other.version && layer == other.layer && sampleRate == other.sampleRate;
    }
};
// None for bytes that are not a header this reader takes (a reserved field, the free bitrate).
std::optional<MP3FrameHeader> parseMP3FrameHeader(std::span<const uint8_t> four);

// Where decoding may start: the frame at `offset` is the stream's `frame`-th sound frame, and
// `sample` sound samples (per channel) come before it.
struct MP3SeekPoint {
    uint64_t offset = 0;
    int64_t frame = 0;
    int64_t sample = 0;
};
// What a player needs beside the probe: a seek point every kMP3SeekPointFrames sound frames (the
// first at the first sound frame), and where the frames of the first format end (decoding stops
// there: after it the stream breaks, ends or changes its format).
struct MP3Index {
    std::vector<MP3SeekPoint> points;
    uint64_t end = 0;
    int64_t samples = 0;
};
inline constexpr int64_t kMP3SeekPointFrames = 256;
// How far past a leading ID3v2 tag the first frame may start.
inline constexpr uint64_t kMP3LeadingJunkBytes = 64 * 1024;

MP3Probe walkMP3Frames(const MP3Bytes& bytes, MP3Index* index);

// Never fails: bytes that are not MPEG audio answer a probe without a format.
MP3Probe probeMP3(std::span<const uint8_t> bytes);
// The same for a file, read a piece at a time; an error only when it cannot be read.
foundation::Result<MP3Probe> probeMP3(const std::filesystem::path& file);

}  // namespace services
