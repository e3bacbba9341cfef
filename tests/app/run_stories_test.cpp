// What a user of `./hx run` reaches, told as stories on the phone against the run's service (the
// generated account with its playback media, and the second demo account) and on the run's device
// (app/run_device.h: its contacts, pictures, camera, location prompt, route and places): a
// voicemail heard, a favourite added from a contact, a library picture sent as a multimedia
// message, location allowed and a quick setting's place shown on its map, the second account added.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

#include "app/connect_app_delegate_iphone.h"
#include "app/run_device.h"
#include "emulator/playback_media.h"
#include "emulator/service_routes.h"
#include "model/account.h"
#include "model/quick_setting.h"
#include "platform/foundation/user_defaults.h"
#include "platform/services/audio_output.h"
#include "platform/services/audio_player.h"
#include "platform/services/device.h"
#include "platform/services/geocoder.h"
#include "platform/services/location_manager.h"
#include "platform/services/photos.h"
#include "platform/system_screens/contact_picker.h"
#include "platform/system_screens/image_picker.h"
#include "platform/system_screens/map_view.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/navigation_controller.h"
#include "platform/toolkit/testing/input_script.h"
#include "platform/toolkit/traits.h"
#include "service/request_machinery.h"
#include "tests/support/recording_audio_output.h"
#include "tests/support/run_home.h"
#include "ui/conversation/vc_conversation.h"
#include "ui/messages/back_button_badge.h"
#include "ui/messages/vc_messages.h"
#include "ui/settings/quick_setting_location.h"
#include "ui/settings/vc_location_details.h"
#include "ui/settings/vc_qs_details.h"
#include "ui/shell/ui_screens.h"
#include "ui/widgets/hxc_input_toolbar.h"

namespace {

class RunStories : public hxtest::RunHomeFixture {
protected:
    void SetUp() override {
        RunHomeFixture::SetUp();
        // The service as ./hx run starts it: the generated account's threads with their media.
        ASSERT_TRUE(furnishRunHome({.seed = 1, .smsThreads = 8, .voicemailThreads = 3, .callThreads = 3}));
        // The run's second account: generated, its texts unread, spam among them (a view of its
        // own, which the service's unread counts leave out).
        auto work = emulator::generateAccount(
            {.seed = 2, .smsThreads = 20, .voicemailThreads = 12, .callThreads = 30, .spamThreads = 3});
        work.username = kWork;
        work.serviceNumber = "+15550111";
        for (auto& t : work.threads)
            if (t.spam || t.isText()) t.read = false;
        service->addAccount(work);
        hxrun::installLocationPrompt(harness.window());
        services::AudioOutput::setShared(sound);
        ASSERT_TRUE(launchAndLoad());
    }
    void TearDown() override {
        services::AudioOutput::setShared(nullptr);
        services::LocationFeed::setAuthorizationPrompt({});
        RunHomeFixture::TearDown();
        services::LocationFeed::reset();
        services::resetDeviceServices();
        services::CaptureDevice::reset();
    }
    // Until the condition holds (real seconds at most): the clock moves on only while no request
    // of the app waits for its reply, so that a loaded machine's slow replies time nothing out.
    template <typename F>
    bool until(F&& condition, double seconds = 30, double step = 0.05) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            if (HXWebClientOf(*app).requests.empty())
                harness.advance(step);
            else
                harness.clock().runUntilIdle();
            harness.settle();
            std::this_thread::yield();
        }
        return true;
    }
    // A tab's list, loaded, and its first row opened.
    template <typename Screen>
    Screen* openFirstRow(int tab) {
        app->selectViewForIndex(tab);
        harness.settle();
        harness.advance(1);
        EXPECT_TRUE(settleRequests());
        auto list = std::dynamic_pointer_cast<VC_Messages>(app->viewControllerForIndex(tab));
        if (!list || list->tableView()->numberOfRows(0) == 0) return nullptr;
        EXPECT_TRUE(harness.selectRow(*list->tableView(), {0, 0}));
        harness.settle();
        auto* nav = list->navigationController();
        Screen* opened = nullptr;
        until([&] { return (opened = dynamic_cast<Screen*>(nav->topViewController())) != nullptr; }, 10);
        EXPECT_TRUE(settleRequests());
        return opened;
    }
    toolkit::View* visible(const std::string& text) { return toolkit::testing::findVisible(harness.window(), text); }
    // The counts the phone's texts' and voicemail tabs show over the next seconds of the clock, in
    // turn (no badge is no count), less a first one still the count shown before.
    struct Badges {
        std::vector<std::string> texts, voicemail;
    };
    std::string badge(int tab) {
        return app->tabBarController()->viewControllers().at(tab)->tabBarItem().badgeValue.value_or("");
    }
    Badges badgeChanges(const std::function<void()>& action, double seconds = 8) {
        const std::string textsBefore = badge(1), voicemailBefore = badge(2);
        Badges shown;
        auto note = [&] {
            for (auto [tab, list, before] :
                 {std::tuple{1, &shown.texts, &textsBefore}, std::tuple{2, &shown.voicemail, &voicemailBefore}}) {
                const std::string now = badge(tab);
                if (now.empty() || (list->empty() && now == *before) || (!list->empty() && list->back() == now))
                    continue;
                list->push_back(now);
            }
        };
        action();
        const double end = harness.clock().now() + seconds;
        EXPECT_TRUE(until(
            [&] {
                note();
                return harness.clock().now() >= end;
            },
            60));
        return shown;
    }
    // What a badge of that count shows: the count, or nothing.
    static std::vector<std::string> shownAs(int64_t count) {
        return count > 0 ? std::vector<std::string>{std::to_string(count)} : std::vector<std::string>{};
    }
    // The service's unread threads of the account's texts or voicemail, as its counts count them.
    int64_t serviceUnread(const std::string& user, bool texts) {
        int64_t n = 0;
        service->withEveryAccount([&](emulator::Account& a) {
            if (a.username != user) return;
            for (const auto& t : a.threads)
                if (!t.read && !t.spam && (texts ? t.isText() : t.isVoicemail())) ++n;
        });
        return n;
    }

    static constexpr const char* kWork = "work@example.test";
    std::shared_ptr<hxtest::RecordingAudioOutput> sound = std::make_shared<hxtest::RecordingAudioOutput>();
};

