#include "WebApi.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/SodiumCrypto.h"

namespace linkmoot {
namespace {

using Json = nlohmann::json;

// Documentation addresses only: nothing is sent anywhere.
constexpr uint32_t kServer = 0xC000020A;    // 192.0.2.10
constexpr uint32_t kPhone = 0xC000024D;     // 192.0.2.77
constexpr uint32_t kOutsider = 0xCB007105;  // 203.0.113.5
constexpr const char* kPassword = "correct horse";

/// The application as the page sees it: a snapshot, and the commands it records.
struct FakeCommands : WebCommands {
    struct Call {
        std::string verb, name;
        uint32_t minutes;
    };
    StatusSnapshot status;
    std::vector<Call> calls;
    bool accept = true;
    std::shared_ptr<const StatusSnapshot> latestStatus() override {
        return std::make_shared<StatusSnapshot>(status);
    }
    bool vote(const std::string& name, uint32_t minutes) override {
        calls.push_back({"vote", name, minutes});
        return accept;
    }
    bool unvote(const std::string& name) override {
        calls.push_back({"unvote", name, 0});
        return true;
    }
    bool allowOverCap(std::optional<uint32_t> minutes, bool cancel, const std::string& who,
                      std::string&) override {
        calls.push_back({cancel ? "cancel" : "allow", who, minutes.value_or(0)});
        return true;
    }
};

WebApiConfig config(std::string password = kPassword) {
    WebApiConfig result;
    result.password = std::move(password);
    result.hostNames = {"gateway", "gateway.local"};
    result.isAllowedPeer = [](uint32_t peer) { return (peer >> 8) == (kServer >> 8); };
    result.isLocalAddress = [](uint32_t address) { return address == kServer; };
    result.page = "<!DOCTYPE html><title>page</title>";
    result.crypto = &sodiumCrypto();
    return result;
}

/// A vote that passes every check; each row changes one thing.
WebRequest goodVote() {
    WebRequest request;
    request.method = "POST";
    request.path = "/api/vote";
    request.host = "192.0.2.10:8080";
    request.origin = "http://192.0.2.10:8080";
    request.contentType = "application/json";
    request.authorization = "Bearer correct horse";
    request.body = R"({"name":"anna","minutes":15})";
    request.peer = kPhone;
    return request;
}

std::string header(const WebResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name)
            return value;
    }
    return "";
}

