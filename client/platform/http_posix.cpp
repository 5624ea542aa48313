// The HTTP client on libcurl with OpenSSL. Each call runs its own easy handle
// inside its own multi handle, so the call can watch its phase limits, its
// cancellation flag and the caller's keep-going hook between short polls.
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "buildinfo.h"
#include "platform/http.h"

namespace vpn::http {
namespace {

using Clock = std::chrono::steady_clock;
using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using SList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr int kPollMs = 100;

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- extra trust anchors -------------------------------------------------

// Certificates from the PEM file the extra-CA variable names; none when the
// variable is unset or empty. They are added to the system's anchors.
Result<std::vector<X509Ptr>> loadExtraAnchors() {
    std::vector<X509Ptr> certs;
    const char* path = std::getenv(build::kExtraCAEnv);
    if (path == nullptr || *path == '\0') return certs;
    BioPtr bio(BIO_new_file(path, "r"), &BIO_free);
    if (!bio) return Error(fmt::format("extra trust anchors: cannot read {}", path), ErrorKind::transport);
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(c, &X509_free);
    if (certs.empty()) {
        return Error(fmt::format("extra trust anchors: no certificate in {}", path), ErrorKind::transport);
    }
    return certs;
}

// ---- TLS session details ---------------------------------------------------

std::string nameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string commonName(const X509_NAME* name) {
    const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (i < 0) return {};
    const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) return {};
    std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

std::chrono::system_clock::time_point timeOf(const ASN1_TIME* t) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return {};
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

Result<TlsDetails> describe(const SSL* ssl) {
    TlsDetails d;
    d.protocol = SSL_get_version(ssl);
    d.protocolNumber = SSL_version(ssl);
    d.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
    X509Ptr peer(SSL_get1_peer_certificate(ssl), &X509_free);
    if (!peer) return Error("the peer sent no certificate", ErrorKind::transport);
    d.peerSubject = nameText(X509_get_subject_name(peer.get()));
    d.peerCommonName = commonName(X509_get_subject_name(peer.get()));
    d.peerIssuer = nameText(X509_get_issuer_name(peer.get()));
    d.notBefore = timeOf(X509_get0_notBefore(peer.get()));
    d.notAfter = timeOf(X509_get0_notAfter(peer.get()));
    return d;
}

// ---- one exchange ----------------------------------------------------------

struct Exchange {
    const Request* request = nullptr;
    std::vector<X509Ptr> anchors;
    char errorText[CURL_ERROR_SIZE] = {};
    int status = 0;
    Headers headers;
    bool headDone = false;
    bool sinkRefused = false;
    std::string body;
    std::vector<curl_socket_t> sockets;  // open sockets of this exchange
    bool wantTls = false;                // describe the TLS session when its handshake is done
    std::optional<Result<TlsDetails>> tls;
};

// ---- TLS context hook --------------------------------------------------------

int exchangeIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The handshake, the chain check included, has succeeded at this point;
// curl checks the host name afterwards and fails the exchange if it differs.
void onHandshakeEvent(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
    auto* x = static_cast<Exchange*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), exchangeIndex()));
    if (x != nullptr) x->tls = describe(ssl);
}

// Adds the extra anchors to the context's store, beside the system's, and
// asks for the handshake event when the session is to be described.
CURLcode prepareContext(CURL*, void* sslCtx, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    auto& x = *static_cast<Exchange*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const auto& c : x.anchors) X509_STORE_add_cert(store, c.get());
    if (x.wantTls) {
        SSL_CTX_set_ex_data(ctx, exchangeIndex(), &x);
        SSL_CTX_set_info_callback(ctx, &onHandshakeEvent);
    }
    return CURLE_OK;
}

bool isStatusLine(std::string_view line) { return line.substr(0, 5) == "HTTP/"; }

int statusOf(std::string_view line) {
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos) return 0;
    return std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
}

std::string_view trimLine(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Headers of interim replies (100 Continue) are dropped when the next status
// line starts; the blank line after a final status ends the head.
bool takeHeaderLine(Exchange& x, std::string_view raw) {
    const std::string_view line = trimLine(raw);
    if (isStatusLine(line)) {
        x.status = statusOf(line);
        x.headers.clear();
        return true;
    }
    if (line.empty()) {
        if (x.status < 200 || x.headDone) return true;
        x.headDone = true;
        if (x.request->sink.onHead && !x.request->sink.onHead(x.status, x.headers)) {
            x.sinkRefused = true;
            return false;
        }
        return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    x.headers.emplace_back(std::string(trimLine(line.substr(0, colon))), std::string(trimLine(line.substr(colon + 1))));
    return true;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    const size_t len = size * n;
    return takeHeaderLine(*static_cast<Exchange*>(user), std::string_view(data, len)) ? len : 0;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const size_t len = size * n;
    if (!x.request->sink.onData) {
        x.body.append(data, len);
        return len;
    }
    if (x.request->sink.onData(std::string_view(data, len))) return len;
    x.sinkRefused = true;
    return 0;
}

// curl opens and closes its sockets through these so the watch can see when a
// TCP connect has completed (curl's own connect time waits for TLS as well).
// Sockets are not inherited by child processes.
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* a) {
    const curl_socket_t fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd != CURL_SOCKET_BAD) static_cast<Exchange*>(user)->sockets.push_back(fd);
    return fd;
}

