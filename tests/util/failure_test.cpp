/*
 * Checks how failures become one short sentence for the user. Table tests feed curl codes, errno
 * values, HTTP statuses and library detail text to the text builders. An end-to-end fixture then
 * sends real requests through the client to loopback services, a closed port and a name that never
 * resolves. Every produced message also goes through expect_users_words, so no full address,
 * percent escape or library English reaches the user.
 */
#include "util/failure.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/system_text.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "util/http.hpp"
#include "util/proxy.hpp"
#include "util/request.hpp"

namespace quarn {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;

// Nothing the page shows may carry a library's English or a whole address.
void expect_users_words(const std::string& message) {
    // A "://" would mean a whole URL reached the message, and a '%' a percent-escaped query; only
    // the host may appear.
    EXPECT_EQ(message.find("://"), std::string::npos) << message;
    EXPECT_EQ(message.find('%'), std::string::npos) << message;
    // A plain substring search, so any of these words inside a longer word also fails the check.
    for (const char* english : {"Failed", "Couldn't", "Could not", "error", "resolve", "SSL", "OpenSSL"})
        EXPECT_EQ(message.find(english), std::string::npos) << message;
}

TEST(FailureText, EachTransferFailureIsOneSentenceNamingTheHost) {
    // One row holds the curl code, the socket errno (0 when there is none), the library's detail
    // text, whether the response head had already arrived, and the sentence expected.
    struct Case {
        int code;
        long os_errno;
        const char* detail;
        bool head;
        std::string message;
    };
    const std::string h = "api.modrinth.com";
    // Rows that share a code show which input picks the wording. For the timeout code, a
    // "Connection timed out" detail gives the connect sentence, head true gives the receive
    // sentence, and otherwise the wait-for-response one is used. For the connect code, the errno
    // adds a bracketed reason. For the TLS codes, the library text picks the bracketed cause, and
    // an empty detail gives the generic one.
    const std::vector<Case> cases = {
        // Causes without advice of their own: the caller advises once.
        {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: api.modrinth.com", false, "无法解析服务器地址 api.modrinth.com"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, "", false, "无法解析代理服务器的地址"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect to api.modrinth.com port 443", false,
         "无法连接到 api.modrinth.com（连接被拒绝）"},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, "", false, "无法连接到 api.modrinth.com（网络不可达）"},
        {CURLE_COULDNT_CONNECT, 0, "", false, "无法连接到 api.modrinth.com"},
        {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 300000 milliseconds with 0 bytes received", false,
         "等待 api.modrinth.com 响应超时"},
        {CURLE_OPERATION_TIMEDOUT, 0, "Connection timed out after 12001 milliseconds", false, "连接 api.modrinth.com 超时"},
        {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out", true, "从 api.modrinth.com 接收数据超时"},
        {CURLE_PROXY, 0, "", false, "代理服务器出错，无法连接到 api.modrinth.com"},
        {CURLE_URL_MALFORMAT, 0, "URL using bad/illegal format or missing URL", false, "地址格式不正确：api.modrinth.com"},
        {CURLE_GOT_NOTHING, 0, "Empty reply from server", false, "api.modrinth.com 没有返回任何内容"},
        {CURLE_WEIRD_SERVER_REPLY, 0, "", false, "api.modrinth.com 的回应无法识别（也许不是 HTTP 服务）"},
        // The address was checked before it went out: what the library refuses is the reply.
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "Received HTTP/0.9 when not allowed", false,
         "api.modrinth.com 的回应无法识别（也许不是 HTTP 服务）"},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "Unsupported proxy scheme for 'socks6://127.0.0.1:1'", false,
         "代理服务器出错，无法连接到 api.modrinth.com"},
        {CURLE_PARTIAL_FILE, 0, "", true, "从 api.modrinth.com 接收的内容不完整"},
        {CURLE_RECV_ERROR, ECONNRESET, "Recv failure: Connection reset by peer", true,
         "从 api.modrinth.com 接收数据中断（连接被对方重置）"},
        {CURLE_SEND_ERROR, 0, "", false, "与 api.modrinth.com 的连接被中断"},
        {CURLE_OUT_OF_MEMORY, 0, "", false, "内存不足，无法完成请求"},
        // The TLS failures by family, told apart by the TLS library's own text.
        {CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number", false,
         "无法与 api.modrinth.com 建立安全连接（TLS：对方不是 HTTPS 服务，请试试以 http 开头的地址）"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: certificate has expired", false,
         "无法与 api.modrinth.com 建立安全连接（TLS：证书已过期）"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: self-signed certificate", false,
         "无法与 api.modrinth.com 建立安全连接（TLS：证书是自签名的，无法验证）"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL: no alternative certificate subject name matches target host name", false,
         "无法与 api.modrinth.com 建立安全连接（TLS：证书与域名不符）"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: unable to get local issuer certificate", false,
         "无法与 api.modrinth.com 建立安全连接（TLS：证书的签发者不受信任）"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "", false, "无法与 api.modrinth.com 建立安全连接（TLS：证书无法验证）"},
        {CURLE_SSL_CONNECT_ERROR, 0, "error:0A000102:SSL routines::unsupported protocol", false,
         "无法与 api.modrinth.com 建立安全连接（TLS：对方的 TLS 版本不受支持）"},
        {CURLE_SSL_CIPHER, 0, "", false, "无法与 api.modrinth.com 建立安全连接（TLS：没有双方都支持的加密方式）"},
        {CURLE_SSL_CACERT_BADFILE, 0, "", false, "无法与 api.modrinth.com 建立安全连接（TLS：本机的证书库无法读取）"},
        {CURLE_SSL_CONNECT_ERROR, 0, "error:0A000410:SSL routines::sslv3 alert handshake failure", false,
         "无法与 api.modrinth.com 建立安全连接（TLS：握手没有完成）"},
    };
    for (const auto& c : cases) {
        // Several rows share a code, so the trace tags any failure with both the code and the
        // detail.
        SCOPED_TRACE(std::to_string(c.code) + " " + c.detail);
        // Only the host is passed, never a URL, so the expected sentences can name it and still
        // pass expect_users_words.
        const std::string message = http::transfer_failure_text(c.code, c.os_errno, c.detail, h, c.head);
        EXPECT_EQ(message, c.message);
        expect_users_words(message);
    }
}