TEST(WebApiTest, EachCheckRefusesWithItsStatusAndOnlyGoodRequestsVote) {
    static const std::string oversized = R"({"name":")" + std::string(4090, 'x') + R"("})";
    struct Row {
        const char* what;
        std::function<void(WebRequest&)> change;
        int status;
        const char* bodyHas;
        const char* voted;  // the name the sink received, or null for no call
        uint32_t minutes = 0;
    };
    const Row rows[] = {
        {"good vote", [](WebRequest&) {}, 200, R"("name":"web:anna")", "web:anna", 15},
        {"no name: the phone's address", [](WebRequest& r) { r.body = R"({"minutes":30})"; }, 200,
         "web:192.0.2.77", "web:192.0.2.77", 30},
        {"full name given back", [](WebRequest& r) { r.body = R"({"name":" web:anna "})"; }, 200,
         R"("name":"web:anna")", "web:anna", 120},
        {"name at the limit",
         [](WebRequest& r) { r.body = R"({"name":"abcdefghijklmnopqrstuvwxyz012345"})"; }, 200,
         "abcdefghijklmnopqrstuvwxyz012345", "web:abcdefghijklmnopqrstuvwxyz012345", 120},
        {"name too long",
         [](WebRequest& r) { r.body = R"({"name":"abcdefghijklmnopqrstuvwxyz0123456"})"; }, 400,
         "too long", nullptr},
        {"control character", [](WebRequest& r) { r.body = R"({"name":"an\u0007na"})"; }, 400,
         "printable", nullptr},
        {"non-ASCII name", [](WebRequest& r) { r.body = R"({"name":"Zoë"})"; }, 400, "printable",
         nullptr},
        {"name not a string", [](WebRequest& r) { r.body = R"({"name":5})"; }, 400, "string",
         nullptr},
        {"zero minutes", [](WebRequest& r) { r.body = R"({"minutes":0})"; }, 400, "1 to 120",
         nullptr},
        {"over the maximum", [](WebRequest& r) { r.body = R"({"minutes":121})"; }, 400, "1 to 120",
         nullptr},
        {"negative", [](WebRequest& r) { r.body = R"({"minutes":-15})"; }, 400, "1 to 120",
         nullptr},
        {"wraps to 15 in 32 bits", [](WebRequest& r) { r.body = R"({"minutes":4294967311})"; }, 400,
         "1 to 120", nullptr},
        {"fraction", [](WebRequest& r) { r.body = R"({"minutes":1.5})"; }, 400, "1 to 120",
         nullptr},
        {"minutes as text", [](WebRequest& r) { r.body = R"({"minutes":"15"})"; }, 400, "1 to 120",
         nullptr},
        {"bad JSON", [](WebRequest& r) { r.body = R"({"name":)"; }, 400, "Bad JSON", nullptr},
        {"number beyond double", [](WebRequest& r) { r.body = R"({"minutes":1e400})"; }, 400,
         "Bad JSON", nullptr},
        {"bad JSON before the password",
         [](WebRequest& r) {
             r.body = "{";
             r.authorization.reset();
         },
         401, "Password required", nullptr},
        {"empty body", [](WebRequest& r) { r.body = ""; }, 400, "Bad JSON", nullptr},
        {"not an object", [](WebRequest& r) { r.body = "[1]"; }, 400, "JSON object", nullptr},
        {"body over 4 KiB", [](WebRequest& r) { r.body = oversized; }, 413, "4096", nullptr},
        {"adapter stopped reading",
         [](WebRequest& r) {
             r.body = "";
             r.bodyTooLarge = true;
         },
         413, "4096", nullptr},
        {"GET on a POST route", [](WebRequest& r) { r.method = "GET"; }, 405, "Method", nullptr},
        {"POST on the page", [](WebRequest& r) { r.path = "/"; }, 405, "Method", nullptr},
        {"unknown path", [](WebRequest& r) { r.path = "/api/votes"; }, 404, "No such", nullptr},
        {"path with a trailing slash", [](WebRequest& r) { r.path = "/api/vote/"; }, 404, "No such",
         nullptr},
        {"no password", [](WebRequest& r) { r.authorization.reset(); }, 401, "Password required",
         nullptr},
        {"wrong password", [](WebRequest& r) { r.authorization = "Bearer correct hors"; }, 401,
         "Password required", nullptr},
        {"password with more", [](WebRequest& r) { r.authorization = "Bearer correct horse!"; },
         401, "Password required", nullptr},
        {"other scheme", [](WebRequest& r) { r.authorization = "Basic Y29ycmVjdCBob3JzZQ=="; }, 401,
         "Password required", nullptr},
        {"forged cookie",
         [](WebRequest& r) {
             r.authorization.reset();
             r.cookie = "linkmoot_session=00";
         },
         401, "Password required", nullptr},
        {"scheme in other case", [](WebRequest& r) { r.authorization = "bearer correct horse"; },
         200, "web:anna", "web:anna", 15},
        {"peer outside the allowed networks", [](WebRequest& r) { r.peer = kOutsider; }, 403,
         "allowed networks", nullptr},
        {"no Host", [](WebRequest& r) { r.host.reset(); }, 400, "Host", nullptr},
        {"rebound name",
         [](WebRequest& r) {
             r.host = "evil.example:8080";
             r.origin = "http://evil.example:8080";
         },
         403, "Host", nullptr},
        {"our name inside another domain",
         [](WebRequest& r) {
             r.host = "gateway.evil.example";
             r.origin.reset();
         },
         403, "Host", nullptr},
        {"another computer's address",
         [](WebRequest& r) {
             r.host = "192.0.2.11:8080";
             r.origin = "http://192.0.2.11:8080";
         },
         403, "Host", nullptr},
        {"bad port",
         [](WebRequest& r) {
             r.host = "192.0.2.10:99999";
             r.origin.reset();
         },
         403, "Host", nullptr},
        {"IPv6 literal",
         [](WebRequest& r) {
             r.host = "[::1]:8080";
             r.origin.reset();
         },
         403, "Host", nullptr},
        {"our name in capitals",
         [](WebRequest& r) {
             r.host = "GATEWAY:8080";
             r.origin = "http://gateway:8080";
         },
         200, "web:anna", "web:anna", 15},
        {"localhost without port",
         [](WebRequest& r) {
             r.host = "localhost";
             r.origin.reset();
         },
         200, "web:anna", "web:anna", 15},
        {"loopback address",
         [](WebRequest& r) {
             r.host = "127.0.0.1:8080";
             r.origin.reset();
         },
         200, "web:anna", "web:anna", 15},
        {"form from another site", [](WebRequest& r) { r.origin = "http://evil.example"; }, 403,
         "Origin", nullptr},
        {"sandboxed origin", [](WebRequest& r) { r.origin = "null"; }, 403, "Origin", nullptr},
        {"other scheme in Origin", [](WebRequest& r) { r.origin = "https://192.0.2.10:8080"; }, 403,
         "Origin", nullptr},
        {"other port in Origin", [](WebRequest& r) { r.origin = "http://192.0.2.10:8081"; }, 403,
         "Origin", nullptr},
        {"form content type", [](WebRequest& r) { r.contentType = "text/plain"; }, 415,
         "application/json", nullptr},
        {"no content type", [](WebRequest& r) { r.contentType.reset(); }, 415, "application/json",
         nullptr},
        {"content type with charset",
         [](WebRequest& r) { r.contentType = "Application/JSON; charset=utf-8"; }, 200, "web:anna",
         "web:anna", 15},
        {"unvote",
         [](WebRequest& r) {
             r.path = "/api/unvote";
             r.body = R"({"name":"anna"})";
         },
         200, R"("removed":true)", "web:anna"},
        {"state",
         [](WebRequest& r) {
             r.method = "GET";
             r.path = "/api/state?now=1";
         },
         200, R"("line":"up")", nullptr},
        {"state without password",
         [](WebRequest& r) {
             r.method = "GET";
             r.path = "/api/state";
             r.authorization.reset();
         },
         401, "Password required", nullptr},
        {"page needs no password",
         [](WebRequest& r) {
             r.method = "GET";
             r.path = "/";
             r.authorization.reset();
         },
         200, "<title>page", nullptr},
        {"page by HEAD",
         [](WebRequest& r) {
             r.method = "HEAD";
             r.path = "/";
         },
         200, "<title>", nullptr},
    };
    for (const Row& row : rows) {
        FakeCommands sink;
        sink.status.line = LineStatus::Up;
        sink.status.lineWord = "up";
        WebApi api(config(), sink);
        WebRequest request = goodVote();
        row.change(request);
        WebResponse response = api.handle(request, 1000);
        EXPECT_EQ(response.status, row.status) << row.what << ": " << response.body;
        EXPECT_NE(response.body.find(row.bodyHas), std::string::npos)
            << row.what << ": " << response.body;
        EXPECT_EQ(header(response, "Cache-Control"), "no-store") << row.what;
        if (response.contentType == "application/json") {
            EXPECT_TRUE(Json::accept(response.body)) << row.what;
        }
        if (row.voted == nullptr) {
            EXPECT_TRUE(sink.calls.empty()) << row.what;
            continue;
        }
        ASSERT_EQ(sink.calls.size(), 1u) << row.what;
        EXPECT_EQ(sink.calls[0].name, row.voted) << row.what;
        EXPECT_EQ(sink.calls[0].verb, request.path == "/api/unvote" ? "unvote" : "vote");
        if (row.minutes != 0) {
            EXPECT_EQ(sink.calls[0].minutes, row.minutes) << row.what;
        }
    }
}

