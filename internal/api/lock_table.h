#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tormel::api {

// One mutex per key, made on first use and dropped when nobody holds or waits for it.
class LockTable {
 public:
  // Holds the key's mutex while it lives.
  class Held {
   public:
    Held(Held&& other) noexcept : table_(other.table_), key_(std::move(other.key_)) {
      other.table_ = nullptr;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class LockTable;
    Held(LockTable* table, std::string key) : table_(table), key_(std::move(key)) {}
    LockTable* table_;
    std::string key_;
  };

  // Waits for the key's mutex.
  [[nodiscard]] Held Lock(std::string_view key);

  // The number of keys held or waited for.
  size_t Size() const;

 private:
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };
  void Release(const std::string& key);

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
};

}  // namespace tormel::api