int closeSocket(void* user, curl_socket_t fd) {
    auto& open = static_cast<Exchange*>(user)->sockets;
    std::erase(open, fd);
    return ::close(fd);
}

bool tcpConnected(const Exchange& x) {
    for (const curl_socket_t fd : x.sockets) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
    }
    return false;
}

// ---- set-up ----------------------------------------------------------------

bool hasHeader(const Request& r, std::string_view name) { return findHeader(r.headers, name).has_value(); }

// Only the caller's headers go out: curl's own defaults are switched off.
SList headerList(const Request& r) {
    curl_slist* list = nullptr;
    for (const auto& [k, v] : r.headers) {
        // curl sends "Name;" as a header with an empty value.
        const std::string line = v.empty() ? fmt::format("{};", k) : fmt::format("{}: {}", k, v);
        list = curl_slist_append(list, line.c_str());
    }
    if (r.rangeFrom) list = curl_slist_append(list, fmt::format("Range: bytes={}-", *r.rangeFrom).c_str());
    if (!hasHeader(r, "Accept")) list = curl_slist_append(list, "Accept:");
    if (!hasHeader(r, "Expect")) list = curl_slist_append(list, "Expect:");
    if (!hasHeader(r, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
    return SList(list, &curl_slist_free_all);
}

void setMethod(CURL* h, const Request& r) {
    if (r.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (r.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        return;
    }
    if (r.method == "POST" || !r.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
    }
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
}

// Settings every handle shares: verified TLS with the extra anchors, only
// http and https, no signals (threads), no proxy unless asked for.
struct CommonSettings {
    bool proxyFromEnvironment = false;
    bool verifyPeer = true;
    Duration connectTimeout{0};
    Duration handshakeTimeout{0};
};

Status setCommon(CURL* h, Exchange& x, const CommonSettings& c) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.errorText);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, c.verifyPeer ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, c.verifyPeer ? 2L : 0L);
    if (!c.proxyFromEnvironment) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &x);
    // curl's connect limit spans connect and handshake; the separate limits are
    // watched between polls, this one only backs them up.
    if (c.connectTimeout.count() > 0 && c.handshakeTimeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>((c.connectTimeout + c.handshakeTimeout).count()));
    }
    if (x.anchors.empty() && !x.wantTls) return {};
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &prepareContext) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &x) != CURLE_OK) {
        return Error("the TLS library does not take a context hook", ErrorKind::transport);
    }
    return {};
}

