// The workers: a queue of jobs that the event loops post, taken by a pool
// of threads of which at most run_limit run at once (waiting.hpp), each job
// answered (Service::handle), admitted (Service::admit) or refilled (the next
// window of an answer's source), and its result handed back to its loop.
#include <sys/socket.h>

#include <array>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>

#include "model/gzip.hpp"
#include "server/http/loop.hpp"

namespace tv::server {

using namespace transport;

namespace {

// Sends as much of a finished answer as the socket takes now, from the
// worker that made it: most answers then go out without waking their loop.
void send_directly(int fd, Done& result) {
    Answer& answer = result.answer;
    if (answer.empty() || answer.source) return;
    std::array<iovec, 2> parts{iovec{answer.head.data(), answer.head.size()},
                               iovec{answer.body.data(), answer.body.size()}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = answer.body.empty() ? 1 : 2;
    const ssize_t rc = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (rc <= 0) return;  // the loop meets the full buffer or the error itself
    result.sent = static_cast<std::size_t>(rc);
    if (result.sent == answer.size()) {
        result.written = true;
        result.sent_at = Steady::now();
        answer.body = std::string();
    }
}

// Whether a job is light for the shares of the workers (run_shares.hpp): a
// heavy job has a large or packed body to unpack and parse.
bool light(const Job& job) {
    return job.source || job.admit_only ||
           (job.body.size() <= kSmallAnswer && (job.content_encoding.empty() || job.content_encoding == "identity"));
}

// Who runs a job, kept while it runs.
Runner runner_of(const Job& job) { return Runner{job.remote_addr, job.account, light(job)}; }

bool may_run(const RunShares& shares, const Job& job, int at_work, bool beyond) {
    return shares.may_run(job.remote_addr, job.account, light(job), at_work, beyond);
}

// The job this worker thread runs, while it runs one.
thread_local std::optional<Runner> current;

}  // namespace

void HttpServer::Impl::post(Job job) {
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        wake = may_run(shares, job, at_work, true);
        const std::string turn = job.turn();
        jobs.push(turn, std::move(job));
    }
    if (wake) job_ready.notify_one();
}

// Whether a waiting job may start now. A worker is woken only for one: a
// worker woken for a job that may not run would only take the lock and
// sleep again, once for every job that starts.
bool HttpServer::Impl::may_start_one() const {
    return jobs.any_front([&](const Job& j) { return may_run(shares, j, at_work, true); });
}

// `ended`: the worker ended a job just now, and its place goes to the next
// job without waking another worker. The next job is the first in turn that
// may run within its shares, else the first that may run past them.
bool HttpServer::Impl::next_job(Job& job, bool ended) {
    std::unique_lock lock(mutex);
    if (ended) {
        --at_work;
        if (current) shares.stop(*current);
        current.reset();
    }
    while (!quit) {
        std::optional<Job> next;
        for (bool beyond : {false, true}) {
            if (next || at_work >= run_limit) break;
            next = jobs.pop_first([&](const Job& j) { return may_run(shares, j, at_work, beyond); });
        }
        if (next) {
            job = std::move(*next);
            current = runner_of(job);
            shares.start(*current);
            ++at_work;
            // An ended job may have let more than one waiting job run.
            if (may_start_one()) job_ready.notify_one();
            return true;
        }
        job_ready.wait(lock);
    }
    return false;
}

// A worker waits: its place among those that run goes to a job waiting
// for one, and so does its place in its client's and account's shares.
void HttpServer::Impl::waiting() {
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        --at_work;
        if (current) shares.stop(*current);
        wake = may_start_one();
    }
    if (wake) job_ready.notify_one();
}

void HttpServer::Impl::done_waiting() {
    // Back at once, even past the limits: it holds what it waited for.
    std::lock_guard lock(mutex);
    ++at_work;
    if (current) shares.start(*current);
}

void HttpServer::Impl::work() {
    for (bool ended = false;; ended = true) {
        Job job;
        if (!next_job(job, ended)) return;
        Loop* done_loop = job.loop;
        Done result;
        result.conn = job.conn;
        result.close = job.close;
        try {
            if (job.admit_only) {
                result = admit_job(job);
            } else if (job.source) {
                result = refill_job(job);
            } else {
                result.answer = answer_job(job);
                result.close = job.close;
            }
        } catch (const std::bad_alloc&) {
            // Out of memory for this request: it fails alone.
            job.body = std::string();
            result.answer = busy_answer();
            result.close = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrello-cloud: %s %s: %s\n", job.method.c_str(), job.path.c_str(), e.what());
            result.answer = format_answer(transport_error(500), false, false, true);
            result.close = true;
        }
        // The body's memory goes back before the answer leaves: a client
        // that sends its next request once it has the answer finds it back.
        job.body = std::string();
        job.body_hold.reset();
        if (job.direct_fd >= 0 && !result.close) send_directly(job.direct_fd, result);
        const bool written = result.written;
        const InputFlag* input = job.input;
        job = Job();  // the body's memory and its share of the budget go back now
        // An answer sent whole needs the loop only at its next round, which
        // the client's next request brings; unless the loop already saw that
        // request come. Nothing of the connection is touched after this: the
        // loop may take the answer and close the connection at once.
        Loop& loop = *done_loop;
        if (loop.done.give(std::move(result), written, input)) loop.notify();
    }
}

