// A view of a tree that only a temporary pointer holds would outlive it.
#include <string_view>

#include <kiv/kiv_build.h>
#include <kiv/kiv_view.h>

std::string_view first_name() {
#ifdef KIV_COMPILE_FAIL
    kiv::message_view names(kiv::array({"ann", "bob"}));
#else
    static const auto tree = kiv::array({"ann", "bob"});
    kiv::message_view names(tree);
#endif
    return names[0].get("");
}
