// Worker threads that run one function on numbered jobs, in any order and
// several at once, and tell the submitter when each is done. The submitter
// owns a job's data from before submit() until done() or wait() says it is
// finished; the queue's mutex orders every hand-over.
#ifndef BLOCKPACK_FRAME_JOB_QUEUE_H
#define BLOCKPACK_FRAME_JOB_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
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

    void submit(std::size_t job);
    bool done(std::size_t job);
    void wait(std::size_t job);

private:
    void run();
    void stop();

    std::function<void(std::size_t)> work_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<std::size_t> waiting_;
    std::vector<bool> done_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace blockpack::frame

#endif
