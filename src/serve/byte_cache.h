#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

// A least-recently-used cache of shared values with a bound on the bytes
// they hold. Values are immutable once put; a value larger than the whole
// bound is not kept. Safe from any thread.
namespace skinmark::serve {

template <typename Value>
class ByteCache {
 public:
  explicit ByteCache(std::size_t capacity) : capacity_(capacity) {}

  std::shared_ptr<const Value> get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->value;
  }

  void put(const std::string& key, std::shared_ptr<const Value> value, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = index_.find(key); found != index_.end()) {
      held_ -= found->second->bytes;
      order_.erase(found->second);
      index_.erase(found);
    }
    if (bytes > capacity_) return;
    while (!order_.empty() && held_ + bytes > capacity_) {
      held_ -= order_.back().bytes;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
    order_.push_front(Entry{key, std::move(value), bytes});
    index_[key] = order_.begin();
    held_ += bytes;
  }

  std::size_t heldBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const Value> value;
    std::size_t bytes;
  };

  const std::size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> order_;  // the most recently used first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
  std::size_t held_ = 0;
};

}  // namespace skinmark::serve
