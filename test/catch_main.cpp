// The main of the suites that need nothing before Catch runs, as
// CATCH_CONFIG_MAIN writes it.
#include "catch_session.h"

int main(int argc, char* argv[]) {
    const int failed = kiv_test::run_catch(argc, argv);
    return failed < 0xff ? failed : 0xff;
}
