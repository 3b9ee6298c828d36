// How a JSON read fails, as text to compare across readers: the exception's
// type and message, or "" when it does not fail.
#pragma once

#include <stdexcept>
#include <string>

template <typename Read>
std::string failureOf(Read&& read) {
    try {
        read();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    }
    return "";
}
