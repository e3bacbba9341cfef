// Media of the web client slice of the application object: voicemail and recorded-call audio and message attachments,
// fetched below the media base, kept as files in the user's caches folder or in the object cache,
// and announced by a notification named by the media id (a request that ends without its medium by
// kMediaRequestFailedNotification).
#include <filesystem>

#include "model/account.h"
#include "model/cache.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/format.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/url.h"
#include "service/application_web_client.h"
#include "service/list_parse_environment.h"
#include "service/media_operations.h"
#include "service/request_machinery.h"
#include "service/source_helpers.h"

using namespace hxservice;

namespace {

// The client's own cache (tests give one), else the shared one. Only read here: media paths are
// asked for from background queues (the voicemail prefetch) while the main thread fetches.
std::shared_ptr<HXCCache> objectCache(const HXWebClient& web) {
    return web.objectCache ? web.objectCache : HXCCache::sharedCache();
}

std::string userFolder(HXApplicationWebClient& app) {
    auto account = app.account();
    return app.cachesFolderForUser(account ? account->username() : std::string());
}

}  // namespace

std::string HXApplicationWebClient::mediaPathSegment(const std::string& id) {
    static const auto unreserved = foundation::CharacterSet::fromRange('a', 'z')
                                       .unionWith(foundation::CharacterSet::fromRange('A', 'Z'))
                                       .unionWith(foundation::CharacterSet::fromRange('0', '9'))
                                       .unionWith(foundation::CharacterSet::fromCharacters("-._~"));
    if (id == "." || id == "..") return id == "." ? "%2E" : "%2E%2E";
    return foundation::percentEncode(id, unreserved);
}

std::string HXMediaFiles::localURL(const std::string& mediaID, const std::string& mimeType) const {
    std::string extension;
    if (foundation::hasPrefix(mimeType, "audio/"))
        extension = "mp3";
    else if (foundation::hasPrefix(mimeType, "video/"))
        extension = "mov";
    else if (mimeType == "text/x-vcard")
        extension = "vcf";
    auto name = foundation::boundedPathComponent(mediaID + "." + extension, foundation::kAtomicWriteAffixBytes);
    return (std::filesystem::path(folder) / (name.ok() ? name.value() : std::string("%~"))).string();
}

void HXMediaFiles::remove(const std::string& mediaID, const std::string& mimeType) const {
    if (foundation::hasPrefix(mimeType, "image/")) {
        cache->removeObjectForKey(mediaID);
        cache->removeObjectForKey(mediaID + "_ORIGINAL");
        return;
    }
    const std::string path = localURL(mediaID, mimeType);
    if (foundation::files::exists(path)) (void)foundation::files::remove(path);
    if (foundation::hasPrefix(mimeType, "video/")) cache->removeObjectForKey(mediaID);
}

HXMediaFiles HXMediaFilesOf(HXApplicationWebClient& app) { return {userFolder(app), objectCache(HXWebClientOf(app))}; }

std::string HXApplicationWebClient::localURLForMedia(const std::string& mediaID, const std::string& mimeType) {
    return HXMediaFilesOf(*this).localURL(mediaID, mimeType);
}

namespace {

// What a media request's tag names: the medium's id, its MIME type, and whether its bytes go to
// the object cache (a picture, a video's preview) instead of a file.
struct MediaRequest {
    std::string id;
    std::string mimeType;
    bool cached = false;
};

std::optional<MediaRequest> mediaRequestOf(const std::string& media, const std::string& tag) {
    auto rest = [&](const std::string& prefix) {
        return tag.size() > prefix.size() ? tag.substr(prefix.size() + 1) : std::string();
    };
    for (const char* p : {"v/", "cr/cra:"})
        if (foundation::hasPrefix(tag, media + p)) return MediaRequest{rest(media + p), "audio/", false};
    static const std::pair<const char*, const char*> kinds[] = {
        {"vi/", "video/"}, {"au/", "audio/"}, {"vc/", "text/x-vcard"}};
    for (const auto& [p, mime] : kinds) {
        if (!foundation::hasPrefix(tag, media + p)) continue;
        // "_<id>_1" asks for the preview, "_<id>_0" for the item.
        const std::string r = rest(media + p);
        const bool preview = !r.empty() && r.back() == '1';
        return MediaRequest{r.size() >= 2 ? r.substr(0, r.size() - 2) : std::string(), mime, preview};
    }
    if (foundation::hasPrefix(tag, media + "i/")) return MediaRequest{rest(media + "i/"), "image/", true};
    return std::nullopt;
}

}  // namespace

void HXApplicationWebClient::storeMediaReply(const HXRoutedReply& reply) {
    auto& web = webClient();
    const auto request = mediaRequestOf(web.endpoints.mediaBase(), reply.tag);
    if (!request) return;
    // An error page is not the item: storing it would make the item look present for good.
    if (reply.statusCode < 200 || reply.statusCode >= 300 || !reply.data) {
        endMediaRequest(reply.tag, foundation::format("the media host answered with status %ld",
                                                      static_cast<int64_t>(reply.statusCode)));
        return;
    }
    const foundation::Data& data = *reply.data;
    bool kept = true;
    if (request->cached) {
        objectCache(web)->setObject(HXCCachedObject::withData(data), request->id);
    } else if (reply.bodyFile) {
        // The body went to its file as it arrived: it moves into place.
        kept = reply.bodyFile->isOpen() && reply.bodyFile->commit().ok();
    } else {
        (void)foundation::files::createDirectory(userFolder(*this));
        kept = foundation::files::writeAtomically(localURLForMedia(request->id, request->mimeType), data).ok();
    }
    endMediaRequest(reply.tag, kept ? std::nullopt : std::optional<std::string>("the medium could not be kept"));
}

void HXApplicationWebClient::endMediaRequest(const std::string& tag, const std::optional<std::string>& failure) {
    const auto request = mediaRequestOf(webClient().endpoints.mediaBase(), tag);
    if (!request) return;
    if (request->cached) post("kMessageReloadingCompleteNotification");
    // A failure is not announced by the id: whoever waits for the file would find it absent and
    // ask again (the voicemail prefetch does), for as long as the request fails.
    if (failure)
        post(kMediaRequestFailedNotification, nullptr,
             foundation::Dictionary{{"id", request->id}, {"error", *failure}});
    else
        post(request->id);
}

void HXApplicationWebClient::removeMediaForAttachment(const std::string& mediaID, const std::string& mimeType) {
    HXMediaFilesOf(*this).remove(mediaID, mimeType);
}