// The first voicemail's download is cut in the middle (the run's service told so through its
// route): the spinner stops and Play is back, with no player and no file, and nothing asks again
// by itself. Play again fetches it whole, and its sound is decoded to the device as it plays.
TEST_F(RunStories, AVoicemailWhoseDownloadIsCutShowsPlayAgainAndThenPlaysItsDecodedSound) {
    auto* conversation = openFirstRow<VC_Conversation>(2);
    ASSERT_TRUE(conversation) << toolkit::outline(harness.window());
    auto* voicemail = conversation->voicemailPlayer();
    ASSERT_TRUE(voicemail->views().playButton.get());
    emulator::RecordedRequest failNext;
    failNext.method = "POST";
    failNext.target = std::string(emulator::kFailVoicemailPath) + "?how=cut";
    failNext.path = emulator::kFailVoicemailPath;
    ASSERT_EQ(emulator::routeServiceRequest(*service, failNext).status, 200);
    service->clearRequests();
    ASSERT_TRUE(harness.tap(*voicemail->views().playButton.get()));
    ASSERT_TRUE(until([&] { return !voicemail->downloadProgress()->isAnimating(); })) << "the spinner stops";
    auto asked = [&] {
        size_t n = 0;
        for (const auto& r : service->requests()) n += r.path.rfind("/a/v/", 0) == 0;
        return n;
    };
    ASSERT_TRUE(settleRequests());
    const size_t first = asked();
    harness.advance(30);
    ASSERT_TRUE(settleRequests());
    EXPECT_EQ(asked(), first) << "nothing asks again by itself";
    EXPECT_FALSE(voicemail->views().playButton->isHidden());
    EXPECT_EQ(voicemail->views().playButton->accessibility().label, "Play");
    EXPECT_FALSE(voicemail->player());
    EXPECT_FALSE(voicemail->isPlaying());

    harness.advance(1);  // not a double tap
    ASSERT_TRUE(harness.tap(*conversation->voicemailPlayer()->views().playButton.get()));
    ASSERT_TRUE(until(
        [&] { return conversation->voicemailPlayer()->isPlaying() && conversation->voicemailPlayer()->player(); }));
    const auto& player = conversation->voicemailPlayer()->player();
    EXPECT_NEAR(player->duration(), 65.16, 0.05) << "the service's real audio, not its placeholder";
    // Decoded as it plays: a window from the start, and the next queued behind it.
    const auto handed = sound->handed();
    const auto started = std::find_if(handed.rbegin(), handed.rend(), [](const auto& h) {
        return h.kind == hxtest::RecordingAudioOutput::Handed::Start;
    });
    ASSERT_NE(started, handed.rend());
    EXPECT_NE(started, handed.rbegin()) << "a window is queued behind the first";
    EXPECT_EQ(started->source, player.get());
    EXPECT_EQ(started->fromFrame, 0u);
    EXPECT_EQ(started->sound.rate, 8000);
    EXPECT_GE(started->sound.frames(), static_cast<size_t>(services::AudioPlayer::kWindowSeconds * 8000));
    EXPECT_LE(started->sound.frames(), static_cast<size_t>(services::AudioPlayer::kWindowSeconds * 8000) + 576);
    ASSERT_TRUE(harness.tap(*conversation->voicemailPlayer()->views().playButton.get()));  // "Stop"
    EXPECT_EQ(sound->handed().back().kind, hxtest::RecordingAudioOutput::Handed::Stop);
    EXPECT_EQ(sound->handed().back().source, player.get());
}

