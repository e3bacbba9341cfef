#include "platform/services/sound_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace services {

namespace {

foundation::Error unreadable(const std::filesystem::path& path, int code) {
    foundation::Dictionary info;
    info.set(foundation::kLocalizedDescriptionKey, "The audio file could not be read.");
    info.set("path", path.string());
    info.set("errno", static_cast<int64_t>(code));
    return foundation::Error(kAudioPlayerErrorDomain, kAudioPlayerUnreadableFile, std::move(info));
}

// Kilobits a second by version row (MPEG-1, MPEG-2 and 2.5), layer and index; 0 is the free
// bitrate, which this reader does not take.
constexpr int kBitrates[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                     {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
constexpr long kSampleRates[3] = {44100, 48000, 32000};

// The largest frame (MPEG-2 layer II at 160 kbit/s and 8 kHz, padded) fits the window.
constexpr size_t kWindowBytes = 4096;

// Reads the stream through one window of bytes, moved forward (or anywhere) as asked.
class Cursor {
public:
    explicit Cursor(const MP3Bytes& bytes) : bytes_(bytes) {}
    // Up to n (at most the window) bytes at `at`; fewer at the end of the stream.
    std::span<const uint8_t> at(uint64_t at, size_t n) {
        if (at < start_ || at + n > start_ + have_) {
            start_ = at;
            have_ = bytes_.read(at, window_);
        }
        if (at >= start_ + have_) return {};
        const size_t offset = static_cast<size_t>(at - start_);
        return {window_.data() + offset, std::min(n, have_ - offset)};
    }
    bool startsWith(uint64_t at, std::string_view text) {
        const auto bytes = this->at(at, text.size());
        return bytes.size() == text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
    }

private:
    const MP3Bytes& bytes_;
    std::array<uint8_t, kWindowBytes> window_{};
    uint64_t start_ = 0;
    size_t have_ = 0;
};

// Where the ID3v2 tags at the start end (0 without one; past the end when a tag claims more
// bytes than there are).
uint64_t afterLeadingTags(Cursor& cursor) {
    uint64_t at = 0;
    for (;;) {
        const auto h = cursor.at(at, 10);
        if (h.size() < 10 || std::memcmp(h.data(), "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return at;
        uint64_t size = 0;
        for (int i = 6; i < 10; ++i) {
            if (h[static_cast<size_t>(i)] & 0x80) return at;
            size = (size << 7) | h[static_cast<size_t>(i)];
        }
        at += 10 + size + ((h[5] & 0x10) ? 10 : 0);
    }
}

// A tag after the last frame: ID3v1, APE, Lyrics3 or an appended ID3v2.
bool trailingTag(Cursor& cursor, uint64_t at) {
    for (std::string_view tag : {"TAG", "APETAGEX", "LYRICSBEGIN", "ID3"})
        if (cursor.startsWith(at, tag)) return true;
    return false;
}

std::optional<MP3FrameHeader> headerAt(Cursor& cursor, uint64_t at) { return parseMP3FrameHeader(cursor.at(at, 4)); }

// A header found after leading bytes counts as the stream's first when what follows its frame is
// the stream's next frame, a tag or the end: two bytes that merely look like a header do not start
// a stream.
bool confirmedFirst(Cursor& cursor, uint64_t size, uint64_t at, const MP3FrameHeader& header) {
    const uint64_t next = at + header.length;
    if (next == size) return true;
    if (next > size) return false;
    if (trailingTag(cursor, next)) return true;
    const auto following = headerAt(cursor, next);
    return following && following->sameStream(header);
}

bool infoFrame(Cursor& cursor, uint64_t at, const MP3FrameHeader& header) {
    const size_t offset = header.infoTagOffset();
    return offset != 0 && (cursor.startsWith(at + offset, "Xing") || cursor.startsWith(at + offset, "Info"));
}

}  // namespace

foundation::Result<std::shared_ptr<const MP3Bytes>> MP3Bytes::ofFile(const std::filesystem::path& path) {
    // Only a regular file: a pipe or a device neither blocks the open nor streams for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unreadable(path, errno);
    std::shared_ptr<MP3Bytes> bytes(new MP3Bytes());
    bytes->fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unreadable(path, errno);
    if (!S_ISREG(st.st_mode)) return unreadable(path, S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    bytes->size_ = static_cast<uint64_t>(st.st_size);
    return std::shared_ptr<const MP3Bytes>(std::move(bytes));
}

std::shared_ptr<const MP3Bytes> MP3Bytes::copyOf(std::span<const uint8_t> data) {
    std::shared_ptr<MP3Bytes> bytes(new MP3Bytes());
    bytes->owned_.assign(data.begin(), data.end());
    bytes->bytes_ = bytes->owned_;
    bytes->size_ = data.size();
    return bytes;
}

MP3Bytes MP3Bytes::borrowing(std::span<const uint8_t> data) {
    MP3Bytes bytes;
    bytes.bytes_ = data;
    bytes.size_ = data.size();
    return bytes;
}

MP3Bytes::MP3Bytes(MP3Bytes&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::move(other.owned_)),
      bytes_(owned_.empty() ? other.bytes_ : std::span<const uint8_t>(owned_)),
      size_(other.size_) {}

MP3Bytes::~MP3Bytes() {
    if (fd_ >= 0) ::close(fd_);
}

size_t MP3Bytes::read(uint64_t offset, std::span<uint8_t> out) const {
    if (offset >= size_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
    if (fd_ < 0) {
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

std::optional<MP3FrameHeader> parseMP3FrameHeader(std::span<const uint8_t> h) {
    if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    MP3FrameHeader f;
    f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    f.layer = 4 - layerBits;
    f.sampleRate = kSampleRates[rateIndex] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
    f.channels = (h[3] >> 6) == 3 ? 1 : 2;
    f.crc = !(h[1] & 1);
    const long bitrate = kBitrates[f.version == 1 ? 0 : 1][f.layer - 1][bitrateIndex] * 1000L;
    const long padding = (h[2] >> 1) & 1;
    if (f.layer == 1) {
        f.samples = 384;
        f.length = static_cast<size_t>((12 * bitrate / f.sampleRate + padding) * 4);
    } else {
        const bool half = f.layer == 3 && f.version != 1;
        f.samples = half ? 576 : 1152;
        f.length = static_cast<size_t>((half ? 72 : 144) * bitrate / f.sampleRate + padding);
    }
    return f;
}

size_t MP3FrameHeader::infoTagOffset() const {
    if (layer != 3) return 0;
    const size_t sideInfo = version == 1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
    return 4 + (crc ? 2 : 0) + sideInfo;
}

MP3Probe walkMP3Frames(const MP3Bytes& bytes, MP3Index* index) {
    Cursor cursor(bytes);
    const uint64_t size = bytes.size();
    const uint64_t start = afterLeadingTags(cursor);
    std::optional<uint64_t> first;
    for (uint64_t at = start; at < size && at - start <= kMP3LeadingJunkBytes; ++at) {
        const auto header = headerAt(cursor, at);
        if (header && confirmedFirst(cursor, size, at, *header)) {
            first = at;
            break;
        }
    }
    if (!first) return {};
    uint64_t at = *first;
    if (auto header = headerAt(cursor, at); header && infoFrame(cursor, at, *header)) at += header->length;

    MP3Probe probe;
    std::optional<MP3FrameHeader> firstHeader;
    bool indexing = index != nullptr;
    int64_t samples = 0;  // at `rate`, since the last change of rate
    long rate = 0;
    auto settle = [&] {
        if (rate > 0) probe.seconds += static_cast<double>(samples) / static_cast<double>(rate);
        samples = 0;
    };
    while (at < size && !trailingTag(cursor, at)) {
        const auto header = headerAt(cursor, at);
        if (!header || at + header->length > size) {
            probe.broken = true;
            break;
        }
        if (!firstHeader) {
            firstHeader = header;
            probe.format = AudioFormat{header->sampleRate, header->channels};
        }
        if (indexing && (!header->sameStream(*firstHeader) || header->channels != firstHeader->channels))
            indexing = false;
        if (indexing) {
            if (probe.frames % kMP3SeekPointFrames == 0) index->points.push_back({at, probe.frames, index->samples});
            index->samples += header->samples;
            index->end = at + header->length;
        }
        if (header->sampleRate != rate) {
            settle();
            rate = header->sampleRate;
        }
        samples += header->samples;
        ++probe.frames;
        at += header->length;
    }
    settle();
    if (!probe.format) return {};
    return probe;
}

MP3Probe probeMP3(std::span<const uint8_t> bytes) { return walkMP3Frames(MP3Bytes::borrowing(bytes), nullptr); }

foundation::Result<MP3Probe> probeMP3(const std::filesystem::path& file) {
    auto bytes = MP3Bytes::ofFile(file);
    if (!bytes) return bytes.error();
    return walkMP3Frames(**bytes, nullptr);
}

}  // namespace services
