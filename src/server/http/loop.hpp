// One event loop of the transport and the connections it owns.
//
// States of a connection: Head (waiting for or reading a request's head) ->
// Admitting (a request whose body has not all come with its head, and whose
// caller a worker checks first) -> Body -> Working (a worker has the
// request) -> Writing -> Head again, or -> Draining (after an answer that
// ends the connection: the socket is shut for writing and what the client
// still sends is read and dropped for a moment, so that it sees the answer
// instead of a reset) -> closed. While Writing an answer made by a source,
// each window sent leads to Refilling (a worker makes the next window) and
// back to Writing. A body that came whole with its head skips Admitting:
// the worker that answers checks the caller first. Every state but
// Admitting, Working and Refilling has a deadline; the loop closes a
// connection past it.
//
// A Conn is its loop's alone: only the loop's thread reads, writes or
// destroys it. While a worker holds its request (Admitting, Working,
// Refilling) the loop leaves its socket alone, and keeps it alive while
// Admitting or Working; the worker knows it by id and touches only its
// InputFlag and, for an answer it sends itself, its socket, until it hands
// its result back (handover.hpp). A worker that makes the next window
// (Refilling) touches nothing of it: a full pool may end it meanwhile, and
// the window is dropped when it comes.
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/http/transport.hpp"
#include "server/http/make_room.hpp"
#include "server/http/rate_floor.hpp"

namespace tv::server::transport {

constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;
constexpr std::size_t kReadChunk = 256 * 1024;
// The bytes of an answer a connection's socket takes beyond those on their
// way to the client (TCP_NOTSENT_LOWAT).
constexpr std::size_t kUnsentBytes = 128 * 1024;
// How long a connection ended after its answer reads and drops what the
// client still sends (State::Draining).
constexpr Millis kDrainTime{2000};
// How often a loop sweeps at most: deadlines are kept to within this, and a
// round does not look at every connection the loop holds.
constexpr Millis kSweepEvery{50};

enum class Want : std::uint8_t { Read, Write };
enum class State : std::uint8_t { Head, Admitting, Body, Working, Writing, Refilling, Draining };

// A worker has the connection's request, its head, or its answer's source;
// the loop neither reads nor writes it meanwhile.
inline bool with_worker(State state) {
    return state == State::Admitting || state == State::Working || state == State::Refilling;
}

struct Io {
    enum Kind : std::uint8_t { Bytes, Blocked, Closed } kind;
    std::size_t n = 0;
    Want want = Want::Read;
};

struct Conn {
    Conn(Budget& bodies, Budget& answers) : body_hold(bodies), out_hold(answers) {}

    std::uint64_t id = 0;
    UniqueFd fd;
    SslHandle ssl;
    std::string remote;  // the peer's address
    std::string client;  // the current request's client (the peer, or whom a trusted proxy names)
    std::string key;     // what that client is counted under (client_key): throttles, shares
    std::string account;  // the account of its session, once known ("": anonymous work)
    ClientSlot slot;
    State state = State::Head;
    Want want = Want::Read;
    std::uint32_t watched = EPOLLIN;
    bool fresh = true;     // no request finished yet
    bool started = false;  // a byte of the current request arrived
    Steady::time_point began{};  // when it did, for the access log
    bool gone = false;     // the client went away while a worker had its request
    Steady::time_point deadline;
    std::string in;
    HeadReader reader;
    RequestHead head;
    Admission plan;  // what the route table says of the current request
    std::size_t body_length = 0;
    Hold body_hold;           // the body's buffer, from the budget of bodies
    bool admitted = false;     // a worker checked the caller before the body was read
    Answer out;
    std::size_t out_pos = 0;  // of the head, then of the body
    Hold out_hold;            // what the answer holds: its head, its window or body, its source's chunk
    // The rate check of the body arriving (Body) or of the answer leaving
    // (Writing; paused while Refilling). Its window's end is the deadline.
    RateWindow pace;
    bool close_after = false;
    std::uint64_t read_round = 0;  // the loop's round that last read the socket
    // Raised by the loop when the connection had an event while a worker had
    // its request: the worker then announces its answer (Loop::notify).
    InputFlag input;

    Io read(char* buf, std::size_t n);
    Io write(const char* buf, std::size_t n, bool more);
};

// One event loop: an epoll set, the connections it owns, and the answers that
// workers finished for them. Every loop waits on the listening socket; a
// connection it accepts goes to the loops in rotation, so that they share the
// connections evenly.
struct Loop {
    HttpServer::Impl& server;
    UniqueFd epoll;
    UniqueFd wake;
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns;
    std::vector<char> scratch = std::vector<char>(kReadChunk);  // what one read brings
    std::vector<std::uint64_t> ready;  // answered at once, to be written
    std::uint64_t next_id = 2;
    std::uint64_t round = 1;  // epoll_wait calls so far
    Steady::time_point next_sweep{};
    // How many connections each client (by its key) and account holds here,
    // each counted under its group (make_room.hpp): kept by adopt, regroup
    // and close.
    GroupCounts groups;
    Steady::time_point accept_paused_until{};
    bool accept_paused = false;
    bool drain_started = false;

    // What the workers finished: an answer a worker sent itself is left
    // there without a wake, and taken at the loop's next round.
    Inbox<Done> done;
    std::mutex adopt_mutex;  // guards adopted, rooms and rooms_closed
    std::deque<Adopted> adopted;
    // The workers' requests for room in the budget of answers or of bodies,
    // looked at in the loop's next round; answered at once once the loop has
    // stopped.
    std::vector<std::shared_ptr<RoomRequest>> rooms;
    bool rooms_closed = false;
    // Whether the wake descriptor was written since the loop last took done
    // and adopted: a loop busy with other work is woken once for all the
    // answers finished meanwhile, not once for each.
    std::atomic<bool> woken{false};

