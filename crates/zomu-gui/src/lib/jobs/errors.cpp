// The jobs' error texts.
#include "errors.h"

#include <system_error>

#include "text.h"

namespace zomu_gui {

std::string system_text(int err) {
    return std::system_category().message(err);
}

Failure system_failure(int err) {
    return {system_text(err)};
}

Failure read_error(const Failure& failure) {
    return {"read error: " + failure.message};
}

Failure read_failure(std::string_view path, std::string_view description) {
    // The view is copied into a string first because operator+ does not join a std::string and a
    // std::string_view.
    return {"read " + to_text(path) + ": " + std::string(description)};
}

Failure write_error(const Failure& failure) {
    return {"write error: " + failure.message};
}

Failure extract_error(const Failure& failure) {
    return {"extract error: " + failure.message};
}

void must(const Status& status, Failure (*wrap)(const Failure&)) {
    // `wrap` is called only on failure, and before the throw, since JobFailure carries just the
    // finished text: ENOSPC through write_error throws "write error: No space left on device".
    if (const Failure* failure = failure_of(status)) throw JobFailure(wrap(*failure));
}

}  // namespace zomu_gui
