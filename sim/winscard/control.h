// The DLL's one export beyond PC/SC: how the tests' side of sim/simulator.h reaches into it.
#pragma once

#include "sim/simulator.h"

namespace sim {

struct Control {
    CardImage (*personalise)(const Variant&);
    std::unique_ptr<Reader> (*plugReader)(const CardImage&, const ReaderOptions&);
    Reader& (*standardReader)();
};

}  // namespace sim

extern "C" const sim::Control* QuillonSimControl();
