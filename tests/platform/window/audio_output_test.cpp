// Sound through SDL's audio output, on SDL's dummy driver (a device that takes the sound and plays
// it to nothing): what a voicemail's player and a key tone queue, from where, at which rate and in
// which order, and that pauses, seeks and the end take it back. The key tones' files are read by
// our own reader and, as an independent one, by libsndfile's converter.
#include "platform/window/sdl_audio_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/services/audio_player.h"
#include "platform/toolkit/feedback.h"
#include "tests/support/recording_audio_output.h"
#include "tests/support/test_support.h"

namespace {

struct SdlAudio : ::testing::Test {
    dispatch::ScopedVirtualClock clock;
    std::shared_ptr<windowing::SdlAudioOutput> output;
    void SetUp() override {
        dispatch::RunLoop::main();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        auto opened = windowing::SdlAudioOutput::open();
        ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
        output = *opened;
        services::AudioOutput::setShared(output);
    }
    void TearDown() override {
        clock->runUntilIdle();
        services::AudioOutput::setShared(nullptr);
    }
    windowing::SdlAudioOutput::Queued last() {
        auto all = output->queued();
        return all.empty() ? windowing::SdlAudioOutput::Queued{} : all.back();
    }
};

TEST_F(SdlAudio, AVoicemailQueuesItsDecodedSamplesFromWhereItPlaysUntilAPauseSeekOrTheEnd) {
    auto bytes = foundation::files::readData(hxtest::sourceDir() / "emulator/media/voicemail.mp3");
    ASSERT_TRUE(bytes.ok());
    auto player = services::AudioPlayer::withData(*bytes);
    // The whole sound as the player hands it on, played through to a recording first.
    auto recording = std::make_shared<hxtest::RecordingAudioOutput>();
    services::AudioOutput::setShared(recording);
    ASSERT_TRUE(player->play());
    clock->advance(player->duration() + 1);
    const auto all = recording->sinceStart(player.get());
    EXPECT_EQ(all.size(), static_cast<size_t>(std::llround(player->duration() * 8000)));
    services::AudioOutput::setShared(output);
    player->setCurrentTime(0);
    const size_t window = static_cast<size_t>(services::AudioPlayer::kWindowSeconds * 8000);
    // What SDL was handed since the last start, from a frame on: the decoded samples in order, a
    // window queued and one more after it.
    auto expectQueuedFrom = [&](size_t frame, const char* step) {
        const auto q = output->queued();
        ASSERT_GE(q.size(), 2u) << step;
        const auto& start = q[q.size() - 2];
        const auto& more = q.back();
        EXPECT_FALSE(start.stop || start.appended) << step;
        EXPECT_TRUE(more.appended) << step;
        EXPECT_EQ(start.source, player.get()) << step;
        EXPECT_EQ(start.rate, 8000) << step;
        EXPECT_EQ(start.fromFrame, 0u) << step;
        std::vector<int16_t> queued(start.samples);
        queued.insert(queued.end(), more.samples.begin(), more.samples.end());
        ASSERT_LE(frame + queued.size(), all.size()) << step;
        EXPECT_TRUE(std::equal(queued.begin(), queued.end(), all.begin() + static_cast<long>(frame))) << step;
        // Two windows, each a window's samples or up to a frame more.
        EXPECT_GE(queued.size(), std::min(2 * window, all.size() - frame)) << step;
        EXPECT_LE(queued.size(), 2 * (window + 576)) << step;
        const auto waiting = output->bytesWaiting(player.get());
        EXPECT_GT(waiting, 0u) << step;
        EXPECT_LE(waiting, queued.size() * 2) << step;
    };

    ASSERT_TRUE(player->play());
    expectQueuedFrom(0, "play");
    clock->advance(10);
    player->setCurrentTime(30.5);
    expectQueuedFrom(244000, "seek while playing");
    clock->advance(4);
    player->pause();
    EXPECT_TRUE(output->queued().back().stop);
    EXPECT_EQ(output->bytesWaiting(player.get()), 0u);
    player->setCurrentTime(40);  // a seek while paused queues nothing
    EXPECT_TRUE(output->queued().back().stop);
    ASSERT_TRUE(player->play());
    expectQueuedFrom(320000, "play after the pause");
    clock->advance(player->duration());
    clock->runUntilIdle();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(output->queued().back().stop) << "the end";
    ASSERT_TRUE(player->play());
    expectQueuedFrom(0, "play again from the start");
    player.reset();
    EXPECT_TRUE(output->queued().back().stop) << "a player that goes is silent";
}

TEST_F(SdlAudio, AKeyToneQueuesTheSamplesOfItsFileAsAnIndependentReaderReadsThem) {
    hxtest::TempDir dir;
    auto& sounds = toolkit::SystemSounds::shared();
    sounds.reset();
    for (const char* key : {"1", "5", "#"}) {
        const auto file = std::filesystem::path(HX_BINARY_DIR) / "resources" / (std::string("dtmf-") + key + ".caf");
        const auto wave = dir / (std::string("tone-") + key + ".wav");
        ASSERT_EQ(hxtest::runCommand("sndfile-convert -pcm16 '" + file.string() + "' '" + wave.string() + "'"), 0);
        const auto ours = services::readPCMSoundFile(file);
        const auto theirs = services::readPCMSoundFile(wave);
        ASSERT_TRUE(ours && theirs) << key;
        EXPECT_EQ(ours->rate, 16000) << key;
        EXPECT_EQ(ours->frames(), 2400u) << key << ": 150 ms";
        EXPECT_EQ(*ours->samples, *theirs->samples) << key;

        const auto id = sounds.create(file);
        ASSERT_NE(id, 0u);
        sounds.play(id);
        const auto q = last();
        EXPECT_FALSE(q.stop);
        EXPECT_EQ(q.rate, 16000);
        EXPECT_EQ(q.fromFrame, 0u);
        EXPECT_EQ(q.samples, *ours->samples) << key;
        sounds.dispose(id);
        EXPECT_TRUE(last().stop) << key;
    }
    // Interface sounds are silent while the device's setting is off: nothing is queued.
    const auto id = sounds.create(std::filesystem::path(HX_BINARY_DIR) / "resources/dtmf-0.caf");
    sounds.setUISound(id, true);
    sounds.interfaceSoundsOn = false;
    const auto before = output->queued().size();
    sounds.play(id);
    EXPECT_EQ(output->queued().size(), before);
    sounds.reset();
}

}  // namespace