TEST(FailureText, StatusesErrnoAndTheServicesOwnWords) {
    // The rows show the grouping. 404 and 410 are "not found", 429 is a temporary refusal, other
    // 4xx are refusals and 5xx are server faults. Codes without a known phrase, such as 418 and
    // 599, keep only the number in brackets.
    const std::vector<std::pair<long, std::string>> statuses = {
        {400, "h 拒绝了请求（HTTP 400 请求无效）"},
        {401, "h 拒绝了请求（HTTP 401 需要登录或登录已失效）"},
        {403, "h 拒绝了请求（HTTP 403 没有权限）"},
        {404, "h 上找不到请求的内容（HTTP 404）"},
        {410, "h 上找不到请求的内容（HTTP 410）"},
        {418, "h 拒绝了请求（HTTP 418）"},
        {429, "h 暂时拒绝了请求（HTTP 429 请求过于频繁，请稍后再试）"},
        {500, "h 服务器出错（HTTP 500 服务器内部错误）"},
        {502, "h 服务器出错（HTTP 502 网关出错）"},
        {503, "h 服务器出错（HTTP 503 服务暂时不可用）"},
        {504, "h 服务器出错（HTTP 504 网关超时）"},
        {599, "h 服务器出错（HTTP 599）"},
    };
    // status_failure_text puts the host given, here "h", at the front of every sentence.
    for (const auto& [status, message] : statuses) EXPECT_EQ(status_failure_text(status, "h"), message) << status;

    // EACCES and EPERM share one phrase. An unknown value such as 9999 falls back to a sentence
    // that quotes the number.
    const std::vector<std::pair<int, std::string>> errnos = {
        {ENOENT, "文件或文件夹不存在"}, {EACCES, "没有权限"},     {EPERM, "没有权限"},
        {EEXIST, "已有同名文件"},       {ENOTDIR, "路径中有一段不是文件夹"}, {ENOSPC, "磁盘空间不足"},
        {EROFS, "所在的磁盘是只读的"},  {ENOTEMPTY, "文件夹不是空的"}, {EXDEV, "不能在不同的磁盘之间移动"},
        {ECONNREFUSED, "连接被拒绝"},   {9999, "系统错误（errno 9999）"},
    };
    for (const auto& [err, text] : errnos) EXPECT_EQ(platform::errno_reason(err), text) << err;

    // A service's words are quoted short; Microsoft's form-encoded description is decoded.
    EXPECT_EQ(service_text("Invalid credentials. Invalid username or password."),
              "Invalid credentials. Invalid username or password.");
    // A 100-character reply is clipped to 59 characters plus the ellipsis, 60 in all.
    EXPECT_EQ(service_text(std::string(100, 'x')), std::string(59, 'x') + "…");
    // Leading and trailing space is trimmed, and inner runs of whitespace, newlines included,
    // collapse to one space.
    EXPECT_EQ(service_text("  two\n  lines "), "two lines");
    // '+' becomes a space and each %XX escape is decoded.
    EXPECT_EQ(form_decode("The+user+has+denied%20access%21"), "The user has denied access!");
    // Malformed escapes are left as they are instead of failing: a non-hex pair, or a '%' with
    // only one digit at the end.
    EXPECT_EQ(form_decode("100%zz%4"), "100%zz%4");
    // clip_text counts characters, not bytes. A limit of 3 on five CJK characters keeps two plus
    // the ellipsis, and text within the limit comes back unchanged.
    EXPECT_EQ(clip_text("中文字符串", 3), "中文…");
    EXPECT_EQ(clip_text("中文", 2), "中文");

    // Addresses come down to their host (with a port where one is given), never the query.
    for (const auto& [url, host] : std::vector<std::pair<std::string, std::string>>{
             {"https://api.modrinth.com/v2/search?query=%E4%B8%AD", "api.modrinth.com"},
             {"http://user:pw@127.0.0.1:8080/x", "127.0.0.1:8080"},
             {"https://[::1]:9/x#f", "[::1]:9"},
             {"not a url", "not a url"}})
        EXPECT_EQ(host_of(url), host) << url;

    // A failure's detail names its address once, whoever named it first.
    const std::string a = "https://h/a.jar";
    // address_detail puts the address and " -> " in front unless the detail already contains that
    // exact address. An empty detail gives the address alone. A detail naming a different address,
    // even one that only extends it with ".sha1", still gets the prefix.
    for (const auto& [detail, logged] : std::vector<std::pair<std::string, std::string>>{
             {"", a},
             {a + " -> Operation timed out", a + " -> Operation timed out"},
             {"HTTP 404 Not Found：" + a, "HTTP 404 Not Found：" + a},
             {"https://h/a.jar.sha1 -> refused", a + " -> https://h/a.jar.sha1 -> refused"},
             {"https://mirror/a.jar -> reset", a + " -> https://mirror/a.jar -> reset"}})
        EXPECT_EQ(address_detail(a, detail), logged) << detail;
}

