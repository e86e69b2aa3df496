// Names and values read into sized buffers: terminated within the size, cut to fit, never
// written past, also on failure.
#include <algorithm>
#include <array>
#include <cstring>

#include "host/host.hpp"
#include "host_test_support.hpp"

namespace ostrel::host::testing {
namespace {

// Neither the ASCII texts used here nor a terminator contains this byte, so a byte that still has
// it was not written.
constexpr unsigned char UNTOUCHED = 0xA5;

struct ReadCase {
  int size;
  std::size_t units;  // of the six-unit text that the buffer gets
  int rc;
};

// Reads through `read` into a buffer of `size` bytes inside a larger, marked one.
struct Reading {
  // Aligned because the bytes are handed over as CciChar units. The largest size used is 512,
  // which leaves at least 512 marked bytes behind it to show an overrun.
  alignas(CciChar) std::array<unsigned char, 1024> bytes;
  int rc = -7;
  int units = -7;

  template <typename Read>
  Reading(Read read, CciElement *element, int size) {
    bytes.fill(UNTOUCHED);
    units = read(&rc, element, reinterpret_cast<CciChar *>(bytes.data()), size);
  }
  std::u16string text() const {
    std::u16string out;
    // If no terminator was written, the text runs on into the marker bytes and the comparison in
    // the test fails.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
      char16_t unit;
      std::memcpy(&unit, &bytes[at], 2);
      if (unit == 0) return out;
      out += unit;
    }
    return out;
  }
  bool untouchedFrom(int size) const {
    // A negative size counts as zero, so the search can't start before the array.
    return std::all_of(bytes.begin() + std::max(size, 0), bytes.end(),
                       [](unsigned char byte) { return byte == UNTOUCHED; });
  }
};

class TextBufferTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Name and value share no letter, so reading one in place of the other would show.
    message_.reset(createMessage(valued(u"Abcdef", u"Uvwxyz")));
    root_ = rootOf(message_.get());
  }
  OwnedMessage message_;
  // Points into the tree of message_, so it is valid only as long as that message is.
  CciElement *root_ = nullptr;
};

// Sizes are in bytes. The units that fit are size / 2, rounded down, less one for the terminator:
// 13 bytes hold 6 units, so 5 of text. 14 is the smallest size that takes all six. A cut text is
// still delivered, but with CCI_FAILURE.
const ReadCase SIX_UNITS[] = {
    {0, 0, CCI_FAILURE},  {1, 0, CCI_FAILURE},   {2, 0, CCI_FAILURE},  {3, 0, CCI_FAILURE},
    {4, 1, CCI_FAILURE},  {5, 1, CCI_FAILURE},   {12, 5, CCI_FAILURE}, {13, 5, CCI_FAILURE},
    {14, 6, CCI_SUCCESS}, {512, 6, CCI_SUCCESS},
};

TEST_F(TextBufferTest, TextsAreTerminatedWithinTheSizeAndCutToFit) {
  struct Read {
    const char *operation;
    int (*read)(int *, CciElement *, CciChar *, int);
    std::u16string_view full;
  };
  for (const Read &r : {Read{"name", cniElementName, u"Abcdef"},
                        Read{"value", cniElementCharacterValue, u"Uvwxyz"}}) {
    for (const ReadCase &c : SIX_UNITS) {
      SCOPED_TRACE(std::string(r.operation) + ", size " + std::to_string(c.size));
      Reading reading(r.read, root_, c.size);
      EXPECT_EQ(reading.rc, c.rc);
      EXPECT_EQ(reading.units, int(c.units));
      // A terminator needs two bytes, so with size 1 even the one byte offered must stay
      // untouched.
      EXPECT_TRUE(reading.untouchedFrom(c.size < 2 ? 0 : c.size));
      // Below two bytes nothing is written, so there is no text to compare.
      if (c.size >= 2) {
        EXPECT_EQ(reading.text(), r.full.substr(0, c.units));
      }
    }
  }
}

TEST_F(TextBufferTest, LongNameIsCutTo255UnitsInA512ByteBuffer) {
  CciElement *child = cniCreateElementAsLastChild(nullptr, root_);
  std::u16string longName(300, u'n');
  cniSetElementName(nullptr, child, longName.c_str());
  // 512 bytes are 256 units, one of them the terminator. CCI_FAILURE also shows that the element
  // kept more than 255 units: the cut happens on reading, not on setting the name.
  Reading reading(cniElementName, child, 512);
  EXPECT_EQ(reading.rc, CCI_FAILURE);
  EXPECT_EQ(reading.units, 255);
  EXPECT_EQ(reading.text(), std::u16string(255, u'n'));
  EXPECT_TRUE(reading.untouchedFrom(512));
}

TEST_F(TextBufferTest, FailedReadsLeaveAnEmptyTerminatedText) {
  // Its address is not null, yet it is no handle the host gave out, so the host must recognise it
  // as unknown.
  int notAHandle = 0;
  // The element and the size are both good, so only the injected fault can make this read fail.
  injectFault(Operation::ElementName, 1, CCI_FAILURE);
  Reading faulted(cniElementName, root_, 512);
  EXPECT_EQ(faulted.rc, CCI_FAILURE);
  EXPECT_EQ(faulted.text(), u"");
  // Exactly the two bytes of the terminator may have been written, although 512 were offered.
  EXPECT_TRUE(faulted.untouchedFrom(2));

  for (CciElement *unknown :
       {static_cast<CciElement *>(nullptr), reinterpret_cast<CciElement *>(&notAHandle)}) {
    Reading name(cniElementName, unknown, 512);
    // Three bytes have room for the terminator alone, and the code must still be CCI_INV_HANDLE,
    // not the one for a cut text.
    Reading value(cniElementCharacterValue, unknown, 3);
    EXPECT_EQ(name.rc, CCI_INV_HANDLE);
    EXPECT_EQ(name.units, 0);
    EXPECT_EQ(name.text(), u"");
    EXPECT_TRUE(name.untouchedFrom(2));
    EXPECT_EQ(value.rc, CCI_INV_HANDLE);
    EXPECT_EQ(value.text(), u"");
    EXPECT_TRUE(value.untouchedFrom(2));
  }
}

TEST_F(TextBufferTest, ElementWithoutValueReadsAsEmptyText) {
  CciElement *child = cniCreateElementAsLastChild(nullptr, root_);
  Reading reading(cniElementCharacterValue, child, 512);
  // A value that was never set is not an error, unlike an unknown element, though both read as
  // empty text.
  EXPECT_EQ(reading.rc, CCI_SUCCESS);
  EXPECT_EQ(reading.text(), u"");
}

}  // namespace
}  // namespace ostrel::host::testing
