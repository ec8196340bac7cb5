/*
 * Runs a callable and turns its outcome into one string; exceptions that neither handler matches
 * pass through to the caller.
 */
#include "common/Failures.h"

#include <exception>

#include "QuarnSupport/QuarnError.h"

namespace quarntest {

std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const quarn::QuarnError& error) {
        return error.message;
    } catch (const std::exception& error) {
        return std::string("(other) ") + error.what();
    }
    return "(no error)";
}

} // namespace quarntest
