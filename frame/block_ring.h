// The blocks on their way through an encoder or decoder, in stream order: a
// ring of slots, each holding one block's buffers from the moment the caller
// fills it until its result has been taken. With one thread a slot's job
// runs in the caller's thread as it is submitted; with more, worker threads
// run the jobs of several slots at once while the caller fills the next and
// takes the results of the oldest. The caller sees results in stream order
// whatever the order in which the jobs finish.
#ifndef BLOCKPACK_FRAME_BLOCK_RING_H
#define BLOCKPACK_FRAME_BLOCK_RING_H

#include "block_frame.h"
#include "job_queue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace blockpack::frame {

// Uninitialised bytes for a slot's buffers, or null when memory is short.
inline std::unique_ptr<std::uint8_t[]> allocate_bytes(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

template <class Slot>
class block_ring {
public:
    // `threads` of 0 or 1: jobs run at submit, in one slot. Else that many
    // workers and one slot more, so that the caller fills one while every
    // worker has one.
    block_frame_status start(unsigned threads, std::function<void(Slot &)> work) {
        try {
            work_ = std::move(work);
            slots_ = std::vector<Slot>(threads > 1 ? threads + 1 : 1);
            if (threads > 1)
                queue_ =
                    std::make_unique<job_queue>(threads, slots_.size(), [this](std::size_t k) { work_(slots_[k]); });
        } catch (const std::bad_alloc &) {
            return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
        } catch (const std::system_error &) {
            return BLOCK_FRAME_ERROR_THREAD;
        }
        return BLOCK_FRAME_OK;
    }

    bool threaded() const { return queue_ != nullptr; }
    std::size_t busy() const { return busy_; }
    std::vector<Slot> &slots() { return slots_; }

    // The slot after the newest busy one, or null when every slot is busy.
    Slot *free_slot() { return busy_ < slots_.size() ? &slots_[index(busy_)] : nullptr; }

    // Makes free_slot() busy and starts its job.
    void submit() {
        const std::size_t k = index(busy_++);
        if (queue_)
            queue_->submit(k);
        else
            work_(slots_[k]);
    }

    // The oldest busy slot; only when busy() > 0.
    Slot &oldest() { return slots_[head_]; }
    bool oldest_done() { return !queue_ || queue_->done(head_); }
    void wait_oldest() {
        if (queue_) queue_->wait(head_);
    }
    // Frees the oldest slot once its result has been taken.
    void release_oldest() {
        head_ = index(1);
        --busy_;
    }

private:
    std::size_t index(std::size_t from_head) const { return (head_ + from_head) % slots_.size(); }

    std::function<void(Slot &)> work_;
    std::vector<Slot> slots_;
    std::size_t head_ = 0;
    std::size_t busy_ = 0;
    // Last: its workers stop before the slots they use go away.
    std::unique_ptr<job_queue> queue_;
};

}  // namespace blockpack::frame

#endif
