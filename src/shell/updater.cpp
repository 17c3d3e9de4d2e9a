/*
 * Checks an update endpoint with libcurl, then downloads, verifies and installs a release package
 * signed with minisign. fetch_release builds the address from the first configured template, caps
 * the answer's size, and keeps a release only when it is newer than both this build and the
 * installed version. check stores that release under the mutex; download_and_install copies it,
 * downloads into a staging folder, checks the signature and its comment, installs, and removes the
 * folder. UpdaterCalls runs clean_up and installs on one worker thread and checks on another, each
 * worker running its tasks in posting order. stop_ is passed to every transfer, which ends once it
 * is set.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/utsname.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/cloud_client.hpp"
#include "shell/minisign.hpp"
#include "model/semver.hpp"

namespace tv::shell {
namespace fs = std::filesystem;

namespace {

constexpr long kCheckTimeoutSeconds = 30;
// A check answer above 1 MiB (1 << 20 bytes) ends its transfer.
constexpr std::size_t kMaxCheckAnswerBytes = 1 << 20;
constexpr int kMaxRedirects = 5;

// One deleter serves both libcurl handle kinds; overloading picks the matching cleanup.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// call_once runs curl_global_init a single time, even when both worker threads arrive together.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Searching resumes after the inserted text, so a replacement that contains `what` is not replaced
// again: replacing {{arch}} with x{{arch}} ends after one pass.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Returns empty when the URL doesn't parse or lacks the part. The port is asked with
// CURLU_DEFAULT_PORT, so an https URL without a port yields 443.
std::string url_part(const std::string& url, CURLUPart part) {
    global_init();
    CurlUrl handle(curl_url());
    char* value = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK)
        return {};
    std::string out(value);
    curl_free(value);
    return out;
}

// scheme://host:port, with the default port made explicit.
std::string origin_of(const std::string& url) {
    const auto scheme = url_part(url, CURLUPART_SCHEME);
    const auto host = url_part(url, CURLUPART_HOST);
    if (scheme.empty() || host.empty()) return {};
    return scheme + "://" + host + ":" + url_part(url, CURLUPART_PORT);
}

// Ends a transfer once `stop` is set.
int stop_requested(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK. With a
    // null flag the transfer is never stopped.
    return stop != nullptr && static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

void stop_option(CURL* h, const std::atomic<bool>* stop) {
    // libcurl calls the transfer-info callback only with progress turned on, so NOPROGRESS is
    // cleared.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stop_requested);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
}

void common_options(CURL* h, const std::string& url) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // libcurl copies string options when they are set, so the temporary may end after this line.
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    // Keeps libcurl from using signals for its timeouts, since transfers run on worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl never follows redirects here; download_package follows them itself so it can check
    // each hop's origin.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Plain http is allowed only where is_loopback_origin accepts the URL; every other address
    // must be https.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, is_loopback_origin(url) ? "http,https" : "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
}

struct CheckBody {
    std::string text;
    bool too_long = false;
};

// Returning fewer bytes than offered makes libcurl fail the transfer, which fetch_release reads as
// no release.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<CheckBody*>(user);
    if (body->text.size() + size * count > kMaxCheckAnswerBytes) {
        body->too_long = true;
        return 0;
    }
    body->text.append(data, size * count);
    return size * count;
}

// Returns null when the member is absent or is not a string; a number is not converted.
std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// One GET of the download: writes a 200 answer's body to the file.
struct Transfer {
    CURL* handle = nullptr;
    std::FILE* file = nullptr;
    const ProgressFn* progress = nullptr;
    // The cap, in bytes, on the body of the 200 answer.
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool started = false;
    bool over_limit = false;
    bool write_failed = false;
};

// The body of a non-200 answer is consumed but not written, so a redirect's body never enters the
// file.
std::size_t write_package(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return n;  // the body of a redirect or an error: not the package
    if (!t->started) {
        t->started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A declared length over the limit stops the transfer before any byte is written. A length
        // of -1 means unknown, and the byte count below still caps it.
        if (length > 0 && static_cast<std::uint64_t>(length) > t->limit) {
            t->over_limit = true;
            return 0;
        }
        (*t->progress)({DownloadEvent::Kind::Started,
                        length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                    : std::nullopt});
    }
    // Counting every body byte caps an undeclared or false length too: with a limit of 100, chunks
    // of 60 and then 50 stop at the second.
    t->received += n;
    if (t->received > t->limit) {
        t->over_limit = true;
        return 0;
    }
    if (std::fwrite(data, 1, n, t->file) != n) {
        t->write_failed = true;
        return 0;
    }
    (*t->progress)({DownloadEvent::Kind::Progress, n});
    return n;
}

}  // namespace

// Serialises the event for the page. Started carries content_length or null, Progress carries the
// chunk's size, and Finished carries no data.
std::string to_json(const DownloadEvent& event) {
    nlohmann::json j;
    switch (event.kind) {
        case DownloadEvent::Kind::Started:
            j["event"] = "Started";
            j["data"]["content_length"] =
                event.length ? nlohmann::json(*event.length) : nlohmann::json(nullptr);
            break;
        case DownloadEvent::Kind::Progress:
            j["event"] = "Progress";
            j["data"]["chunk_length"] = event.length.value_or(0);
            break;
        case DownloadEvent::Kind::Finished:
            j["event"] = "Finished";
            break;
    }
    return j.dump();
}

// Each placeholder is replaced wherever it occurs; any other braces stay as they are.
std::string update_url(std::string_view url_template, std::string_view target,
                       std::string_view arch, std::string_view current_version) {
    std::string url(url_template);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

// Returns the kernel's machine name as uname reports it, or "unknown" when uname fails.
std::string machine_arch() {
    utsname name{};
    if (::uname(&name) != 0) return "unknown";
    return name.machine;
}

// https is always allowed, and http only to a loopback origin. Any other or unparsable scheme
// gives an empty or different part and is refused.
bool download_allowed(std::string_view url) {
    const std::string text(url);
    const auto scheme = url_part(text, CURLUPART_SCHEME);
    if (scheme == "https") return true;
    return scheme == "http" && is_loopback_origin(text);
}

Result<void> download_package(const std::string& url, const fs::path& to, const ProgressFn& progress,
                              const DownloadLimits& limits, const std::atomic<bool>* stop) {
    using std::chrono::steady_clock;
    const std::uint64_t limit = limits.bytes;
    // One deadline covers the whole download, across every redirect hop.
    const auto deadline = steady_clock::now() + limits.total;
    global_init();
    if (!download_allowed(url)) return make_error("the package's address isn't https.");
    // The file is opened once and shared by every hop. Only the body of a 200 answer is written,
    // so only the last hop fills it.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(to.c_str(), "wb"));
    if (!file) return make_error("can't write the download to " + to.string() + ".");

    // Each redirect must keep the origin of the first address.
    const std::string origin = origin_of(url);
    std::string address = url;
    for (int hop = 0;; ++hop) {
        // A fresh handle for each hop, so no option or received count carries over.
        CurlHandle curl(curl_easy_init());
        if (!curl) return make_error("out of memory.");
        Transfer t{curl.get(), file.get(), &progress, limit};
        common_options(curl.get(), address);
        // A stalled or crawling download ends instead of holding the bar
        // forever; the redirects' hops share the overall time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return make_error("the download took too long.");
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
        stop_option(curl.get(), stop);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_package);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
        const CURLcode code = curl_easy_perform(curl.get());
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        // The flags set by write_package are checked first, because their abort also shows up as a
        // libcurl error code. limit >> 20 gives whole MiB, rounding down.
        if (t.over_limit) return make_error("the package is larger than " + std::to_string(limit >> 20) + " MiB.");
        if (t.write_failed) return make_error("the download can't be written to disk.");
        if (code == CURLE_ABORTED_BY_CALLBACK) return make_error("the download was stopped.");
        if (code == CURLE_OPERATION_TIMEDOUT)
            // (libcurl's clock may end the whole a moment before ours.)
            return make_error(steady_clock::now() + std::chrono::milliseconds(250) >= deadline
                                  ? "the download took too long."
                                  : "the download stalled.");
        // hop counts the redirects already taken. With kMaxRedirects at 5, the sixth 3xx answer
        // ends the download.
        if (status >= 300 && status < 400) {
            char* next = nullptr;
            curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr || hop >= kMaxRedirects) return make_error("the package's address redirects too often.");
            address = next;
            // Compares the full scheme, host and port, so a move from https to http or to another
            // port is refused too.
            if (origin_of(address) != origin) return make_error("the package's address redirects to another site.");
            continue;
        }
        // Status 0 means no HTTP answer came at all, such as after a failed connect or name
        // lookup.
        if (status == 0) return make_error("can't reach " + origin_host(url) + ".");
        if (status != 200) return make_error("the package's address answered " + std::to_string(status) + ".");
        // A 200 answer whose transfer still ended with an error, such as a dropped connection.
        if (code != CURLE_OK) return make_error("the download was cut short.");
        // An empty 200 body never reached write_package, so Started is sent here with length 0 and
        // always comes before Finished.
        if (!t.started) progress({DownloadEvent::Kind::Started, 0});
        // fflush brings out buffered write errors before Finished is reported; the file closes
        // when the function returns.
        if (std::fflush(file.get()) != 0) return make_error("the download can't be written to disk.");
        progress({DownloadEvent::Kind::Finished, std::nullopt});
        return {};
    }
}

// This is the text the signature's comment must equal: version 1.2.0 on x86_64 gives "tavrello
// 1.2.0 linux-x86_64".
std::string release_comment(std::string_view version, std::string_view arch) {
    return "tavrello " + std::string(version) + " linux-" + std::string(arch);
}

Updater::Updater(UpdaterConfig config, std::string current_version, UpdaterSeams seams)
    : config_(std::move(config)), current_version_(std::move(current_version)), seams_(std::move(seams)) {}

// A layout given through the seams takes the place of looking up the running install.
std::optional<InstallLayout> Updater::layout() const {
    return seams_.layout ? seams_.layout : find_running_install();
}

void Updater::clean_up() {
    const auto installed = layout();
    if (!installed) return;
    auto failures = remove_staging_folders(*installed);
    // The new version has started: the folders of earlier ones can go.
    std::error_code ec;
    // On failure ec is set and the path is empty; the running executable's folder is what
    // remove_old_versions is given.
    const auto running = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // Failures from both steps are gathered into one text and printed once.
    failures += remove_old_versions(*installed, running);
    if (!failures.empty()) std::fprintf(stderr, "tavrello: left in place:\n%s", failures.c_str());
}

// The version must be newer than this build. When the install names a version, it must be newer
// than that too; an install that names none accepts any version newer than this build.
bool Updater::worth_installing(std::string_view version) const {
    if (!is_newer_version(version, current_version_)) return false;
    const auto installed = layout();
    const auto named = installed ? installed_version(*installed) : std::nullopt;
    return !named || is_newer_version(version, *named);
}

// Only the first configured endpoint is used; with none, the address is empty and fetch_release
// offers nothing.
std::string Updater::endpoint() const {
    if (config_.endpoints.empty()) return {};
    return update_url(config_.endpoints.front(), "linux", machine_arch(), current_version_);
}

std::optional<Updater::Release> Updater::fetch_release() const {
    // Without a public key that parses, no release is offered.
    if (config_.public_key.empty() || !parse_minisign_key(config_.public_key)) return std::nullopt;
    const std::string url = endpoint();
    if (url.empty() || !download_allowed(url)) return std::nullopt;
    global_init();
    CurlHandle curl(curl_easy_init());
    if (!curl) return std::nullopt;
    CheckBody body;
    common_options(curl.get(), url);
    // Caps the whole check, connect included, at kCheckTimeoutSeconds.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kCheckTimeoutSeconds);
    // libcurl decodes gzip before collect sees the body, so the size cap applies to the decoded
    // text.
    curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    stop_option(curl.get(), &stop_);
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Any failure, including the size cap and a stop, reads as no release.
    if (code != CURLE_OK || status != 200) return std::nullopt;

    const nlohmann::json answer = parse_answer_body(body.text);
    if (!answer.is_object()) return std::nullopt;
    auto version = string_member(answer, "version");
    auto address = string_member(answer, "url");
    auto signature = string_member(answer, "signature");
    // version, url and signature must all be strings; notes are optional and default to empty.
    if (!version || !address || !signature || !worth_installing(*version)) return std::nullopt;
    return Release{{*version, string_member(answer, "notes").value_or("")}, *address, *signature};
}

std::optional<UpdateInfo> Updater::check() {
    // Like the page's bar, a check that finds nothing keeps what an earlier one found.
    auto release = fetch_release();
    if (!release) return std::nullopt;
    // found_ is shared with download_and_install on the other worker thread, so it is written
    // under the mutex.
    std::lock_guard lock(mutex_);
    found_ = std::move(release);
    return found_->info;
}

Result<void> Updater::download_and_install(const ProgressFn& progress) {
    std::optional<Release> found;
    {
        std::lock_guard lock(mutex_);
        // Works on a copy, so a check finishing meanwhile cannot change the release being
        // installed.
        found = found_;
    }
    if (!found) return make_error("there is no update to install.");
    const auto key = parse_minisign_key(config_.public_key);
    if (!key) return std::move(key).error();
    const auto installed = layout();
    if (!installed)
        return make_error("this copy of Tavrello wasn't installed from a release package, so it can't update itself.");
    const std::string& version = found->info.version;
    // The version must pass as a version folder's name, and fetch_release's newness checks run
    // again against the install as it is now.
    if (!is_version_folder_name(version)) return make_error("the release's version isn't a version number.");
    if (!is_newer_version(version, current_version_)) return make_error("the release isn't newer than this version.");
    if (auto named = installed_version(*installed); named && !is_newer_version(version, *named))
        return make_error("the release isn't newer than the installed version " + *named + ".");

    // The description carries the signature file as base64.
    std::string signature(found->signature.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(signature.data()), signature.size(),
                          found->signature.data(), found->signature.size(), "\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return make_error("the signature is malformed.");
    // Trims the buffer to the decoded length.
    signature.resize(length);

    // TV_TRY returns the error at once when no staging folder can be made.
    const fs::path staging = TV_TRY(make_staging_folder(*installed));
    // The steps that can fail run inside this lambda, so the staging folder is removed below
    // whichever way they end.
    auto install = [&]() -> Result<void> {
        const fs::path package = staging / "package.tar.gz";
        TV_TRY(download_package(found->url, package, progress, seams_.limits, &stop_));
        const auto comment = TV_TRY(verify_minisign(*key, signature, package));
        // The description is not signed; the comment is.
        if (comment != release_comment(version, machine_arch()))
            return make_error("the signature is for another version.");
        return install_package(*installed, package, version, staging);
    };
    auto done = install();
    // A folder that can't be removed is only reported; the result returned is the install's own.
    if (!remove_tree(staging)) std::fprintf(stderr, "tavrello: %s left in place\n", staging.c_str());
    return done;
}

// The worker sleeps until a task comes or stopping_ is set. stopping_ is checked before the queue,
// so tasks still queued when the worker stops never run.
UpdaterCalls::Worker::Worker() : thread_([this] {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The task runs outside the lock, so post can queue more tasks meanwhile.
        task();
    }
}) {}

UpdaterCalls::Worker::~Worker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // join waits for a task already running, so a worker's destruction lasts as long as that task.
    thread_.join();
}

void UpdaterCalls::Worker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

UpdaterCalls::UpdaterCalls(std::unique_ptr<Updater> updater) : updater_(std::move(updater)) {}

// Runs before the members are destroyed, while the workers' destructors have yet to join their
// threads.
UpdaterCalls::~UpdaterCalls() { updater_->stop(); }

void UpdaterCalls::clean_up() {
    // clean_up goes on the install worker, so it never overlaps a download_and_install.
    installs_.post([this] { updater_->clean_up(); });
}

void UpdaterCalls::check(std::function<void(std::optional<UpdateInfo>)> done) {
    // Checks have their own worker, so a check can run while an install downloads; done is called
    // on that worker's thread.
    checks_.post([this, done = std::move(done)] { done(updater_->check()); });
}

void UpdaterCalls::download_and_install(ProgressFn progress, std::function<void(Result<void>)> done) {
    installs_.post([this, progress = std::move(progress), done = std::move(done)] {
        done(updater_->download_and_install(progress));
    });
}

}  // namespace tv::shell