TEST_F(RunStories, AFavoriteIsAddedFromOneOfTheDevicesContacts) {
    app->selectViewForIndex(0);
    harness.settle();
    auto* contacts = harness.find("Contacts & Favorites");
    ASSERT_TRUE(contacts) << toolkit::outline(harness.window());
    ASSERT_TRUE(harness.tap(*contacts));
    harness.settle();
    ASSERT_TRUE(harness.tapAlertAction("Favorites")) << toolkit::outline(harness.window());
    harness.settle();
    ASSERT_TRUE(harness.tapRowShowing("Add new favorite number\u2026")) << toolkit::outline(harness.window());
    harness.advance(0.5);
    harness.settle();
    ASSERT_TRUE(harness.pickContact("Maya Lindqvist")) << toolkit::outline(harness.window());
    harness.advance(0.5);
    harness.settle();
    const auto favorites = foundation::UserDefaults::standardUserDefaults()->dictionaryForKey("favorites");
    ASSERT_TRUE(favorites);
    const auto* lines = favorites->get(app->account()->username()).ifArray();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_NE(lines->front().stringValue().find("Maya Lindqvist,(555) 010-2233"), std::string::npos)
        << lines->front().stringValue();
    EXPECT_NE(visible("Maya Lindqvist"), nullptr) << toolkit::outline(harness.window());
}

TEST_F(RunStories, APictureFromTheLibraryIsSentAsAMultimediaMessage) {
    auto* conversation = openFirstRow<VC_Conversation>(1);
    ASSERT_TRUE(conversation) << toolkit::outline(harness.window());
    auto* bar = conversation->inputToolbar();
    ASSERT_TRUE(bar && bar->cameraButton());
    ASSERT_TRUE(harness.tap(*bar->cameraButton()));
    harness.settle();
    ASSERT_TRUE(harness.tapAlertAction("Choose from Library\u2026")) << toolkit::outline(harness.window());
    ASSERT_TRUE(until([&] { return dynamic_cast<system_screens::ImagePickerController*>(harness.topPresented()); }));
    harness.advance(1);
    auto* photo = visible("Photo 2");
    ASSERT_TRUE(photo) << toolkit::outline(harness.window());
    ASSERT_TRUE(harness.tap(*photo));
    ASSERT_TRUE(until([&] { return !dynamic_cast<system_screens::ImagePickerController*>(harness.topPresented()); }));
    ASSERT_TRUE(harness.tap(*bar->textView()));
    ASSERT_TRUE(harness.typeText("The view from here"));
    ASSERT_TRUE(bar->inputButton()->isEnabled());
    const size_t before = service->withAccount([](emulator::Account& a) { return a.sent.size(); });
    ASSERT_TRUE(harness.tap(*bar->inputButton()));
    ASSERT_TRUE(
        until([&] { return service->withAccount([](emulator::Account& a) { return a.sent.size(); }) > before; }));
    const auto sent = service->withAccount([](emulator::Account& a) { return a.sent.back(); });
    EXPECT_EQ(sent.text, "The view from here");
    EXPECT_NE(sent.imageType, 0);
    EXPECT_GT(sent.attachmentBytes, 1000u);
}

