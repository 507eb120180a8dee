// The server's cache: what it holds stays within its byte bound, and the
// least recently used values go first.
#include "byte_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace skinmark::serve {
namespace {

std::shared_ptr<const std::string> value(const std::string& text) {
  return std::make_shared<const std::string>(text);
}

std::vector<std::string> held(ByteCache<std::string>& cache, const std::vector<std::string>& keys) {
  std::vector<std::string> found;
  for (const std::string& key : keys) {
    if (cache.get(key)) found.push_back(key);
  }
  return found;
}

TEST(ByteCache, StaysWithinItsBoundDroppingTheLeastRecentlyUsed) {
  ByteCache<std::string> cache(100);
  cache.put("a", value("A"), 40);
  cache.put("b", value("B"), 40);
  ASSERT_TRUE(cache.get("a"));  // a is now the more recent
  cache.put("c", value("C"), 40);
  EXPECT_EQ(cache.heldBytes(), 80u);
  EXPECT_FALSE(cache.get("b"));
  EXPECT_EQ(*cache.get("a"), "A");
  EXPECT_EQ(*cache.get("c"), "C");
  // One value of the whole bound leaves room for nothing else.
  cache.put("d", value("D"), 100);
  EXPECT_EQ(held(cache, {"a", "b", "c", "d"}), std::vector<std::string>{"d"});
  EXPECT_EQ(cache.heldBytes(), 100u);
}

TEST(ByteCache, KeepsNoValueLargerThanTheBoundAndReplacesAKeysValue) {
  ByteCache<std::string> cache(100);
  cache.put("a", value("A"), 30);
  cache.put("huge", value("H"), 101);
  EXPECT_FALSE(cache.get("huge"));
  EXPECT_EQ(*cache.get("a"), "A");
  cache.put("a", value("A2"), 60);
  EXPECT_EQ(*cache.get("a"), "A2");
  EXPECT_EQ(cache.heldBytes(), 60u);
  // A value that grows past the bound is gone, not kept stale.
  cache.put("a", value("A3"), 200);
  EXPECT_FALSE(cache.get("a"));
  EXPECT_EQ(cache.heldBytes(), 0u);
}

}  // namespace
}  // namespace skinmark::serve
