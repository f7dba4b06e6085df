// A command-line mistake. The message names the argument at fault and is
// shown to the user as it is, on one line.
#pragma once

#include <stdexcept>

class BadArgument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
