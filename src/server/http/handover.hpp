// The hand-over of finished work from the workers to an event loop, and the
// flags the two share of a connection while a worker holds its request.
//
// Rules:
// - A worker touches nothing of a connection once the loop can take its
//   answer. The loop can take it as soon as give() releases the inbox's lock:
//   it may then write the answer, read the client's end of the stream and
//   destroy the connection. So whatever the worker needs of the connection
//   (its InputFlag) is read inside give(), under the lock, and never after.
// - The loop sets a connection's InputFlag before it looks into the inbox
//   (pending(), take()), and give() reads it after adding to the inbox, both
//   under the lock or in that order: of an answer given without a wake and
//   input the loop saw meanwhile, one of the two sees the other, so the loop
//   is woken, or finds the answer, and never waits for a wake that does not
//   come.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace tv::server {

// Set by the loop when a connection had an event while a worker held its
// request; read by that worker when it hands its answer over; cleared by
// the loop when it takes the answer.
class InputFlag {
public:
    void raise() { raised_.store(true); }
    void clear() { raised_.store(false); }
    bool raised() const { return raised_.load(); }

private:
    std::atomic<bool> raised_{false};
};

// What the workers finished for one loop, in the order they finished it.
template <class T>
class Inbox {
public:
    // From a worker: `item` becomes the loop's. `quiet`: the loop need not be
    // woken for it (an answer the worker sent whole), unless `input`, the
    // connection's flag, says the loop saw the connection readable
    // meanwhile. `input` may be null; it is read only here, under the lock.
    // True when the caller must wake the loop.
    [[nodiscard]] bool give(T item, bool quiet, const InputFlag* input) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        pending_.store(true);
        return !quiet || (input != nullptr && input->raised());
    }
    // From the loop: everything given so far.
    std::deque<T> take() {
        std::deque<T> taken;
        std::lock_guard lock(mutex_);
        taken.swap(items_);
        pending_.store(false);
        return taken;
    }
    // Whether take() may find something: what was given quietly is found
    // here at the loop's next round.
    bool pending() const { return pending_.load(); }

private:
    std::mutex mutex_;
    std::deque<T> items_;
    std::atomic<bool> pending_{false};
};

}  // namespace tv::server
