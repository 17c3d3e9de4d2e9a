// Waits that are not work: for the database's write lock, for a commit to
// reach the disk, or for a password hash on its own threads. The transport runs about one request per
// processor at a time, more workers than that only crowd each other out;
// a request that waits tells it so (a Waiting for the wait's scope), and
// another request runs meanwhile.
#pragma once

namespace tv::server {

class WaitObserver {
public:
    virtual void waiting() = 0;       // the calling thread begins to wait
    virtual void done_waiting() = 0;  // and runs again

protected:
    ~WaitObserver() = default;
};

// Marks its scope as a wait; nothing when no one observes.
class Waiting {
public:
    explicit Waiting(WaitObserver* observer) : observer_(observer) {
        if (observer_ != nullptr) observer_->waiting();
    }
    ~Waiting() {
        if (observer_ != nullptr) observer_->done_waiting();
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    WaitObserver* observer_;
};

}  // namespace tv::server
