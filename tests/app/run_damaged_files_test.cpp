// Damaged files of a kept home as a user meets them at the next launch of the program: the
// message store, the telemetry SDK's log store and a crash report the reporter left behind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "emulator/emulator.h"
#include "model/message_store.h"
#include "platform/foundation/files.h"
#include "tests/support/headless_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_home.h"
#include "ui/messages/vc_messages.h"

namespace {

namespace fs = std::filesystem;

std::string sqlite(const fs::path& file, const std::string& sql) {
    std::string out;
    hxtest::runCommand("sqlite3 '" + file.string() + "' \"" + sql + "\" 2>&1", &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string bytesOf(const fs::path& file) {
    auto read = foundation::files::readString(file);
    return read.ok() ? read.value() : std::string("<unreadable>");
}

std::string noise(uint32_t seed, size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What a user keeps in the app home, each damaged as a user's disk or another program damages it
// before a launch: random bytes, random bytes over its middle pages (the first ones, which its
// opening reads, intact), a directory in its place, another program's database. Each file the
// launch cannot use is set aside beside itself under the first free name (nothing set aside before
// is replaced), said in one line, and the app goes on with a fresh one; the service fills the
// fresh message store again. Before, a store or an SDK log store damaged in its middle pages
// stayed for good (no lists, no logs, no line), an index damaged so refused every change, a
// directory in place of the crash report aborted the launch, and the index wrote its tables into
// another program's database. The SDK adds its tables to another program's database, as it did.
TEST(HeadlessRun, DamagedFilesAreSetAsideWithALineAndTheAppGoesOn) {
    if (!fs::exists(hxtest::connectProgram())) GTEST_SKIP() << "hx_connect is not built";
    if (!hxtest::haveProgram("sqlite3")) GTEST_SKIP() << "no sqlite3 tool";
    hxtest::TempDir home;
    emulator::Emulator service(emulator::generateAccount({}));
    ASSERT_TRUE(service.start().ok());
    std::string printed;
    auto run = [&] {
        hxtest::TempDir out;
        printed.clear();
        return hxtest::runHeadless(home.path(), "--service " + service.origin(), out.path(), &printed);
    };
    ASSERT_EQ(run(), 0) << printed;

    fs::path store;
    for (const auto& entry : fs::directory_iterator(home / "Documents"))
        if (entry.path().filename().string().starts_with("MessageData-") && entry.path().extension() == ".sqlite")
            store = entry.path();
    ASSERT_FALSE(store.empty());
    const auto conversations = [&] { return sqlite(store, "SELECT count(*) FROM HX_Conversation"); };
    const std::string filled = conversations();
    ASSERT_NE(filled, "0");
    fs::path reports;
    for (const auto& entry : fs::directory_iterator(home / "Library/Caches/com.zivo.crashreporter.data"))
        if (entry.is_directory()) reports = entry.path();
    ASSERT_FALSE(reports.empty());
    struct File {
        const char* kind;
        fs::path path;
        const char* said;    // the line's beginning
        const char* aside;   // the first name set aside
        const char* others;  // the next ones: <aside><others><n>
        int first;           // the number of the second one
        int setAside = 0;
    } files[] = {{"the message store", store, "the message store ", ".unreadable", "-", 2},
                 {"the telemetry log store", home / "Library/Application Support/com.dorazadav.ruridurev/Logs.sqlite",
                  "the telemetry log store ", ".unreadable", "-", 2},
                 {"the search index", home / "Library/SearchIndex/index.db", "the search index starts empty",
                  ".set-aside", "-", 1},
                 {"the crash report", reports / "live_report.zvcrash", "the crash report ", ".unreadable", "-", 2}};
    enum { Store, Logs, Index, Report };
    ASSERT_TRUE(fs::exists(files[Logs].path));
    ASSERT_TRUE(fs::exists(files[Index].path));
    const std::string otherProgram = [&] {
        const fs::path scratch = home / "other.sqlite";
        EXPECT_EQ(sqlite(scratch, "CREATE TABLE notes (x TEXT); INSERT INTO notes VALUES ('theirs');"), "");
        auto bytes = bytesOf(scratch);
        fs::remove(scratch);
        return bytes;
    }();
    // Random bytes over the middle pages of a database: the first third, which its opening reads,
    // and its last page kept.
    const auto middlePages = [](const std::string& bytes, uint32_t seed) {
        const size_t pages = bytes.size() / 4096, from = std::max<size_t>(pages / 3, 1);
        std::string damaged = bytes;
        if (pages > from + 1)
            damaged.replace(from * 4096, (pages - 1 - from) * 4096, noise(seed, (pages - 1 - from) * 4096));
        return damaged;
    };
    const struct Damage {
        const char* kind;
        // The bytes each file gets (none: a directory), from what it holds.
        std::function<std::optional<std::string>(int file, const std::string& bytes)> make;
        std::set<int> kept;  // the files the launch keeps as they are
    } damages[] = {
        {"random bytes", [](int file, const std::string&) { return noise(uint32_t(file + 1), 16384); }, {}},
        {"middle pages",
         [&](int file, const std::string& bytes) {
             return file == Report ? "zvcrash" + noise(5, 3000) : middlePages(bytes, uint32_t(file + 7));
         },
         {}},
        {"a directory", [](int, const std::string&) { return std::nullopt; }, {}},
        {"another program's file", [&](int, const std::string&) { return otherProgram; }, {Logs}},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.kind);
        std::vector<std::optional<std::string>> put;
        for (int f = Store; f <= Report; ++f) {
            const fs::path& path = files[f].path;
            // The index's log folded into it first, so that the damage is the file's.
            if (f == Index && fs::exists(path)) sqlite(path, "PRAGMA wal_checkpoint(TRUNCATE)");
            put.push_back(damage.make(f, fs::exists(path) ? bytesOf(path) : std::string()));
            for (const char* companion : {"-journal", "-wal", "-shm"}) fs::remove(path.string() + companion);
            fs::remove_all(path);
            if (put.back())
                ASSERT_TRUE(foundation::files::writeAtomically(path, *put.back()).ok());
            else
                ASSERT_TRUE(fs::create_directories(path / "inside"));
        }
        ASSERT_EQ(run(), 0) << printed;
        for (int f = Store; f <= Report; ++f) {
            SCOPED_TRACE(files[f].kind);
            File& file = files[f];
            const bool kept = damage.kept.count(f) != 0;
            EXPECT_EQ(count(printed, file.said), kept ? 0u : 1u) << printed;
            if (kept) continue;
            const std::string aside =
                file.path.string() + file.aside +
                (file.setAside++ ? file.others + std::to_string(file.first + file.setAside - 2) : std::string());
            EXPECT_NE(printed.find(aside), std::string::npos) << aside << "\n" << printed;
            if (put[f]) {
                // What the SDK's creation writes (its version, in the first page) may come before an
                // operation meets the damage: the pages after it are kept as they were found.
                const std::string held = bytesOf(aside);
                const size_t from = f == Logs ? 4096 : 0;
                EXPECT_TRUE(held.size() == put[f]->size() && held.compare(from, held.npos, *put[f], from) == 0)
                    << "the bytes set aside are those found";
            } else
                EXPECT_TRUE(fs::is_directory(fs::path(aside) / "inside"));
        }
        EXPECT_EQ(conversations(), filled) << "the fresh store is filled again";
        EXPECT_FALSE(fs::exists(files[Report].path));
        EXPECT_EQ(sqlite(files[Logs].path, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(sqlite(files[Index].path, "PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(sqlite(files[Logs].path, "SELECT x FROM notes"), "theirs") << "the SDK added its tables beside them";

    // A column dropped by hand from the messages' table.
    const std::string idsBefore = sqlite(store, "SELECT group_concat(id) FROM (SELECT id FROM HX_Message ORDER BY id)");
    ASSERT_FALSE(idsBefore.empty());
    ASSERT_EQ(sqlite(store, "ALTER TABLE HX_Message DROP COLUMN senderName"), "");
    ASSERT_EQ(run(), 0) << printed;
    EXPECT_EQ(count(printed, "could not be read"), 0u) << printed;
    EXPECT_EQ(sqlite(store, "SELECT count(*) FROM pragma_table_info('HX_Message') WHERE name='senderName'"), "1");
    EXPECT_EQ(sqlite(store, "SELECT group_concat(id) FROM (SELECT id FROM HX_Message ORDER BY id)"), idsBefore);
    EXPECT_FALSE(fs::exists(store.string() + ".unreadable-" + std::to_string(files[Store].setAside + 1)));
    service.stop();
}

// A store damaged past the pages its opening reads (an earlier launch's, its pages from the
// eighth to the one before the last overwritten) used to open as if sound: every list read and every save met the
// damage, the lists showed nothing at every launch, nothing said why, and the service's messages never came back. The
// launch that meets it sets it aside as a store damaged at its first page is, in that run, with one line, and the SMS
// list shows the service's threads from a fresh store.
struct DamagedStoreLaunch : hxtest::RunHomeFixture {};

TEST_F(DamagedStoreLaunch, AStoreDamagedInItsMiddlePagesIsSetAsideInTheRunThatFindsItAndTheServicesMessagesBack) {
    ASSERT_TRUE(furnishRunHome({.seed = 1, .smsThreads = 8}));
    const std::string path = HX_ConnectAppDelegate::storePathForAccount(serviceUser());
    fs::create_directories(fs::path(path).parent_path());
    {
        auto coordinator = store::Coordinator::create(HXMessageStore::managedObjectModel());
        ASSERT_TRUE(HXMessageStore::openStore(coordinator, path, HXMessageStore::storeOptions(0)).ok());
        auto kept = store::Context::create(store::ConcurrencyType::MainQueue);
        kept->setPersistentStoreCoordinator(coordinator);
        for (int i = 0; i < 300; ++i) {
            auto c = kept->insertNewObject(HXMessageStore::kConversationEntity).value();
            const std::string number = "+1555" + std::to_string(2000000 + i);
            for (const auto& [key, value] : foundation::Dictionary{{"conversationID", "t." + number},
                                                                   {"type", 10},
                                                                   {"phoneNumber", number},
                                                                   {"lastMessageText", noise(uint32_t(i), 60)},
                                                                   {"lastdate", foundation::Date{1.6e9 + i}}})
                ASSERT_TRUE(c->setValue(key.string(), value).ok());
        }
        ASSERT_TRUE(kept->save().ok());
    }
    std::string damaged = bytesOf(path);
    const size_t pages = damaged.size() / 4096;
    ASSERT_GE(pages, 24u);
    damaged.replace(8 * 4096, (pages - 9) * 4096, noise(4, (pages - 9) * 4096));
    ASSERT_TRUE(foundation::files::writeAtomically(path, damaged).ok());

    hxtest::LogCapture log;
    ASSERT_TRUE(launch());
    app->selectViewForIndex(1);
    ASSERT_TRUE(settleQuietly());
    auto list = std::dynamic_pointer_cast<VC_Messages>(app->viewControllerForIndex(1));
    ASSERT_TRUE(list);
    std::set<std::string> shown;
    for (long row = 0; row < list->tableView()->numberOfRows(0); ++row)
        if (auto conversation = list->rowAt({0, row})) shown.insert(conversation->conversationID());
    const auto texts = service->withAccount([](emulator::Account& a) {
        std::set<std::string> ids;
        for (const auto& t : a.threads)
            if (t.isText() && !t.spam && !t.archived) ids.insert(t.id);
        return ids;
    });
    EXPECT_EQ(shown, texts);
    EXPECT_TRUE(bytesOf(path + ".unreadable") == damaged) << "the damaged store is set aside as it was";
    std::vector<std::string> said;
    for (const auto& line : log.lines())
        if (line.find("message store") != std::string::npos) said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << said.size();
    EXPECT_NE(said[0].find("the message store " + path + " could not be read ("), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("it was moved to " + path + ".unreadable"), std::string::npos) << said[0];
}

}  // namespace
