// Handles the simulated host makes for the module (handles.cpp).
#pragma once

#include <cstddef>

namespace hostsim {

struct HandleRecord {
    void* memory;  // the handle points at this member
    std::size_t bytes;
    std::size_t blockBytes;
    int locks;
};

}  // namespace hostsim
