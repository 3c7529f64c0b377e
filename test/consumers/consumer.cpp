// A program that knows kiv only as a package: installed, or built along.
#include <cstdio>

#include "check.h"

int main() {
    bool ok = false;
    const std::string frame = consumer_round_trip(ok);
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", frame.c_str());
    return ok ? 0 : 1;
}