TEST(WebApiTest, WrongMethodNamesTheAllowedOnesAndAServerNotTakingVotesSaysSo) {
    FakeCommands sink;
    WebApi api(config(""), sink);
    WebRequest request = goodVote();
    request.method = "PUT";
    EXPECT_EQ(header(api.handle(request, 0), "Allow"), "POST");
    request.path = "/api/state";
    EXPECT_EQ(header(api.handle(request, 0), "Allow"), "GET, HEAD");

    sink.accept = false;
    WebResponse refused = api.handle(goodVote(), 0);
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("not taking votes"), std::string::npos);
}

TEST(WebApiTest, LoginSetsACookieThatHoldsOnlyUntilTheServerStartsAgain) {
    FakeCommands sink;
    WebApi api(config(), sink);
    WebRequest login = goodVote();
    login.path = "/api/login";
    login.authorization.reset();
    login.body = R"({"password":"correct horse"})";
    WebResponse answer = api.handle(login, 0);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string cookie = header(answer, "Set-Cookie");
    EXPECT_EQ(cookie.rfind("linkmoot_session=" + api.sessionToken() + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    WebRequest vote = goodVote();
    vote.authorization.reset();
    const std::string sent = "theme=dark; linkmoot_session=" + api.sessionToken();
    vote.cookie = sent;
    EXPECT_EQ(api.handle(vote, 0).status, 200);

    // A new start makes a new key.
    WebApi restarted(config(), sink);
    EXPECT_EQ(restarted.handle(vote, 0).status, 401);
    // A changed password does not keep old cookies either.
    WebApi otherPassword(config("battery staple"), sink);
    EXPECT_NE(otherPassword.sessionToken(), restarted.sessionToken());
}

TEST(WebApiTest, RepeatedWrongPasswordsFromOnePeerAreHeldOffForAMinute) {
    FakeCommands sink;
    WebApi api(config(), sink);
    WebRequest login = goodVote();
    login.path = "/api/login";
    login.authorization.reset();
    login.body = R"({"password":"guess"})";
    const uint32_t start = 0xFFFFF000u;  // the window spans the tick count's wrap
    for (int i = 0; i < WebApi::kMaxPasswordFailures; ++i)
        EXPECT_EQ(api.handle(login, start + i).status, 401);

    WebRequest right = login;
    right.body = R"({"password":"correct horse"})";
    WebResponse held = api.handle(right, start + 30000);
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(header(held, "Retry-After"), "60");
    WebRequest bearer = goodVote();
    EXPECT_EQ(api.handle(bearer, start + 30000).status, 429) << "the script path is held off too";

    WebRequest otherPeer = right;
    otherPeer.peer = kPhone + 1;
    EXPECT_EQ(api.handle(otherPeer, start + 30000).status, 200);
    EXPECT_EQ(api.handle(right, start + WebApi::kPasswordWindowMs).status, 200);
}

TEST(WebApiTest, StateListsVotesWithKindAndTimeLeftAsValidJson) {
    FakeCommands sink;
    sink.status.line = LineStatus::Guard;
    sink.status.lineWord = "guard";
    sink.status.secondsUp = 99;  // stale: only an up line has an up time
    sink.status.retrySeconds = 40;
    sink.status.votes = {{"web:anna", 0, VoteEntry::Kind::Web, 1620},
                         {"WS\xff\x01", 0, VoteEntry::Kind::Datagram, 21}};
    WebApi api(config(""), sink);
    WebRequest request = goodVote();
    request.method = "GET";
    request.path = "/api/state";
    request.authorization.reset();
    WebResponse response = api.handle(request, 0);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "application/json");
    Json json = Json::parse(response.body);
    EXPECT_EQ(json["version"], 2);
    EXPECT_EQ(json["line"], "guard");
    EXPECT_EQ(json["secondsUp"], 0);
    EXPECT_EQ(json["retrySeconds"], 40);
    EXPECT_EQ(json["maxMinutes"], 120);
    EXPECT_EQ(json["server"], "gateway");
    EXPECT_EQ(json["defaultName"], "web:192.0.2.77");
    ASSERT_EQ(json["votes"].size(), 2u);
    EXPECT_EQ(json["votes"][0]["kind"], "web");
    EXPECT_EQ(json["votes"][0]["secondsLeft"], 1620);
    EXPECT_EQ(json["votes"][1]["kind"], "datagram");
    EXPECT_EQ(json["votes"][1]["name"], "WS\xef\xbf\xbd\x01") << "bad UTF-8 replaced, not thrown";
}

TEST(WebApiTest, AnAllowanceOverTheCapNeedsAPasswordSetAndGiven) {
    struct Case {
        const char* password;
        const char* authorization;
        const char* body;
        int status;
        const char* call;
    } const cases[] = {
        {"", nullptr, R"({"minutes":60})", 403, nullptr},
        {kPassword, nullptr, R"({"minutes":60})", 401, nullptr},
        {kPassword, "Bearer correct horse", R"({"minutes":0})", 400, nullptr},
        {kPassword, "Bearer correct horse", R"({"name":"anna","minutes":60})", 200, "allow"},
        {kPassword, "Bearer correct horse", R"({"cancel":true})", 200, "cancel"},
    };
    for (const Case& c : cases) {
        FakeCommands commands;
        WebApi api(config(c.password), commands);
        WebRequest request = goodVote();
        request.path = "/api/allow";
        request.body = c.body;
        request.authorization =
            c.authorization ? std::optional<std::string_view>(c.authorization) : std::nullopt;
        const WebResponse response = api.handle(request, 1000);
        EXPECT_EQ(response.status, c.status) << c.body << " " << response.body;
        ASSERT_EQ(commands.calls.size(), c.call ? 1u : 0u) << c.body;
        if (c.call) {
            EXPECT_EQ(commands.calls[0].verb, c.call);
            // Who asked: the web name and the peer's address.
            EXPECT_EQ(commands.calls[0].name.rfind("web:", 0), 0u);
            EXPECT_NE(commands.calls[0].name.find(" from 192.0.2."), std::string::npos);
        }
    }
}

TEST(WebApiTest, TheBuiltInPageIsSmallAndSelfContained) {
    std::string_view page = webPage();
    EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
    EXPECT_LT(page.size(), 30u * 1024);
    // The line may be down: nothing may come from elsewhere.
    for (const char* outside : {"http:", "https:", "src=", "@import", "url("})
        EXPECT_EQ(page.find(outside), std::string_view::npos) << outside;
    for (const char* shown :
         {"prefers-color-scheme", "localStorage", "/api/state", "/api/vote", "/api/unvote",
          "/api/login", "/api/usage", "lost when the server stops"})
        EXPECT_NE(page.find(shown), std::string_view::npos) << shown;
}

}  // namespace
}  // namespace linkmoot
