/*
 * Exercises WireAddressBook, which maps 32-bit addresses to names. The first name recorded for an
 * address sticks, and unknown addresses resolve to "@addr:" plus the number. Names learnt from
 * peers are capped at kMaxLearnedNames. Once the lock is poisoned, every call raises an
 * InternalFault, and a test accessor poisons it by letting an exception unwind while the lock is
 * held.
 */
#include "wire_format/wire_address_book.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/internal_fault.h"

namespace vorl {

struct WireAddressBookTestAccess {
  // Poisons the lock the way a failing holder would.
  static void poison(WireAddressBook& book) {
    // The guard is still held as the exception leaves the try block; catching it here leaves only
    // the lock's poisoned state behind.
    try {
      auto guard = book.names_.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

TEST(WireAddressBook, UnknownAddressesResolveToTheirNumber) {
  WireAddressBook book;
  EXPECT_EQ(book.resolve(0), "@addr:0");
  EXPECT_EQ(book.resolve(42), "@addr:42");
  EXPECT_EQ(book.resolve(4294967295u), "@addr:4294967295");
}

TEST(WireAddressBook, FirstNameRecordedStays) {
  WireAddressBook book;
  {
    std::string name = "ground-station";
    book.record(7, name);
    name.assign("overwritten");  // the book keeps its own copy
  }
  // A later record for an address that already has a name is ignored, whatever the new name.
  book.record(7, "impostor");
  book.record(8, "rover");
  EXPECT_EQ(book.resolve(7), "ground-station");
  EXPECT_EQ(book.resolve(8), "rover");
  EXPECT_EQ(book.resolve(9), "@addr:9");
  // Repeated lookups share the recorded name rather than copying it.
  EXPECT_TRUE(book.resolve(7).shares_with(book.resolve(7)));
}

TEST(WireAddressBook, ConcurrentRecordsAgreeOnOneName) {
  WireAddressBook book;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads race to record their own name for the same 200 addresses; whichever name lands
    // first must be the only one seen afterwards, and a later record of "late" cannot replace it.
    threads.emplace_back([&book, t] {
      const std::string name = "node-" + std::to_string(t);
      for (uint32_t address = 0; address < 200; ++address) book.record(address, name);
    });
  }
  for (auto& thread : threads) thread.join();
  for (uint32_t address = 0; address < 200; ++address) {
    const std::string name = book.resolve(address).str();
    EXPECT_EQ(name.rfind("node-", 0), 0u) << address;
    book.record(address, "late");
    EXPECT_EQ(book.resolve(address), name);
  }
}

// Names heard from peers fill the book like packed ones, but only up to a
// bound: a peer announcing ever new names never grows it without end.
TEST(WireAddressBook, LearntNamesAreKeptUpToTheirBound) {
  WireAddressBook book;
  book.record(1, "packed");
  // learn refuses a name that differs from the recorded one and succeeds when it matches.
  EXPECT_FALSE(book.learn(1, "announced")) << "a recorded name stays";
  EXPECT_TRUE(book.learn(1, "packed"));
  EXPECT_TRUE(book.learn(2, "heard"));
  EXPECT_TRUE(book.learn(2, "heard")) << "heard again: no new entry";
  EXPECT_EQ(book.resolve(1), "packed");
  EXPECT_EQ(book.resolve(2), "heard");

  // Addresses 2 through kMaxLearnedNames + 1 make exactly kMaxLearnedNames learnt entries, so the
  // next address is refused; the recorded address 1 does not count against the bound.
  for (uint32_t address = 3; address < WireAddressBook::kMaxLearnedNames + 2; ++address) {
    EXPECT_TRUE(book.learn(address, "n" + std::to_string(address))) << address;
  }
  const uint32_t past = WireAddressBook::kMaxLearnedNames + 2;
  EXPECT_FALSE(book.learn(past, "one too many"));
  EXPECT_EQ(book.resolve(past), "@addr:" + std::to_string(past));
  book.record(past, "packed here");  // what this process packs is always named
  EXPECT_EQ(book.resolve(past), "packed here");
}

TEST(WireAddressBook, PoisonedBookIsAnInternalFault) {
  WireAddressBook book;
  book.record(1, "kept");
  WireAddressBookTestAccess::poison(book);
  // Every entry point throws, even re-recording the name already stored and a plain lookup.
  for (const auto& call :
       {std::function<void()>([&] { book.record(1, "kept"); }), std::function<void()>([&] { book.record(2, "new"); }),
        std::function<void()>([&] { (void)book.resolve(1); }),
        std::function<void()>([&] { (void)book.learn(3, "heard"); })}) {
    try {
      call();
      ADD_FAILURE() << "no internal fault";
    } catch (const InternalFault& fault) {
      EXPECT_STREQ(fault.what(), "wire address book poisoned");
    }
  }
}

}  // namespace
}  // namespace vorl