TEST_F(RunStories, LocationIsAllowedAtThePromptAndAQuickSettingsPlaceShowsOnItsMapWithItsCircle) {
    services::replayLocationRoute(hxrun::demoRoute());
    const double routeStart = harness.clock().now();
    ASSERT_TRUE(settingsWithAWorkPlace());
    auto account = app->account();
    auto* nav = app->viewControllerForIndex(4)->navigationController();
    // Each tap, until the screen it opens is on top (a reply that reloads the table may come first).
    auto open = [&](const std::string& row, const std::string& title) {
        return until(
            [&] {
                if (nav->topViewController()->title() == title) return true;
                (void)harness.tapRowShowing(row);
                harness.settle();
                return nav->topViewController()->title() == title;
            },
            10);
    };
    ASSERT_TRUE(open("Quick Settings", "Quick Settings")) << toolkit::outline(harness.window());
    ASSERT_TRUE(open("Location Awareness", "Locations")) << toolkit::outline(harness.window());
    auto switches = harness.findAll("Switch");
    ASSERT_EQ(switches.size(), 1u) << toolkit::outline(harness.window());
    ASSERT_TRUE(harness.tap(*switches.front()));
    harness.settle();
    // The device asks; the user allows always.
    ASSERT_TRUE(harness.visibleAlert()) << toolkit::outline(harness.window());
    EXPECT_EQ(harness.visibleAlert()->actions().size(), 3u);
    ASSERT_TRUE(harness.tapAlertAction(hxrun::kAlwaysAllow));
    harness.settle();
    EXPECT_EQ(services::LocationManager::authorizationStatus(), services::LocationAuthorization::Always);
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults()->boolForKey("useQSLocation"));
    ASSERT_TRUE(harness.tapBack());
    harness.settle();
    ASSERT_TRUE(harness.tapBarButton("Edit")) << toolkit::outline(harness.window());
    harness.settle();
    ASSERT_TRUE(harness.tapRowShowing("Work")) << toolkit::outline(harness.window());
    harness.settle();
    auto* editor = dynamic_cast<VC_QSDetails*>(nav->topViewController());
    ASSERT_TRUE(editor) << toolkit::outline(harness.window());
    ASSERT_TRUE(harness.selectRow(*editor->tableView(), *editor->indexPathForTag(125)));
    harness.settle();
    auto* details = dynamic_cast<VC_LocationDetails*>(nav->topViewController());
    ASSERT_TRUE(details) << toolkit::outline(harness.window());
    ASSERT_TRUE(harness.tapRowShowing("Current Location"));
    harness.advance(services::Geocoder::kAnswerDelay);
    harness.settle();
    auto* header = details->tableView()->tableHeaderView().get();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame().size.height, VC_LocationDetails::kMapHeight + VC_LocationDetails::kShadowHeight);
    auto maps = harness.findAll("MapView");
    ASSERT_EQ(maps.size(), 1u) << toolkit::outline(harness.window());
    auto* map = dynamic_cast<system_screens::MapView*>(maps.front());
    ASSERT_TRUE(map && details->circle());
    ASSERT_EQ(map->overlays().size(), 1u);
    EXPECT_EQ(map->overlays().front(), details->circle());
    EXPECT_EQ(storedQuickSetting(*account, "Work")->regionTitle(), "HX Office") << "the place the route begins at";
    // The route leaves the place and comes back: the region is left, then entered again.
    auto manager = app->screenRoles().quickSettings.lock()->locationManager();
    ASSERT_EQ(manager->monitoredRegions().size(), 1u);
    const auto region = std::dynamic_pointer_cast<services::CircularRegion>(manager->monitoredRegions().front());
    ASSERT_TRUE(region);
    std::vector<bool> inside;
    for (double t : {100.0, 150.0, 250.0, 390.0}) {
        ASSERT_TRUE(until([&] { return harness.clock().now() >= routeStart + t; }, 60, 0.5));
        inside.push_back(region->containsCoordinate(services::LocationFeed::lastFix()->coordinate));
    }
    EXPECT_EQ(inside, (std::vector<bool>{true, false, true, false}));
    // The answer is the device's: the next run's device gives it again.
    services::LocationServices::shared().setAuthorizationStatus(services::LocationAuthorization::NotDetermined);
    ASSERT_TRUE(hxrun::furnishHome().ok());
    EXPECT_EQ(services::LocationManager::authorizationStatus(), services::LocationAuthorization::Always);
}