    // The floors of the rate checks: a body arriving, an answer leaving.
    const RateFloor receiving;
    const RateFloor sending;

    explicit Loop(HttpServer::Impl& s)
        : server(s),
          receiving(s.config.min_receive_rate, s.config.receive_window),
          sending(s.config.min_send_rate, s.config.send_window) {}

    // The rounds (loop.cpp).
    bool open();
    bool run();
    bool rounds();  // until the server stops or the loop has drained
    void signal();
    // After adding to done or adopted.
    void notify();
    void watch(Conn& c, std::uint32_t events);
    void watch_for_state(Conn& c);
    void on_event(Conn& c, std::uint32_t events, Steady::time_point now);
    void woken_up(Steady::time_point now);
    void take_done(Steady::time_point now);
    void take_finished(Done& d, Steady::time_point now);
    // Ends a connection at once: a client whose request has begun is told
    // `status` (0: nothing) in one try, and an answer it has not taken is
    // dropped.
    void cut(Conn& c, int status);
    void close(Conn& c);
    // `c` counts under `key` and `account` from now on (its group changes
    // when it signs in, or when a trusted proxy names another client).
    void regroup(Conn& c, std::string key, std::string account);
    void begin_drain(Steady::time_point now);
    // Once the workers have ended: the connections, those adopted and the
    // workers' results go.
    void drop_all();
    bool drained(Steady::time_point now) const;

    // Accepting (loop_accept.cpp).
    void watch_listener();
    void accept_all(Steady::time_point now);
    void adopt(UniqueFd fd, std::string remote, ClientSlot slot, Steady::time_point now);
    // The connections this loop may hold (its share of max_connections).
    std::size_t slots() const;

    // Reading (loop_read.cpp).
    void pump_read(Conn& c, Steady::time_point now);
    void advance(Conn& c, Steady::time_point now);
    bool start_body(Conn& c, Steady::time_point now);
    bool take_body(Conn& c, Steady::time_point now);
    bool keep(Conn& c, std::size_t arrived, Steady::time_point now);
    void admitted(Conn& c, Steady::time_point now);
    // A request is answered here, on the loop, when the route table says so
    // (a static page) or refused it from the head (answer_on_loop); the
    // others go to a worker (hand_over).
    void dispatch(Conn& c, std::string body, Steady::time_point now);
    std::optional<Reply> answer_on_loop(Conn& c, Job& job);
    void hand_over(Conn& c, Job job);

    // Writing (loop_write.cpp).
    void write_ready(Steady::time_point now);
    void answer(Conn& c, Answer out, bool close, Steady::time_point now);
    void start_sending(Conn& c, Answer out, bool close, Steady::time_point now);
    void pump_write(Conn& c, Steady::time_point now);
    void refill(Conn& c, Steady::time_point now);
    void refilled(Conn& c, Done& result, Steady::time_point now);
    // `sent_at`: when the answer's last byte went (for the log), if not now.
    void finish_answer(Conn& c, Steady::time_point now, std::optional<Steady::time_point> sent_at = {});
    void refuse(Conn& c, int status, Steady::time_point now);
    void overloaded(std::uint64_t id, Steady::time_point now);

    // Making room (loop_room.cpp, and room_for_connection in
    // loop_accept.cpp). A full pool makes room (make_room.hpp): a
    // connection of another client or account is ended for a newcomer from
    // `client` (false when none qualifies), or bodies of others until the
    // budget (or the part of anonymous work, as `why` says which refused
    // `c`'s body) has room for the rest of `c`'s body and for reading it
    // (false when none was ended).
    bool room_for_connection(const std::string& client, Steady::time_point now);
    bool room_for_body(Conn& c, Refusal why, Steady::time_point now);
    // Ends a body being read for another's room: 503, its buffer dropped.
    void end_body(Conn& c, Steady::time_point now);
    // From a worker: holders of others in the budget it asks of (unsent
    // answers, or bodies being read) are ended until the budget has room for
    // `room`'s, or none qualifies; room->looked() then.
    void ask_room(std::shared_ptr<RoomRequest> room);
    void room_asked(const RoomRequest& room, Steady::time_point now);
    void close_rooms();
    // Ends holders of `pool` (the Hold `held_by` names of a connection, or
    // null) chosen for `newcomer` by `end`, while the pool has less free than
    // it wants; whether it ended any.
    template <class Held, class End>
    bool end_until_room(Quota& pool, const Newcomer& newcomer, Held held_by, End end, Steady::time_point now);
    // How `c` holds `held` of a pool, for choosing what to end.
    Holder holding(const Conn& c, std::size_t held, Steady::time_point now) const;

    // Sweeping (sweep.cpp), at most every kSweepEvery: end_late,
    // close_idle while draining, resume_accepting once a pause is over.
    void sweep(Steady::time_point now);
    // Ends each connection past its deadline, but for a body or an answer
    // that moved at least its floor of bytes in its window: a new window
    // begins for it.
    void end_late(Steady::time_point now);
    // While draining: closes each connection that waits for a request it has
    // not begun.
    void close_idle(Steady::time_point now);
    // The listening socket is watched again after a pause for want of
    // descriptors.
    void resume_accepting();
};

}  // namespace tv::server::transport
