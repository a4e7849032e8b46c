// The blocks on their way through an encoder or decoder, in stream order: a
// ring of slots, each holding one block's buffers from the moment the caller
// fills it until its result has been taken. With no threads a slot's job
// runs in the caller's thread as it is submitted; with them, worker threads
// run the jobs of several slots at once while the caller fills the next and
// takes the results of the oldest. The caller sees results in stream order
// whatever the order in which the jobs finish. Work that must follow the
// stream (keeping a checksum of the whole content) runs in stream order
// either after the jobs or in the caller's thread as it takes the results.
#ifndef BLOCKPACK_FRAME_BLOCK_RING_H
#define BLOCKPACK_FRAME_BLOCK_RING_H

#include "block_frame.h"
#include "frame_stream.h"
#include "job_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace blockpack::frame {

template <class Slot>
class block_ring {
public:
    // How many slots the memory bound allows. A slot holds two buffers of
    // about a block, and the bound is 3 x threads x block size with some
    // MiB to spare. No threads: jobs run at submit, in one slot. Several:
    // 3/2 slots a thread, so that the caller fills one while every worker
    // has one, and a slow block does not leave the workers idle as soon as
    // one finishes behind it. One: a second slot, for the caller to fill
    // while the worker has the first, where it fits in the spare MiB.
    static std::size_t slot_count(unsigned threads, std::uint64_t block_size) {
        if (threads == 0) return 1;
        if (threads == 1) return block_size <= one_worker_second_slot ? 2 : 1;
        return std::size_t{threads} * 3 / 2;
    }
    static constexpr std::uint64_t one_worker_second_slot = std::uint64_t{4} << 20;

    // `work`: a slot's job. `ordered`: the part of it that follows the
    // stream, run once the job is done and the same part of every job
    // submitted before it has run; with threads, by whichever worker gets
    // there first, so that a worker never waits for a slower block before
    // it but takes the next job.
    block_frame_status start(unsigned threads, std::function<void(Slot &)> work, std::function<void(Slot &)> ordered) {
        try {
            work_ = std::move(work);
            ordered_ = std::move(ordered);
            threads_ = threads;
            slots_ = std::vector<Slot>(slot_count(threads, BLOCK_FRAME_MIN_BLOCK_SIZE));
            sequence_ = std::vector<std::uint64_t>(slots_.size());
            worked_ = std::vector<bool>(slots_.size());
            usable_ = slots_.size();
            if (threads > 0)
                queue_ = std::make_unique<job_queue>(threads, slots_.size(), [this](std::size_t k) {
                    work_(slots_[k]);
                    follow_stream(k);
                });
        } catch (const std::bad_alloc &) {
            return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
        } catch (const std::system_error &) {
            return BLOCK_FRAME_ERROR_THREAD;
        }
        return BLOCK_FRAME_OK;
    }

    // Uses only the slots that blocks of this size may have, and at most
    // `most` of them (at least 1); only while no slot is busy.
    void fit(std::uint64_t block_size, std::size_t most) {
        usable_ = inline_ ? 1 : std::min(slot_count(threads_, block_size), most);
        head_ = 0;
        turn_slot_ = 0;
    }

    // While set, the jobs run in the caller's thread as with no threads,
    // the workers idle: for work of one block, which no worker could share
    // and which a hand-over to one would only delay. Only while no slot is
    // busy: before fit(), which then readies one slot, or after it, for
    // work found to be one block only once its first block is seen.
    void run_inline(bool in_caller) { inline_ = in_caller; }

    // Waits for every busy slot's job and frees the slots, whose results
    // nobody will take: the ring as fit() leaves it, its buffers kept.
    void drain() {
        while (busy_ > 0) {
            wait_oldest();
            release_oldest();
        }
        handing_out_ = false;
    }

    bool threaded() const { return queue_ != nullptr && !inline_; }
    unsigned threads() const { return threads_; }
    // Where the content checksum is kept, which is where the encoder and
    // the decoder each keep it, by the number of threads:
    //   - none: in the job, which runs in the caller's thread, in the same
    //     pass as the block's checksum when the frame has both;
    //   - one: in the caller's thread as it takes each result, since the
    //     worker's codec leaves that thread time to spare beside its reading
    //     and writing (this call says so);
    //   - more: in the ordered part of the jobs, since the caller's thread
    //     has reading and writing enough for all of them.
    bool caller_follows_stream() const { return threads_ == 1 && !inline_; }
    std::size_t busy() const { return busy_; }
    std::size_t usable() const { return usable_; }
    std::vector<Slot> &slots() { return slots_; }

