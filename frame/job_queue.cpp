// The workers of a job queue: starting and stopping them, and handing each
// job to one and its completion back to the submitter.
#include "job_queue.h"

namespace blockpack::frame {

job_queue::job_queue(unsigned threads, std::size_t jobs, std::function<void(std::size_t)> work)
    : work_(std::move(work)), waiting_(jobs), done_(jobs, true) {
    // With the space reserved, emplace_back never moves the threads already started.
    workers_.reserve(threads);
    try {
        for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { run(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the program, so the workers already started are joined here.
        stop();
        throw;
    }
}

job_queue::~job_queue() { stop(); }

void job_queue::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker cannot test the flag, miss the notify and then sleep
        // for good.
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread &worker : workers_) worker.join();
    workers_.clear();
}

void job_queue::submit(std::size_t job) noexcept {
    {
        std::lock_guard lock(mutex_);
        done_[job] = false;
        // With 4 places, first 3 and count 2, the job goes to (3 + 2) % 4 = 1.
        waiting_[(waiting_first_ + waiting_count_++) % waiting_.size()] = job;
    }
    queued_.notify_one();
}

bool job_queue::done(std::size_t job) noexcept {
    std::lock_guard lock(mutex_);
    return done_[job];
}

void job_queue::wait(std::size_t job) noexcept {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_[job]; });
}

void job_queue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || waiting_count_ > 0; });
        if (stopping_) return;
        const std::size_t job = waiting_[waiting_first_];
        waiting_first_ = (waiting_first_ + 1) % waiting_.size();
        --waiting_count_;
        // Unlocked while the job runs, so that other workers can take jobs and submit() does not
        // block.
        lock.unlock();
        work_(job);
        lock.lock();
        done_[job] = true;
        // Waiters for different jobs share this condition, so all are woken and each checks its
        // own job.
        finished_.notify_all();
    }
}

}  // namespace blockpack::frame