TEST_F(RunStories, TheSecondDemoAccountIsAddedThroughTheSignInPage) {
    const std::string first = app->account()->username();
    app->selectViewForIndex(4);
    harness.settle();
    ASSERT_TRUE(harness.tapBarButton("Accounts"));
    harness.settle();
    ASSERT_TRUE(harness.tapBarButton("Edit")) << toolkit::outline(harness.window());
    harness.settle();
    ASSERT_TRUE(harness.tapRowShowing("Add Account\u2026")) << toolkit::outline(harness.window());
    harness.settle();
    auto play = [&](const std::string& steps) {
        auto script = toolkit::testing::parseInputScript(steps);
        if (!script.ok()) return false;
        auto played = toolkit::testing::playInputScript(harness, *script, nullptr, 30);
        EXPECT_TRUE(played) << (played ? "" : played.error().localizedDescription());
        return static_cast<bool>(played);
    };
    ASSERT_TRUE(play("wait-for Email\n"));
    EXPECT_NE(visible("Accounts here: user@example.test, work@example.test"), nullptr)
        << toolkit::outline(harness.window());
    // Each badge changes once, to the new account's count on the service (its unread spam, stored
    // with the spam list, is not in it).
    auto added =
        badgeChanges([&] { ASSERT_TRUE(play(std::string("click-on Email\ntype ") + kWork + "\nclick-on Next\n")); });
    EXPECT_EQ(added.texts, shownAs(serviceUnread(kWork, true)));
    EXPECT_EQ(added.voicemail, shownAs(serviceUnread(kWork, false)));
    ASSERT_TRUE(until([&] {
        auto account = app->account();
        return account && account->username() == kWork && account->authV2() && account->HXnumber();
    })) << toolkit::outline(harness.window());
    EXPECT_EQ(app->account()->HXnumber().value_or(""), "+15550111") << "the second account's own data";
    const auto infos = foundation::UserDefaults::standardUserDefaults()->dictionaryForKey("accountInfo");
    ASSERT_TRUE(infos);
    EXPECT_TRUE(infos->contains(kWork));
    EXPECT_TRUE(infos->contains(serviceUser()));
    // Back on the settings, the new account's name and number head the table, below the bars.
    ASSERT_TRUE(until([&] { return app->isIdle(); }));
    harness.advance(1);
    harness.settle();
    auto* settings = dynamic_cast<toolkit::TableViewController*>(app->viewControllerForIndex(4).get());
    auto* nav = settings ? settings->navigationController() : nullptr;
    ASSERT_TRUE(settings && nav) << toolkit::outline(harness.window());
    ASSERT_EQ(nav->topViewController(), settings) << toolkit::outline(harness.window());
    auto& table = *settings->tableView();
    const double barBottom = nav->navigationBar().convertRectTo(nav->navigationBar().bounds(), nullptr).maxY();
    EXPECT_NEAR(table.contentOffset().y, -table.adjustedContentInset().top, 0.5) << toolkit::outline(harness.window());
    // The content's top (the header's) in the window.
    const double contentTop =
        table.superview()->convertPointTo(table.frame().origin, nullptr).y - table.contentOffset().y;
    EXPECT_GE(contentTop, barBottom - 0.5);

    // Its texts' list counts its stored unread texts (the spam among them too) against the
    // service's count: the badge stays the service's.
    auto listed = badgeChanges([&] {
        app->selectViewForIndex(1);
        harness.settle();
    });
    EXPECT_TRUE(listed.texts.empty()) << listed.texts.front();
    app->selectViewForIndex(4);
    harness.settle();

    // Switching back to the first account and again to the new one: each badge changes once, to
    // the account's count on the service.
    for (const std::string& to : {first, std::string(kWork)}) {
        ASSERT_TRUE(harness.tapBarButton("Accounts"));
        harness.settle();
        auto switched = badgeChanges([&] { ASSERT_TRUE(harness.tapRowShowing(to)); });
        ASSERT_EQ(app->account()->username(), to);
        EXPECT_EQ(switched.texts, shownAs(serviceUnread(to, true))) << to;
        EXPECT_EQ(switched.voicemail, shownAs(serviceUnread(to, false))) << to;
    }
}

