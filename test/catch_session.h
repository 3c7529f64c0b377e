// Runs Catch on a command line: the suites' main, compiled with Catch's
// implementation once (catch_session.cpp), so that a suite with a main of
// its own need not compile it again. Returns the number of failed
// assertions.
#ifndef KIV_TEST_CATCH_SESSION_H
#define KIV_TEST_CATCH_SESSION_H

namespace kiv_test {

int run_catch(int argc, char* argv[]);

// What a suite's main returns, without running Catch, when the suite cannot
// run here (too little memory, no IPv6, ...): its test's SKIP_RETURN_CODE,
// so that ctest reports it skipped rather than passed.
constexpr int skipped_status = 77;

}  // namespace kiv_test

#endif
