// A view of the tree of a temporary json_result would read freed memory.
#include <kiv/kiv_json.h>
#include <kiv/kiv_view.h>

bool reads_user() {
#ifdef KIV_COMPILE_FAIL
    kiv::message_view v = kiv::parse_json(R"({"user":"ann"})").value;
#else
    const auto tree = kiv::parse_json(R"({"user":"ann"})").value;
    kiv::message_view v = tree;
#endif
    return v["user"] == "ann";
}
