/*
 * Buffers circulate by index: acquire takes one from free_, submit queues it in full_, and run
 * digests it and puts it back in free_. lock_ guards these lists and the flags, while hashing
 * happens outside it. Both sides wait on one condition variable, each rechecking its own
 * condition.
 */
#include "hashing/digest_pipe.h"

#include <system_error>

#include "platform/platform.h"

namespace velmora {

DigestPipe::DigestPipe(std::size_t buffer_size, bool threaded) : buffer_size_(buffer_size) {
  const std::size_t count = threaded ? kBuffers : 1;
  for (std::size_t i = 0; i < count; ++i) {
    // Uninitialised on purpose: only bytes just received are ever digested.
    storage_.push_back(std::make_unique_for_overwrite<std::byte[]>(buffer_size_));
    free_.push_back(i);
  }
  if (!threaded) return;
  try {
    thread_ = std::thread([this] {
      platform::set_current_thread_name("digest");
      run();
    });
  } catch (const std::system_error&) {
    // Digested on the producer's thread instead.
  }
}

DigestPipe::~DigestPipe() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::span<std::byte> DigestPipe::acquire() {
  std::unique_lock guard(lock_);
  // Without a thread and with one buffer, a second acquire before submit would block forever.
  changed_.wait(guard, [this] { return !free_.empty(); });
  lent_ = free_.back();
  free_.pop_back();
  return {storage_[lent_].get(), buffer_size_};
}

void DigestPipe::submit(std::size_t n) {
  if (!thread_.joinable()) {
    sha_.update({storage_[lent_].get(), n});
    std::lock_guard guard(lock_);
    free_.push_back(lent_);
    return;
  }
  {
    std::lock_guard guard(lock_);
    if (n == 0) free_.push_back(lent_);
    else full_.emplace_back(lent_, n);
  }
  changed_.notify_all();
}

std::string DigestPipe::finish() {
  if (thread_.joinable()) {
    std::unique_lock guard(lock_);
    // run takes a buffer off full_ before digesting it, so an empty queue alone does not mean the
    // digest is complete.
    changed_.wait(guard, [this] { return full_.empty() && !busy_; });
  }
  return sha_.finish();
}

void DigestPipe::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stop_ || !full_.empty(); });
    // Buffers still queued when stop_ is set are digested first, and the destructor waits for
    // them.
    if (full_.empty()) return;  // stopped
    const auto [index, n] = full_.front();
    full_.erase(full_.begin());
    busy_ = true;
    guard.unlock();
    sha_.update({storage_[index].get(), n});
    guard.lock();
    busy_ = false;
    free_.push_back(index);
    changed_.notify_all();
  }
}

}  // namespace velmora