// A service on 127.0.0.1 that answers any request with a line that is not HTTP.
class NotHttp final : public test::LoopbackListener {
public:
    // Starting in the constructor and stopping in the destructor tie serving to the object's
    // scope.
    NotHttp() { start(); }
    ~NotHttp() override { stop(); }

protected:
    void serve(int fd) override {
        char request[1024];
        // It answers only after request bytes arrive, so the client has sent its request before it
        // reads a reply line that is not an HTTP status line.
        if (::recv(fd, request, sizeof request, 0) > 0) test::send_all(fd, "SSH-2.0-OpenSSH_9.2\r\n");
    }
};

struct FailureEndToEnd : ::testing::Test {
    test::ScopedEnv env;
    // Proxy variables are removed and the proxy cache is cleared first. Requests then go straight
    // to the loopback services, with no proxy picked up earlier.
    FailureEndToEnd() {
        env.without_proxies();
        proxy::clear_proxy_cache();
    }
};

// The examples a player meets, through the real client against services on this machine.
TEST_F(FailureEndToEnd, ServicesThatAreDownClosedOrUnknownAreNamedByHost) {
    // A server made and destroyed inside the lambda leaves a port on which nothing now listens, so
    // connecting to it is refused.
    const int closed_port = [] { FakeHttpServer gone; return gone.port(); }();
    FakeHttpServer busy;
    busy.on_prefix("/", [](const test::FakeRequest&) { return FakeResponse::with_status(503); });
    // The override maps the real origins to loopback addresses. The code under test still sees the
    // real host names, and its messages name them rather than 127.0.0.1.
    test::EndpointOverride ov({{"https://piston-meta.mojang.com", "http://127.0.0.1:" + std::to_string(closed_port)},
                               {"https://api.modrinth.com", busy.base()}});

    // The versions list with Mojang's service closed: the service's own host, no address.
    auto versions = fetch_json("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json?x=1", DownloadSource::official);
    ASSERT_FALSE(versions);
    EXPECT_EQ(versions.error().message, "无法连接到 piston-meta.mojang.com（连接被拒绝）");
    // A refused connection has the network kind, apart from the text.
    EXPECT_EQ(versions.error().kind, ErrorKind::network);
    // The whole address and the library's words are kept for the log.
    EXPECT_TRUE(versions.error().detail.starts_with("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json?x=1 -> "))
        << versions.error().detail;
    // "onnect" matches both "Connect" and "connect", whichever the library's wording uses.
    EXPECT_NE(versions.error().detail.find("onnect"), std::string::npos) << versions.error().detail;

    // The catalogue answering 503.
    auto search = fetch_json("https://api.modrinth.com/v2/search?query=%E4%B8%AD&facets=%5B%5D", DownloadSource::official);
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().message, "api.modrinth.com 服务器出错（HTTP 503 服务暂时不可用）");

    // A host no name server knows (".invalid" never resolves).
    auto unknown = http::direct_client().send(http::Request::get("https://quarn-test.invalid/latest.json?token=x"));
    ASSERT_FALSE(unknown);
    // The token in the query stays out of the message: only the host is named.
    EXPECT_EQ(unknown.error().message, "无法解析服务器地址 quarn-test.invalid");
    EXPECT_EQ(unknown.error().kind, ErrorKind::network);

    // A service that answers something other than HTTP.
    NotHttp ssh;
    auto odd = http::direct_client().send(http::Request::get(ssh.url("/x")));
    ASSERT_FALSE(odd);
    // For a loopback address, the named host keeps its port.
    EXPECT_EQ(odd.error().message, "127.0.0.1:" + std::to_string(ssh.port()) + " 的回应无法识别（也许不是 HTTP 服务）");

    for (const auto* e : {&versions.error(), &search.error(), &unknown.error(), &odd.error()}) {
        expect_users_words(e->message);
        // size() counts bytes, so this allows 160 characters of up to three UTF-8 bytes each.
        EXPECT_LT(e->message.size(), 160u * 3);
    }
}

}  // namespace
}  // namespace quarn
