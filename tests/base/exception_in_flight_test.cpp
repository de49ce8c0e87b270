#include "base/exception_in_flight.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace vorl {
namespace {

// What a destructor sees, beside what the standard call says at that moment.
struct Seen {
  bool in_flight;
  bool standard;
};

class Witness {
 public:
  explicit Witness(std::vector<Seen>& seen) : seen_(seen) {}
  ~Witness() { seen_.push_back({exception_in_flight(), std::uncaught_exceptions() > 0}); }

 private:
  std::vector<Seen>& seen_;
};

// Unwinding past one witness, then a second unwinding started from a
// destructor that runs during the first (two in flight, then one).
class ThrowsWhileUnwinding {
 public:
  explicit ThrowsWhileUnwinding(std::vector<Seen>& seen) : seen_(seen) {}
  ~ThrowsWhileUnwinding() {
    try {
      Witness inner(seen_);
      throw std::logic_error("nested");
    } catch (const std::logic_error&) {
      seen_.push_back({exception_in_flight(), std::uncaught_exceptions() > 0});
    }
  }

 private:
  std::vector<Seen>& seen_;
};

std::vector<Seen> run_situations() {
  std::vector<Seen> seen;
  { Witness plain(seen); }                      // normal exit: false
  try {
    Witness unwound(seen);                      // left by an exception: true
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
    Witness in_handler(seen);                   // caught: no longer in flight
  }
  try {
    ThrowsWhileUnwinding outer(seen);           // nested: true, then true with one left
    throw 7;                                    // not a std::exception
  } catch (int) {
  }
  { Witness after(seen); }                      // everything caught: false
  return seen;
}

TEST(ExceptionInFlight, AgreesWithTheStandardCountInEverySituation) {
  const std::vector<Seen> seen = run_situations();
  const std::vector<bool> expected = {false, true, false, true, true, false};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].in_flight, expected[i]) << "situation " << i;
    EXPECT_EQ(seen[i].in_flight, seen[i].standard) << "situation " << i;
  }
}

// The count is per thread: a thread that first asks while unwinding, and one
// that asks while another thread unwinds, each see their own.
TEST(ExceptionInFlight, EachThreadSeesItsOwnCount) {
  std::vector<Seen> first;
  std::thread([&] {
    try {
      Witness unwound(first);
      throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    Witness done(first);
  }).join();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].in_flight);
  EXPECT_FALSE(first[1].in_flight);

  // Asked on another thread while this one unwinds.
  struct AsksElsewhere {
    std::vector<Seen>& other;
    ~AsksElsewhere() {
      std::thread([this] { other.push_back({exception_in_flight(), std::uncaught_exceptions() > 0}); }).join();
    }
  };
  std::vector<Seen> here;
  std::vector<Seen> other;
  try {
    Witness unwound(here);
    AsksElsewhere elsewhere{other};
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(here.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(here[0].in_flight);
  EXPECT_FALSE(other[0].in_flight);
}

}  // namespace
}  // namespace vorl
