// What the host tests share: a fixture that starts each test on a fresh host and fails a test
// that leaves messages behind, and short ways to read names and values.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

#include "host/host.hpp"

namespace ostrel::host::testing {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    messagesBefore_ = liveMessageCount();
  }
  // After the derived fixture's members, which may own messages, are gone.
  ~HostTest() override {
    EXPECT_EQ(liveMessageCount(), messagesBefore_) << "the test left messages behind";
    reset();
  }

 private:
  std::size_t messagesBefore_ = 0;
};

inline std::u16string nameOf(CciElement *element) {
  std::array<CciChar, 256> buffer{};
  cniElementName(nullptr, element, buffer.data(), int(sizeof buffer));
  return buffer.data();
}

inline std::u16string valueOf(CciElement *element) {
  std::array<CciChar, 256> buffer{};
  cniElementCharacterValue(nullptr, element, buffer.data(), int(sizeof buffer));
  return buffer.data();
}

inline CciElement *rootOf(CciMessage *message) { return cniRootElement(nullptr, message); }

inline Tree element(std::u16string name, std::vector<Tree> children = {}) {
  return Tree{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, std::move(children)};
}

inline Tree valued(std::u16string name, std::u16string value) {
  return Tree{std::move(name), ELEMENT_TYPE_NAME_VALUE, std::move(value), {}};
}

// Root > Properties > (Base = "ou=people"), Body > Item = "one"
inline Tree sampleTree() {
  return element(u"Root", {element(u"Properties", {valued(u"Base", u"ou=people")}),
                           element(u"Body", {valued(u"Item", u"one")})});
}

}  // namespace ostrel::host::testing