// An unread text deleted by its swipe: the texts' badge changes once, to the service's count less
// it, and the voicemail badge not at all.
TEST_F(RunStories, AnUnreadConversationDeletedByItsSwipeTakesOneOffTheTextsBadge) {
    app->selectViewForIndex(1);
    harness.settle();
    ASSERT_TRUE(until([&] { return hxrun::applicationIdle(*app) && !badge(1).empty(); }));
    auto list = std::dynamic_pointer_cast<VC_Messages>(app->viewControllerForIndex(1));
    ASSERT_TRUE(list);
    auto& table = *list->tableView();
    auto firstUnread = [&] {
        std::optional<toolkit::IndexPath> unread;
        for (long r = 0; r < table.numberOfRows(0) && !unread; ++r)
            if (auto c = list->rowAt({0, r}); c && !c->isRead()) unread = toolkit::IndexPath{0, r};
        return unread;
    };
    auto unread = firstUnread();
    ASSERT_TRUE(unread) << toolkit::outline(harness.window());
    const int64_t before = serviceUnread(serviceUser(), true);
    harness.swipeRow(table, *unread, toolkit::SwipeEdge::Trailing);
    auto deleted = badgeChanges([&] { ASSERT_TRUE(harness.tapSwipeAction("Delete")); });
    ASSERT_EQ(serviceUnread(serviceUser(), true), before - 1) << "deleted on the service";
    EXPECT_EQ(deleted.texts, std::vector<std::string>{std::to_string(before - 1)});
    EXPECT_TRUE(deleted.voicemail.empty());

    // Another unread text opened: from its screen's first frame, the back button counts the
    // list's unread texts less the open one.
    // The deletion's reply handled (its save in, the kept count moved) before the next opens.
    ASSERT_TRUE(until([&] { return hxrun::applicationIdle(*app); }));
    unread = firstUnread();
    ASSERT_TRUE(unread) << toolkit::outline(harness.window());
    const std::string openedID = list->rowAt(*unread)->conversationID();
    ASSERT_TRUE(harness.selectRow(table, *unread));
    const auto shows = backButtonBadgeForCount(before - 2, toolkit::Device::current().systemVersion());
    const auto back = list->navigationItem().backBarButtonItem;
    EXPECT_EQ(back ? (back->image ? back->image->name() : back->title) : std::string(),
              shows.symbolName.empty() ? shows.title.value_or("") : shows.symbolName);
    // Once the service has confirmed it read, the kept count it moves has the deleted one off too.
    ASSERT_TRUE(until([&] { return hxrun::applicationIdle(*app); }));
    EXPECT_EQ(serviceUnread(serviceUser(), true), before - 2);
    EXPECT_EQ(badge(1), std::to_string(before - 2));
    // A second mark of it, sent before the first one's save was in, is confirmed from the same
    // unread state: the kept count has that read off once.
    auto& web = HXWebClientOf(*app);
    HXCountConfirmedReadChange(*app, {1, -1, web.serviceUnreadReplies, openedID}, true);
    EXPECT_EQ(web.serviceUnread[0], before - 2);
}

