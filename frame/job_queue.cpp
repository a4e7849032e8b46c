#include "job_queue.h"

namespace blockpack::frame {

job_queue::job_queue(unsigned threads, std::size_t jobs, std::function<void(std::size_t)> work)
    : work_(std::move(work)), done_(jobs, true) {
    workers_.reserve(threads);
    try {
        for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { run(); });
    } catch (...) {
        stop();
        throw;
    }
}

job_queue::~job_queue() { stop(); }

void job_queue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread &worker : workers_) worker.join();
    workers_.clear();
}

void job_queue::submit(std::size_t job) {
    {
        std::lock_guard lock(mutex_);
        done_[job] = false;
        waiting_.push_back(job);
    }
    queued_.notify_one();
}

bool job_queue::done(std::size_t job) {
    std::lock_guard lock(mutex_);
    return done_[job];
}

void job_queue::wait(std::size_t job) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_[job]; });
}

void job_queue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        const std::size_t job = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        work_(job);
        lock.lock();
        done_[job] = true;
        finished_.notify_all();
    }
}

}  // namespace blockpack::frame
