// Worker threads that run one function on numbered jobs, in any order and
// several at once, and tell the submitter when each is done. The submitter
// owns a job's data from before submit() until done() or wait() says it is
// finished; the queue's mutex orders every hand-over. Everything is
// allocated at construction: a job is queued at most once at a time, so a
// ring of one place per job always has room, and submitting cannot fail.
#ifndef BLOCKPACK_FRAME_JOB_QUEUE_H
#define BLOCKPACK_FRAME_JOB_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace blockpack::frame {

class job_queue {
public:
    // Starts `threads` workers for jobs 0 to jobs - 1. Throws what
    // std::thread and allocation throw; nothing is left running then.
    job_queue(unsigned threads, std::size_t jobs, std::function<void(std::size_t)> work);
    // Lets running jobs finish, drops queued ones, and joins the workers.
    ~job_queue();
    job_queue(const job_queue &) = delete;
    job_queue &operator=(const job_queue &) = delete;

    // Only a job that is done (as every job is at first).
    void submit(std::size_t job) noexcept;
    bool done(std::size_t job) noexcept;
    void wait(std::size_t job) noexcept;

private:
    void run();
    void stop();

    std::function<void(std::size_t)> work_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::vector<std::size_t> waiting_;  // a ring: waiting_count_ jobs from waiting_first_
    std::size_t waiting_first_ = 0;
    std::size_t waiting_count_ = 0;
    std::vector<bool> done_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace blockpack::frame

#endif