void configure(CURL* h, const Request& r, Exchange& x, const SList& headers) {
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    setMethod(h, r);
    if (r.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
}

// ---- running ---------------------------------------------------------------

// What the loop watches besides curl's own whole-request limit.
struct Watch {
    Duration connectTimeout{0};
    Duration handshakeTimeout{0};
    Duration replyHeaderTimeout{0};
    bool tls = false;
    const std::atomic<bool>* cancel = nullptr;
    const std::function<bool()>* keepGoing = nullptr;
    const Exchange* exchange = nullptr;
    std::optional<std::chrono::microseconds> connectedAt;  // first seen connected
};

using Micros = std::chrono::microseconds;

// When an event of the exchange happened, counted from its start; zero until it has.
Micros sinceStart(CURL* h, CURLINFO what) {
    curl_off_t us = 0;
    curl_easy_getinfo(h, what, &us);
    return Micros(us);
}

bool passed(Duration limit, Micros from, Micros now) { return limit.count() > 0 && now - from > limit; }

std::optional<std::string> phaseLimitPassed(CURL* h, Watch& w, Micros elapsed) {
    if (!w.connectedAt && tcpConnected(*w.exchange)) w.connectedAt = elapsed;
    if (!w.connectedAt) {
        if (passed(w.connectTimeout, Micros(0), elapsed)) return "connect timeout";
        return std::nullopt;
    }
    if (w.tls && sinceStart(h, CURLINFO_APPCONNECT_TIME_T).count() == 0) {
        if (passed(w.handshakeTimeout, *w.connectedAt, elapsed)) return "TLS handshake timeout";
        return std::nullopt;
    }
    const Micros sent = sinceStart(h, CURLINFO_PRETRANSFER_TIME_T);
    if (sent.count() > 0 && !w.exchange->headDone && passed(w.replyHeaderTimeout, sent, elapsed)) {
        return "timeout awaiting response headers";
    }
    return std::nullopt;
}

// The reason to end the exchange now, or nothing to let it go on.
std::optional<std::string> reasonToStop(CURL* h, Watch& w, Micros elapsed) {
    if (w.cancel != nullptr && w.cancel->load()) return "request cancelled";
    if (w.keepGoing != nullptr && *w.keepGoing && !(*w.keepGoing)()) return "request cancelled";
    return phaseLimitPassed(h, w, elapsed);
}

struct Outcome {
    CURLcode code = CURLE_OK;
    std::optional<std::string> stoppedFor;  // set when the watch ended the exchange
};

Outcome run(CURL* h, Watch w) {
    Multi m(curl_multi_init(), &curl_multi_cleanup);
    curl_multi_add_handle(m.get(), h);
    const auto start = Clock::now();
    Outcome out;
    for (int running = 1;;) {
        if (curl_multi_perform(m.get(), &running) != CURLM_OK) {
            out.code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            CURLMsg* msg = curl_multi_info_read(m.get(), &left);
            out.code = msg != nullptr ? msg->data.result : CURLE_OK;
            break;
        }
        out.stoppedFor = reasonToStop(h, w, std::chrono::duration_cast<Micros>(Clock::now() - start));
        if (out.stoppedFor) break;
        curl_multi_poll(m.get(), nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(m.get(), h);
    return out;
}

Error failure(std::string_view what, std::string_view detail, ErrorKind kind = ErrorKind::transport) {
    return Error(fmt::format("{}: {}", what, detail), kind);
}

std::string describeRequest(const Request& r) { return fmt::format("{} {}", r.method, urlForMessages(r.url)); }

std::string curlText(CURLcode code, const Exchange& x) {
    return x.errorText[0] != '\0' ? std::string(x.errorText) : std::string(curl_easy_strerror(code));
}

bool isHttps(std::string_view url) {
    if (url.size() < 8) return false;
    std::string scheme(url.substr(0, 8));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://";
}

Result<Reply> finish(CURL* h, const Request& r, Exchange& x, const Outcome& o) {
    const std::string what = describeRequest(r);
    if (o.stoppedFor) return failure(what, *o.stoppedFor);
    if (x.sinkRefused) return failure(what, "the receiver stopped the transfer", ErrorKind::plain);
    if (o.code != CURLE_OK) return failure(what, curlText(o.code, x));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    Reply reply;
    reply.status = static_cast<int>(status);
    reply.headers = std::move(x.headers);
    reply.body = std::move(x.body);
    return reply;
}

std::string hostForURL(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

// A fresh handle with the shared settings and the extra anchors loaded into
// the exchange (which must outlive the handle).
Result<Easy> newHandle(Exchange& x, const CommonSettings& settings) {
    initOnce();
    auto anchors = loadExtraAnchors();
    if (!anchors) return anchors.error();
    x.anchors = std::move(*anchors);
    Easy h(curl_easy_init(), &curl_easy_cleanup);
    if (!h) return Error("cannot create a transfer", ErrorKind::transport);
    if (auto s = setCommon(h.get(), x, settings); !s) return s.error();
    return h;
}

class CurlClient final : public Client {
public:
    Result<Reply> send(const Request& r) override {
        Exchange x;
        x.request = &r;
        auto h = newHandle(x, {r.proxyFromEnvironment, r.verifyPeer, r.connectTimeout, r.tlsHandshakeTimeout});
        if (!h) return failure(describeRequest(r), h.error().text);
        const SList headers = headerList(r);
        configure(h->get(), r, x, headers);
        const Watch w{
            r.connectTimeout, r.tlsHandshakeTimeout, r.replyHeaderTimeout, isHttps(r.url), r.cancel, &r.keepGoing, &x,
            std::nullopt};
        return finish(h->get(), r, x, run(h->get(), w));
    }

    // Connect-only: curl stops after the handshake and sends nothing; the
    // session was described when the handshake finished.
    Result<TlsDetails> tlsDetails(const TlsTarget& t) override {
        const std::string what = fmt::format("TLS {}:{}", hostForURL(t.host), t.port);
        Request r;
        r.url = fmt::format("https://{}:{}/", hostForURL(t.host), t.port);
        Exchange x;
        x.request = &r;
        x.wantTls = true;
        auto h = newHandle(x, {t.proxyFromEnvironment, t.verifyPeer, t.connectTimeout, t.tlsHandshakeTimeout});
        if (!h) return failure(what, h.error().text);
        if (t.ipv4Only) curl_easy_setopt(h->get(), CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
        curl_easy_setopt(h->get(), CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(h->get(), CURLOPT_CONNECT_ONLY, 1L);
        const Watch w{t.connectTimeout, t.tlsHandshakeTimeout, Duration(0), true, nullptr, nullptr, &x, std::nullopt};
        const Outcome o = run(h->get(), w);
        if (o.stoppedFor) return failure(what, *o.stoppedFor);
        if (o.code != CURLE_OK) return failure(what, curlText(o.code, x));
        if (!x.tls) return failure(what, "no TLS session");
        if (!*x.tls) return failure(what, x.tls->error().text);
        return std::move(*x.tls);
    }
};

}  // namespace

// Never destroyed: background tasks (the login report) may still use it
// while the process exits.
Client& systemClient() {
    static auto* client = new CurlClient;
    return *client;
}

}  // namespace vpn::http