// The threads ./hx run's service adds with --conversations: the long one pages back on a pull, and
// the contact card sent in the attachments' thread opens on a tap of its bubble.
TEST_F(RunStories, ALongThreadPagesBackOnAPullAndASentContactCardOpensOnATap) {
    const auto ids = service->withAccount([](emulator::Account& a) {
        emulator::addConversationThreadsOnce(a, 1);
        return emulator::conversationThreadIds(a);
    });
    ASSERT_EQ(ids.size(), 5u);
    app->selectViewForIndex(1);
    harness.settle();
    harness.advance(1);
    ASSERT_TRUE(settleRequests());
    auto list = std::dynamic_pointer_cast<VC_Messages>(app->viewControllerForIndex(1));
    ASSERT_TRUE(list);
    auto* nav = list->navigationController();
    // A thread's row, tapped as a user taps it, and its conversation once loaded.
    auto open = [&](const std::string& id) -> VC_Conversation* {
        while (nav->topViewController() != list.get()) {
            if (!harness.tapBack()) return nullptr;
            harness.settle();
        }
        auto& table = *list->tableView();
        for (long row = 0; row < table.numberOfRows(0); ++row) {
            const auto conversation = list->rowAt({0, row});
            if (!conversation || conversation->conversationID() != id) continue;
            if (!harness.selectRow(table, {0, row})) return nullptr;
            VC_Conversation* opened = nullptr;
            until([&] { return (opened = dynamic_cast<VC_Conversation*>(nav->topViewController())) != nullptr; }, 10);
            if (opened) until([&] { return app->isIdle() && HXWebClientOf(*app).requests.empty(); }, 10);
            return opened;
        }
        return nullptr;
    };
    auto* longThread = open(ids[0]);
    ASSERT_TRUE(longThread) << toolkit::outline(harness.window());
    auto& table = longThread->tableView();
    const long first = table.numberOfSections();
    ASSERT_GT(first, 0);
    ASSERT_LT(first, 1000);
    ASSERT_TRUE(longThread->refreshControl()) << "older messages remain";
    // The user scrolls up to the oldest message shown and pulls on.
    table.setContentOffset(table.minimumContentOffset());
    harness.settle();
    harness.pullToRefresh(table);
    ASSERT_TRUE(until([&] { return table.numberOfSections() > first; })) << "an older page came on the pull";

    auto* media = open(ids[3]);
    ASSERT_TRUE(media) << toolkit::outline(harness.window());
    // The user taps the attachments' bubbles, oldest first, until one opens a contact card.
    bool carded = false;
    auto& mediaTable = media->tableView();
    for (long section = 0; section < mediaTable.numberOfSections() && !carded; ++section)
        for (long row = 0; row < mediaTable.numberOfRows(section) && !carded; ++row) {
            mediaTable.scrollToRow({section, row}, toolkit::ScrollPosition::Middle, false);
            harness.settle();
            auto cell = mediaTable.cellForRow({section, row});
            // A message's attachments come in the rows after its text.
            if (!cell || row == 0) continue;
            toolkit::View* bubble = nullptr;
            std::function<void(toolkit::View&)> find = [&](toolkit::View& v) {
                if (dynamic_cast<toolkit::TextView*>(&v)) bubble = &v;
                for (const auto& sub : v.subviews()) find(*sub);
            };
            find(*cell);
            if (!bubble) continue;
            (void)harness.tap(*bubble);
            harness.settle();
            until([&] { return app->isIdle() && HXWebClientOf(*app).requests.empty(); }, 10);
            harness.advance(0.5);
            harness.settle();
            carded = dynamic_cast<system_screens::ContactViewController*>(nav->topViewController()) != nullptr;
            // Whatever else opened (a picture's preview, a player) is closed again.
            while (auto* shown = harness.topPresented()) {
                if (!shown->presentingViewController()) break;
                shown->presentingViewController()->dismiss(false);
                harness.settle();
            }
            if (!carded && nav->topViewController() != media) (void)harness.tapBack();
            harness.settle();
        }
    EXPECT_TRUE(carded) << toolkit::outline(harness.window());
}

}  // namespace
