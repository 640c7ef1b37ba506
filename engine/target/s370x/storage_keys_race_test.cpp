// Built with ThreadSanitizer, which fails the test at any key access that is not atomic.

#include <gtest/gtest.h>

#include <thread>

#include "engine/target/s370x/storage_keys.h"

namespace tormel::engine::s370x {
namespace {

TEST(StorageKeys, TheProcessorLosesNoChangeBitThatTheChannelSets) {
  constexpr uint32_t kSize = 16 << 20;
  std::vector<uint8_t> keys(kSize / kKeyBlockSize);
  CpuState env;
  env.storage_keys = keys;

  std::thread channel([&env] {
    s370_key_check_range(env, 0, kSize, Access::kLoad, 1);
    s370_key_mark_range(env, 0, kSize, Access::kStore);
  });
  s370_set_key(env, 0, 0x30);
  for (uint32_t address = 0; address < kSize; address += kKeyBlockSize) {
    Reuse reuse;
    s370_key_access(env, address, Access::kLoad, reuse, 0);
    s370_reset_reference(env, address);
  }
  channel.join();

  for (size_t block = 1; block < keys.size(); ++block) ASSERT_TRUE(keys[block] & kKeyChange);
}

}  // namespace
}  // namespace tormel::engine::s370x
