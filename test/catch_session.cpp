// Catch's implementation, compiled once for every suite but kiv_test.
#define CATCH_CONFIG_RUNNER
#include <catch.hpp>

#include "catch_session.h"

int kiv_test::run_catch(int argc, char* argv[]) { return Catch::Session().run(argc, argv); }
