// A character is not an integer to read: 'a' would come back as 97.
#include <kiv/kiv_view.h>

int initial(kiv::message_view v) {
#ifdef KIV_COMPILE_FAIL
    return v.value("initial", 'x');
#else
    return v.value("initial", 0);
#endif
}
