// Takes a release's bytes as they arrive from the network into one buffer in
// memory, with two helper threads so that the receiving thread does little
// more than copy:
//
// - a hashing thread takes the BLAKE2b-512 hash of the bytes received so far
//   (for a prehashed signature), a batch at a time, while they are still in
//   the cache;
// - a fault-in thread brings the buffer's memory into the process a few
//   large pages ahead of the bytes, so the receiving thread does not stop at
//   every fresh page while the kernel zeroes it.
//
// Nothing is written anywhere but this buffer. The helpers only read bytes
// already received or prepare memory no byte has reached yet, and they are
// stopped before the buffer moves (when a body outgrows what was set aside)
// and before it is handed out or dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "updater/update.h"

namespace pelro {

class ReleaseReceiver {
 public:
  struct Options {
    bool hash = false;                              // take the BLAKE2b-512 hash of the bytes
    std::size_t fault_ahead = std::size_t{32} << 20;  // how far ahead of the bytes memory is brought in
    std::size_t fault_step = std::size_t{2} << 20;    // how much the fault-in thread takes at a time
    std::size_t hash_batch = std::size_t{256} << 10;  // bytes that wake the hashing thread
  };

  explicit ReleaseReceiver(Options options);
  ~ReleaseReceiver();  // stops the helpers; the bytes are dropped
  ReleaseReceiver(const ReleaseReceiver&) = delete;
  ReleaseReceiver& operator=(const ReleaseReceiver&) = delete;

  // Sets aside room for `length` bytes (the length the server declared),
  // which the fault-in thread then brings in ahead of the bytes. Only a hint:
  // if that much memory is not to be had, the buffer grows as bytes arrive.
  void expect(std::size_t length);

  // Appends the next bytes. Throws std::bad_alloc when the buffer cannot grow.
  void add(std::span<const std::uint8_t> chunk);

  // Waits until every byte is hashed, stops the helpers and hands out the
  // bytes, with their hash when one was asked for.
  DownloadedRelease finish();

 private:
  void grow(std::size_t needed, std::unique_lock<std::mutex>& lock);
  void hash_loop();
  void fault_loop();

  const Options options_;
  std::vector<std::uint8_t> bytes_;  // its storage moves only under the lock, with both helpers idle

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t received_ = 0;   // bytes appended so far (== bytes_.size())
  std::size_t hashed_ = 0;     // bytes the hashing thread has taken in
  bool hashing_ = false;       // the hashing thread is reading the buffer
  bool hash_waiting_ = false;
  std::size_t fault_next_ = 0;   // where the fault-in thread goes on in this storage
  std::size_t fault_begin_ = 0;  // where the part it is at work on begins
  bool faulting_ = false;
  bool fault_waiting_ = false;
  bool closing_ = false;  // finish(): the hashing thread drains, the fault-in thread stops
  bool dropping_ = false; // destruction: both stop at once

  struct HashState;
  std::unique_ptr<HashState> hash_state_;
  std::thread hasher_;
  std::thread faulter_;
};

}  // namespace pelro