    // The slot after the newest busy one, or null when every slot is busy.
    Slot *free_slot() { return busy_ < usable_ ? &slots_[index(busy_)] : nullptr; }

    // Makes free_slot() busy and starts its job.
    void submit() {
        const std::size_t k = index(busy_++);
        if (threaded()) {
            // The turns count the jobs of the workers alone.
            sequence_[k] = submitted_++;
            queue_->submit(k);
        } else {
            work_(slots_[k]);
            ordered_(slots_[k]);
        }
    }

    // The oldest busy slot; only when busy() > 0.
    Slot &oldest() { return slots_[head_]; }
    // Whether its job, the ordered part too, is done.
    bool oldest_done() { return !threaded() || (queue_->done(head_) && followed(head_)); }
    void wait_oldest() {
        if (!threaded()) return;
        queue_->wait(head_);
        std::unique_lock lock(turn_mutex_);
        turn_changed_.wait(lock, [&] { return turn_ > sequence_[head_]; });
    }
    // Frees the oldest slot once its result has been taken.
    void release_oldest() {
        head_ = index(1);
        --busy_;
    }

    // Hands out the oldest slot's result through `waiting`; flush() frees
    // the slot once all of it is out.
    void hand_out_oldest(waiting_output &waiting, const std::uint8_t *data, std::size_t size) {
        waiting.set(data, size);
        handing_out_ = true;
    }

    // Moves what waits into the caller's buffer, noting in `progressed` if
    // anything moved. False while bytes still wait.
    bool flush(waiting_output &waiting, stream_buffers &io, bool &progressed) {
        const std::size_t room = io.out_left;
        const bool flushed = waiting.flush(io);
        progressed |= io.out_left != room;
        if (flushed && handing_out_) {
            release_oldest();
            handing_out_ = false;
        }
        return flushed;
    }

private:
    std::size_t index(std::size_t from_head) const { return (head_ + from_head) % usable_; }

    bool followed(std::size_t k) {
        std::lock_guard lock(turn_mutex_);
        return turn_ > sequence_[k];
    }

    // After the job of slot k, in its worker: runs the ordered part of each
    // job whose turn has come and whose job is done, in turn, unless another
    // worker already does, which then runs k's too when it comes.
    void follow_stream(std::size_t k) {
        std::unique_lock lock(turn_mutex_);
        worked_[k] = true;
        if (following_) return;
        following_ = true;
        // A slot's job is submitted again only once its turn has passed, so
        // the slot of the next turn holds that turn's job when it is done.
        while (worked_[turn_slot_]) {
            worked_[turn_slot_] = false;
            Slot &s = slots_[turn_slot_];
            lock.unlock();
            ordered_(s);
            lock.lock();
            ++turn_;
            turn_slot_ = (turn_slot_ + 1) % usable_;
            turn_changed_.notify_all();
        }
        following_ = false;
    }

    std::function<void(Slot &)> work_;
    std::function<void(Slot &)> ordered_;
    unsigned threads_ = 0;
    bool inline_ = false;
    std::vector<Slot> slots_;
    std::size_t usable_ = 0;  // the first slots, the only ones used
    std::size_t head_ = 0;
    std::size_t busy_ = 0;
    bool handing_out_ = false;             // the oldest slot's result is waiting
    std::vector<std::uint64_t> sequence_;  // each slot's place in the stream
    std::uint64_t submitted_ = 0;
    // What follow_stream keeps, under turn_mutex_ (but for turn_slot_'s
    // reset by fit(), when no job is in a worker).
    std::mutex turn_mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t turn_ = 0;     // the place whose ordered part runs next
    std::size_t turn_slot_ = 0;  // its slot
    std::vector<bool> worked_;   // each slot's job is done, its ordered part not yet run
    bool following_ = false;     // a worker runs ordered parts
    // Last: its workers stop before the slots they use go away.
    std::unique_ptr<job_queue> queue_;
};

}  // namespace blockpack::frame

#endif