Answer HttpServer::Impl::answer_job(Job& job) {
    bool head_only = job.method == "HEAD";
    if (draining) job.close = true;
    if (head_only && job.checks_caller) {
        // The head of an answer about the caller's data needs only the
        // caller's check: its status, without the body or its length.
        Admission admission = service.admit(request_of(job));
        Reply reply = admission.refusal ? std::move(*admission.refusal) : Reply{};
        return format_answer(std::move(reply), job.gzip_ok, true, job.close);
    }
    if (!job.content_encoding.empty() && job.content_encoding != "identity") {
        if (job.content_encoding != "gzip") {
            job.close = true;
            return format_answer(transport_error(415), job.gzip_ok, head_only, true);
        }
        // The caller first: a body is not unpacked for a request that would
        // be refused.
        if (job.check_first) {
            Request head = request_of(job);
            head.body = {};
            Admission admission = service.admit(head, job.body.size());
            if (admission.refusal) {
                job.close = true;
                return format_answer(std::move(*admission.refusal), job.gzip_ok, head_only, true);
            }
        }
        // Unpacked as a stream: each step's output is taken from the budget
        // of bodies before it is kept, up to the route's limit.
        auto unpacked = gzip_decompress(job.body, job.body_limit, [&](std::size_t more) {
            return job.body_hold && grow_body(job, *job.body_hold, more);
        });
        if (unpacked.error) {
            job.close = true;
            const int status = *unpacked.error == GunzipError::TooLarge ? 413
                               : *unpacked.error == GunzipError::Refused ? 503
                                                                         : 400;
            return format_answer(transport_error(status), job.gzip_ok, head_only, true);
        }
        if (job.body_hold) job.body_hold->shrink(job.body.size());
        job.body = std::move(unpacked.bytes);
    }
    // Reading the body (its parsed document, a board's packed copy) takes
    // memory beside it, from the budget of bodies (and its anonymous part)
    // before it is taken, but not from its client's and account's shares:
    // the workers' shares bound how many of theirs read at once, and their
    // bodies waiting for a worker keep their memory shares, so one account's
    // parallel writes are not refused for the reading of the one that runs.
    Hold reading(bodies);
    bodies.assign_part(reading, job.account.empty());
    if (!job.body.empty() && !grow_body(job, reading, reading_bytes(job.body.size()))) {
        job.close = true;
        return format_answer(transport_error(503), job.gzip_ok, head_only, true);
    }
    Answer answer = format_answer(service.handle(request_of(job)), job.gzip_ok, head_only, job.close);
    if (!hold_answer(job, answer)) {
        job.close = true;
        return format_answer(transport_error(503), false, head_only, true);
    }
    // A body from a source: its first window, made here on the worker.
    if (answer.source && !next_window(answer)) {
        job.close = true;
        return format_answer(transport_error(503), false, head_only, true);
    }
    return answer;
}

// An answer's memory, taken from the budget of answers before its body is
// made (a source's first window) or kept: a small answer is counted and
// always goes, so that quick reads are never refused because others spent
// the budget; a larger one only when it fits in the budget and in its
// client's and account's shares.
bool HttpServer::Impl::hold_answer(const Job& job, Answer& answer) {
    Hold& hold = answer.hold.emplace(answers);
    const std::size_t bytes = answer.held();
    if (bytes <= kSmallAnswer) {
        hold.grow(bytes);
        return true;
    }
    // The worker has just checked the caller: its session is known now.
    const std::string account = sessions.account_of(job.authorization);
    answers.assign(hold, job.remote_addr, account);
    const Refusal why = hold.grow_within(bytes);
    if (why != Refusal::Budget && why != Refusal::AnonymousPart) return why == Refusal::None;
    // The budget is spent: the loops end unsent answers of others first.
    return grow_after_room(RoomIn::Answers, job, account, hold, bytes, why);
}

// Bytes of `job`'s from the budget of bodies, beside its body as it came: a
// packed body's unpacked bytes, or what reading a body takes. A budget that
// is spent makes room first: the loops end bodies of others being read, as
// for a body arriving.
bool HttpServer::Impl::grow_body(const Job& job, Hold& hold, std::size_t bytes) {
    const Refusal why = hold.grow_within(bytes);
    if (why != Refusal::Budget && why != Refusal::AnonymousPart) return why == Refusal::None;
    // The worker has checked the caller: its session is known now.
    return grow_after_room(RoomIn::Bodies, job, sessions.account_of(job.authorization), hold, bytes, why);
}

// Asks every loop to end holders of others in the budget `in` for `job`'s
// group (its account, else its client; make_room.hpp) and waits until each
// has looked, its place among the workers that run going to another
// meanwhile; then grows `hold` by `bytes` if there is room now.
bool HttpServer::Impl::grow_after_room(RoomIn in, const Job& job, const std::string& account, Hold& hold,
                                       std::size_t bytes, Refusal why) {
    const bool signed_in = !account.empty();
    const std::string_view group = signed_in ? std::string_view(account) : std::string_view(job.remote_addr);
    auto room = std::make_shared<RoomRequest>(loops.size(), in, Newcomer{group, signed_in, bytes, hold.group_bytes()},
                                              why);
    waiting();
    for (auto& loop : loops) loop->ask_room(room);
    room->wait();
    done_waiting();
    return hold.try_grow(bytes);
}

Done HttpServer::Impl::refill_job(Job& job) {
    Done result;
    result.conn = job.conn;
    result.refill = true;
    Answer part;
    part.source = std::move(job.source);
    part.left = job.left;
    result.failed = !next_window(part);
    result.window = std::move(part.body);
    return result;
}

// The head of a request with a body: its caller is checked before the body
// is read, and a refusal answered without it.
Done HttpServer::Impl::admit_job(Job& job) {
    Admission admission = service.admit(request_of(job), job.declared_length);
    Done verdict;
    verdict.conn = job.conn;
    if (!admission.refusal) {
        verdict.admitted = true;
        return verdict;
    }
    verdict.answer = format_answer(std::move(*admission.refusal), false, false, true);
    verdict.close = true;
    return verdict;
}

}  // namespace tv::server

