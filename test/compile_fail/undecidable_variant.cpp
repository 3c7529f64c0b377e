// Two alternatives of one node kind: which one an integer is cannot be told.
#include <variant>

#include <kiv/kiv_convert.h>

bool holds_int(kiv::message_view v) {
#ifdef KIV_COMPILE_FAIL
    return kiv::from_message<std::variant<int, long>>(v).index() == 0;
#else
    return kiv::from_message<std::variant<int, double>>(v).index() == 0;
#endif
}
