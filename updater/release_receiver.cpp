#include "updater/release_receiver.h"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "platform/memory.h"

namespace pelro {

struct ReleaseReceiver::HashState {
  static_assert(crypto_generichash_BYTES_MAX == std::tuple_size_v<ReleaseHash>);
  crypto_generichash_state state{};
};

namespace {

// The offset in the buffer at `base` of the first page boundary at or after
// `offset`.
std::size_t page_boundary_from(const std::uint8_t* base, std::size_t offset, std::size_t page) {
  const auto at = reinterpret_cast<std::uintptr_t>(base) + offset;
  return offset + static_cast<std::size_t>((page - at % page) % page);
}

}  // namespace

ReleaseReceiver::ReleaseReceiver(Options options) : options_(options) {
  if (options_.hash && sodium_init() >= 0) {
    hash_state_ = std::make_unique<HashState>();
    crypto_generichash_init(&hash_state_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
  // Without a helper the receiving thread does the work itself: the fault-in
  // is left to the first writes, and the signature check hashes the bytes.
  try {
    if (hash_state_) hasher_ = std::thread([this] { hash_loop(); });
  } catch (const std::system_error&) {
    hash_state_.reset();
  }
  try {
    faulter_ = std::thread([this] { fault_loop(); });
  } catch (const std::system_error&) {
  }
}

ReleaseReceiver::~ReleaseReceiver() {
  {
    std::lock_guard lock(mutex_);
    dropping_ = true;
  }
  changed_.notify_all();
  if (hasher_.joinable()) hasher_.join();
  if (faulter_.joinable()) faulter_.join();
}

void ReleaseReceiver::expect(std::size_t length) {
  std::unique_lock lock(mutex_);
  if (length <= bytes_.capacity()) return;
  try {
    grow(length, lock);
  } catch (const std::bad_alloc&) {
  }
}

void ReleaseReceiver::grow(std::size_t needed, std::unique_lock<std::mutex>& lock) {
  // The storage moves: neither helper may be in it.
  changed_.wait(lock, [this] { return !hashing_ && !faulting_; });
  const std::size_t doubled = bytes_.capacity() > bytes_.max_size() / 2 ? needed : bytes_.capacity() * 2;
  bytes_.reserve(std::max({needed, doubled, std::size_t{64} << 10}));
  platform::prefer_large_pages(bytes_.data() + bytes_.size(), bytes_.capacity() - bytes_.size());
  fault_next_ = 0;
  if (fault_waiting_) changed_.notify_all();
}

void ReleaseReceiver::add(std::span<const std::uint8_t> chunk) {
  if (chunk.empty()) return;
  std::unique_lock lock(mutex_);
  if (bytes_.size() + chunk.size() > bytes_.capacity()) grow(bytes_.size() + chunk.size(), lock);
  // Where the fault-in thread writes to the pages itself, the bytes wait
  // until it has left the part they go to.
  changed_.wait(lock, [&] { return !faulting_ || received_ + chunk.size() <= fault_begin_ ||
                                   !platform::fault_in_writes_memory(); });
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  received_ = bytes_.size();

  bool wake = hash_waiting_ && received_ - hashed_ >= options_.hash_batch;
  if (fault_waiting_ && !wake) {
    const std::size_t begin = page_boundary_from(bytes_.data(), std::max(fault_next_, received_), platform::page_size());
    const std::size_t end = std::min(bytes_.capacity(), received_ + options_.fault_ahead);
    wake = begin < end && (end - begin >= options_.fault_step || end == bytes_.capacity());
  }
  if (wake) changed_.notify_all();
}

void ReleaseReceiver::hash_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    hash_waiting_ = true;
    changed_.wait(lock, [this] { return dropping_ || closing_ || received_ - hashed_ >= options_.hash_batch; });
    hash_waiting_ = false;
    if (dropping_) return;
    if (hashed_ == received_) {
      if (closing_) return;
      continue;
    }
    const std::uint8_t* from = bytes_.data() + hashed_;
    const std::size_t count = received_ - hashed_;
    hashing_ = true;
    lock.unlock();
    crypto_generichash_update(&hash_state_->state, from, count);
    lock.lock();
    hashing_ = false;
    hashed_ += count;
    changed_.notify_all();
  }
}

void ReleaseReceiver::fault_loop() {
  const std::size_t page = platform::page_size();
  std::unique_lock lock(mutex_);
  std::size_t begin = 0, end = 0;
  // The next part to bring in: from the first page boundary past the bytes
  // received (and past what is done), at most one step, and no further ahead
  // of the bytes than `fault_ahead`. None while there is less than a whole
  // step to do, unless it reaches the buffer's end.
  auto next_part = [&] {
    begin = page_boundary_from(bytes_.data(), std::max(fault_next_, received_), page);
    end = std::min({bytes_.capacity(), received_ + options_.fault_ahead, begin + options_.fault_step});
    return begin < end && (end - begin >= options_.fault_step || end == bytes_.capacity());
  };
  for (;;) {
    fault_waiting_ = true;
    changed_.wait(lock, [&] { return dropping_ || closing_ || next_part(); });
    fault_waiting_ = false;
    if (dropping_ || closing_) return;
    fault_begin_ = begin;
    faulting_ = true;
    std::uint8_t* base = bytes_.data();
    lock.unlock();
    platform::fault_in_for_writing(base + begin, end - begin);
    lock.lock();
    faulting_ = false;
    fault_next_ = end;
    changed_.notify_all();
  }
}

DownloadedRelease ReleaseReceiver::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (hasher_.joinable()) hasher_.join();
  if (faulter_.joinable()) faulter_.join();
  DownloadedRelease release{std::move(bytes_), std::nullopt};
  if (hash_state_) {
    ReleaseHash hash{};
    crypto_generichash_final(&hash_state_->state, hash.data(), hash.size());
    release.hash = hash;
  }
  return release;
}

}  // namespace pelro
